#include "FakeGH.h"

#include <boost/json.hpp>

#include "cli/CLIRequestFailure.h"
#include "cli/GHProcess.h"
#include "wire/Failure.h"

namespace zarvopr::testing {
namespace asio = boost::asio;

struct FakeGH::State {
  mutable std::mutex mutex;
  GitHubAccountChoices accounts;
  std::exception_ptr accountsFailure;
  std::exception_ptr bindingFailure;
  CLIEnvironmentInfo environment{"/usr/bin/gh", "/tmp/fake-home", "/tmp/fake-home/.config/gh",
                                 true};
  std::optional<std::string> executable = "/usr/bin/gh";
  std::map<std::string, Handler> rest;
  std::map<std::string, Handler> graphql;
  std::vector<std::pair<std::function<bool(const Request&)>, std::shared_ptr<Gate>>> pauses;
  std::vector<std::shared_ptr<Gate>> accountPauses;
  std::vector<Request> requests;
  std::vector<std::string> unhandled;
  std::vector<std::string> bound;
  size_t listings = 0;
};

namespace {

std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 404:
      return "Not Found";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    default:
      return "Status";
  }
}

std::string operationName(const std::optional<std::string>& body) {
  if (!body) return {};
  boost::system::error_code error;
  auto parsed = boost::json::parse(*body, error);
  if (error || !parsed.is_object()) return {};
  auto* query = parsed.as_object().if_contains("query");
  if (!query || !query->is_string()) return {};
  std::string text(query->get_string());
  auto start = text.find("query ");
  if (start == std::string::npos) return {};
  start += 6;
  return text.substr(start, text.find_first_of("( {\n", start) - start);
}

}  // namespace

// --- Request, Reply ---

std::string FakeGH::Request::path() const { return route.substr(0, route.find('?')); }

boost::json::value FakeGH::Request::json() const {
  if (!body) return nullptr;
  return boost::json::parse(*body);
}

boost::json::value FakeGH::Request::variables() const {
  auto parsed = json();
  if (!parsed.is_object()) return nullptr;
  auto* variables = parsed.as_object().if_contains("variables");
  return variables ? *variables : boost::json::value();
}

FakeGH::Reply FakeGH::Reply::json(const boost::json::value& value, int status) {
  return text(status, boost::json::serialize(value));
}

FakeGH::Reply FakeGH::Reply::text(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// --- FakeGH ---

std::shared_ptr<FakeGH> FakeGH::create(GitHubHost host) {
  return std::shared_ptr<FakeGH>(
      new FakeGH(std::make_shared<State>(), std::move(host), std::nullopt));
}

FakeGH::FakeGH(std::shared_ptr<State> state, GitHubHost host, std::optional<std::string> account)
    : state_(std::move(state)), host_(std::move(host)), account_(std::move(account)) {}

void FakeGH::setAccounts(GitHubAccountChoices choices) {
  std::lock_guard guard(state_->mutex);
  state_->accounts = std::move(choices);
}

void FakeGH::failAccounts(std::exception_ptr failure) {
  std::lock_guard guard(state_->mutex);
  state_->accountsFailure = std::move(failure);
}

void FakeGH::failBinding(std::exception_ptr failure) {
  std::lock_guard guard(state_->mutex);
  state_->bindingFailure = std::move(failure);
}

void FakeGH::setEnvironment(CLIEnvironmentInfo info) {
  std::lock_guard guard(state_->mutex);
  state_->environment = std::move(info);
}

void FakeGH::setExecutable(std::optional<std::string> path) {
  std::lock_guard guard(state_->mutex);
  state_->executable = std::move(path);
}

void FakeGH::on(std::string method, std::string path, Handler handler) {
  std::lock_guard guard(state_->mutex);
  state_->rest[method + " " + path] = std::move(handler);
}

void FakeGH::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply](const Request&) { return reply; });
}

void FakeGH::onGraphQL(std::string operation, Handler handler) {
  std::lock_guard guard(state_->mutex);
  state_->graphql[std::move(operation)] = std::move(handler);
}

std::shared_ptr<Gate> FakeGH::pause(std::function<bool(const Request&)> match) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard guard(state_->mutex);
  state_->pauses.emplace_back(std::move(match), gate);
  return gate;
}

std::vector<FakeGH::Request> FakeGH::requests() const {
  std::lock_guard guard(state_->mutex);
  return state_->requests;
}

size_t FakeGH::count(const std::string& method, const std::string& path) const {
  std::lock_guard guard(state_->mutex);
  size_t found = 0;
  for (const auto& request : state_->requests) {
    if (request.method == method && request.path() == path) ++found;
  }
  return found;
}

