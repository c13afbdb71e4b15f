/*
 * Parses a page's message through nlohmann's SAX interface, building containers on an explicit
 * pointer stack instead of by recursion. The byte limit is checked before parsing and the depth
 * limit at each container opened. read_page_message takes read_json's value and requires an object
 * with a string "cmd", moving "args" out.
 */
#include "message_reader.hpp"

#include <vector>

namespace shell::detail {
namespace {

// True for an optional '-' followed by at least one ASCII digit: "12" and "-7" pass, while "",
// "-", "1.5" and "1e3" fail.
bool is_integer_literal(const std::string& text) {
  std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (start == text.size()) return false;
  for (std::size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Builds the value on an explicit stack, refusing to open a container past the depth limit.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedBuilder(std::size_t max_depth) : m_max_depth(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& text) override {
    // An integer literal too large for both integer types reaches this callback with its text, so
    // 18446744073709551616 is kept as a big_integer of that text rather than a rounded double.
    return put(is_integer_literal(text) ? big_integer(text) : Json(value));
  }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    m_key = std::move(name);
    return true;
  }
  bool end_object() override {
    m_stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    m_stack.pop_back();
    return true;
  }
  // Keeps the first message only; returning false stops the parse, so sax_parse returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    if (m_error.empty()) m_error = error.what();
    return false;
  }

  Json take() { return std::move(m_root); }
  const std::string& error() const { return m_error; }

 private:
  // Only the top of m_stack ever receives values, so the pointers it holds stay valid: a parent
  // gets its next element only after the child's pointer has been popped. A duplicate object key
  // replaces the earlier value.
  Json* place(Json value) {
    if (m_stack.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    Json& parent = *m_stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[m_key];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    // The stack holds only open containers, and scalars are not counted: with 64 containers
    // already open, the 65th is refused.
    if (m_stack.size() >= m_max_depth) {
      m_error = "nested deeper than " + std::to_string(m_max_depth) + " levels";
      return false;
    }
    m_stack.push_back(place(std::move(container)));
    return true;
  }

  std::size_t m_max_depth;
  Json m_root;
  std::vector<Json*> m_stack;
  std::string m_key;
  std::string m_error;
};

}  // namespace

Result<Json> read_json(std::string_view text, const MessageLimits& limits) {
  if (text.size() > limits.max_bytes)
    return make_error("larger than " + std::to_string(limits.max_bytes) + " bytes");
  BoundedBuilder builder(limits.max_depth);
  bool ok = false;
  try {
    // Strict mode rejects anything but whitespace after the value, and comments are not accepted.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
  } catch (const std::exception& error) {
    return make_error(error.what());
  }
  if (!ok) return make_error(builder.error().empty() ? "not a JSON text" : builder.error());
  return builder.take();
}

Result<PageMessage> read_page_message(std::string_view text, const MessageLimits& limits) {
  auto parsed = read_json(text, limits);
  if (!parsed) return make_error("invalid message: " + parsed.error().message);
  Json& message = *parsed;
  if (!message.is_object()) return make_error("invalid message: expected {cmd, args}");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return make_error("invalid message: expected {cmd, args}");
  // The command string is moved out of the parsed value. Members other than cmd and args are
  // ignored, and args may be of any type, null included.
  PageMessage out{std::move(cmd->get_ref<std::string&>()), Json::object()};
  if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
  return out;
}

Result<void> check_facility_args(const Json& args) {
  if (!args.is_object()) return make_error("invalid args: expected an object");
  return {};
}

}  // namespace shell::detail
