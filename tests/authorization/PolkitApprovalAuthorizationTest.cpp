#include "authorization/PolkitApprovalAuthorization.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// logind as the test says: the client is in an active local session or not.
struct FakeSessions final : LoginSessions {
  bool active = true;
  mutable int asked = 0;
  bool hasActiveLocalSession(const PeerProcess&) const override {
    ++asked;
    return active;
  }
};

// A temp dir holding a fake pkcheck: a shell script that records how it was
// started into files next to it and then does what the test says.
class FakePkcheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zarvopr-pkcheck-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    row_.repository = "octo-org/api";
    row_.number = 42;
    row_.author = "octocat";
    row_.revision = "0123456789abcdef0123456789abcdef01234567";
    client_ = {4242, 987654, 1000};
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const char* name) const { return dir_ / name; }

  std::string read(const char* name) const {
    std::ifstream in(file(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string script(const std::string& body) {
    const fs::path path = file("pkcheck");
    std::ofstream(path) << "#!/bin/sh\nD='" << dir_.string() << "'\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // The kill grace is long unless a test wants the SIGKILL that follows it.
  PolkitApprovalAuthorization authorization(
      std::string path, bool reasonAsMessage = false,
      std::chrono::milliseconds killGrace = std::chrono::minutes(10)) {
    return PolkitApprovalAuthorization(
        {std::move(path), "org.zarvopr.test.review", reasonAsMessage, killGrace, sessions_});
  }

  // Runs authorize to its end; nothing means confirmed. `cancelWhen` is polled
  // and, once true, cancels the task.
  std::optional<BrokerIssue> run(const PolkitApprovalAuthorization& auth,
                                 std::function<bool()> cancelWhen = {},
                                 bool asioThrowsOnCancel = true) {
    asio::io_context io;
    asio::cancellation_signal signal;
    std::optional<BrokerIssue> issue;
    bool done = false;
    asio::co_spawn(io, authorizeTask(auth, asioThrowsOnCancel),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
                     done = true;
                     if (!error) return;
                     try {
                       std::rethrow_exception(error);
                     } catch (const BrokerFailure& failure) {
                       issue = failure.issue();
                     }
                   }));
    if (cancelWhen) {
      asio::co_spawn(io, poll(std::move(cancelWhen), signal, done), asio::detached);
    }
    io.run();
    EXPECT_TRUE(done);
    return issue;
  }

  // With Asio's default, a task cancelled before it reaches authorize fails
  // with operation_aborted before any of its code runs; callers that turn that
  // off rely on authorize's own check.
  asio::awaitable<void> authorizeTask(const PolkitApprovalAuthorization& auth,
                                      bool asioThrowsOnCancel) {
    co_await asio::this_coro::throw_if_cancelled(asioThrowsOnCancel);
    // Lets the poller run first, so a condition already true cancels the task
    // before authorize starts.
    if (!asioThrowsOnCancel) co_await asio::post(asio::use_awaitable);
    co_await auth.authorize(row_, ReviewVerdict::approve, client_);
  }

  static asio::awaitable<void> poll(std::function<bool()> condition,
                                    asio::cancellation_signal& signal, const bool& done) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!done && !condition()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (!done) signal.emit(asio::cancellation_type::terminal);
  }

  fs::path dir_;
  ReviewRow row_;
  PeerProcess client_;
  std::shared_ptr<FakeSessions> sessions_ = std::make_shared<FakeSessions>();
};

TEST_F(FakePkcheck, ExitStatusMapping) {
  struct Case {
    const char* body;
    std::optional<BrokerIssue> expected;
  };
  const Case cases[] = {
      {"exit 0", std::nullopt},
      {"exit 1", BrokerIssue::authorizationFailed},
      {"exit 2", BrokerIssue::authorizationUnavailable},
      {"exit 3", BrokerIssue::authorizationCanceled},
      {"exit 4", BrokerIssue::authorizationFailed},
      {"exit 126", BrokerIssue::authorizationUnavailable},
      {"exit 127", BrokerIssue::authorizationUnavailable},
      {"exit 255", BrokerIssue::authorizationFailed},
      {"kill -KILL $$", BrokerIssue::authorizationFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(authorization(script(c.body))), c.expected) << c.body;
  }
}

TEST_F(FakePkcheck, ProgramThatCannotStartIsUnavailable) {
  EXPECT_EQ(run(authorization((dir_ / "missing").string())), BrokerIssue::authorizationUnavailable);
  const auto path = script("exit 0");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(run(authorization(path)), BrokerIssue::authorizationUnavailable);
}

