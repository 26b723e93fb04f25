#include "wire/Text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>
#include <vector>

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

// Cluster starts by asking the library about every pair of scalars, ASCII or
// not (an invalid byte is a scalar of its own that always breaks).
std::vector<size_t> clusterStartsByLibrary(std::string_view text) {
  std::vector<size_t> starts;
  utf8proc_int32_t state = 0, previous = -1;
  for (size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t scalar = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                              static_cast<utf8proc_ssize_t>(text.size() - pos), &scalar);
    if (n <= 0) {
      scalar = -1;
      n = 1;
    }
    bool boundary =
        previous < 0 || scalar < 0 || utf8proc_grapheme_break_stateful(previous, scalar, &state);
    if (scalar < 0) state = 0;
    if (boundary) starts.push_back(pos);
    previous = scalar;
    pos += static_cast<size_t>(n);
  }
  return starts;
}

// Every text of up to four pieces drawn from ASCII letters and controls,
// combining marks, joiners, emoji, regional indicators, Hangul jamo, prepend
// and spacing marks and invalid bytes: the ASCII shortcut must cut exactly
// where the library does.
TEST(Text, ClusterCutsMatchTheLibraryEverywhere) {
  const std::vector<std::string> pieces = {
      "a",      "\r",     "\n",     "\x01",   "\u0301", "\u200D", "\U0001F469", "\U0001F1E9",
      "\u1100", "\u1161", "\u0600", "\u0903", "\uFE0F", "\xFF",   "\xE2\x82"};
  std::vector<std::string> texts = {""};
  for (size_t length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const auto& text : texts) {
      if (text.size() < length - 1) continue;
      for (const auto& piece : pieces) longer.push_back(text + piece);
    }
    texts.insert(texts.end(), longer.begin(), longer.end());
  }
  size_t failures = 0;
  for (const auto& text : texts) {
    auto starts = clusterStartsByLibrary(text);
    bool same = text::characterCount(text) == starts.size();
    for (size_t limit = 0; same && limit < starts.size(); ++limit) {
      same = text::prefixCharacters(text, limit) == text.substr(0, starts[limit]) &&
             text::longerThan(text, limit);
    }
    same = same && text::prefixCharacters(text, starts.size()) == text &&
           !text::longerThan(text, starts.size());
    if (!same && ++failures <= 5) ADD_FAILURE() << "cut differs in \"" << text << "\"";
  }
  EXPECT_EQ(failures, 0u);
}

TEST(Text, AsciiAndUnicodeLowercaseAgree) {
  struct Case {
    const char* text;
    const char* lower;
    bool ascii;
  } cases[] = {
      {"", "", true},
      {"Cloudflare-PAGES 42_x", "cloudflare-pages 42_x", true},
      {"\t@[`{\x7F", "\t@[`{\x7F", true},
      {"Deploy \u212Aubernetes", "deploy kubernetes", false},  // Kelvin sign
      {"\u0130STANBUL", "i\u0307stanbul", false},              // full mapping: two scalars
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3", false},     // no final sigma
      {"CAF\u00C9", "caf\u00E9", false},
      {"A\xFF"
       "B\xE2\x82",
       "a\xFF"
       "b\xE2\x82",
       false},  // invalid bytes pass through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::isAscii(c.text), c.ascii);
    EXPECT_EQ(text::lowercase(c.text), c.lower);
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
