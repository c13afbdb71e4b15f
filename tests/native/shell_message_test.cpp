// Reading the page's messages: bounded nesting and size, arguments handed on as they came.
#include <gtest/gtest.h>

#include <string>

#include "helpers/message_reader.hpp"

namespace {

using shell::Json;
using shell::detail::MessageLimits;
using shell::detail::check_facility_args;
using shell::detail::read_page_message;

// For example nested(3) is "[[[]]]": `depth` opening brackets, then as many closing ones, so the
// value nests exactly `depth` arrays.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The value sits as the title inside args, so the message object and its args already take two
// levels before the value's own nesting starts.
std::string message_with_args(const std::string& value) {
  return R"({"cmd": "update_tray_title", "args": {"title": )" + value + "}}";
}

// The second read checks that a refused message leaves nothing behind that spoils the message
// after it.
TEST(PageMessage, AHundredThousandNestedArraysAreRefusedAndTheNextMessageIsRead) {
  auto deep = read_page_message(message_with_args(nested(100000)));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "invalid message: nested deeper than 64 levels");

  auto next = read_page_message(message_with_args(R"("after")"));
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(next->cmd, "update_tray_title");
  EXPECT_EQ(next->args, (Json{{"title", "after"}}));
}

TEST(PageMessage, NestingIsCountedFromTheMessageItself) {
  // The message and its arguments are two levels: 62 more fit, 63 do not.
  EXPECT_TRUE(read_page_message(message_with_args(nested(62))).ok());
  // 2 + 62 = 64 levels read; 2 + 63 = 65 is one past the bound of 64 that the error text names.
  EXPECT_FALSE(read_page_message(message_with_args(nested(63))).ok());
  std::string objects;
  // Objects count the same as arrays: 63 openings of {"a": with a 1 at the bottom and 63 closing
  // braces, again 65 levels in all.
  for (int i = 0; i < 63; ++i) objects += R"({"a":)";
  objects += "1" + std::string(63, '}');
  EXPECT_FALSE(read_page_message(message_with_args(objects)).ok());
}

TEST(PageMessage, AMessagePastTheSizeBoundIsRefusedBeforeItIsRead) {
  MessageLimits limits;
  limits.max_bytes = 64;
  // The wrapper and the 66 quoted bytes of the title are well over 64 bytes, so only the lowered
  // max_bytes refuses the text, as the default read on the last line shows.
  const std::string text = message_with_args('"' + std::string(64, 'x') + '"');
  auto read = read_page_message(text, limits);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "invalid message: larger than 64 bytes");
  EXPECT_TRUE(read_page_message(text).ok());
}

// Each case gives the text to read and the prefix its error message must start with; `name`
// becomes the test's name through the lambda below.
struct MalformedCase {
  const char* name;
  const char* text;
  const char* error_start;
};

class MalformedMessage : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedMessage, IsRejectedWithAText) {
  auto read = read_page_message(GetParam().text);
  ASSERT_FALSE(read.ok());
  // Only the start is compared, so the parser's own wording after the prefix may vary.
  EXPECT_TRUE(read.error().message.starts_with(GetParam().error_start)) << read.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedMessage,
    ::testing::Values(MalformedCase{"NotJson", "{cmd", "invalid message: "},
                      MalformedCase{"Truncated", R"({"cmd": "x", "args": {)", "invalid message: "},
                      MalformedCase{"TrailingText", R"({"cmd": "x"} {})", "invalid message: "},
                      MalformedCase{"NotAnObject", R"(["x"])", "invalid message: expected {cmd, args}"},
                      MalformedCase{"CmdNotAText", R"({"cmd": 5})", "invalid message: expected {cmd, args}"},
                      MalformedCase{"BadUtf8", "{\"cmd\": \"\xff\"}", "invalid message: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageMessage, KeepsTheTextOfIntegersBeyondSixtyFourBits) {
  // "big" is one past the largest 64-bit unsigned integer and "small" one below the smallest
  // signed one; "max" is exactly the unsigned maximum and still reads as a number.
  auto read = read_page_message(
      R"({"cmd": "x", "args": {"big": 18446744073709551616, "small": -9223372036854775809,
          "max": 18446744073709551615, "float": 1e20, "nul": "a\u0000b"}})");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(shell::big_integer_text(read->args["big"]), "18446744073709551616");
  EXPECT_EQ(shell::big_integer_text(read->args["small"]), "-9223372036854775809");
  EXPECT_EQ(read->args["max"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(read->args["float"].is_number_float());
  EXPECT_EQ(read->args["nul"].get<std::string>(), std::string("a\0b", 3)) << "texts are carried whole";
  // A message without args reads with an empty object, not with null.
  EXPECT_EQ(read_page_message(R"({"cmd": "x"})")->args, Json::object()) << "no args reads as none";
}

// facility_reads_them says whether check_facility_args accepts the args; only objects, the empty
// one included, pass.
struct ArgsCase {
  const char* name;
  const char* args;
  bool facility_reads_them;
};

class ArgsAsSent : public ::testing::TestWithParam<ArgsCase> {};

// The program's own commands are handed any value; only the facilities ask for an object.
TEST_P(ArgsAsSent, ReachTheCommandUnchanged) {
  const auto& c = GetParam();
  // The args text is spliced into the message as it stands, so each case sends a different JSON
  // kind.
  auto read = read_page_message(std::string(R"({"cmd": "get_app_version", "args": )") + c.args + "}");
  ASSERT_TRUE(read.ok()) << read.error().message;
  // The args read back equal a parse of the same text: the reader hands them on whatever their
  // kind.
  EXPECT_EQ(read->args, Json::parse(c.args));
  auto checked = check_facility_args(read->args);
  EXPECT_EQ(checked.ok(), c.facility_reads_them);
  if (!checked) {
    EXPECT_EQ(checked.error().message, "invalid args: expected an object");
  }
}

INSTANTIATE_TEST_SUITE_P(Values, ArgsAsSent,
                         ::testing::Values(ArgsCase{"Object", R"({"a": 1})", true}, ArgsCase{"Empty", "{}", true},
                                           ArgsCase{"Null", "null", false}, ArgsCase{"Array", "[1, 2]", false},
                                           ArgsCase{"Number", "5", false}, ArgsCase{"Text", R"("x")", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
