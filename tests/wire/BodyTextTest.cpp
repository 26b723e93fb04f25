#include "wire/BodyText.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvopr {
namespace {

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// One character of five bytes: "e" with two combining accents.
constexpr std::string_view kAccented = "e\u0301\u0301";

TEST(BodyTextTest, BothBoundsAreInclusive) {
  struct Case {
    const char* name;
    std::string text;
    bool fits;
  };
  // 52428 accented characters and two letters: 262142 bytes, quoted 262144.
  const std::string atEncodedLimit = repeated(kAccented, 52428) + "xx";
  const Case cases[] = {
      {"empty", "", true},
      {"60000 characters", std::string(60000, 'x'), true},
      {"60001 characters", std::string(60001, 'x'), false},
      {"256 KiB as JSON", atEncodedLimit, true},
      {"one byte more", atEncodedLimit + "x", false},
      {"escapes count as written", std::string(43690, '\x01'), true},  // 262142 quoted
      {"one escape more", std::string(43691, '\x01'), false},
      {"far beyond both", std::string(8 << 20, '"'), false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(body::fits(each.text), each.fits);
  }
  EXPECT_EQ(body::encodedSize(atEncodedLimit), body::kMaxEncodedBytes);
  EXPECT_EQ(body::encodedSize("a\"b\n"), 8u);
}

}  // namespace
}  // namespace zarvopr
