/*
 * Compiles one URL pattern part into a small matching program and runs it against text.
 * tokenize_pattern splits the pattern into tokens, and PartParser groups them into fixed text and
 * wildcard parts, each with a prefix, a suffix and a modifier. PartCompiler turns the parts into
 * Char, Any, Except, Split, Jump and Match instructions. PartMatcher::matches runs those
 * instructions over the text as a set of threads, one step per byte, and succeeds only on the
 * whole text. Regular-expression groups are tokenized but refused by the parser, so only segment
 * and full wildcards are compiled.
 */
#include "url/pattern_parts.hpp"

#include <optional>
#include <set>
#include <utility>

namespace shell::detail {
namespace {

using Kind = PatternToken::Kind;

bool is_name_start(unsigned char c) {
  // Bytes from 0x80 count as name characters, so a UTF-8 encoded non-ASCII letter is taken whole
  // into a name.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || c >= 0x80;
}
bool is_name_part(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// The end of a regular-expression group that opens at `open`, or none when it is malformed.
std::optional<std::size_t> regexp_end(std::string_view input, std::size_t open) {
  // Depth starts at 1. Refused are non-ASCII bytes, a group starting with '?', an escape at the
  // end, a nested '(' not followed by '?', and an empty group. For "(a(?:b))" opening at 0 it
  // returns 7.
  std::size_t depth = 1;
  std::size_t i = open + 1;
  while (i < input.size()) {
    auto c = static_cast<unsigned char>(input[i]);
    if (c >= 0x80 || (i == open + 1 && c == '?')) return std::nullopt;
    if (c == '\\') {
      if (i + 1 >= input.size() || static_cast<unsigned char>(input[i + 1]) >= 0x80) return std::nullopt;
      // Skips the escaped byte too, so an escaped ')' does not close the group.
      i += 2;
      continue;
    }
    if (c == ')' && --depth == 0) return i == open + 1 ? std::nullopt : std::optional(i);
    if (c == '(') {
      ++depth;
      if (i + 1 >= input.size() || input[i + 1] != '?') return std::nullopt;
    }
    ++i;
  }
  return std::nullopt;
}

enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  enum class Type { Fixed, SegmentWildcard, FullWildcard, Regexp };
  Type type = Type::Fixed;
  // value is used by Fixed parts, and prefix and suffix by wildcard parts.
  std::string value;  // fixed text
  std::string prefix, suffix;
  Modifier modifier = Modifier::None;
};

// Turns a part's tokens into its parts, the way the standard's pattern parser does.
class PartParser {
 public:
  PartParser(std::vector<PatternToken> tokens, const PatternOptions& options)
      : m_tokens(std::move(tokens)), m_options(options) {}

  Result<std::vector<Part>> parse() {
    // Each turn takes one construct: a name or wildcard with an optional char before it, a plain
    // or escaped char into pending text, a {...} group, or the end. Pending text is flushed as one
    // Fixed part before each wildcard and at the end.
    while (true) {
      const PatternToken* char_token = take(Kind::Char);
      const PatternToken* name = take(Kind::Name);
      const PatternToken* wildcard = take(Kind::Regexp);
      // A name wins, so a bare '*' is a wildcard only when no name or regexp came first; in ":id*"
      // the asterisk becomes the modifier.
      if (!name && !wildcard) wildcard = take(Kind::Asterisk);
      if (name || wildcard) {
        std::string prefix = char_token ? char_token->value : "";
        // With options.prefix '/', "/:id" keeps '/' as the part's prefix, while "-:id" moves '-'
        // into the pending fixed text.
        if (!prefix.empty() && (m_options.prefix == '\0' || prefix != std::string(1, m_options.prefix))) {
          m_pending += prefix;
          prefix.clear();
        }
        if (auto flushed = flush(); !flushed) return flushed.error();
        if (auto added = add(prefix, name, wildcard, "", take_modifier()); !added) return added.error();
        continue;
      }
      // The char taken at the top of the turn is used here when no name or wildcard followed it.
      const PatternToken* fixed = char_token ? char_token : take(Kind::EscapedChar);
      if (fixed) {
        m_pending += fixed->value;
        continue;
      }
      if (take(Kind::Open)) {
        // Inside braces the parser takes fixed text, an optional name or wildcard, more fixed
        // text, then '}'. text() takes only chars and escapes, so a nested '{' or a modifier
        // inside fails on the missing Close.
        std::string prefix = text();
        const PatternToken* inner_name = take(Kind::Name);
        const PatternToken* inner = take(Kind::Regexp);
        if (!inner_name && !inner) inner = take(Kind::Asterisk);
        std::string suffix = text();
        if (!take(Kind::Close)) return make_error("unbalanced group in pattern");
        if (auto added = add(prefix, inner_name, inner, suffix, take_modifier()); !added) return added.error();
        continue;
      }
      if (auto flushed = flush(); !flushed) return flushed.error();
      // Any token that starts no construct, such as a stray '}' or a modifier with nothing before
      // it, fails here.
      if (!take(Kind::End)) return make_error("unexpected character in pattern");
      return std::move(m_parts);
    }
  }

