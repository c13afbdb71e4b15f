/*
 * Builds the error texts for command arguments and the readers that turn JSON values into 64-bit
 * integers, strings, text and booleans. Each reader returns the value or an error that names what
 * was found (through describe_found) and what was expected. A value of the wrong kind gives
 * "invalid type", and one of the right kind but out of range gives "invalid value". find_member
 * and find_arg look up one key, giving null for a missing key or for args that are not an object.
 */
#include "shell/arg_reader.hpp"

#include <limits>

namespace shell {
namespace {

std::string quoted(const Json& value) {
  // The parser only lets valid UTF-8 in; replacing keeps dump() from throwing all the same.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string in_graves(const std::string& text) { return "`" + text + "`"; }

}  // namespace

std::string describe_found(const Json& value) {
  // Checked before the switch, because an integer beyond 64 bits is held as its text and must
  // still be told as an integer.
  if (auto big = big_integer_text(value)) return "integer " + in_graves(*big);
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean " + in_graves(value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer " + in_graves(value.dump());
    case Json::value_t::number_float:
      return "floating point " + in_graves(value.dump());
    case Json::value_t::string:
      // dump() gives the JSON form, so the string shows with its quotes and escapes.
      return "string " + quoted(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view error) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(error);
}

Result<std::int64_t> read_i64(const Json& value) {
  // The reader keeps non-negative integers unsigned, integers beyond 64 bits as their text, and
  // anything with a fraction or an exponent as floating point.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // For example, 9223372036854775808 (2^63) is unsigned and above the int64 maximum, so it is an
    // invalid value, not an invalid type.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return make_error(invalid_value_text(value, I64_EXPECTATION));
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // A too-large integer is the right kind but out of range. Everything else, floating point
  // included, is the wrong type.
  if (big_integer_text(value)) return make_error(invalid_value_text(value, I64_EXPECTATION));
  return make_error(invalid_type_text(value, I64_EXPECTATION));
}

Result<std::uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Non-negative integers are stored unsigned, so a signed one such as -1 is negative and out of
  // range for u64.
  if (value.is_number_integer() || big_integer_text(value)) return make_error(invalid_value_text(value, U64_EXPECTATION));
  return make_error(invalid_type_text(value, U64_EXPECTATION));
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return make_error(invalid_type_text(value, STRING_EXPECTATION));
  return value.get<std::string>();
}

Result<std::string> read_text(const Json& value) {
  auto text = read_string(value);
  // A failed read_string passes through unchanged; only a real string is checked for an embedded
  // NUL.
  if (text && text->find('\0') != std::string::npos)
    return make_error("invalid value: string with a NUL character, expected " + std::string(TEXT_EXPECTATION));
  return text;
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return make_error(invalid_type_text(value, BOOL_EXPECTATION));
  return value.get<bool>();
}

const Json* find_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto member = args.find(key);
  // The pointer points into `args` and is valid only while `args` lives unchanged.
  return member == args.end() ? nullptr : &*member;
}

const Json* find_arg(const Invoke& call, std::string_view key) { return find_member(call.args, key); }

}  // namespace shell
