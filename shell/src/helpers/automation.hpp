#pragma once

namespace shell::detail {

// WebDriver starts the program with "--automation" (automation builds only; false otherwise).
bool started_for_automation();

}  // namespace shell::detail
