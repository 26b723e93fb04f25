#include "storage/SubmissionLedger.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>

#include "StorageTestSupport.h"

namespace zarvopr {
namespace {

using Entry = SubmissionLedger::Entry;
using Outcome = SubmissionLedger::Outcome;
using testing::issueOf;

const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";
const std::string kOtherRevision = "fedcba9876543210fedcba9876543210fedcba98";
const std::string kStable = "v2:ACC:PULL@" + kRevision;
const std::string kLegacy = "ann/octo/api#7@" + kRevision;

std::string withRequest(const std::string& key, const std::string& request) {
  return key + "|request:" + request;
}

SubmissionLedger ledgerOf(std::map<std::string, Entry> entries,
                          std::optional<std::map<std::string, std::string>> aliases = {}) {
  SubmissionLedger ledger;
  ledger.entries = std::move(entries);
  ledger.stableAliases = std::move(aliases);
  return ledger;
}

TEST(SubmissionLedgerKeys, RowsGiveStableAndLegacyKeys) {
  ReviewRow row;
  row.repository = "octo-org/API";
  row.number = 42;
  row.revision = kRevision;
  row.accountID = "U_kgDO==";
  row.pullID = "PR_kw/+-_";
  struct Case {
    std::optional<std::string> accountID;
    std::optional<std::string> pullID;
    std::optional<std::string> request;
    std::string stable;
    std::string legacy;
  } cases[] = {
      {"U_1", "PR_1", {}, "v2:U_1:PR_1@" + kRevision, "ann/octo-org/api#42@" + kRevision},
      {"U_1", "PR_1", "RR_9", "v2:U_1:PR_1@" + kRevision + "|request:RR_9",
       "ann/octo-org/api#42@" + kRevision + "|request:RR_9"},
      {"U_1", {}, {}, "ann/octo-org/api#42@" + kRevision, "ann/octo-org/api#42@" + kRevision},
      {"U 1", "PR_1", {}, "ann/octo-org/api#42@" + kRevision, "ann/octo-org/api#42@" + kRevision},
      {"U_1", "", {}, "ann/octo-org/api#42@" + kRevision, "ann/octo-org/api#42@" + kRevision},
      {"U_1",
       std::string(201, 'P'),
       {},
       "ann/octo-org/api#42@" + kRevision,
       "ann/octo-org/api#42@" + kRevision},
  };
  for (const auto& c : cases) {
    row.accountID = c.accountID;
    row.pullID = c.pullID;
    row.reviewRequestID = c.request;
    EXPECT_EQ(SubmissionLedger::stableKey("Ann", row), c.stable);
    EXPECT_EQ(SubmissionLedger::legacyKey("Ann", row), c.legacy);
  }
}

TEST(SubmissionLedgerKeys, DerivedValues) {
  struct Case {
    std::string key;
    std::string base;
    std::optional<std::string> request;
    std::optional<std::string> revision;
  } cases[] = {
      {kStable, kStable, {}, kRevision},
      {withRequest(kStable, "R1"), kStable, "R1", kRevision},
      {withRequest(withRequest(kStable, "R1"), "R2"), kStable, "R1", kRevision},
      {kStable + "|request:", kStable, "", kRevision},
      {kLegacy + "@@", kLegacy + "@@", {}, kRevision},
      {"v2:A:P@" + kRevision.substr(1), "v2:A:P@" + kRevision.substr(1), {}, {}},
      {"v2:A:P@0123456789ABCDEF0123456789ABCDEF01234567",
       "v2:A:P@0123456789ABCDEF0123456789ABCDEF01234567",
       {},
       {}},
      {kRevision, kRevision, {}, kRevision},
      {"", "", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubmissionLedger::baseKey(c.key), c.base) << c.key;
    EXPECT_EQ(SubmissionLedger::requestPart(c.key), c.request) << c.key;
    EXPECT_EQ(SubmissionLedger::revision(c.key), c.revision) << c.key;
  }
}

TEST(SubmissionLedgerAdmit, Admission) {
  std::string r1 = withRequest(kStable, "R1");
  std::string r2 = withRequest(kStable, "R2");
  std::string legacyR1 = withRequest(kLegacy, "R1");
  std::string otherPull = "v2:ACC:OTHER@" + kRevision;
  std::string legacyOtherRevision = "ann/octo/api#7@" + kOtherRevision;
  struct Case {
    const char* name;
    SubmissionLedger ledger;
    std::string key;
    std::optional<BrokerIssue> issue;
  } cases[] = {
      {"first approval", ledgerOf({}), kStable, {}},
      {"pending base blocks a request", ledgerOf({{kStable, Entry::pending}}), r1,
       BrokerIssue::uncertainSubmission},
      {"uncertain request blocks another", ledgerOf({{r1, Entry::uncertain}}), r2,
       BrokerIssue::uncertainSubmission},
      {"uncertain request blocks the base", ledgerOf({{r1, Entry::uncertain}}), kStable,
       BrokerIssue::uncertainSubmission},
      {"new request after a confirmed one", ledgerOf({{r1, Entry::confirmed}}), r2, {}},
      {"new request after a confirmed base", ledgerOf({{kStable, Entry::confirmed}}), r1, {}},
      {"same request again", ledgerOf({{r1, Entry::confirmed}}), r1,
       BrokerIssue::previouslyApproved},
      {"no request after a request", ledgerOf({{r1, Entry::confirmed}}), kStable,
       BrokerIssue::previouslyApproved},
      {"no request twice", ledgerOf({{kStable, Entry::confirmed}}), kStable,
       BrokerIssue::previouslyApproved},
      {"another pull is independent", ledgerOf({{otherPull, Entry::pending}}), kStable, {}},
      {"pending legacy form", ledgerOf({{kLegacy, Entry::pending}}), r1,
       BrokerIssue::uncertainSubmission},
      {"legacy form without request", ledgerOf({{kLegacy, Entry::confirmed}}), r1,
       BrokerIssue::previouslyApproved},
      {"legacy form, same request", ledgerOf({{legacyR1, Entry::confirmed}}), r1,
       BrokerIssue::previouslyApproved},
      {"legacy form, other request", ledgerOf({{legacyR1, Entry::confirmed}}), r2, {}},
      {"legacy form, other revision",
       ledgerOf({{legacyOtherRevision, Entry::pending}}),
       kStable,
       {}},
      {"covered alias",
       ledgerOf({{kLegacy, Entry::confirmed}, {kStable, Entry::confirmed}}, {{{kLegacy, kStable}}}),
       r1,
       {}},
      {"alias to a missing entry", ledgerOf({{kLegacy, Entry::confirmed}}, {{{kLegacy, kStable}}}),
       r1, BrokerIssue::previouslyApproved},
      {"alias to an entry of another state",
       ledgerOf({{kLegacy, Entry::confirmed}, {otherPull, Entry::pending}},
                {{{kLegacy, otherPull}}}),
       r1, BrokerIssue::previouslyApproved},
      {"alias with another request part",
       ledgerOf({{kLegacy, Entry::confirmed}, {r2, Entry::confirmed}}, {{{kLegacy, r2}}}), r1,
       BrokerIssue::previouslyApproved},
      {"alias to a legacy-form key",
       ledgerOf({{kLegacy, Entry::confirmed}, {legacyR1, Entry::confirmed}},
                {{{kLegacy, legacyR1}}}),
       r2, BrokerIssue::previouslyApproved},
  };
  for (auto& c : cases) {
    SubmissionLedger before = c.ledger;
    EXPECT_EQ(issueOf([&] { c.ledger.admit(c.key, std::nullopt, std::nullopt); }), c.issue)
        << c.name;
    if (c.issue) {
      EXPECT_EQ(c.ledger, before) << c.name;
    } else {
      EXPECT_EQ(c.ledger.entries.at(c.key), Entry::pending) << c.name;
    }
  }
}

TEST(SubmissionLedgerAdmit, RecordsBothKeysTheirOwnerAndTheAlias) {
  SubmissionLedger ledger;
  ledger.admit(kStable, kLegacy, "WRITER");
  EXPECT_EQ(ledger.entries,
            (std::map<std::string, Entry>{{kStable, Entry::pending}, {kLegacy, Entry::pending}}));
  EXPECT_EQ(ledger.pendingOwners,
            (std::map<std::string, std::string>{{kStable, "WRITER"}, {kLegacy, "WRITER"}}));
  EXPECT_EQ(ledger.stableAliases, (std::map<std::string, std::string>{{kLegacy, kStable}}));
  EXPECT_EQ(ledger.pendingOwnerIDs(), std::set<std::string>{"WRITER"});

  // Without a writer or a stable form, nothing but entries is recorded.
  SubmissionLedger plain;
  plain.admit(kLegacy, kLegacy, std::nullopt);
  EXPECT_EQ(plain, ledgerOf({{kLegacy, Entry::pending}}));
}

TEST(SubmissionLedgerAdmit, EntryLimit) {
  SubmissionLedger full;
  for (size_t i = 0; i + 1 < SubmissionLedger::kMaximumEntries; ++i) {
    full.entries.emplace("ann/o/r#" + std::to_string(i) + "@" + kOtherRevision, Entry::confirmed);
  }
  struct Case {
    std::optional<std::string> legacy;
    std::optional<BrokerIssue> issue;
  } cases[] = {
      {kLegacy, BrokerIssue::resultLimit},
      {std::nullopt, {}},
      {kStable, {}},
  };
  for (const auto& c : cases) {
    SubmissionLedger ledger = full;
    EXPECT_EQ(issueOf([&] { ledger.admit(kStable, c.legacy, std::nullopt); }), c.issue);
    EXPECT_EQ(ledger.entries.size(), c.issue ? 9999u : 10000u);
  }
}

size_t encodedSize(const SubmissionLedger& ledger) {
  return boost::json::serialize(ledger.toJson()).size();
}

// A ledger admitted right up to the cap stays within it on every way on that
// needs no new admission: settling, repair, and dating with the longest date
// a number can be written as.
TEST(SubmissionLedgerSize, AdmissionKeepsEveryLaterFormWithinTheCap) {
  const size_t cap = SubmissionLedger::kMaximumDocumentSize;
  auto padded = [](size_t padding) {
    // Keys that need escapes count as they are written.
    SubmissionLedger ledger =
        ledgerOf({{"o\"ld", Entry::confirmed}, {"do\nubt", Entry::uncertain}},
                 std::map<std::string, std::string>{{"pad", std::string(padding, 'x')}});
    ledger.confirmedSince = {{"o\"ld", Date::fromReferenceSeconds(5)}};
    return ledger;
  };
  SubmissionLedger probe = padded(0);
  probe.admit(kStable, kLegacy, "W");
  const size_t padding = cap - probe.reservedSize();

  SubmissionLedger over = padded(padding + 1);
  const SubmissionLedger refused = over;
  EXPECT_EQ(issueOf([&] { over.admit(kStable, kLegacy, "W"); }), BrokerIssue::resultLimit);
  EXPECT_EQ(over, refused);
  SubmissionLedger full = padded(padding);
  full.admit(kStable, kLegacy, "W");
  ASSERT_EQ(full.reservedSize(), cap);

  const Date longest = Date::fromReferenceSeconds(-2.2250738585072014e-308);
  const std::vector<std::function<void(SubmissionLedger&)>> ways = {
      [](SubmissionLedger& l) { l.settle(kStable, kLegacy, Outcome::confirmed); },
      [](SubmissionLedger& l) { l.settle(kStable, kLegacy, Outcome::uncertain); },
      [](SubmissionLedger& l) { l.repairOrphans([](const std::string&) { return false; }); },
      [](SubmissionLedger& l) {
        l.settle(kStable, kLegacy, Outcome::uncertain);
        l.settleUncertain(kStable, kLegacy, true);
      },
  };
  for (const auto& way : ways) {
    SubmissionLedger ledger = full;
    way(ledger);
    ledger.settleUncertain("do\nubt", std::nullopt, true);
    ledger.expireConfirmations(longest);
    EXPECT_LE(encodedSize(ledger), cap);
    EXPECT_LE(ledger.reservedSize(), cap);
  }
}

TEST(SubmissionLedgerSize, ALedgerBeyondTheCapLosesOnlyItsOldestConfirmations) {
  SubmissionLedger ledger = ledgerOf({{"p", Entry::pending}, {"u", Entry::uncertain}});
  ledger.pendingOwners = std::map<std::string, std::string>{{"p", "W"}};
  ledger.confirmedSince.emplace();
  ledger.stableAliases.emplace();
  const size_t count = 6000;
  auto keyOf = [](size_t i) {
    std::string number = std::to_string(i);
    return std::string(6 - number.size(), '0') + number + std::string(700, 'k');
  };
  for (size_t i = 0; i < count; ++i) {
    ledger.entries.emplace(keyOf(i), Entry::confirmed);
    // The newest confirmations have the smallest keys.
    ledger.confirmedSince->emplace(keyOf(i), Date::fromReferenceSeconds(double(count - i)));
    if (i % 10 == 0) (*ledger.stableAliases)[keyOf(i) + "|alias"] = keyOf(i);
  }
  ASSERT_GT(ledger.reservedSize(), SubmissionLedger::kMaximumDocumentSize);

  EXPECT_TRUE(ledger.trimToDocumentCap());
  // No more than it must: a few confirmations' worth under the target.
  EXPECT_LE(ledger.reservedSize(), SubmissionLedger::kTrimmedDocumentSize);
  EXPECT_GT(ledger.reservedSize(), SubmissionLedger::kTrimmedDocumentSize - 16384);
  EXPECT_EQ(ledger.entries.at("p"), Entry::pending);
  EXPECT_EQ(ledger.entries.at("u"), Entry::uncertain);
  EXPECT_EQ(ledger.pendingOwners, (std::map<std::string, std::string>{{"p", "W"}}));
  size_t kept = ledger.entries.size() - 2;
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, count);
  for (size_t i = 0; i < count; ++i) {
    bool shouldStay = i < kept;
    EXPECT_EQ(ledger.entries.count(keyOf(i)) == 1, shouldStay) << i;
    EXPECT_EQ(ledger.confirmedSince->count(keyOf(i)) == 1, shouldStay) << i;
  }
  EXPECT_EQ(ledger.stableAliases->size(), (kept + 9) / 10);
  EXPECT_FALSE(ledger.trimToDocumentCap());
}

TEST(SubmissionLedgerSettle, Outcomes) {
  struct Case {
    Outcome outcome;
    std::map<std::string, Entry> entries;
    std::optional<std::map<std::string, std::string>> aliases;
  } cases[] = {
      {Outcome::confirmed,
       {{kStable, Entry::confirmed}, {kLegacy, Entry::confirmed}},
       {{{kLegacy, kStable}}}},
      {Outcome::uncertain,
       {{kStable, Entry::uncertain}, {kLegacy, Entry::uncertain}},
       {{{kLegacy, kStable}}}},
      {Outcome::removed, {}, std::map<std::string, std::string>{}},
  };
  for (const auto& c : cases) {
    SubmissionLedger ledger;
    ledger.admit(kStable, kLegacy, "WRITER");
    ledger.settle(kStable, kLegacy, c.outcome);
    EXPECT_EQ(ledger.entries, c.entries);
    EXPECT_EQ(ledger.stableAliases, c.aliases);
    EXPECT_EQ(ledger.pendingOwners, (std::map<std::string, std::string>{}));
  }
}

TEST(SubmissionLedgerSettle, AReservationThatIsGoneIsAStorageFault) {
  std::vector<SubmissionLedger> ledgers = {
      ledgerOf({}),
      ledgerOf({{kStable, Entry::pending}}),
      ledgerOf({{kStable, Entry::pending}, {kLegacy, Entry::confirmed}}),
      ledgerOf({{kStable, Entry::uncertain}, {kLegacy, Entry::pending}}),
  };
  for (auto& ledger : ledgers) {
    SubmissionLedger before = ledger;
    EXPECT_EQ(issueOf([&] { ledger.settle(kStable, kLegacy, Outcome::confirmed); }),
              BrokerIssue::secureStorage);
    EXPECT_EQ(ledger, before);
  }
}

TEST(SubmissionLedgerSettle, UncertainApprovals) {
  std::string r1 = withRequest(kStable, "R1");
  std::string other = "v2:ACC:OTHER@" + kRevision;
  auto start = ledgerOf({{kStable, Entry::uncertain},
                         {kLegacy, Entry::uncertain},
                         {r1, Entry::confirmed},
                         {other, Entry::uncertain}},
                        {{{kLegacy, kStable}}});
  SubmissionLedger approved = start;
  approved.settleUncertain(r1, withRequest(kLegacy, "R1"), true);
  EXPECT_EQ(approved.entries, (std::map<std::string, Entry>{{kStable, Entry::confirmed},
                                                            {kLegacy, Entry::confirmed},
                                                            {r1, Entry::confirmed},
                                                            {other, Entry::uncertain}}));
  SubmissionLedger rejected = start;
  rejected.settleUncertain(kStable, kLegacy, false);
  EXPECT_EQ(rejected.entries,
            (std::map<std::string, Entry>{{r1, Entry::confirmed}, {other, Entry::uncertain}}));
  EXPECT_EQ(rejected.stableAliases, (std::map<std::string, std::string>{}));

  SubmissionLedger inFlight = start;
  inFlight.entries[withRequest(kLegacy, "R2")] = Entry::pending;
  SubmissionLedger before = inFlight;
  EXPECT_EQ(issueOf([&] { inFlight.settleUncertain(kStable, kLegacy, true); }), BrokerIssue::busy);
  EXPECT_EQ(inFlight, before);
}

TEST(SubmissionLedgerRepair, PendingEntriesOfDeadOrMissingOwnersBecomeUncertain) {
  SubmissionLedger ledger = ledgerOf({{"alive", Entry::pending},
                                      {"dead", Entry::pending},
                                      {"unowned", Entry::pending},
                                      {"done", Entry::confirmed}});
  ledger.pendingOwners = {{"alive", "A"}, {"dead", "D"}, {"done", "D"}};
  auto probe = [](const std::string& id) { return id == "A"; };
  EXPECT_TRUE(ledger.repairOrphans(probe));
  EXPECT_EQ(ledger.entries, (std::map<std::string, Entry>{{"alive", Entry::pending},
                                                          {"dead", Entry::uncertain},
                                                          {"unowned", Entry::uncertain},
                                                          {"done", Entry::confirmed}}));
  EXPECT_EQ(ledger.pendingOwners,
            (std::map<std::string, std::string>{{"alive", "A"}, {"done", "D"}}));
  EXPECT_EQ(ledger.pendingOwnerIDs(), std::set<std::string>{"A"});
  EXPECT_FALSE(ledger.repairOrphans(probe));
}

TEST(SubmissionLedgerExpiry, ConfirmationsLastOneHundredEightyDays) {
  const Date day0 = Date::fromReferenceSeconds(800000000);
  const double lifetime = SubmissionLedger::kConfirmationLifetime;
  SubmissionLedger ledger = ledgerOf(
      {{kStable, Entry::confirmed}, {kLegacy, Entry::pending}, {"later", Entry::confirmed}},
      {{{kLegacy, kStable}, {kStable, "elsewhere"}, {"x", "later"}}});
  ledger.confirmedSince = {{kLegacy, day0}};

  EXPECT_TRUE(ledger.expireConfirmations(day0));
  EXPECT_EQ(ledger.confirmedSince, (std::map<std::string, Date>{{kStable, day0}, {"later", day0}}));
  ledger.confirmedSince->at("later") = day0 + 10;
  EXPECT_FALSE(ledger.expireConfirmations(day0 + lifetime));
  EXPECT_EQ(ledger.entries.size(), 3u);

  EXPECT_TRUE(ledger.expireConfirmations(day0 + lifetime + 1));
  EXPECT_EQ(ledger.entries,
            (std::map<std::string, Entry>{{kLegacy, Entry::pending}, {"later", Entry::confirmed}}));
  EXPECT_EQ(ledger.stableAliases, (std::map<std::string, std::string>{{"x", "later"}}));
  EXPECT_EQ(ledger.confirmedSince, (std::map<std::string, Date>{{"later", day0 + 10}}));

  ledger.entries.erase("later");
  EXPECT_TRUE(ledger.expireConfirmations(day0));
  EXPECT_FALSE(ledger.confirmedSince.has_value());
}

TEST(SubmissionLedgerMerge, LegacyStatesOverrideOnlyConfirmedEntries) {
  struct Case {
    std::optional<Entry> current;
    Entry legacy;
    Entry merged;
  } cases[] = {
      {{}, Entry::pending, Entry::pending},
      {{}, Entry::confirmed, Entry::confirmed},
      {Entry::confirmed, Entry::pending, Entry::pending},
      {Entry::confirmed, Entry::uncertain, Entry::uncertain},
      {Entry::confirmed, Entry::confirmed, Entry::confirmed},
      {Entry::pending, Entry::confirmed, Entry::pending},
      {Entry::pending, Entry::uncertain, Entry::pending},
      {Entry::uncertain, Entry::confirmed, Entry::uncertain},
      {Entry::uncertain, Entry::pending, Entry::uncertain},
  };
  for (const auto& c : cases) {
    SubmissionLedger ledger;
    if (c.current) ledger.entries[kStable] = *c.current;
    ledger.mergeLegacy({{kStable, c.legacy}});
    EXPECT_EQ(ledger.entries.at(kStable), c.merged);
  }
}

TEST(SubmissionLedgerJson, RoundTripsEveryMember) {
  SubmissionLedger ledger =
      ledgerOf({{kStable, Entry::pending}, {kLegacy, Entry::uncertain}, {"c", Entry::confirmed}},
               {{{kLegacy, kStable}}});
  ledger.pendingOwners = {{kStable, "W"}};
  ledger.confirmedSince = {{"c", Date::fromReferenceSeconds(12.5)}};
  EXPECT_EQ(SubmissionLedger::fromJson(ledger.toJson()), ledger);
  EXPECT_EQ(ledger.toJson().at("confirmedSince").at("c").as_double(), 12.5);
  EXPECT_EQ(boost::json::serialize(ledgerOf({}).toJson()), R"({"entries":{}})");
}

TEST(SubmissionLedgerJson, BadShapesAreUnreadable) {
  const char* documents[] = {
      R"([])",
      R"({})",
      R"({"entries":[]})",
      R"({"entries":{"k":"Pending"}})",
      R"({"entries":{"k":1}})",
      R"({"entries":{},"stableAliases":{"k":1}})",
      R"({"entries":{},"stableAliases":[]})",
      R"({"entries":{},"pendingOwners":{"k":null}})",
      R"({"entries":{},"confirmedSince":{"k":"2024-01-01"}})",
      R"({"entries":{},"confirmedSince":{"k":1e400}})",
  };
  for (const char* document : documents) {
    auto value = boost::json::parse(document);
    EXPECT_EQ(issueOf([&] { SubmissionLedger::fromJson(value); }), BrokerIssue::secureStorage)
        << document;
  }
  auto tolerated = boost::json::parse(R"({"entries":{"k":"pending"},"future":true})");
  EXPECT_EQ(SubmissionLedger::fromJson(tolerated), ledgerOf({{"k", Entry::pending}}));
}

}  // namespace
}  // namespace zarvopr
