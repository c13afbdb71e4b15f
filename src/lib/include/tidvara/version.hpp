#pragma once

namespace tidvara {

// The version the user sees: the About item and `get_app_version`.
inline constexpr const char* APP_VERSION = "0.1.0";

}  // namespace tidvara
