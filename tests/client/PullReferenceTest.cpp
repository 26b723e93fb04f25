// How the client reads a pull request named on its command line.

#include <gtest/gtest.h>

#include <string>

#include "ClientError.h"
#include "PullReference.h"

namespace zarvopr::client {
namespace {

TEST(PullReferenceTest, ParsesOwnerRepoAndNumber) {
  auto reference = PullReference::parse("octo-org/api#42");
  EXPECT_EQ(reference.repository, "octo-org/api");
  EXPECT_EQ(reference.number, 42);
  for (const char* text :
       {"octo-org/api", "octo-org/api#", "octo-org/api#0", "octo-org/api#-3", "octo-org/api#4x",
        "/api#4", "octo-org/#4", "api#4", "octo-org/api#99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(PullReference::parse(text), ClientError);
  }
}

}  // namespace
}  // namespace zarvopr::client
