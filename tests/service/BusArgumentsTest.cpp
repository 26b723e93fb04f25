#include "service/BusArguments.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace zarvopr {
namespace {

// A bus that never connects anywhere: enough for sd-bus to build messages.
class Messages {
 public:
  Messages() {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    peer_ = pair[1];
    sd_bus_new(&bus_);
    sd_bus_set_fd(bus_, pair[0], pair[0]);
    sd_bus_start(bus_);
  }
  ~Messages() {
    sd_bus_close_unref(bus_);
    ::close(peer_);
  }

  // A call as the broker receives it: sealed, read from the start.
  sd_bus_message* call(const std::function<void(sd_bus_message*)>& append) {
    sd_bus_message* m = nullptr;
    sd_bus_message_new_method_call(bus_, &m, "org.zarvopr.Broker", "/org/zarvopr/Broker",
                                   "org.zarvopr.Broker1", "Call");
    append(m);
    sd_bus_message_seal(m, ++cookie_, 0);
    sd_bus_message_rewind(m, 1);
    return m;
  }

 private:
  sd_bus* bus_ = nullptr;
  int peer_ = -1;
  uint64_t cookie_ = 0;
};

const ArgumentBound kShort{4};
const ArgumentBound kList{3, 2, BrokerIssue::repositoryInput};
const ArgumentBound kBytes{6, 0, BrokerIssue::resultLimit};

void strings(sd_bus_message* m, const std::vector<std::string>& list) {
  sd_bus_message_open_container(m, 'a', "s");
  for (const auto& each : list) sd_bus_message_append_basic(m, 's', each.c_str());
  sd_bus_message_close_container(m);
}

void bytes(sd_bus_message* m, size_t size) {
  std::string data(size, 'y');
  sd_bus_message_append_array(m, 'y', data.data(), data.size());
}

TEST(BusArgumentsTest, RefusesTheFirstArgumentOverItsBound) {
  Messages messages;
  using Append = std::function<void(sd_bus_message*)>;
  struct Case {
    const char* name;
    const char* signature;
    std::vector<ArgumentBound> bounds;
    Append append;
    std::optional<BrokerIssue> refused;
    size_t bytes;
  };
  const Case cases[] = {
      {"strings at their bound",
       "ss",
       {kShort, kShort},
       [](sd_bus_message* m) { sd_bus_message_append(m, "ss", "abcd", ""); },
       std::nullopt,
       4},
      {"one byte over",
       "ss",
       {kShort, kShort},
       [](sd_bus_message* m) { sd_bus_message_append(m, "ss", "abcd", "abcde"); },
       BrokerIssue::responseInvalid,
       0},
      {"a list at its bounds",
       "as",
       {kList},
       [](sd_bus_message* m) {
         strings(m, {"abc", "de"});
       },
       std::nullopt,
       5},
      {"a list too long",
       "as",
       {kList},
       [](sd_bus_message* m) {
         strings(m, {"a", "b", "c"});
       },
       BrokerIssue::repositoryInput,
       0},
      {"an entry too long",
       "as",
       {kList},
       [](sd_bus_message* m) { strings(m, {"abcd"}); },
       BrokerIssue::repositoryInput,
       0},
      {"bytes at their bound",
       "ay",
       {kBytes},
       [](sd_bus_message* m) { bytes(m, 6); },
       std::nullopt,
       6},
      {"bytes over",
       "ay",
       {kBytes},
       [](sd_bus_message* m) { bytes(m, 7); },
       BrokerIssue::resultLimit,
       0},
      {"numbers and flags count as themselves",
       "sxb",
       {kShort, {}, {}},
       [](sd_bus_message* m) { sd_bus_message_append(m, "sxb", "ab", int64_t(-5), 1); },
       std::nullopt,
       2 + 8 + 4},
      {"the first of two oversized ones decides",
       "ays",
       {kBytes, kShort},
       [](sd_bus_message* m) {
         bytes(m, 9);
         sd_bus_message_append(m, "s", "too long");
       },
       BrokerIssue::resultLimit,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sd_bus_message* m = messages.call(c.append);
    BusArguments::Checked checked = BusArguments::check(m, c.signature, c.bounds);
    EXPECT_EQ(checked.refused, c.refused);
    if (!c.refused) {
      EXPECT_EQ(checked.bytes, c.bytes);
    }
    // Left for the method to read from its start.
    char type = 0;
    const char* contents = nullptr;
    EXPECT_GT(sd_bus_message_peek_type(m, &type, &contents), 0);
    EXPECT_EQ(type, c.signature[0]);
    sd_bus_message_unref(m);
  }
}

}  // namespace
}  // namespace zarvopr
