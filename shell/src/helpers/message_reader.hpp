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
  Json args;  // always an object
};

// One JSON value within the limits; integer literals beyond 64 bits become `big_integer`s.
Result<Json> read_json(std::string_view text, const MessageLimits& limits = {});

// {cmd: text, args?: object}; the arguments are moved out, never copied.
Result<PageMessage> read_page_message(std::string_view text, const MessageLimits& limits = {});

}  // namespace shell::detail
