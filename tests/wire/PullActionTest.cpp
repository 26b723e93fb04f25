#include "wire/PullAction.h"

#include <gtest/gtest.h>

#include "wire/Failure.h"

namespace zarvopr {
namespace {

using Comment = PullAction::Comment;
using Rerequest = PullAction::RerequestReviews;
using Rerun = PullAction::RerunFailedJobs;
using Close = PullAction::Close;

struct DecodeCase {
  const char* json;
  std::optional<PullAction> expected;  // nothing: responseInvalid
};

TEST(PullAction, Decodes) {
  const DecodeCase cases[] = {
      {R"({"close":{}})", PullAction{Close{}}},
      {R"({"close":{"x":1},"note":"ignored"})", PullAction{Close{}}},
      {R"({"comment":{"_0":"hello"}})", PullAction{Comment{"hello"}}},
      {R"({"comment":{"_0":"hello","text":"other"}})", PullAction{Comment{"hello"}}},
      {R"({"rerequestReviews":{"users":["a"],"teams":[]}})", PullAction{Rerequest{{"a"}, {}}}},
      {R"({"rerequestReviews":{"users":[],"teams":["t1","t2"],"x":null}})",
       PullAction{Rerequest{{}, {"t1", "t2"}}}},
      {R"({"rerunFailedJobs":{"runID":123}})", PullAction{Rerun{123}}},
      {R"({"rerunFailedJobs":{"runID":-4}})", PullAction{Rerun{-4}}},
      {R"({"rerunFailedJobs":{"runID":9223372036854775807}})",
       PullAction{Rerun{9223372036854775807}}},
      {R"({"rerunFailedJobs":{"runID":5.0}})", PullAction{Rerun{5}}},
      {R"({"rerunFailedJobs":{"runID":1e2}})", PullAction{Rerun{100}}},

      {R"({})", std::nullopt},
      {R"({"note":{}})", std::nullopt},
      {R"({"Close":{}})", std::nullopt},
      {R"({"close":{},"comment":{"_0":"x"}})", std::nullopt},
      {R"({"close":null})", std::nullopt},
      {R"({"close":[]})", std::nullopt},
      {R"({"comment":"hello"})", std::nullopt},
      {R"({"comment":{}})", std::nullopt},
      {R"({"comment":{"text":"hello"}})", std::nullopt},
      {R"({"comment":{"_0":5}})", std::nullopt},
      {R"({"rerequestReviews":{"users":["a"]}})", std::nullopt},
      {R"({"rerequestReviews":{"teams":[]}})", std::nullopt},
      {R"({"rerequestReviews":{"users":"a","teams":[]}})", std::nullopt},
      {R"({"rerequestReviews":{"users":[1],"teams":[]}})", std::nullopt},
      {R"({"rerequestReviews":{"users":[],"teams":[null]}})", std::nullopt},
      {R"({"rerunFailedJobs":{"runID":"123"}})", std::nullopt},
      {R"({"rerunFailedJobs":{"runID":1.5}})", std::nullopt},
      {R"({"rerunFailedJobs":{"runID":9223372036854775808}})", std::nullopt},
      {R"({"rerunFailedJobs":{"runID":1e400}})", std::nullopt},
      {R"({"rerunFailedJobs":{}})", std::nullopt},
      {R"({"rerunFailedJobs":{"runID":true}})", std::nullopt},
      {R"([{"close":{}}])", std::nullopt},
      {R"("close")", std::nullopt},
      {R"({"close":{}} trailing)", std::nullopt},
      {R"({"close":{})", std::nullopt},
      {"{\"comment\":{\"_0\":\"\xFF\"}}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    if (c.expected) {
      EXPECT_EQ(PullAction::decode(c.json), *c.expected);
      continue;
    }
    try {
      PullAction::decode(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const BrokerFailure& failure) {
      EXPECT_EQ(failure.issue(), BrokerIssue::responseInvalid);
    }
  }
}

// Members that are ignored may hold anything, nested as deep as any client
// writes; only a nesting no parser should follow is refused.
TEST(PullAction, IgnoredMembersMayNestDeeply) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const size_t deepest = PullAction::kNestingLimit - 2;  // below the top object and the action's
  EXPECT_EQ(PullAction::decode(R"({"close":{"x":)" + nested(deepest) + R"(},"note":)" +
                               nested(deepest + 1) + "}"),
            PullAction{Close{}});
  for (size_t depth : {deepest + 1, size_t{150000}}) {
    SCOPED_TRACE(depth);
    try {
      PullAction::decode(R"({"close":{"x":)" + nested(depth) + "}}");
      ADD_FAILURE() << "decoded";
    } catch (const BrokerFailure& failure) {
      EXPECT_EQ(failure.issue(), BrokerIssue::responseInvalid);
    }
  }
}

std::vector<std::string> logins(size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back("user" + std::to_string(i));
  return out;
}

struct ValidityCase {
  const char* label;
  PullAction action;
  bool valid;
};

TEST(PullAction, Validity) {
  // Sixty thousand characters, one of them a multi-byte cluster.
  const std::string longest = std::string(59999, 'x') + "e\u0301";
  const ValidityCase cases[] = {
      {"close", {Close{}}, true},
      {"comment", {Comment{"LGTM"}}, true},
      {"comment at limit", {Comment{longest}}, true},
      {"comment over limit", {Comment{longest + "x"}}, false},
      {"empty comment", {Comment{""}}, false},
      {"blank comment", {Comment{" \n\t\u3000"}}, false},
      {"run 1", {Rerun{1}}, true},
      {"run 0", {Rerun{0}}, false},
      {"run negative", {Rerun{-1}}, false},
      {"one user", {Rerequest{{"Octo-Cat"}, {}}}, true},
      {"one team", {Rerequest{{}, {"core_team-2"}}}, true},
      {"nobody", {Rerequest{{}, {}}}, false},
      {"fifteen", {Rerequest{logins(14), {"t"}}}, true},
      {"sixteen", {Rerequest{logins(15), {"t"}}}, false},
      {"user twice ignoring case", {Rerequest{{"octo", "OCTO"}, {}}}, false},
      {"user equals team", {Rerequest{{"Core"}, {"core"}}}, false},
      {"team twice", {Rerequest{{}, {"core", "core"}}}, false},
      {"user of 39", {Rerequest{{std::string(39, 'a')}, {}}}, true},
      {"user of 40", {Rerequest{{std::string(40, 'a')}, {}}}, false},
      {"user leading dash", {Rerequest{{"-octo"}, {}}}, false},
      {"user underscore", {Rerequest{{"oc_to"}, {}}}, false},
      {"team of 100", {Rerequest{{}, {std::string(100, 'a')}}}, true},
      {"team of 101", {Rerequest{{}, {std::string(101, 'a')}}}, false},
      {"team upper case", {Rerequest{{}, {"Core"}}}, false},
      {"team leading underscore", {Rerequest{{}, {"_core"}}}, false},
      {"team with slash", {Rerequest{{}, {"org/core"}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.action.isValid(), c.valid) << c.label;
  }
}

}  // namespace
}  // namespace zarvopr
