#include "cli/GHProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <thread>

#include "CLITestSupport.h"
#include "harness/FakeGitHub.h"
#include "support/RunAwaitable.h"

namespace zarvopr {
namespace {

using namespace std::chrono_literals;
using testing::outcomeOf;
using testing::TempDirectory;

GHProcess::Launch fakeChild(std::vector<std::string> arguments) {
  GHProcess::Launch launch;
  launch.executable = testing::harnessPath("fake_child.py");
  launch.arguments = std::move(arguments);
  launch.environment = {"PATH=/usr/bin:/bin", "ZARVOPR_PROBE=1"};
  launch.outputLimit = GHProcess::outputLimitFor(launch.arguments);
  launch.timeout = 20s;
  launch.killGrace = 200ms;
  return launch;
}

class GHProcessTest : public ::testing::Test {
 protected:
  GHCommandResult run(GHProcess::Launch launch) {
    return testing::runAwaitable(io_, GHProcess::run(std::move(launch)));
  }
  std::string outcome(GHProcess::Launch launch) {
    return outcomeOf([&] { run(std::move(launch)); });
  }

  boost::asio::io_context io_;
  TempDirectory directory_;
};

TEST_F(GHProcessTest, ExitStatusAndBothStreamsComeBackWhole) {
  auto result = run(fakeChild({"--stdout", "300000", "--stderr", "70", "--exit", "3"}));
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, std::string(300000, 'x'));
  EXPECT_EQ(result.error, std::string(70, 'x'));

  auto silent = run(fakeChild({"--exit", "9"}));
  EXPECT_EQ(silent.status, 9);
  EXPECT_TRUE(silent.output.empty());
  EXPECT_TRUE(silent.error.empty());
}

// Each overflowing child sleeps after writing: only the runner ending it lets
// the run finish before the time-out.
TEST_F(GHProcessTest, CapsAreExactAndAnOverflowEndsTheChild) {
  struct Case {
    const char* command;
    int stdoutBytes;
    int stderrBytes;
    const char* expected;
  };
  const Case cases[] = {
      {"api", 4259840, 0, "ok"},         {"api", 4259841, 0, "resultLimit"},
      {"auth", 65536, 0, "ok"},          {"auth", 65537, 0, "resultLimit"},
      {"api", 65537, 0, "ok"},           {"api", 10, 65536, "ok"},
      {"api", 10, 65537, "resultLimit"}, {"api", 1000000, 65536, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.stdoutBytes) + "/" +
                 std::to_string(c.stderrBytes));
    auto pidFile = directory_.file("pid");
    std::filesystem::remove(pidFile);
    std::vector<std::string> arguments = {c.command,
                                          "--pid-file",
                                          pidFile,
                                          "--stdout",
                                          std::to_string(c.stdoutBytes),
                                          "--stderr",
                                          std::to_string(c.stderrBytes)};
    bool overflows = std::string(c.expected) != "ok";
    if (overflows) arguments.insert(arguments.end(), {"--sleep", "30"});
    GHCommandResult result;
    auto outcome = outcomeOf([&] { result = run(fakeChild(arguments)); });
    EXPECT_EQ(outcome, c.expected);
    EXPECT_TRUE(testing::processGone(testing::pidFrom(pidFile)));
    if (!overflows) {
      EXPECT_EQ(result.output.size(), size_t(c.stdoutBytes));
      EXPECT_EQ(result.error.size(), size_t(c.stderrBytes));
    }
  }
}

TEST_F(GHProcessTest, InputIsDeliveredUpToItsCapAndRefusedBeyond) {
  auto launch = fakeChild({"api", "--echo-stdin"});
  launch.input = std::string(GHProcess::kInputLimit, 'i');
  EXPECT_EQ(run(launch).output, *launch.input);
  launch.inputPipeBytes = 4096;  // the input goes in several writes
  EXPECT_EQ(run(launch).output, *launch.input);

  auto pidFile = directory_.file("pid");
  auto tooLong = fakeChild({"api", "--pid-file", pidFile});
  tooLong.input = std::string(GHProcess::kInputLimit + 1, 'i');
  EXPECT_EQ(outcome(tooLong), "resultLimit/notDispatched");
  EXPECT_FALSE(std::filesystem::exists(pidFile));
}

TEST_F(GHProcessTest, WithoutInputTheChildReadsNothing) {
  EXPECT_EQ(run(fakeChild({"--echo-stdin"})).output, "");
}

TEST_F(GHProcessTest, TimeOutTerminatesAndKillsAChildThatIgnoresTerm) {
  auto pidFile = directory_.file("pid");
  auto launch = fakeChild({"--ignore-term", "--pid-file", pidFile, "--sleep", "30"});
  launch.timeout = 300ms;
  EXPECT_EQ(outcome(launch), "cliTimedOut");
  EXPECT_TRUE(testing::processGone(testing::pidFrom(pidFile)));
}

// A child that never reads its input must not hold the loop: the time-out
// holds even when the input does not fit the pipe.
TEST_F(GHProcessTest, TimeOutHoldsWhileTheInputWaitsForItsReader) {
  auto pidFile = directory_.file("pid");
  auto launch = fakeChild({"api", "--pid-file", pidFile, "--sleep", "5"});
  launch.input = std::string(16384, 'i');
  launch.inputPipeBytes = 4096;
  launch.timeout = 300ms;
  EXPECT_EQ(outcome(launch), "cliTimedOut");
  EXPECT_TRUE(testing::processGone(testing::pidFrom(pidFile)));
}

