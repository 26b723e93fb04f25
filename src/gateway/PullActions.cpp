/*
 * Checks an action on a pull request against GitHub's current state, and carries actions out.
 * verifyAction only reads: it compares account, pull request and, for a rerun, the workflow run
 * with what the caller expects, and reports a mismatch through fail. performAction builds the
 * route and body, sends them through sendWrite and judges the answer; it does not repeat
 * verifyAction's checks. Its failures are sorted by what is known of the write: notSent when it
 * never left, rejected when GitHub refused it, and uncertain when it may have taken effect.
 */
#include "gateway/PullActions.h"

#include <boost/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/CLIRequestFailure.h"
#include "gateway/GitHubGateway.h"
#include "gateway/GitHubPull.h"
#include "gateway/JsonRead.h"
#include "gateway/SubmissionFailure.h"
#include "platform/Cancellation.h"
#include "wire/Failure.h"
#include "wire/Json.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

namespace js = boost::json;

// The answer of GET on a workflow run.
struct RunHead {
  int64_t id = 0;
  std::string headSha;
  // Both may be null in GitHub's answer; a run that has not finished has no conclusion yet.
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::string fullName;
};

using jsonRead::asObject;
using jsonRead::optionalString;
using jsonRead::parseAnswer;
using jsonRead::required;
using jsonRead::requiredInteger;
using jsonRead::requiredObject;
using jsonRead::requiredString;

RunHead decodeRunHead(std::string_view body) {
  const js::value answer = parseAnswer(body);
  const js::object& object = asObject(answer);
  return {requiredInteger(object, "id"), requiredString(object, "head_sha"),
          optionalString(object, "status"), optionalString(object, "conclusion"),
          requiredString(requiredObject(object, "repository"), "full_name")};
}

std::string pullRoute(const RepositoryName& repository, int64_t number) {
  return "/repos/" + repository.value() + "/pulls/" + std::to_string(number);
}

std::string runRoute(const RepositoryName& repository, int64_t runID) {
  return "/repos/" + repository.value() + "/actions/runs/" + std::to_string(runID);
}

bool isRerunnable(const std::optional<std::string>& conclusion) {
  // An empty optional equals none of these strings, so a run without a conclusion is not
  // rerunnable, and neither is one that ended in success.
  return conclusion == "failure" || conclusion == "timed_out" || conclusion == "cancelled" ||
         conclusion == "startup_failure";
}

js::array stringArray(const std::vector<std::string>& values) {
  js::array array;
  for (const auto& value : values) array.emplace_back(value);
  return array;
}

SubmissionFailure refusal(const WireResponse& answer) {
  // Expects a status outside 2xx. The listed codes mean that GitHub turned the request down.
  switch (answer.httpStatus) {
    case 401:
      return SubmissionFailure::rejected(BrokerIssue::cliNotAuthenticated);
    case 403:
      // GitHub uses 403 both for missing rights and for rate limits; the limited flag tells them
      // apart.
      return SubmissionFailure::rejected(answer.limited ? BrokerIssue::throttled
                                                        : BrokerIssue::accessDenied);
    case 429:
      return SubmissionFailure::rejected(BrokerIssue::throttled);
    case 404:
    case 410:
    case 422:
      return SubmissionFailure::rejected(BrokerIssue::accessDenied);
    default:
      // Any other status, such as 502, does not show whether the write was carried out before the
      // answer failed.
      return SubmissionFailure::uncertain();
  }
}