std::vector<std::string> FakeGH::unhandled() const {
  std::lock_guard guard(state_->mutex);
  return state_->unhandled;
}

std::vector<std::string> FakeGH::boundLogins() const {
  std::lock_guard guard(state_->mutex);
  return state_->bound;
}

size_t FakeGH::accountListings() const {
  std::lock_guard guard(state_->mutex);
  return state_->listings;
}

std::optional<std::string> FakeGH::resolvedExecutable() const {
  std::lock_guard guard(state_->mutex);
  return state_->executable;
}

CLIEnvironmentInfo FakeGH::environmentInfo() const {
  std::lock_guard guard(state_->mutex);
  return state_->environment;
}

std::shared_ptr<Gate> FakeGH::pauseAccounts() {
  auto gate = std::make_shared<Gate>();
  std::lock_guard guard(state_->mutex);
  state_->accountPauses.push_back(gate);
  return gate;
}

asio::awaitable<GitHubAccountChoices> FakeGH::accounts() const {
  if (account_) fail(BrokerIssue::responseInvalid);
  std::vector<std::shared_ptr<Gate>> holding;
  {
    std::lock_guard guard(state_->mutex);
    ++state_->listings;
    holding = state_->accountPauses;
  }
  for (const auto& gate : holding) co_await gate->wait();
  std::lock_guard guard(state_->mutex);
  if (state_->accountsFailure) std::rethrow_exception(state_->accountsFailure);
  co_return state_->accounts;
}

asio::awaitable<std::shared_ptr<const GHCLI>> FakeGH::bound(std::string login) const {
  {
    std::lock_guard guard(state_->mutex);
    state_->bound.push_back(login);
    if (state_->bindingFailure) std::rethrow_exception(state_->bindingFailure);
  }
  co_return std::shared_ptr<const GHCLI>(new FakeGH(state_, host_, std::move(login)));
}

FakeGH::Request FakeGH::parse(std::vector<std::string> arguments,
                              std::optional<std::string> input) const {
  Request request;
  request.account = account_.value_or("");
  request.body = std::move(input);
  for (size_t i = 1; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    bool hasValue = argument == "--hostname" || argument == "--method" || argument == "--header" ||
                    argument == "--input";
    if (argument == "--method" && i + 1 < arguments.size()) request.method = arguments[i + 1];
    if (hasValue) {
      ++i;
    } else if (argument.rfind("--", 0) != 0) {
      request.route = argument;
    }
  }
  if (request.path() == "/graphql") request.operation = operationName(request.body);
  request.arguments = std::move(arguments);
  return request;
}

FakeGH::Reply FakeGH::answer(const Request& request) const {
  Handler handler;
  {
    std::lock_guard guard(state_->mutex);
    if (request.path() == "/graphql") {
      auto found = state_->graphql.find(request.operation);
      if (found != state_->graphql.end()) handler = found->second;
    } else {
      auto found = state_->rest.find(request.method + " " + request.path());
      if (found != state_->rest.end()) handler = found->second;
    }
    if (!handler) {
      state_->unhandled.push_back(request.method + " " + request.route + " " + request.operation);
    }
  }
  if (!handler) return Reply::text(404, R"({"message":"Not Found"})");
  return handler(request);
}

asio::awaitable<GHCommandResult> FakeGH::run(std::vector<std::string> arguments,
                                             std::optional<std::string> input) const {
  if (arguments.empty() || arguments.front() != "api") {
    throw std::logic_error("FakeGH: only `gh api` is answered");
  }
  // As the real runner: a request it cannot hand to gh is never started.
  if (input && input->size() > GHProcess::kInputLimit) {
    throw CLIRequestFailure(BrokerIssue::resultLimit, CLIRequestFailure::Delivery::notDispatched);
  }
  auto request = parse(std::move(arguments), std::move(input));
  std::vector<std::shared_ptr<Gate>> holding;
  {
    std::lock_guard guard(state_->mutex);
    state_->requests.push_back(request);
    for (const auto& [match, gate] : state_->pauses) {
      if (match(request)) holding.push_back(gate);
    }
  }
  for (const auto& gate : holding) co_await gate->wait();
  Reply reply = answer(request);
  if (reply.failure) std::rethrow_exception(reply.failure);

  GHCommandResult result;
  result.output = "HTTP/2.0 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status);
  result.output += "\r\nContent-Type: application/json; charset=utf-8\r\n";
  for (const auto& [name, value] : reply.headers) result.output += name + ": " + value + "\r\n";
  result.output += "\r\n" + reply.body;
  bool success = reply.status >= 200 && reply.status <= 299;
  result.status = reply.exitStatus.value_or(success ? 0 : 1);
  result.error = reply.standardError;
  co_return result;
}

}  // namespace zarvopr::testing
