#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Gate.h"
#include "cli/GHCLI.h"

namespace zarvopr::testing {

// A gh installation for tests above the transport (session, endpoint). It is
// a real GHCLI: accounts() and bound() answer from a fixture, and run()
// answers the `gh api` argument vectors the real GHCLIWire builds
// ("api --hostname HOST --include --method M --header … ROUTE
// [--header Content-Type… --input -]") with standard output shaped like gh's
// `--include` output: "HTTP/2.0 200 OK\r\nName: value\r\n\r\n{body}", exit
// status 0 for 2xx and 1 otherwise.
//
// Answers come from handlers: REST ones keyed by method and route path (the
// query is left to the handler), GraphQL ones by the operation name that
// follows "query " in the document. A request without a handler is answered
// 404 and listed in unhandled(), so a fixture can fail on it.
//
// Input longer than the real runner takes is refused as the runner refuses it,
// before anything is recorded. Every request is recorded with the account the
// copy was bound to. A pause
// holds matching requests before they are answered until the test releases
// it; a held request whose task is cancelled ends with Cancelled, as the real
// runner does when it stops its child.
//
// Bound copies share all state with the FakeGH they came from. Safe for use
// from several threads.
class FakeGH final : public GHCLI {
 public:
  struct Request {
    std::string account;  // login of the bound copy; "" for the unbound gh
    std::string method;
    std::string route;  // as given, with its query
    std::optional<std::string> body;
    std::string operation;  // GraphQL operation name; "" for REST
    std::vector<std::string> arguments;

    std::string path() const;              // route without its query
    boost::json::value json() const;       // the parsed body (null when absent)
    boost::json::value variables() const;  // GraphQL variables (null for REST)
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<int> exitStatus;  // default: 0 for 2xx, 1 otherwise
    std::string standardError;
    std::exception_ptr failure;  // thrown by run() instead, as after a launch

    static Reply json(const boost::json::value& value, int status = 200);
    static Reply text(int status, std::string body);
    template <typename E>
    static Reply failing(E error) {
      Reply reply;
      reply.failure = std::make_exception_ptr(std::move(error));
      return reply;
    }
  };
  using Handler = std::function<Reply(const Request&)>;

  static std::shared_ptr<FakeGH> create(GitHubHost host = {});

  // --- fixture ---
  void setAccounts(GitHubAccountChoices choices);
  void failAccounts(std::exception_ptr failure);  // null: answer again
  void failBinding(std::exception_ptr failure);   // null: bind again
  void setEnvironment(CLIEnvironmentInfo info);
  void setExecutable(std::optional<std::string> path);
  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, Reply reply);
  void onGraphQL(std::string operation, Handler handler);
  // Holds matching requests before they are answered until the gate is
  // released; requests arriving after release() pass straight through.
  std::shared_ptr<Gate> pause(std::function<bool(const Request&)> match);
  // Holds account listings the same way, as a slow `gh auth status` would.
  std::shared_ptr<Gate> pauseAccounts();

  // --- observations ---
  std::vector<Request> requests() const;
  size_t count(const std::string& method, const std::string& path) const;
  std::vector<std::string> unhandled() const;
  std::vector<std::string> boundLogins() const;
  size_t accountListings() const;

  // --- GHCLI ---
  const GitHubHost& host() const override { return host_; }
  std::optional<std::string> resolvedExecutable() const override;
  CLIEnvironmentInfo environmentInfo() const override;
  boost::asio::awaitable<GitHubAccountChoices> accounts() const override;
  boost::asio::awaitable<std::shared_ptr<const GHCLI>> bound(std::string login) const override;
  boost::asio::awaitable<GHCommandResult> run(std::vector<std::string> arguments,
                                              std::optional<std::string> input) const override;

 private:
  struct State;
  FakeGH(std::shared_ptr<State> state, GitHubHost host, std::optional<std::string> account);

  Request parse(std::vector<std::string> arguments, std::optional<std::string> input) const;
  Reply answer(const Request& request) const;

  std::shared_ptr<State> state_;
  GitHubHost host_;
  std::optional<std::string> account_;
};

}  // namespace zarvopr::testing