 private:
  const PatternToken* take(Kind kind) {
    if (m_index >= m_tokens.size() || m_tokens[m_index].kind != kind) return nullptr;
    return &m_tokens[m_index++];
  }

  const PatternToken* take_modifier() {
    // A '*' after a name or group is read as zero-or-more, alongside '?' and '+'.
    if (auto* token = take(Kind::OtherModifier)) return token;
    return take(Kind::Asterisk);
  }

  std::string text() {
    std::string out;
    while (true) {
      const PatternToken* token = take(Kind::Char);
      if (!token) token = take(Kind::EscapedChar);
      if (!token) return out;
      out += token->value;
    }
  }

  Result<std::string> encode(std::string_view text) const {
    // Empty text, or no encoder, passes through unchanged; an encoder error ends the parse.
    if (text.empty() || !m_options.encode) return std::string(text);
    return m_options.encode(text);
  }

  Result<void> flush() {
    if (m_pending.empty()) return {};
    auto encoded = encode(m_pending);
    if (!encoded) return encoded.error();
    m_parts.push_back(Part{Part::Type::Fixed, std::move(*encoded), "", "", Modifier::None});
    m_pending.clear();
    return {};
  }

  Result<void> add(std::string prefix, const PatternToken* name, const PatternToken* wildcard, std::string suffix,
                   const PatternToken* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      modifier = modifier_token->value == "?"   ? Modifier::Optional
                 : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                : Modifier::OneOrMore;
    }
    // A group with no name, wildcard or modifier, such as "{abc}", is plain text and joins the
    // pending text.
    if (!name && !wildcard && modifier == Modifier::None) {
      m_pending += prefix;
      return {};
    }
    if (auto flushed = flush(); !flushed) return flushed;
    // "{abc}?" becomes one Fixed part carrying the modifier, while "{}?" adds nothing.
    if (!name && !wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode(prefix);
      if (!encoded) return encoded.error();
      m_parts.push_back(Part{Part::Type::Fixed, std::move(*encoded), "", "", modifier});
      return {};
    }
    Part part;
    part.modifier = modifier;
    if (!wildcard) {
      part.type = Part::Type::SegmentWildcard;
    } else if (wildcard->kind == Kind::Asterisk) {
      part.type = Part::Type::FullWildcard;
    } else {
      return make_error("regular-expression groups are not supported in URL patterns");
    }
    // Names are checked only for duplicates and are not kept in the part.
    if (name && !m_names.insert(name->value).second) return make_error("duplicate group name: " + name->value);
    auto encoded_prefix = encode(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    auto encoded_suffix = encode(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    part.prefix = std::move(*encoded_prefix);
    part.suffix = std::move(*encoded_suffix);
    m_parts.push_back(std::move(part));
    return {};
  }

  std::vector<PatternToken> m_tokens;
  const PatternOptions& m_options;
  std::size_t m_index = 0;
  std::string m_pending;
  std::vector<Part> m_parts;
  std::set<std::string> m_names;
};

}  // namespace

// Emits the instructions of the parts; each modifier becomes a split around its body.
class PartCompiler {
 public:
  using Instruction = PartMatcher::Instruction;
  using IKind = Instruction::Kind;

