#pragma once
// Reading a page's message: bounded in size and nesting, and built without recursion.
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell::detail {

struct MessageLimits {
  // Room for a 64 MiB request body in Base64 and the call around it.
  std::size_t max_bytes = 96u << 20;
  std::size_t max_depth = 64;
};

struct PageMessage {
  std::string cmd;
  Json args;  // as sent; an empty object when left out
};

// One JSON value within the limits; integer literals beyond 64 bits become `big_integer`s.
Result<Json> read_json(std::string_view text, const MessageLimits& limits = {});

// {cmd: text, args?: any value}; the arguments are moved out, never copied. The program's own
// commands read them as they were sent (one may take any value, even none).
Result<PageMessage> read_page_message(std::string_view text, const MessageLimits& limits = {});

// The built-in facilities read their arguments as named members of one object.
Result<void> check_facility_args(const Json& args);

}  // namespace shell::detail
