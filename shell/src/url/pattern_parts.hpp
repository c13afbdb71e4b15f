#pragma once
// The pattern syntax of one URL part: tokens, parts, and a matcher compiled from the parts.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::detail {

struct PatternToken {
  enum class Kind { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };
  Kind kind = Kind::End;
  std::size_t index = 0;  // where the token starts in the input
  std::string value;
};

// Strict tokenising fails on a malformed name, regular expression or escape; lenient tokenising
// turns the offending character into an InvalidChar token instead.
Result<std::vector<PatternToken>> tokenize_pattern(std::string_view input, bool strict);

struct PatternOptions {
  char delimiter = '\0';  // '\0': none
  char prefix = '\0';     // '\0': none
  // Canonicalises literal text of the part (lower case, percent-encoding); may refuse it.
  std::function<Result<std::string>(std::string_view)> encode;
};

// A compiled part pattern: a small instruction list run as a Thompson automaton, so matching is
// linear in the length of the text and never recurses.
class PartMatcher {
 public:
  static Result<PartMatcher> compile(std::string_view pattern, const PatternOptions& options);
  bool matches(std::string_view text) const;

  struct Instruction {
    enum class Kind { Char, Any, Except, Split, Jump, Match };
    Kind kind = Kind::Match;
    char c = '\0';
    std::size_t x = 0, y = 0;
  };

 private:
  std::vector<Instruction> m_code;
};

}  // namespace shell::detail