  explicit PartCompiler(char delimiter) : m_delimiter(delimiter) {}

  std::vector<Instruction> compile(const std::vector<Part>& parts) {
    for (const Part& part : parts) emit_part(part);
    emit(IKind::Match);
    return std::move(m_code);
  }

 private:
  std::size_t emit(IKind kind, char c = '\0') {
    m_code.push_back(Instruction{kind, c, 0, 0});
    return m_code.size() - 1;
  }

  void literal(std::string_view text) {
    for (char c : text) emit(IKind::Char, c);
  }

  template <class Body>
  void optional(Body body) {
    // The Split tries the body first and otherwise skips it; y is patched once the body's length
    // is known.
    std::size_t split = emit(IKind::Split);
    m_code[split].x = split + 1;
    body();
    m_code[split].y = m_code.size();
  }

  template <class Body>
  void star(Body body) {
    // The body loops back to the split through a Jump: around a one-instruction body, with the
    // split at 4, it emits Split(5,7), the body, then Jump(4).
    std::size_t split = emit(IKind::Split);
    m_code[split].x = split + 1;
    body();
    std::size_t jump = emit(IKind::Jump);
    m_code[jump].x = split;
    m_code[split].y = m_code.size();
  }

  template <class Body>
  void plus(Body body) {
    // The body runs once, and then a Split either returns to its start or moves on.
    std::size_t start = m_code.size();
    body();
    std::size_t split = emit(IKind::Split);
    m_code[split].x = start;
    m_code[split].y = split + 1;
  }

  template <class Body>
  void repeat(Modifier modifier, Body body) {
    switch (modifier) {
      case Modifier::None: body(); break;
      case Modifier::Optional: optional(body); break;
      case Modifier::ZeroOrMore: star(body); break;
      case Modifier::OneOrMore: plus(body); break;
    }
  }

  void wildcard(Part::Type type) {
    if (type == Part::Type::FullWildcard) {
      // A full wildcard matches any bytes, none included.
      star([this] { emit(IKind::Any); });
    } else {
      // One or more characters up to the part's delimiter.
      plus([this] { m_delimiter == '\0' ? emit(IKind::Any) : emit(IKind::Except, m_delimiter); });
    }
  }

  void emit_part(const Part& part) {
    if (part.type == Part::Type::Fixed) {
      repeat(part.modifier, [&] { literal(part.value); });
      return;
    }
    auto once = [&] {
      literal(part.prefix);
      wildcard(part.type);
      literal(part.suffix);
    };
    // Emits prefix wildcard (suffix prefix wildcard)* suffix, so prefix and suffix separate the
    // repetitions: with prefix '/' and delimiter '/', "/:x+" matches "/a/b".
    auto repeated = [&] {
      literal(part.prefix);
      wildcard(part.type);
      star([&] {
        literal(part.suffix);
        literal(part.prefix);
        wildcard(part.type);
      });
      literal(part.suffix);
    };
    switch (part.modifier) {
      case Modifier::None: once(); break;
      case Modifier::Optional: optional(once); break;
      case Modifier::OneOrMore: repeated(); break;
      // Zero-or-more is the one-or-more program made optional as a whole, so zero repetitions also
      // drop the prefix and suffix.
      case Modifier::ZeroOrMore: optional(repeated); break;
    }
  }

