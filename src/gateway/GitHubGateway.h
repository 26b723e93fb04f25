#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/GitHubWire.h"
#include "gateway/GitHubPull.h"
#include "wire/Date.h"
#include "wire/InboxPage.h"
#include "wire/PullAction.h"
#include "wire/PullDetail.h"
#include "wire/RepositoryName.h"
#include "wire/ReviewRow.h"
#include "wire/ReviewVerdict.h"

namespace zarvopr {

class GHCLI;
class ListConsumer;
struct StreamedLists;

// GitHub's API in this system's terms: builds requests, sends them through one
// wire and turns answers into records or BrokerFailure values. A value without
// mutable state; any number of its operations may run at once.
//
// The operations are grouped by topic; each group lives in its own source file
// (GitHubGateway.cpp, InboxSearch.cpp, PullDetailQuery.cpp, PullActions.cpp,
// ReviewSubmission.cpp).
class GitHubGateway {
 public:
  struct Viewer {
    std::string login;  // as GitHub spells it
    std::string id;     // node id
    bool operator==(const Viewer&) const = default;
  };

  struct InboxResult {
    std::vector<ReviewRow> rows;
    std::optional<InboxLimit> limit;
  };

  struct OpenPulls {
    std::vector<GitHubPull> pulls;  // largest number first
    bool truncated = false;
  };

  // Followed repositories read so far, of all of them; called on the load's
  // executor. A search-mode load reports nothing.
  using InboxProgress = std::function<void(size_t done, size_t total)>;

  // `cli` is the gh the wire runs (for executableInUse); may be null in tests.
  explicit GitHubGateway(std::shared_ptr<const GitHubWire> wire,
                         std::shared_ptr<const GHCLI> cli = nullptr);

  const std::shared_ptr<const GitHubWire>& wire() const { return wire_; }

  // --- core ---
  // The only read path: GET (or POST with a body, effect read); the body of a
  // 2xx answer, or the mapped BrokerFailure.
  boost::asio::awaitable<std::string> request(std::string route,
                                              std::optional<std::string> body = std::nullopt) const;
  // POSTs {"query","variables"} to /graphql and returns the "data" member after
  // the envelope rules (throttled / accessDenied / responseInvalid).
  boost::asio::awaitable<boost::json::value> graphQL(std::string_view query,
                                                     boost::json::value variables) const;
  // graphQL for large answers: the elements of the lists at `lists` go to
  // `consumer` while the answer is read, and those lists are empty in the
  // "data" returned. The envelope rules come after the whole answer is read,
  // so the consumer must keep its conclusions until then.
  boost::asio::awaitable<boost::json::value> graphQLStreaming(std::string_view query,
                                                              boost::json::value variables,
                                                              const StreamedLists& lists,
                                                              ListConsumer& consumer) const;
  boost::asio::awaitable<Viewer> viewer() const;
  std::optional<std::string> executableInUse() const;

  // --- inbox ---
  boost::asio::awaitable<InboxResult> fetchInbox(std::vector<RepositoryName> repositories,
                                                 std::string login,
                                                 std::optional<std::string> accountID,
                                                 bool includeDeployments, Date now,
                                                 InboxProgress progress = {}) const;
  boost::asio::awaitable<OpenPulls> listOpenPulls(const RepositoryName& repository) const;

  // --- pull detail and actions ---
  boost::asio::awaitable<PullDetail> pullDetail(const RepositoryName& repository, int64_t number,
                                                std::string pullID) const;
  boost::asio::awaitable<GitHubPull> verifyAction(const RepositoryName& repository, int64_t number,
                                                  std::string pullID, std::string viewerID,
                                                  const PullAction& action) const;
  // Fails only with SubmissionFailure.
  boost::asio::awaitable<void> performAction(const PullAction& action,
                                             const RepositoryName& repository, int64_t number,
                                             std::string viewerID) const;

  // --- reviews ---
  boost::asio::awaitable<void> checkBeforeReview(const ReviewRow& row) const;
  boost::asio::awaitable<void> checkBeforeComment(const ReviewRow& row) const;
  // Fails only with SubmissionFailure.
  boost::asio::awaitable<void> submitReview(const ReviewRow& row, ReviewVerdict verdict,
                                            std::optional<std::string> body) const;
  boost::asio::awaitable<bool> reviewLanded(const ReviewRow& row) const;

 private:
  std::shared_ptr<const GitHubWire> wire_;
  std::shared_ptr<const GHCLI> cli_;
};

}  // namespace zarvopr
