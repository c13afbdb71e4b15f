#pragma once
#include <string_view>

namespace shell::detail {

// The URL opener's default rule: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+".
bool opener_allows(std::string_view address);

// Links that open a new window and go to the system's browser or mail program.
bool is_external_link(std::string_view address);

}  // namespace shell::detail
