#include "service/BusMethodCall.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/PrivateBus.h"
#include "service/RefusedReplies.h"

namespace zarvopr::testing {
namespace {

constexpr const char* kName = "org.zarvopr.Test";
constexpr const char* kPath = "/org/zarvopr/Test";
constexpr const char* kInterface = "org.zarvopr.Test1";

// What the caller received: "s" text, "h" file contents, or an error.
struct Received {
  std::string signature;
  std::string text;
  std::optional<std::string> errorName;
  std::optional<std::string> errorMessage;
  bool sealed = false;
};

std::string fileContents(int fd, bool& sealed) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return "(not a regular file)";
  int seals = fcntl(fd, F_GET_SEALS);
  int wanted = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  sealed = seals >= 0 && (seals & wanted) == wanted;
  std::string text(static_cast<size_t>(status.st_size), '\0');
  // The offset the descriptor carries is part of what the caller is given.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n <= 0) return "(short read)";
    done += static_cast<size_t>(n);
  }
  return text;
}

// A service connection exporting one method and a caller connection on a
// private bus, pumped by hand on this thread. The method's calls wait in
// `calls` for the test to answer them through a BusMethodCall.
class BusMethodCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    bus_ = std::make_unique<PrivateBus>();
    service_ = bus_->connect();
    // A plain object callback: sd-bus holds a vtable method's replies to the
    // signature it declares.
    ASSERT_GE(sd_bus_add_object(service_, &object_, kPath, onCall, this), 0);
    ASSERT_GE(sd_bus_request_name(service_, kName, 0), 0);
    refusals_ = std::make_unique<RefusedReplies>(service_);
  }

  void TearDown() override {
    pending_.reset();
    refusals_.reset();
    sd_bus_slot_unref(object_);
    sd_bus_flush_close_unref(service_);
  }

  static int onCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(message, kInterface, "Get")) return 0;
    auto* self = static_cast<BusMethodCallTest*>(userdata);
    self->pending_ = std::make_unique<BusMethodCall>(
        message, [self] { ++self->sends_; }, self->refusals_.get());
    return 1;
  }

  static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* received = static_cast<std::optional<Received>*>(userdata);
    Received r;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      r.errorName = error->name;
      r.errorMessage = error->message ? error->message : "";
    } else {
      r.signature = sd_bus_message_get_signature(reply, true);
      if (r.signature == "s") {
        const char* text = nullptr;
        if (sd_bus_message_read(reply, "s", &text) >= 0) r.text = text;
      } else if (r.signature == "h") {
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) >= 0) r.text = fileContents(fd, r.sealed);
      }
    }
    *received = std::move(r);
    return 1;
  }

  // Calls Get from a new caller, lets `answer` reply through the call, and
  // returns what the caller got.
  Received call(const std::function<void(BusMethodCall&)>& answer, bool callerTakesFds = true) {
    pending_.reset();
    sends_ = 0;
    sd_bus* caller = bus_->connect(callerTakesFds);
    std::optional<Received> received;
    sd_bus_slot* slot = nullptr;
    EXPECT_GE(sd_bus_call_method_async(caller, &slot, kName, kPath, kInterface, "Get", onReply,
                                       &received, ""),
              0);
    pumpUntil([&] { return pending_ != nullptr; }, caller);
    if (pending_) answer(*pending_);
    pumpUntil([&] { return received.has_value(); }, caller);
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(caller);
    return received.value_or(Received{"(no answer)", {}, {}, {}});
  }

  // The largest string reply goes to busctl instead: sd-bus built with the
  // sanitizers copies its whole read buffer on every read, minutes for
  // 128 MiB. busctl prints it as `s "TEXT"`.
  Received callFromBusctl(const std::function<void(BusMethodCall&)>& answer) {
    pending_.reset();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {"(no pipe)", {}, {}, {}};
    std::vector<std::string> args = {
        "/usr/bin/busctl", "--address=" + bus_->address(), "call", kName, kPath, kInterface, "Get"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    Pipe child{out[0], &output};
    if (spawned == 0) {
      pumpUntil([&] { return pending_ != nullptr || child.ended; }, nullptr, &child);
      if (pending_) answer(*pending_);
      pumpUntil([&] { return child.ended; }, nullptr, &child);
      waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    const std::string head = "s \"", tail = "\"\n";
    if (output.size() < head.size() + tail.size() || output.compare(0, head.size(), head) != 0 ||
        output.compare(output.size() - tail.size(), tail.size(), tail) != 0) {
      return {"(busctl printed " + output.substr(0, 200) + ")", {}, {}, {}};
    }
    return {"s", output.substr(head.size(), output.size() - head.size() - tail.size()), {}, {}};
  }

  // A child's output, read as it comes.
  struct Pipe {
    int fd;
    std::string* output;
    bool ended = false;

    void drain() {
      char buffer[1 << 16];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) output->append(buffer, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR)) ended = true;
    }
  };

  void pumpUntil(const std::function<bool()>& done, sd_bus* caller, Pipe* child = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      bool busy = false;
      for (sd_bus* bus : {service_, caller}) {
        while (bus != nullptr && sd_bus_process(bus, nullptr) > 0) busy = true;
      }
      if (busy || done()) continue;
      pollfd fds[3] = {
          {sd_bus_get_fd(service_), short(sd_bus_get_events(service_)), 0},
          {caller ? sd_bus_get_fd(caller) : -1, short(caller ? sd_bus_get_events(caller) : 0), 0},
          {child ? child->fd : -1, POLLIN, 0}};
      poll(fds, 3, 100);
      if (child && (fds[2].revents & (POLLIN | POLLHUP))) child->drain();
    }
  }

  std::unique_ptr<PrivateBus> bus_;
  sd_bus* service_ = nullptr;
  sd_bus_slot* object_ = nullptr;
  std::unique_ptr<RefusedReplies> refusals_;
  std::unique_ptr<BusMethodCall> pending_;
  int sends_ = 0;
};

