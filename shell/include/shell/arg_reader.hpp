#pragma once
// Reading a command's arguments, with the reading errors the page is told: the one reader of the
// program's commands and the shell's facilities.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell {

// What was found, as reading errors name it: `integer `5``, `floating point `1.5``,
// `string "x"`, `boolean `true``, `null`, `sequence`, `map`.
std::string describe_found(const Json& value);

std::string invalid_type_text(const Json& found, std::string_view expected);
std::string invalid_value_text(const Json& found, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string missing_field_text(std::string_view field);
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `key` for command `command`: error"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view error);

inline constexpr std::string_view I64_EXPECTATION = "i64";
inline constexpr std::string_view U64_EXPECTATION = "u64";
inline constexpr std::string_view STRING_EXPECTATION = "a string";
inline constexpr std::string_view BOOL_EXPECTATION = "a boolean";
inline constexpr std::string_view TEXT_EXPECTATION = "a string without NUL characters";

Result<std::int64_t> read_i64(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::string> read_string(const Json& value);
// A string for a C interface (the credential store) that would end it at a NUL.
// The refusal does not repeat the text, which may be a secret.
Result<std::string> read_text(const Json& value);
Result<bool> read_bool(const Json& value);

// The member `key` of an argument object, or none when it is not there.
const Json* find_member(const Json& args, std::string_view key);
const Json* find_arg(const Invoke& call, std::string_view key);

template <class Reader>
using ReadValue = std::remove_cvref_t<decltype(std::declval<Reader>()(std::declval<const Json&>()).value())>;

// Reads the required member `key` of `args` with `reader`; the error is the invalid-args text
// of `command`.
template <class Reader>
Result<ReadValue<Reader>> read_arg(const Json& args, std::string_view command, std::string_view key, Reader reader) {
  const Json* member = find_member(args, key);
  if (!member) return make_error(invalid_args_text(key, command, missing_key_text(command, key)));
  auto result = reader(*member);
  if (!result) return make_error(invalid_args_text(key, command, result.error().message));
  return std::move(result).value();
}

// The member `key` of an object inside the arguments, read with `reader`; none when it is left
// out or null.
template <class Reader>
Result<std::optional<ReadValue<Reader>>> read_optional_member(const Json& object, std::string_view key, Reader reader) {
  const Json* member = find_member(object, key);
  if (!member || member->is_null()) return std::optional<ReadValue<Reader>>();
  auto result = reader(*member);
  if (!result) return result.error();
  return std::optional<ReadValue<Reader>>(std::move(result).value());
}

// The same for an argument of `command`, with the invalid-args text.
template <class Reader>
Result<std::optional<ReadValue<Reader>>> read_optional_arg(const Json& args, std::string_view command,
                                                           std::string_view key, Reader reader) {
  auto result = read_optional_member(args, key, std::move(reader));
  if (!result) return make_error(invalid_args_text(key, command, result.error().message));
  return result;
}

// Reads the required argument `key` of the call with `reader`; on failure rejects the call with
// the invalid-args text and returns none.
template <class Reader>
std::optional<ReadValue<Reader>> read_required_arg(Invoke& call, std::string_view key, Reader reader) {
  auto result = read_arg(call.args, call.command, key, std::move(reader));
  if (!result) {
    call.responder.reject(result.error());
    return std::nullopt;
  }
  return std::move(result).value();
}

}  // namespace shell
