#pragma once
// Reading a page command's arguments, with the reading errors the page is told.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace tidvara {

// What was found, as reading errors name it: `integer `5``, `floating point `1.5``,
// `string "x"`, `boolean `true``, `null`, `sequence`, `map`.
std::string describe_found(const shell::Json& value);

std::string invalid_type_text(const shell::Json& found, std::string_view expected);
std::string invalid_value_text(const shell::Json& found, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string missing_field_text(std::string_view field);
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `key` for command `command`: error"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view error);

inline constexpr std::string_view I64_EXPECTATION = "i64";
inline constexpr std::string_view STRING_EXPECTATION = "a string";
inline constexpr std::string_view BOOL_EXPECTATION = "a boolean";
inline constexpr std::string_view TEXT_EXPECTATION = "a string without NUL characters";

shell::Result<std::int64_t> read_i64(const shell::Json& value);
shell::Result<std::string> read_string(const shell::Json& value);
// A string for the tray or the credential store, whose C interfaces would end it at a NUL.
// The refusal does not repeat the text, which may be a secret.
shell::Result<std::string> read_text(const shell::Json& value);
shell::Result<bool> read_bool(const shell::Json& value);

// The member `key` of a call's argument object, or none when it is not there.
const shell::Json* find_arg(const shell::Invoke& call, std::string_view key);

// Reads the required argument `key` with `reader`; on failure rejects the call with the
// invalid-args text and returns none.
template <class Reader>
auto read_required_arg(shell::Invoke& call, std::string_view key, Reader reader)
    -> std::optional<std::remove_cvref_t<decltype(reader(std::declval<const shell::Json&>()).value())>> {
  const shell::Json* member = find_arg(call, key);
  if (!member) {
    call.responder.reject(shell::Json(invalid_args_text(key, call.command, missing_key_text(call.command, key))));
    return std::nullopt;
  }
  auto result = reader(*member);
  if (!result) {
    call.responder.reject(shell::Json(invalid_args_text(key, call.command, result.error().message)));
    return std::nullopt;
  }
  return std::move(result).value();
}

}  // namespace tidvara