// A 2xx answer counts only when its body shows the write; reruns and review
// requests answer without anything to check.
bool provesWrite(const PullAction& action, std::string_view body, int64_t number,
                 const std::string& viewerID) {
  // An unreadable body proves nothing, so a decoding error counts as a missing proof and does not
  // escape as a failure of its own.
  try {
    if (std::holds_alternative<PullAction::Comment>(action.value)) {
      const js::value answer = parseAnswer(body);
      const GitHubPerson author = decodeGitHubPerson(required(asObject(answer), "user"));
      // The proof is the author, not the text: the new comment must belong to the expected viewer.
      return author.node_id == viewerID;
    }
    if (std::holds_alternative<PullAction::Close>(action.value)) {
      const GitHubPull pull = decodeGitHubPull(parseAnswer(body));
      return pull.state == "closed" && pull.number == number;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

PullActionWrite PullActionWrite::of(const PullAction& action, const RepositoryName& repository,
                                    int64_t number) {
  // GitHub treats a pull request as an issue too, and comments on its conversation are posted
  // under the issue route.
  const std::string issue = "/repos/" + repository.value() + "/issues/" + std::to_string(number);
  struct Builder {
    const RepositoryName& repository;
    int64_t number;
    const std::string& issue;

    PullActionWrite operator()(const PullAction::Comment& comment) const {
      return {"POST", issue + "/comments", json::serialize(js::object{{"body", comment.text}})};
    }
    PullActionWrite operator()(const PullAction::RerequestReviews& reviews) const {
      // Both lists are sent even when one is empty; it then appears as an empty array.
      js::object body{{"reviewers", stringArray(reviews.users)},
                      {"team_reviewers", stringArray(reviews.teams)}};
      return {"POST", pullRoute(repository, number) + "/requested_reviewers",
              json::serialize(body)};
    }
    PullActionWrite operator()(const PullAction::RerunFailedJobs& rerun) const {
      return {"POST", runRoute(repository, rerun.runID) + "/rerun-failed-jobs", "{}"};
    }
    PullActionWrite operator()(const PullAction::Close&) const {
      return {"PATCH", pullRoute(repository, number),
              json::serialize(js::object{{"state", "closed"}})};
    }
  };
  // The visitor must accept each alternative of the action, so a new kind of action does not
  // compile until it has a route here. Builder holds references to this function's arguments and
  // locals, which outlive the visit.
  return std::visit(Builder{repository, number, issue}, action.value);
}

boost::asio::awaitable<WireResponse> sendWrite(const GitHubWire& wire, CLIAPIRequest request) {
  // The last point at which a cancelled action can still be reported as certainly not sent.
  const bool cancelled = co_await isCancelled();
  if (cancelled) throw SubmissionFailure::notSent(BrokerIssue::transportUnavailable);
  WireResponse response;
  std::optional<SubmissionFailure> failed;
  try {
    response = co_await wire.send(std::move(request));
  } catch (const CLIRequestFailure& failure) {
    // Only notDispatched proves that the request stayed here. Any other delivery, or an exception
    // of another type, leaves open whether GitHub received it, and reporting notSent then could
    // lead to the same write being made twice.
    failed = failure.delivery() == CLIRequestFailure::Delivery::notDispatched
                 ? SubmissionFailure::notSent(failure.issue())
                 : SubmissionFailure::uncertain();
  } catch (...) {
    failed = SubmissionFailure::uncertain();
  }
  if (failed) throw *failed;
  co_return response;
}

boost::asio::awaitable<GitHubPull> GitHubGateway::verifyAction(const RepositoryName& repository,
                                                               int64_t number, std::string pullID,
                                                               std::string viewerID,
                                                               const PullAction& action) const {
  // Malformed arguments are refused before any request is made.
  if (number <= 0 || !isValidNodeID(pullID) || !isValidNodeID(viewerID)) {
    fail(BrokerIssue::responseInvalid);
  }
  // Awaited results are named: GCC 12 miscompiles a co_await inside a larger expression.
  const Viewer current = co_await viewer();
  // The signed-in account may have changed since the caller learned viewerID, so it is compared
  // before the pull request is read.
  if (current.id != viewerID) fail(BrokerIssue::differentAccounts);
  std::string route = pullRoute(repository, number);
  const std::string pullBody = co_await request(std::move(route));
  const GitHubPull pull = decodeGitHubPull(parseAnswer(pullBody));
  // The number alone does not identify the pull request the caller saw; its node ID has to match
  // as well.
  if (pull.node_id != pullID || pull.number != number) fail(BrokerIssue::revisionChanged);
  if (!isRevision(pull.head.sha)) fail(BrokerIssue::responseInvalid);
  // Anyone may comment on any pull request, open or closed.
  if (std::holds_alternative<PullAction::Comment>(action.value)) co_return pull;
  // From here on the action is a close, a rerun or a new review request, and these are limited to
  // the pull request's own author.
  if (pull.user.node_id != viewerID) fail(BrokerIssue::accessDenied);
  if (pull.state != "open") fail(BrokerIssue::closedPullRequest);

  if (const auto* rerun = std::get_if<PullAction::RerunFailedJobs>(&action.value)) {
    route = runRoute(repository, rerun->runID);
    const std::string runBody = co_await request(std::move(route));
    const RunHead run = decodeRunHead(runBody);
    // The run must belong to this repository and to the current head commit. If it ran on commit A
    // and the head has since moved to B, rerunning it would say nothing about B, so the action is
    // refused. Only GitHub's name is lowercased here; repository.value() has to be lowercase
    // already for the two to match.
    if (run.id != rerun->runID || text::lowercase(run.fullName) != repository.value() ||
        run.headSha != pull.head.sha) {
      fail(BrokerIssue::revisionChanged);
    }
    // A missing status also differs from completed, so it is refused like a run still in progress.
    if (run.status != "completed" || !isRerunnable(run.conclusion)) {
      fail(BrokerIssue::githubInvalidRequest);
    }
  }
  co_return pull;
}

boost::asio::awaitable<void> GitHubGateway::performAction(const PullAction& action,
                                                          const RepositoryName& repository,
                                                          int64_t number,
                                                          std::string viewerID) const {
  if (number <= 0 || !action.isValid()) {
    // Nothing has been sent up to the call of sendWrite, so each failure before it is reported as
    // notSent, including one thrown while the write is being built.
    throw SubmissionFailure::notSent(BrokerIssue::responseInvalid);
  }
  PullActionWrite write;
  try {
    write = PullActionWrite::of(action, repository, number);
  } catch (const BrokerFailure& failure) {
    throw SubmissionFailure::notSent(failure.issue());
  } catch (...) {
    throw SubmissionFailure::notSent(BrokerIssue::transportUnavailable);
  }
  // A named request: GCC 12 destroys a braced temporary passed to a coroutine twice.
  CLIAPIRequest request{write.route, write.method, std::move(write.body),
                        CLIAPIRequest::Effect::approval};
  const WireResponse answer = co_await sendWrite(*wire_, std::move(request));
  if (answer.httpStatus < 200 || answer.httpStatus > 299) throw refusal(answer);
  // A success status without the expected body is uncertain, not rejected: GitHub accepted
  // something, but the answer does not show that it was this write.
  if (!provesWrite(action, answer.body, number, viewerID)) throw SubmissionFailure::uncertain();
}

}  // namespace zarvopr