// Whatever the child started ends with the run: on a time-out, on
// cancellation, and when the child itself exits first.
TEST_F(GHProcessTest, NoDescendantOutlivesTheRun) {
  struct Case {
    const char* name;
    bool cancel;
    std::vector<std::string> extra;
    const char* expected;
  } cases[] = {
      {"timed out", false, {"--sleep", "30"}, "cliTimedOut"},
      {"cancelled", true, {"--sleep", "30"}, "cancelled"},
      {"exited, grandchild on our pipes", false, {}, "ok"},
      {"exited, grandchild detached", false, {"--grandchild-quiet"}, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pidFile = directory_.file("pid");
    auto grandchildFile = directory_.file("grandchild");
    std::filesystem::remove(pidFile);
    std::filesystem::remove(grandchildFile);
    std::vector<std::string> arguments = {"--ignore-term", "--pid-file", pidFile,
                                          "--grandchild-pid-file", grandchildFile};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    auto launch = fakeChild(arguments);
    launch.timeout = c.cancel || std::string(c.expected) == "ok" ? 20s : 1s;
    auto outcome = outcomeOf([&] {
      if (!c.cancel) return (void)run(launch);
      testing::runCancelledWhen(io_, GHProcess::run(launch),
                                [&] { return std::filesystem::exists(grandchildFile); });
    });
    EXPECT_EQ(outcome, c.expected);
    EXPECT_TRUE(testing::processGone(testing::pidFrom(pidFile)));
    EXPECT_TRUE(testing::processEnds(testing::pidFrom(grandchildFile)));
  }
}

// A gh child must not go on working for a service that was killed outright.
TEST_F(GHProcessTest, ChildDiesWithTheProcessThatStartedIt) {
  auto pidFile = directory_.file("pid");
  auto launch = fakeChild({"--pid-file", pidFile, "--sleep", "30"});
  pid_t service = ::fork();
  ASSERT_GE(service, 0);
  if (service == 0) {
    boost::asio::io_context io;
    try {
      testing::runAwaitable(io, GHProcess::run(launch));
    } catch (...) {
    }
    ::_exit(0);
  }
  for (int attempt = 0; attempt < 1000 && !std::filesystem::exists(pidFile); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  ::kill(service, SIGKILL);
  ::waitpid(service, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(pidFile));
  EXPECT_TRUE(testing::processEnds(testing::pidFrom(pidFile)));
}

TEST_F(GHProcessTest, ClosedStdoutStillWaitsForTheExit) {
  auto result =
      run(fakeChild({"--text", "early", "--close-stdout", "--sleep", "0.5", "--exit", "7"}));
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.output, "early");
}

TEST_F(GHProcessTest, ChildSeesOnlyItsStandardStreamsRootAndTheGivenEnvironment) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  auto result = run(fakeChild({"--report"}));
  ::close(stray);
  auto report = boost::json::parse(result.output).as_object();
  EXPECT_EQ(report.at("fds"), boost::json::parse("[0,1,2]"));
  EXPECT_EQ(report.at("cwd"), "/");
  auto env = report.at("env").as_object();
  env.erase("LC_CTYPE");  // python's own locale coercion
  EXPECT_EQ(env, boost::json::parse(R"({"PATH":"/usr/bin:/bin","ZARVOPR_PROBE":"1"})"));
}

TEST_F(GHProcessTest, LaunchRefusalsAreNotDispatched) {
  auto notExecutable = directory_.write("plain.txt", "#!/bin/sh\nexit 0\n");
  for (const auto& path : {notExecutable, directory_.file("missing"), directory_.path().string()}) {
    auto launch = fakeChild({});
    launch.executable = path;
    EXPECT_EQ(outcome(launch), "cliLaunchFailed/notDispatched") << path;
  }
}

TEST_F(GHProcessTest, CancellationBeforeTheLaunchStartsNoChild) {
  auto pidFile = directory_.file("pid");
  auto outcome = outcomeOf([&] {
    testing::runCancelledWhen(io_, GHProcess::run(fakeChild({"--pid-file", pidFile})),
                              [] { return true; });
  });
  EXPECT_EQ(outcome, "cancelled");
  EXPECT_FALSE(std::filesystem::exists(pidFile));
}

TEST_F(GHProcessTest, CancellationWhileRunningTerminatesThenKills) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool termSeen;
  };
  auto termFile = directory_.file("term");
  const Case cases[] = {{"honours SIGTERM", {"--term-file", termFile}, true},
                        {"ignores SIGTERM", {"--ignore-term"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pidFile = directory_.file("pid");
    std::filesystem::remove(pidFile);
    std::filesystem::remove(termFile);
    std::vector<std::string> arguments = {"--pid-file", pidFile, "--sleep", "30"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    auto outcome = outcomeOf([&] {
      testing::runCancelledWhen(io_, GHProcess::run(fakeChild(arguments)),
                                [&] { return std::filesystem::exists(pidFile); });
    });
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_TRUE(testing::processGone(testing::pidFrom(pidFile)));
    EXPECT_EQ(std::filesystem::exists(termFile), c.termSeen);
  }
}

}  // namespace
}  // namespace zarvopr