TEST_F(FakePkcheck, ChildIsStartedCleanly) {
  int leaked[2];
  ASSERT_EQ(pipe(leaked), 0);
  struct stat pipeStat;
  ASSERT_EQ(fstat(leaked[0], &pipeStat), 0);
  setenv("GH_TOKEN", "not-for-pkcheck", 1);
  const auto path = script(
      "for a in \"$@\"; do echo \"$a\"; done > \"$D/args\"\n"
      "env > \"$D/env\"\n"
      "readlink /proc/$$/fd/0 > \"$D/stdin\"\n"
      "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$D/fds\"\n"
      "exit 0");
  auto auth = authorization(path);
  unsetenv("GH_TOKEN");
  EXPECT_EQ(run(auth), std::nullopt);
  close(leaked[0]);
  close(leaked[1]);

  EXPECT_EQ(read("args"),
            "--action-id\norg.zarvopr.test.review\n--process\n4242,987654,1000\n"
            "--allow-user-interaction\n");
  EXPECT_EQ(read("env").find("GH_TOKEN"), std::string::npos) << read("env");
  EXPECT_EQ(read("stdin"), "/dev/null\n");
  const std::string pipeName = "pipe:[" + std::to_string(pipeStat.st_ino) + "]";
  EXPECT_EQ(read("fds").find(pipeName), std::string::npos) << read("fds");
}

// polkit's "no" is a failed authentication only where the client could have
// authenticated: in an active local session. logind is asked after a "no"
// only, so nothing polkit allows is ever refused.
TEST_F(FakePkcheck, ARefusalWithoutAnActiveLocalSessionIsUnavailable) {
  struct Case {
    const char* body;
    bool active;
    std::optional<BrokerIssue> expected;
    int asked;
  };
  const Case cases[] = {
      {"exit 1", false, BrokerIssue::authorizationUnavailable, 1},
      {"exit 1", true, BrokerIssue::authorizationFailed, 1},
      {"exit 0", false, std::nullopt, 0},
      {"exit 3", false, BrokerIssue::authorizationCanceled, 0},
      {"exit 4", false, BrokerIssue::authorizationFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body) + (c.active ? ", active" : ", no session"));
    sessions_->active = c.active;
    sessions_->asked = 0;
    EXPECT_EQ(run(authorization(script(c.body))), c.expected);
    EXPECT_EQ(sessions_->asked, c.asked);
  }
}

// The reason goes to polkit as the dialog's message; where polkit refuses it
// (the caller is not the action's owner) the check runs once more without it.
TEST_F(FakePkcheck, TheReasonIsOfferedAndDroppedWhenPolkitRefusesIt) {
  const std::string reason = "Approve: octo-org/api #42 @octocat (0123456789ab)";
  struct Case {
    const char* name;
    const char* withReason;  // exit status when the reason is passed
    const char* without;
    std::optional<BrokerIssue> expected;
    std::string runs;
  };
  const Case cases[] = {
      {"owner", "0", "1", std::nullopt, "reason\n"},
      {"not the owner", "127", "0", std::nullopt, "reason\nplain\n"},
      {"not the owner, dismissed", "127", "3", BrokerIssue::authorizationCanceled,
       "reason\nplain\n"},
      {"polkit missing", "127", "127", BrokerIssue::authorizationUnavailable, "reason\nplain\n"},
      {"dismissed with the reason", "3", "0", BrokerIssue::authorizationCanceled, "reason\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file("runs"));
    const auto path =
        script(std::string("for a in \"$@\"; do [ \"$a\" = polkit.message ] && m=1; done\n"
                           "if [ -n \"$m\" ]; then\n"
                           "  for a in \"$@\"; do echo \"$a\"; done > \"$D/args\"\n"
                           "  echo reason >> \"$D/runs\"; exit ") +
               c.withReason + "\nfi\necho plain >> \"$D/runs\"; exit " + c.without);
    EXPECT_EQ(run(authorization(path, true)), c.expected);
    EXPECT_EQ(read("runs"), c.runs);
    EXPECT_NE(read("args").find("--detail\npolkit.message\n" + reason + "\n"), std::string::npos)
        << read("args");
  }
  fs::remove(file("runs"));
  EXPECT_EQ(run(authorization(script("echo plain >> \"$D/runs\"; exit 0"), false)), std::nullopt);
  EXPECT_EQ(read("runs"), "plain\n");
}

TEST_F(FakePkcheck, CancellationEndsCheckEvenWhenItThenSucceeds) {
  const auto path = script(
      "trap 'echo > \"$D/terminated\"; exit 0' TERM\n"
      "echo > \"$D/started\"\n"
      "while :; do sleep 0.05; done");
  EXPECT_EQ(run(authorization(path), [&] { return fs::exists(file("started")); }),
            BrokerIssue::authorizationCanceled);
  EXPECT_TRUE(fs::exists(file("terminated")));
}

TEST_F(FakePkcheck, CheckIgnoringTerminationIsKilled) {
  const auto path = script("trap '' TERM\necho > \"$D/started\"\nexec sleep 600");
  EXPECT_EQ(run(authorization(path, false, std::chrono::milliseconds(20)),
                [&] { return fs::exists(file("started")); }),
            BrokerIssue::authorizationCanceled);
}

TEST_F(FakePkcheck, AlreadyCancelledTaskNeverStartsCheck) {
  const auto path = script("echo > \"$D/started\"\nexit 0");
  EXPECT_EQ(run(
                authorization(path), [] { return true; }, false),
            BrokerIssue::authorizationCanceled);
  EXPECT_FALSE(fs::exists(file("started")));
}

}  // namespace
}  // namespace zarvopr
