#pragma once

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/FakeWire.h"
#include "gateway/GitHubGateway.h"
#include "wire/Json.h"
#include "wire/ReviewRow.h"
#include "wire/Timestamp.h"

// One pull request, acme/widgets#7, as every gateway target sees it: a
// gateway over a fake wire whose handlers answer the target's fuzzed body in
// one place and sound records everywhere else.
namespace zarvopr::fuzzing {

inline constexpr std::string_view kHead = "0123456789abcdef0123456789abcdef01234567";
inline constexpr std::string_view kViewerID = "U_viewer";
inline constexpr std::string_view kPullID = "PR_kwDOAbc7";
inline constexpr int kPagesAnswered = 12;

inline Date fixedNow() { return *parseTimestamp("2024-03-31T21:30:00Z"); }

struct GatewayFixture {
  std::shared_ptr<testing::FakeWire> wire = std::make_shared<testing::FakeWire>();
  GitHubGateway gateway{wire};

  static testing::FakeWire::Answer ok(std::string_view body) {
    return {200, std::string(body), false, nullptr};
  }

  // GET /user as the viewer.
  void answerViewer() { wire->on("GET", "/user", ok(R"({"login":"me","node_id":"U_viewer"})")); }
  // The open pull request, authored by someone else, the viewer requested.
  static std::string soundPull() {
    return R"({"number":7,"title":"Fix","user":{"login":"hubot","node_id":"U_hubot"},)"
           R"("head":{"sha":"0123456789abcdef0123456789abcdef01234567"},"state":"open",)"
           R"("draft":false,"node_id":"PR_kwDOAbc7","created_at":"2024-03-30T10:00:00Z",)"
           R"("requested_reviewers":[{"login":"me","node_id":"U_viewer"}]})";
  }
  // Page one of a paged route answers `first`, every later page is empty.
  void answerPages(const std::string& route, std::string_view first) {
    for (int page = 1; page <= kPagesAnswered; ++page) {
      wire->on("GET", route + "?per_page=100&page=" + std::to_string(page),
               ok(page == 1 ? first : "[]"));
    }
  }

  // The inbox row the review checks start from.
  static ReviewRow row() {
    ReviewRow row;
    row.repository = "acme/widgets";
    row.number = 7;
    row.title = "Fix";
    row.author = "hubot";
    row.authorID = "U_hubot";
    row.accountID = std::string(kViewerID);
    row.pullID = std::string(kPullID);
    row.revision = std::string(kHead);
    row.requested = true;
    row.reviewRequestID = "RRE_1";
    return row;
  }
};

// Replies must always encode: a record the writer refuses is a reply lost, so
// the refusal escapes as a finding.
template <typename Record>
void encodes(const Record& record) {
  (void)json::serialize(toJson(record));
}

}  // namespace zarvopr::fuzzing
