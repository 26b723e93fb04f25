#include "wire/Text.h"

#include <gtest/gtest.h>

#include "wire/ReviewVerdict.h"
#include "wire/Syntax.h"

namespace zarvopr {
namespace {

TEST(Text, GraphemeCounting) {
  struct Case {
    const char* text;
    size_t characters;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"e\u0301", 1},                                   // combining accent
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},  // two flags
      {"\U0001F469\u200D\U0001F4BB", 1},                // emoji ZWJ sequence
      {"\r\n", 1},
      {"a\xFF\xFE"
       "b",
       4},              // each invalid byte is its own character
      {"\xE2\x82", 2},  // truncated sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::characterCount(c.text), c.characters);
    EXPECT_FALSE(text::longerThan(c.text, c.characters));
    EXPECT_EQ(text::longerThan(c.text, c.characters - 1), c.characters > 0);
    EXPECT_EQ(text::prefixCharacters(c.text, c.characters), c.text);
  }
  EXPECT_EQ(text::prefixCharacters("e\u0301x", 1), "e\u0301");
  EXPECT_EQ(text::prefixCharacters("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 1),
            "\U0001F1E9\U0001F1EA");
}

TEST(Text, TrimLowercaseAndCategories) {
  EXPECT_EQ(text::trimWhitespace(" \t\n\u00A0\u2029a b\u0085\u3000\r"), "a b");
  EXPECT_EQ(text::trimWhitespace("\u200Ba\u200B"), "\u200Ba\u200B");  // zero width is not space
  EXPECT_TRUE(text::isBlank(" \n\u2028"));
  EXPECT_EQ(text::lowercase("\u212A\u00C9A\xFF"), "k\u00E9a\xFF");
  EXPECT_EQ(text::asciiLowercase("\u00C9A"), "\u00C9a");
  EXPECT_TRUE(text::containsControlOrFormat("a\x7F"));
  EXPECT_TRUE(text::containsControlOrFormat("a\u202E"));
  EXPECT_FALSE(text::containsControlOrFormat("caf\u00E9 \u4E2D"));
  EXPECT_TRUE(text::containsFormat("\uFEFF"));
  EXPECT_FALSE(text::containsFormat("\t"));
  EXPECT_TRUE(text::isValidUtf8("caf\u00E9"));
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(text::isValidUtf8(bad)) << bad;
  }
}

TEST(Syntax, Identifiers) {
  EXPECT_TRUE(isValidLogin("a"));
  EXPECT_TRUE(isValidLogin("Octo-Cat-" + std::string(91, 'x')));
  EXPECT_FALSE(isValidLogin(std::string(101, 'a')));
  for (const char* bad : {"", "-a", "a_b", "a b", "\u00E9"}) EXPECT_FALSE(isValidLogin(bad)) << bad;
  EXPECT_TRUE(isValidNodeID("PR_kwDO+/=-" + std::string(189, 'a')));
  EXPECT_FALSE(isValidNodeID(std::string(201, 'a')));
  EXPECT_FALSE(isValidNodeID("a.b"));
  EXPECT_TRUE(isRevision(std::string(40, 'f')));
  EXPECT_FALSE(isRevision(std::string(40, 'F')));
  EXPECT_FALSE(isRevision(std::string(39, 'a')));
}

TEST(ReviewVerdict, ExactWireNames) {
  EXPECT_EQ(reviewVerdictFromWire("comment"), ReviewVerdict::comment);
  EXPECT_EQ(reviewVerdictFromWire("requestChanges"), ReviewVerdict::requestChanges);
  EXPECT_EQ(reviewVerdictFromWire("approve"), ReviewVerdict::approve);
  for (const char* bad : {"Approve", "APPROVE", "approve ", "request_changes", "", "2"}) {
    EXPECT_FALSE(reviewVerdictFromWire(bad)) << bad;
  }
}

}  // namespace
}  // namespace zarvopr