  char m_delimiter;
  std::vector<Instruction> m_code;
};

Result<std::vector<PatternToken>> tokenize_pattern(std::string_view input, bool strict) {
  // Each token records its start offset. In non-strict mode a bad construct becomes a single
  // InvalidChar token and scanning moves on by one byte.
  std::vector<PatternToken> tokens;
  std::size_t i = 0;
  auto add = [&](Kind kind, std::size_t length, std::string value) {
    tokens.push_back(PatternToken{kind, i, std::move(value)});
    i += length;
  };
  auto fail = [&](std::string_view what) -> Result<void> {
    if (strict) return make_error(std::string(what) + " in pattern: " + std::string(input));
    add(Kind::InvalidChar, 1, std::string(1, input[i]));
    return {};
  };
  while (i < input.size()) {
    char c = input[i];
    if (c == '*') {
      add(Kind::Asterisk, 1, "*");
    } else if (c == '+' || c == '?') {
      add(Kind::OtherModifier, 1, std::string(1, c));
    } else if (c == '\\') {
      if (i + 1 >= input.size()) {
        if (auto r = fail("trailing escape"); !r) return r.error();
      } else {
        add(Kind::EscapedChar, 2, std::string(1, input[i + 1]));
      }
    } else if (c == '{') {
      add(Kind::Open, 1, "{");
    } else if (c == '}') {
      add(Kind::Close, 1, "}");
    } else if (c == ':') {
      std::size_t end = i + 1;
      if (end < input.size() && is_name_start(static_cast<unsigned char>(input[end]))) {
        while (end < input.size() && is_name_part(static_cast<unsigned char>(input[end]))) ++end;
        // The token takes the bytes after ':' up to the first byte that is not a name character.
        add(Kind::Name, end - i, std::string(input.substr(i + 1, end - i - 1)));
      } else if (auto r = fail("empty group name"); !r) {
        return r.error();
      }
    } else if (c == '(') {
      if (auto end = regexp_end(input, i)) {
        // The token's value is the group's inside, without the parentheses.
        add(Kind::Regexp, *end + 1 - i, std::string(input.substr(i + 1, *end - i - 1)));
      } else if (auto r = fail("malformed regular expression"); !r) {
        return r.error();
      }
    } else {
      add(Kind::Char, 1, std::string(1, c));
    }
  }
  // An End token at input.size() always closes the list, and parse requires it.
  tokens.push_back(PatternToken{Kind::End, input.size(), ""});
  return tokens;
}

Result<PartMatcher> PartMatcher::compile(std::string_view pattern, const PatternOptions& options) {
  // Tokenized strictly, so malformed escapes, names and groups fail here rather than becoming
  // InvalidChar tokens that the parser cannot take.
  auto tokens = tokenize_pattern(pattern, true);
  if (!tokens) return tokens.error();
  auto parts = PartParser(std::move(*tokens), options).parse();
  if (!parts) return parts.error();
  PartMatcher matcher;
  matcher.m_code = PartCompiler(options.delimiter).compile(*parts);
  return matcher;
}

bool PartMatcher::matches(std::string_view text) const {
  using IKind = Instruction::Kind;
  constexpr std::size_t unmarked = static_cast<std::size_t>(-1);
  // current holds the instructions waiting on byte i and next those waiting on byte i+1. mark[pc]
  // == step keeps each pc once per step, so the work is at most text length times program size.
  std::vector<std::size_t> mark(m_code.size(), unmarked);
  std::vector<std::size_t> current, next, stack;
  // Follows jumps and splits without recursion; each instruction joins a step's list once.
  auto add = [&](std::vector<std::size_t>& list, std::size_t pc, std::size_t step) {
    stack.push_back(pc);
    while (!stack.empty()) {
      std::size_t at = stack.back();
      stack.pop_back();
      if (mark[at] == step) continue;
      mark[at] = step;
      const Instruction& in = m_code[at];
      if (in.kind == IKind::Jump) {
        stack.push_back(in.x);
      } else if (in.kind == IKind::Split) {
        stack.push_back(in.y);
        stack.push_back(in.x);
      } else {
        list.push_back(at);
      }
    }
  };
  add(current, 0, 0);
  // Stops early when no thread is left, and then no Match can be found.
  for (std::size_t i = 0; i < text.size() && !current.empty(); ++i) {
    next.clear();
    for (std::size_t pc : current) {
      const Instruction& in = m_code[pc];
      bool consumed = (in.kind == IKind::Char && in.c == text[i]) || in.kind == IKind::Any ||
                      (in.kind == IKind::Except && in.c != text[i]);
      // A thread that consumed the byte moves to pc + 1 under step i + 1, the mark for the next
      // list.
      if (consumed) add(next, pc + 1, i + 1);
    }
    std::swap(current, next);
  }
  // Match is checked only after the loop, so the whole text must be consumed.
  for (std::size_t pc : current)
    if (m_code[pc].kind == IKind::Match) return true;
  return false;
}

}  // namespace shell::detail
