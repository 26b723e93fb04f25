#include "wire/RepositoryName.h"

#include <gtest/gtest.h>

#include "wire/Failure.h"

namespace zarvopr {
namespace {

const std::string k100(100, 'a');

struct NameCase {
  std::string input;
  std::optional<std::string> canonical;  // nothing: refused
};

TEST(RepositoryName, CanonicalForm) {
  const NameCase cases[] = {
      {"octo/widgets", "octo/widgets"},
      {"  Octo/Widgets\n", "octo/widgets"},
      {"\t\u00A0octo/w.i_d-g3ts\u2028", "octo/w.i_d-g3ts"},
      {"octo/" + k100, "octo/" + k100},
      {k100 + "/x", k100 + "/x"},
      {"octo/.github", "octo/.github"},
      {"octo/...", "octo/..."},
      // Unicode lower-casing turns KELVIN SIGN into an ASCII k.
      {"octo/\u212Aelvin", "octo/kelvin"},
      // Full lower-casing keeps the dot of U+0130 as U+0307, which no name has.
      {"octo/\u0130ssue", std::nullopt},
      {"octo/" + k100 + "a", std::nullopt},
      {k100 + "a/x", std::nullopt},
      {"octo/.", std::nullopt},
      {"octo/..", std::nullopt},
      {"./widgets", std::nullopt},
      {"octo/widgets/extra", std::nullopt},
      {"octo", std::nullopt},
      {"/widgets", std::nullopt},
      {"octo/", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"octo/wid gets", std::nullopt},
      {"octo /widgets", std::nullopt},
      {"octo/widg\u00E9ts", std::nullopt},
      {"octo/widgets\x01", std::nullopt},
      {"octo/wid\xFFgets", std::nullopt},
      {"octo/wid+gets", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(RepositoryName::isValid(c.input), c.canonical.has_value());
    if (c.canonical) {
      auto name = RepositoryName::canonical(c.input);
      EXPECT_EQ(name.value(), *c.canonical);
    } else {
      try {
        RepositoryName::canonical(c.input);
        ADD_FAILURE() << "accepted";
      } catch (const BrokerFailure& failure) {
        EXPECT_EQ(failure.issue(), BrokerIssue::repositoryInput);
      }
    }
  }
}

TEST(RepositoryName, OwnerAndName) {
  auto name = RepositoryName::canonical("Octo/Widgets");
  EXPECT_EQ(name.owner(), "octo");
  EXPECT_EQ(name.name(), "widgets");
}

std::vector<std::string> values(const std::vector<RepositoryName>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) out.push_back(name.value());
  return out;
}

TEST(RepositoryList, CanonicalDeduplicatedSorted) {
  EXPECT_EQ(values(canonicalRepositoryList({"zed/b", "Octo/Widgets", "octo/widgets ", "a-b/c"})),
            (std::vector<std::string>{"a-b/c", "octo/widgets", "zed/b"}));
  // Code-point order puts "-" and "." before digits and letters.
  EXPECT_EQ(values(canonicalRepositoryList({"a/b", "a/-", "a/9", "a/.x"})),
            (std::vector<std::string>{"a/-", "a/.x", "a/9", "a/b"}));
}

TEST(RepositoryList, RefusesWholeList) {
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("o/r" + std::to_string(i));
  EXPECT_EQ(canonicalRepositoryList(twenty).size(), 20u);
  // Twenty-one entries are refused even when they collapse to fewer.
  auto twentyOne = twenty;
  twentyOne.push_back("O/R0");

  const std::vector<std::string> refused[] = {
      {},
      twentyOne,
      {"octo/widgets", "bad"},
      {"bad", "octo/widgets"},
  };
  for (const auto& list : refused) {
    EXPECT_THROW(canonicalRepositoryList(list), BrokerFailure) << list.size();
  }
}

}  // namespace
}  // namespace zarvopr
