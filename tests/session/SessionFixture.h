#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeAuthorization.h"
#include "FakeGH.h"
#include "ManualClock.h"
#include "session/ReviewSession.h"
#include "wire/BrokerIssue.h"
#include "wire/Failure.h"

namespace zarvopr::testing {

// One call in flight: the test spawns it on the session strand, drives the
// event loop and looks at how it ended.
template <typename T>
struct Call {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::cancellation_signal signal;
};
struct Done {};

// A small GitHub behind the fake gh: accounts, users, pull requests and their
// reviews, answered the way GitHub's REST and GraphQL APIs answer.
struct FakeGitHub {
  struct Pull {
    std::string repository = "octo-org/api";
    int64_t number = 42;
    std::string title = "Tighten the retry loop";
    std::string author = "alice";
    std::string authorID = "U_alice";
    std::string nodeID = "PR_42";
    std::string head = std::string(40, 'a');
    bool draft = false;
  };
  struct Review {
    std::string userID;
    std::string login;
    std::string state;
    std::string commit;
  };

  struct User {
    std::string login;  // GitHub's spelling
    std::string id;
  };
  std::map<std::string, User> users;  // by lower-case login
  std::vector<Pull> pulls;
  std::map<std::string, std::vector<Review>> reviews;  // "repo#n"
  std::map<std::string, std::string> fullNames;        // repository → reported full_name

  static std::string key(const std::string& repository, int64_t number);
  void install(FakeGH& gh);  // registers every route; call after changing pulls
  boost::json::value searchNode(const Pull& pull) const;
  boost::json::value restPull(const Pull& pull) const;
};

class SessionTest : public ::testing::Test {
 protected:
  static constexpr const char* kLogin = "Octo-Cat";
  // GitHub's legacy node ids are 20 characters: too long for a string's own
  // buffer, so a read of a freed one is a read of freed heap.
  static constexpr const char* kAccountID = "MDQ6VXNlcjU4MzIzMQ==";
  static constexpr const char* kHubberID = "MDQ6VXNlcjk5MTkyNDE=";

  SessionTest();
  ~SessionTest() override;

  ReviewSession& session() { return *session_; }
  PrivateStorage storage() const;

  template <typename T>
  std::shared_ptr<Call<T>> start(boost::asio::awaitable<T> task) {
    auto call = std::make_shared<Call<T>>();
    boost::asio::co_spawn(session_->strand(), std::move(task),
                          boost::asio::bind_cancellation_slot(
                              call->signal.slot(), [call](std::exception_ptr error, T value) {
                                call->done = true;
                                call->error = error;
                                if (!error) call->value = std::move(value);
                              }));
    return call;
  }
  std::shared_ptr<Call<Done>> start(boost::asio::awaitable<void> task) {
    return start(wrap(std::move(task)));
  }

  // Drives the loop until `ready` holds or nothing is left to run.
  void runUntil(const std::function<bool()>& ready);
  template <typename T>
  void finish(const std::shared_ptr<Call<T>>& call) {
    runUntil([&] { return call->done; });
    ASSERT_TRUE(call->done) << "the call never ended";
  }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto call = start(std::move(task));
    finish(call);
    if (call->error) std::rethrow_exception(call->error);
    return std::move(*call->value);
  }
  void run(boost::asio::awaitable<void> task) { run(wrap(std::move(task))); }
  // Runs `task` on the strand (for steps that must run there, like
  // invalidateSnapshot) and waits for it.
  void onStrand(std::function<void()> step);
  // Emits terminal cancellation on a call's own signal from the strand.
  template <typename T>
  void cancel(const std::shared_ptr<Call<T>>& call) {
    onStrand([call] { call->signal.emit(boost::asio::cancellation_type::terminal); });
  }

  // The issue a finished call failed with (nullopt when it succeeded or
  // failed with something else).
  template <typename T>
  static std::optional<BrokerIssue> issueOf(const std::shared_ptr<Call<T>>& call) {
    return issueOf(call->error);
  }
  static std::optional<BrokerIssue> issueOf(std::exception_ptr error);
  static bool isCancelled(std::exception_ptr error);
  // The failure record `error` holds (nullopt when it holds anything else).
  template <typename Failure>
  static std::optional<Failure> thrown(std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
      return failure;
    } catch (...) {
    }
    return std::nullopt;
  }

  // Runs `task` to its end and returns the issue it failed with.
  template <typename T>
  std::optional<BrokerIssue> failure(boost::asio::awaitable<T> task) {
    auto call = start(std::move(task));
    finish(call);
    return issueOf(call);
  }

  boost::asio::awaitable<InboxPage> load() { return session().loadInbox({}, {}, false); }
  InboxPage loadPage();
  std::string ticket(const InboxPage& page, size_t row = 0) const;

  static boost::asio::awaitable<Done> wrap(boost::asio::awaitable<void> task);

  std::filesystem::path directory_;
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<FakeGH> gh_ = FakeGH::create();
  std::shared_ptr<FakeAuthorization> authorization_ = std::make_shared<FakeAuthorization>();
  FakeGitHub github_;
  std::unique_ptr<ReviewSession> session_;
};

}  // namespace zarvopr::testing
