#include <gtest/gtest.h>

#include "wire/ApprovalReason.h"

namespace zarvopr {
namespace {

struct ReasonCase {
  const char* label;
  std::string repository;
  int64_t number;
  std::string author;
  std::string revision;
  ReviewVerdict verdict;
  std::string expected;
};

TEST(ApprovalReason, Text) {
  const std::string revision = "0123456789abcdef0123456789abcdef01234567";
  const ReasonCase cases[] = {
      {"approve", "octo-org/api", 42, "octocat", revision, ReviewVerdict::approve,
       "Approve: octo-org/api #42 @octocat (0123456789ab)"},
      {"request changes", "octo-org/api", 7, "octocat", revision, ReviewVerdict::requestChanges,
       "Request changes: octo-org/api #7 @octocat (0123456789ab)"},
      {"short revision", "o/r", 1, "a", "abc", ReviewVerdict::approve, "Approve: o/r #1 @a (abc)"},
      {"empty texts", "", 0, "", "", ReviewVerdict::approve, "Approve:  #0 @ ()"},
      {"right-to-left override", "o/\u202Er", 1, "ev\u202Eil", revision, ReviewVerdict::approve,
       "Approve: o/\u27E6U+202E\u27E7r #1 @ev\u27E6U+202E\u27E7il (0123456789ab)"},
      {"tab and newline", "o/r", 1, "a\tb\n", revision, ReviewVerdict::approve,
       "Approve: o/r #1 @a\u27E6U+9\u27E7b\u27E6U+A\u27E7 (0123456789ab)"},
      {"zero width and byte order mark", "o/r\u200B", 1, "\uFEFFa", revision,
       ReviewVerdict::approve,
       "Approve: o/r\u27E6U+200B\u27E7 #1 @\u27E6U+FEFF\u27E7a (0123456789ab)"},
      {"delete and C1 control", "o/r\x7F", 1, "a\u0085", revision, ReviewVerdict::approve,
       "Approve: o/r\u27E6U+7F\u27E7 #1 @a\u27E6U+85\u27E7 (0123456789ab)"},
      {"tag character beyond the BMP", "o/r", 1, "a\U000E0041", revision, ReviewVerdict::approve,
       "Approve: o/r #1 @a\u27E6U+E0041\u27E7 (0123456789ab)"},
      {"visible non-ASCII stays", "o/r", 1, "caf\u00E9 \u4E2D", revision, ReviewVerdict::approve,
       "Approve: o/r #1 @caf\u00E9 \u4E2D (0123456789ab)"},
      {"invalid UTF-8", "o/r", 1, "a\xFF", revision, ReviewVerdict::approve,
       "Approve: o/r #1 @a\uFFFD (0123456789ab)"},
      {"large number", "o/r", 9223372036854775807, "a", revision, ReviewVerdict::approve,
       "Approve: o/r #9223372036854775807 @a (0123456789ab)"},
  };
  for (const auto& c : cases) {
    ReviewRow row;
    row.repository = c.repository;
    row.number = c.number;
    row.author = c.author;
    row.revision = c.revision;
    EXPECT_EQ(approvalReason(row, c.verdict), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace zarvopr
