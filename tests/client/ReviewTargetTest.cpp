// Which row of a fresh inbox a review made from a remembered ticket goes to.

#include <gtest/gtest.h>

#include <string>

#include "InboxCache.h"
#include "ReviewTarget.h"

namespace zarvopr::client {
namespace {

const char* const kPage = R"({"backend":"gh-cli-v6","rows":[
  {"id":"2B1C9F6E-4D2A-4C51-9A57-0F4E1D3B6A10","repository":"octo-org/api","number":42,
   "pullID":"PR_kwDOA1","revision":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","title":"Retry"},
  {"id":"7F0D3A52-9E61-4B8C-8D2F-5A6B7C8D9E0F","repository":"octo-org/web","number":7,
   "pullID":"PR_kwDOA2","revision":"cccccccccccccccccccccccccccccccccccccccc","title":"Dark mode"}
]})";

InboxCache::Entry seen(std::string repository, int64_t number, std::string pullID) {
  return {"0A1B2C3D-0000-4000-8000-000000000001",
          std::move(repository),
          number,
          std::move(pullID),
          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
          "Retry",
          "monalisa"};
}

TEST(ReviewTargetTest, TakesTheFreshTicketAndKeepsTheRevisionSeen) {
  const auto page = InboxCache::fromPage(kPage);
  for (const char* repository : {"octo-org/api", "Octo-Org/API"}) {
    SCOPED_TRACE(repository);
    auto target = reviewTarget(seen(repository, 42, "PR_kwDOA1"), page);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->ticket, "2B1C9F6E-4D2A-4C51-9A57-0F4E1D3B6A10");
    // The head moved since the user looked: the broker must see the old one.
    EXPECT_EQ(target->revision, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  }
}

TEST(ReviewTargetTest, RefusesARowThatIsGoneOrNowAnotherPull) {
  const auto page = InboxCache::fromPage(kPage);
  struct Case {
    const char* name;
    InboxCache::Entry entry;
  };
  const Case cases[] = {
      {"not in the inbox any more", seen("octo-org/api", 43, "PR_kwDOA1")},
      {"another repository", seen("octo-org/cli", 42, "PR_kwDOA1")},
      {"same number, another pull request", seen("octo-org/api", 42, "PR_kwDOB9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(reviewTarget(c.entry, page));
  }
  EXPECT_FALSE(reviewTarget(seen("octo-org/api", 42, "PR_kwDOA1"), InboxCache::fromPage("{}")));
}

}  // namespace
}  // namespace zarvopr::client
