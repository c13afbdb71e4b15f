#pragma once
// Texts the desktop portal gives (triggers, errors), as they go into a line of standard error:
// any peer that owns the portal's name may send them, of any length and content.
#include <cstddef>
#include <string>
#include <string_view>

namespace shell::detail {

// 120 characters hold any trigger a desktop names ("Ctrl+Alt+Shift+Meta+Print, Meta+F12") and a
// D-Bus error's name with its text, and keep the longest line the portal code writes around one
// under 300 characters.
inline constexpr std::size_t kPortalTextLimit = 120;

// At most `limit` characters of `text`, the last of them "…" when it was cut; invalid UTF-8,
// control characters and line separators become U+FFFD, so a text stays on its own line. Reads
// no more of `text` than it keeps.
std::string portal_text(std::string_view text, std::size_t limit = kPortalTextLimit);

}  // namespace shell::detail
