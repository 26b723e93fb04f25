#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/GitHubWire.h"

namespace zarvopr::testing {

// A GitHubWire that answers from handlers, for gateway tests. REST handlers are
// keyed by "METHOD route" (route including its query); GraphQL handlers by the
// operation name that follows "query " in the document. Every request is
// recorded. An unhandled request fails the test loudly (std::logic_error).
class FakeWire final : public GitHubWire {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool limited = false;
    std::exception_ptr failure;  // thrown instead of answering when set
  };
  using Handler = std::function<Answer(const CLIAPIRequest&)>;

  static Answer json(const boost::json::value& value, int status = 200) {
    return {status, boost::json::serialize(value), false, nullptr};
  }
  template <typename E>
  static Answer failing(E error) {
    return {0, {}, false, std::make_exception_ptr(std::move(error))};
  }

  void on(std::string method, std::string route, Handler handler) {
    std::lock_guard guard(mutex_);
    rest_[method + " " + route] = std::make_shared<const Handler>(std::move(handler));
  }
  void on(std::string method, std::string route, Answer answer) {
    on(std::move(method), std::move(route), [answer](const CLIAPIRequest&) { return answer; });
  }
  void onGraphQL(std::string operation, Handler handler) {
    std::lock_guard guard(mutex_);
    graphql_[std::move(operation)] = std::make_shared<const Handler>(std::move(handler));
  }
  void onGraphQL(std::string operation, Answer answer) {
    onGraphQL(std::move(operation), [answer](const CLIAPIRequest&) { return answer; });
  }

  std::vector<CLIAPIRequest> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

  // The operation name of a GraphQL request body ("" when there is none).
  static std::string operationOf(const CLIAPIRequest& request) {
    if (!request.body) return {};
    auto parsed = boost::json::parse(*request.body);
    auto query = parsed.as_object().at("query").as_string();
    std::string text(query.data(), query.size());
    auto start = text.find("query ");
    if (start == std::string::npos) return {};
    start += 6;
    auto end = text.find_first_of("( {", start);
    return text.substr(start, end - start);
  }
  static boost::json::object variablesOf(const CLIAPIRequest& request) {
    return boost::json::parse(*request.body).as_object().at("variables").as_object();
  }

  boost::asio::awaitable<WireResponse> send(CLIAPIRequest request) const override {
    // Shared, not copied: a handler may hold an answer of megabytes.
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      if (request.route == "/graphql") {
        auto found = graphql_.find(operationOf(request));
        if (found != graphql_.end()) handler = found->second;
      } else {
        auto found = rest_.find(request.method + " " + request.route);
        if (found != rest_.end()) handler = found->second;
      }
    }
    if (!handler)
      throw std::logic_error("FakeWire: unhandled " + request.method + " " + request.route);
    Answer answer = (*handler)(request);
    if (answer.failure) std::rethrow_exception(answer.failure);
    co_return WireResponse{answer.status, std::move(answer.body), answer.limited};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Handler>> rest_;
  std::map<std::string, std::shared_ptr<const Handler>> graphql_;
  mutable std::vector<CLIAPIRequest> requests_;
};

}  // namespace zarvopr::testing
