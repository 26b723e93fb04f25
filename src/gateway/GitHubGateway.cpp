#include "gateway/GitHubGateway.h"

#include <boost/json.hpp>
#include <string_view>
#include <utility>

#include "cli/CLIRequestFailure.h"
#include "cli/GHCLI.h"
#include "gateway/JsonRead.h"
#include "gateway/ListStreamingParser.h"
#include "platform/Cancellation.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

namespace json = boost::json;

using jsonRead::asObject;
using jsonRead::member;
using jsonRead::optionalArray;
using jsonRead::optionalString;
using jsonRead::parseAnswer;

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// GitHub explains a 403 only in prose; the order of the rules matters because
// one message can mention several causes (SAML enforced by an organization).
BrokerIssue classifyRejectionMessage(std::string_view message) {
  const std::string lowered = text::lowercase(message);
  if (contains(lowered, "rate limit")) return BrokerIssue::throttled;
  if (contains(lowered, "saml") || contains(lowered, "single sign-on")) {
    return BrokerIssue::githubSSORequired;
  }
  if (contains(lowered, "ip allow") || contains(lowered, "ip address")) {
    return BrokerIssue::githubIPRestricted;
  }
  if (contains(lowered, "organization") &&
      (contains(lowered, "restrict") || contains(lowered, "policy") ||
       contains(lowered, "blocked"))) {
    return BrokerIssue::githubOrganizationRestricted;
  }
  if (contains(lowered, "resource not accessible by personal access token") ||
      contains(lowered, "resource not accessible by integration")) {
    return BrokerIssue::githubPATRestricted;
  }
  return BrokerIssue::githubForbidden;
}

BrokerIssue classifyRejection(std::string_view body) {
  json::error_code error;
  json::value parsed = json::parse(body, error);
  if (error || !parsed.is_object()) return BrokerIssue::githubForbidden;
  const json::value* message = parsed.as_object().if_contains("message");
  if (!message || !message->is_string()) return BrokerIssue::githubForbidden;
  return classifyRejectionMessage(message->get_string());
}

BrokerIssue issueForStatus(const WireResponse& response) {
  switch (response.httpStatus) {
    case 401:
      return BrokerIssue::cliNotAuthenticated;
    case 403:
      return response.limited ? BrokerIssue::throttled : classifyRejection(response.body);
    case 404:
      return BrokerIssue::githubNotFound;
    case 422:
      return BrokerIssue::githubInvalidRequest;
    case 429:
      return BrokerIssue::throttled;
    default:
      return BrokerIssue::offline;
  }
}

// Decodes the envelope's "errors": a list of objects whose optional "type" is a
// string. Anything else makes the whole answer undecodable.
std::vector<std::optional<std::string>> errorTypes(const json::object& envelope) {
  std::vector<std::optional<std::string>> types;
  const json::array* errors = optionalArray(envelope, "errors");
  if (!errors) return types;
  for (const json::value& error : *errors) types.push_back(optionalString(asObject(error), "type"));
  return types;
}

bool anyOfType(const std::vector<std::optional<std::string>>& types, std::string_view wanted) {
  for (const auto& type : types) {
    if (type == wanted) return true;
  }
  return false;
}

json::value envelopeData(json::value parsed) {
  if (!parsed.is_object()) fail(BrokerIssue::responseInvalid);
  const json::object& envelope = parsed.get_object();
  const auto types = errorTypes(envelope);
  // Errors win over data: a partial answer would silently drop pull requests.
  if (!types.empty()) {
    if (anyOfType(types, "RATE_LIMITED")) fail(BrokerIssue::throttled);
    if (anyOfType(types, "FORBIDDEN")) fail(BrokerIssue::accessDenied);
    fail(BrokerIssue::responseInvalid);
  }
  if (!member(envelope, "data")) fail(BrokerIssue::responseInvalid);
  return std::move(parsed.get_object()["data"]);
}

std::string graphQLBody(std::string_view query, json::value variables) {
  json::object body;
  body["query"] = query;
  body["variables"] = std::move(variables);
  return json::serialize(body);
}

}  // namespace

GitHubGateway::GitHubGateway(std::shared_ptr<const GitHubWire> wire,
                             std::shared_ptr<const GHCLI> cli)
    : wire_(std::move(wire)), cli_(std::move(cli)) {}

boost::asio::awaitable<std::string> GitHubGateway::request(std::string route,
                                                           std::optional<std::string> body) const {
  CLIAPIRequest request;
  request.route = std::move(route);
  request.method = body ? "POST" : "GET";
  request.body = std::move(body);
  request.effect = CLIAPIRequest::Effect::read;
  co_await throwIfCancelled();

  // Reads are safe to repeat, so whether gh started is of no interest here;
  // anything unexpected from the transport means GitHub could not be reached.
  WireResponse response;
  std::optional<BrokerIssue> transportIssue;
  try {
    response = co_await wire_->send(std::move(request));
  } catch (const CLIRequestFailure& failure) {
    transportIssue = failure.issue();
  } catch (const BrokerFailure& failure) {
    transportIssue = failure.issue();
  } catch (...) {
    transportIssue = BrokerIssue::offline;
  }
  if (transportIssue) fail(*transportIssue);

  if (response.httpStatus >= 200 && response.httpStatus <= 299) co_return std::move(response.body);
  fail(issueForStatus(response));
}

boost::asio::awaitable<json::value> GitHubGateway::graphQL(std::string_view query,
                                                           json::value variables) const {
  std::string body = graphQLBody(query, std::move(variables));
  const std::string answer = co_await request("/graphql", std::move(body));
  co_return envelopeData(parseAnswer(answer));
}

boost::asio::awaitable<json::value> GitHubGateway::graphQLStreaming(std::string_view query,
                                                                    json::value variables,
                                                                    const StreamedLists& lists,
                                                                    ListConsumer& consumer) const {
  std::string body = graphQLBody(query, std::move(variables));
  const std::string answer = co_await request("/graphql", std::move(body));
  co_return envelopeData(parseStreamingLists(answer, lists, consumer));
}

boost::asio::awaitable<GitHubGateway::Viewer> GitHubGateway::viewer() const {
  const std::string body = co_await request("/user");
  GitHubPerson person = decodeGitHubPerson(parseAnswer(body));
  if (!isValidLogin(person.login) || !person.node_id || !isValidNodeID(*person.node_id)) {
    fail(BrokerIssue::responseInvalid);
  }
  co_return Viewer{std::move(person.login), std::move(*person.node_id)};
}

std::optional<std::string> GitHubGateway::executableInUse() const {
  if (!cli_) return std::nullopt;
  return cli_->resolvedExecutable();
}

}  // namespace zarvopr