constexpr size_t kMax = BusMethodCall::kMaxStringReplyBytes;
const char* const kFailure = BusMethodCall::kFailureError;

TEST_F(BusMethodCallTest, CarriesEveryTextThatFitsAsStringAndLargerOnesAsSealedDescriptor) {
  struct Case {
    const char* name;
    std::string text;
    const char* signature;
  };
  const Case cases[] = {
      {"a small record", R"({"rows":[]})", "s"},
      {"text beyond ASCII", "{\"title\":\"Dark mode \u2014 \u30c0\u30fc\u30af \u2713\"}", "s"},
      {"the largest string reply", std::string(kMax, 'a'), "s"},
      {"one byte more", std::string(kMax + 1, 'b'), "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = [&](BusMethodCall& call) { call.replyData(c.text, std::nullopt); };
    Received got = c.text.size() == kMax ? callFromBusctl(answer) : call(answer);
    EXPECT_EQ(got.errorName, std::nullopt) << got.errorMessage.value_or("");
    EXPECT_EQ(got.signature, c.signature);
    EXPECT_EQ(got.text.size(), c.text.size());
    EXPECT_TRUE(got.text == c.text);
    if (got.signature == "h") {
      EXPECT_TRUE(got.sealed);
    }
    // The bus drops a peer whose message is too large.
    EXPECT_GT(sd_bus_is_open(service_), 0);
  }
}

TEST_F(BusMethodCallTest, AnswersWhatCannotBeSentWithAFailure) {
  struct Case {
    const char* name;
    std::optional<std::string> data;
    std::optional<std::string> failure;
    const char* message;
  };
  std::string largeInvalid(kMax + 1, 'c');
  largeInvalid.back() = '\xC3';
  const Case cases[] = {
      {"a failure", std::nullopt, "busy", "busy"},
      {"neither data nor failure", std::nullopt, std::nullopt, "transportUnavailable"},
      {"a failure text that is not UTF-8", std::nullopt, "j\xF6rg", "transportUnavailable"},
      {"text that is not UTF-8", std::string("{\"home\":\"/home/j\xF6rg\"}"), std::nullopt,
       "transportUnavailable"},
      {"text with a NUL", std::string("{\"a\":\"x\0y\"}", 12), std::nullopt,
       "transportUnavailable"},
      {"text too large for a string that is not UTF-8", largeInvalid, std::nullopt,
       "transportUnavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Received got = call([&](BusMethodCall& call) { call.replyData(c.data, c.failure); });
    EXPECT_EQ(got.errorName, kFailure);
    EXPECT_EQ(got.errorMessage, c.message);
  }
}

TEST_F(BusMethodCallTest, ACallerThatTakesNoDescriptorsGetsAFailureForALargeText) {
  Received large =
      call([](BusMethodCall& call) { call.replyData(std::string(kMax + 1, 'd'), {}); }, false);
  EXPECT_EQ(large.errorName, kFailure);
  EXPECT_EQ(large.errorMessage, "transportUnavailable");
  EXPECT_EQ(refusals_->watched(), 0u);
  Received small = call([](BusMethodCall& call) { call.replyData("{}", {}); }, false);
  EXPECT_EQ(small.signature, "s");
  EXPECT_EQ(small.text, "{}");
}

TEST_F(BusMethodCallTest, AnswersOnce) {
  Received got = call([](BusMethodCall& call) {
    call.replyEmpty(std::nullopt);
    call.replyEmpty(std::string("busy"));
    call.replyData("{}", std::nullopt);
  });
  EXPECT_EQ(got.errorName, std::nullopt) << got.errorMessage.value_or("");
  EXPECT_EQ(got.signature, "");
  EXPECT_EQ(sends_, 1);
}

}  // namespace
}  // namespace zarvopr::testing
