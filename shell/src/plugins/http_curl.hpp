#pragma once

namespace shell::detail {

// libcurl's process-wide set-up, done once before the first handle.
void ensure_curl_initialised();

}  // namespace shell::detail
