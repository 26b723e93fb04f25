// zarvopr-load-driver: many client connections calling the broker at once.
//
//   zarvopr-load-driver --address ADDR --clients 50 --calls 200 --seed 7
//       --login octocat --account-id ID --repository o/r --number 42
//       --pull-id PR_x [--in-flight 4] [--disconnect-permille 30] [--think-ms 0]
//       [--forbid-stdin] [--writes] [--deadline-seconds 150]
//       [--only METHOD] [--oversized BYTES]
//
// Each client keeps a few calls in flight on its own connection, mixing the
// nine operations with valid and invalid arguments; now and then it drops its
// connection with calls still pending and carries on over a new one. Prints
// one JSON report on stdout, with the calls' round trips; --forbid-stdin reads
// texts, one a line, that no answer may contain. --only keeps to one method;
// --oversized sends only Review calls whose ticket has that many bytes. Every
// count is checked by the calling suite.

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoadCalls.h"

namespace {

using zarvopr::load::CallPlan;
using zarvopr::load::Options;

struct Report {
  uint64_t sent = 0;
  uint64_t answered = 0;
  uint64_t gone = 0;        // pending when their client dropped the connection
  uint64_t unanswered = 0;  // still pending at the deadline
  uint64_t duplicate = 0;   // a second answer to a call, or an answer to no call
  uint64_t forbidden = 0;   // answers carrying a forbidden text
  uint64_t connections = 0;
  uint64_t disconnects = 0;
  std::map<std::string, std::map<std::string, uint64_t>> outcomes;  // method → outcome → n
  std::vector<uint64_t> roundTrips;                                 // µs, of answered calls
};

struct Client;

struct Call {
  Client* client = nullptr;
  std::string method;
  sd_bus_slot* slot = nullptr;
  int answers = 0;
  uint64_t sentAt = 0;
};

struct Client {
  sd_bus* bus = nullptr;
  uint64_t issued = 0;
  std::map<uint64_t, std::unique_ptr<Call>> pending;  // by cookie
  std::vector<uint64_t> finished;  // answered; released once the bus is done with them
  std::mt19937_64 random;
  uint64_t nextIssue = 0;  // monotonic µs: a client pauses between its calls
  Report* report = nullptr;
  const Options* options = nullptr;
};

uint64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

std::string outcomeOf(sd_bus_message* reply, const Options& options, Report& report) {
  std::string text;
  std::string outcome;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    std::string name = error->name ? error->name : "";
    text = error->message ? error->message : "";
    outcome = name == "org.zarvopr.Broker1.Failure" ? zarvopr::load::failureKind(text) : name;
  } else {
    const char* data = nullptr;
    if (sd_bus_message_read(reply, "s", &data) > 0 && data) text = data;
    outcome = "ok";
  }
  for (const auto& forbidden : options.forbidden) {
    if (!forbidden.empty() && text.find(forbidden) != std::string::npos) ++report.forbidden;
  }
  return outcome;
}

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* call = static_cast<Call*>(userdata);
  Client& client = *call->client;
  Report& report = *client.report;
  if (++call->answers > 1) {
    ++report.duplicate;
    return 0;
  }
  ++report.answered;
  report.roundTrips.push_back(monotonicMicros() - call->sentAt);
  ++report.outcomes[call->method][outcomeOf(reply, *client.options, report)];
  uint64_t cookie = 0;
  sd_bus_message_get_reply_cookie(reply, &cookie);
  // The slot is the one calling us: released after processing.
  client.finished.push_back(cookie);
  return 1;
}

void release(Client& client) {
  for (uint64_t cookie : client.finished) {
    auto found = client.pending.find(cookie);
    if (found == client.pending.end()) continue;
    sd_bus_slot_unref(found->second->slot);
    client.pending.erase(found);
  }
  client.finished.clear();
}

// Answers to pending calls are taken by their slots first, so any answer
// that reaches the filter answers no call of ours.
int onUnmatched(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* client = static_cast<Client*>(userdata);
  uint8_t type = 0;
  sd_bus_message_get_type(message, &type);
  if (type == SD_BUS_MESSAGE_METHOD_RETURN || type == SD_BUS_MESSAGE_METHOD_ERROR) {
    ++client->report->duplicate;
  }
  return 0;
}

void connect(Client& client) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, client.options->address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    throw std::runtime_error("cannot connect to " + client.options->address);
  }
  sd_bus_add_filter(bus, nullptr, onUnmatched, &client);
  client.bus = bus;
  ++client.report->connections;
}

void disconnect(Client& client) {
  release(client);
  client.report->gone += client.pending.size();
  ++client.report->disconnects;
  for (auto& [cookie, call] : client.pending) sd_bus_slot_unref(call->slot);
  client.pending.clear();
  sd_bus_close(client.bus);
  sd_bus_flush_close_unref(client.bus);
  client.bus = nullptr;
}

void issue(Client& client) {
  const Options& options = *client.options;
  CallPlan plan = zarvopr::load::planCall(client.random, options);
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_call(client.bus, &message, "org.zarvopr.Broker",
                                     "/org/zarvopr/Broker", "org.zarvopr.Broker1",
                                     plan.method.c_str()) < 0 ||
      zarvopr::load::appendArguments(message, plan) < 0) {
    throw std::runtime_error("cannot build a call of " + plan.method);
  }
  auto call = std::make_unique<Call>();
  call->client = &client;
  call->method = plan.method;
  call->sentAt = monotonicMicros();
  uint64_t timeout = uint64_t(options.deadlineSeconds) * 1000000u;
  if (sd_bus_call_async(client.bus, &call->slot, message, onReply, call.get(), timeout) < 0) {
    throw std::runtime_error("cannot send " + plan.method);
  }
  uint64_t cookie = 0;
  sd_bus_message_get_cookie(message, &cookie);
  sd_bus_message_unref(message);
  client.pending.emplace(cookie, std::move(call));
  ++client.issued;
  ++client.report->sent;
}

// Tops the client's calls up; returns false once it has nothing left to do.
bool advance(Client& client) {
  const Options& options = *client.options;
  const uint64_t now = monotonicMicros();
  while (client.issued < options.calls && client.pending.size() < options.inFlight &&
         client.nextIssue <= now) {
    issue(client);
    if (options.thinkMillis > 0) {
      client.nextIssue = now + std::uniform_int_distribution<uint64_t>(
                                   0, options.thinkMillis * 1000u)(client.random);
    }
    if (std::uniform_int_distribution<int>(0, 999)(client.random) < options.disconnectPermille) {
      disconnect(client);
      connect(client);
    }
  }
  return client.issued < options.calls || !client.pending.empty();
}

void processAll(std::vector<Client>& clients) {
  for (auto& client : clients) {
    for (;;) {
      int r = sd_bus_process(client.bus, nullptr);
      if (r < 0) throw std::runtime_error(std::string("bus failed: ") + strerror(-r));
      if (r == 0) break;
    }
    release(client);
  }
}

void waitForAny(std::vector<Client>& clients) {
  std::vector<pollfd> fds;
  uint64_t wake = UINT64_MAX;
  for (auto& client : clients) {
    fds.push_back({sd_bus_get_fd(client.bus), short(sd_bus_get_events(client.bus)), 0});
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(client.bus, &until) >= 0 && until < wake) wake = until;
    if (client.issued < client.options->calls && client.nextIssue < wake) wake = client.nextIssue;
  }
  uint64_t now = monotonicMicros();
  int timeout = 200;
  if (wake != UINT64_MAX)
    timeout = wake <= now ? 0 : int(std::min<uint64_t>(200, (wake - now) / 1000));
  poll(fds.data(), fds.size(), timeout);
}

// Median, 90th percentile and largest, in milliseconds.
std::string roundTrips(std::vector<uint64_t> micros) {
  if (micros.empty()) return "null";
  std::sort(micros.begin(), micros.end());
  auto at = [&](double share) {
    return double(micros[std::min(micros.size() - 1, size_t(share * double(micros.size())))]) /
           1000.0;
  };
  char text[128];
  std::snprintf(text, sizeof text, "{\"median\":%.3f,\"p90\":%.3f,\"max\":%.3f}", at(0.5), at(0.9),
                double(micros.back()) / 1000.0);
  return text;
}

void printReport(const Report& report) {
  std::printf(
      "{\"sent\":%llu,\"answered\":%llu,\"gone\":%llu,\"unanswered\":%llu,\"duplicate\":%llu,"
      "\"forbidden\":%llu,\"connections\":%llu,\"disconnects\":%llu,\"outcomes\":{",
      (unsigned long long)report.sent, (unsigned long long)report.answered,
      (unsigned long long)report.gone, (unsigned long long)report.unanswered,
      (unsigned long long)report.duplicate, (unsigned long long)report.forbidden,
      (unsigned long long)report.connections, (unsigned long long)report.disconnects);
  const char* methodSeparator = "";
  for (const auto& [method, counts] : report.outcomes) {
    std::printf("%s\"%s\":{", methodSeparator, method.c_str());
    const char* separator = "";
    for (const auto& [outcome, count] : counts) {
      std::printf("%s\"%s\":%llu", separator, zarvopr::load::jsonEscaped(outcome).c_str(),
                  (unsigned long long)count);
      separator = ",";
    }
    std::printf("}");
    methodSeparator = ",";
  }
  std::printf("},\"roundTripMs\":%s}\n", roundTrips(report.roundTrips).c_str());
}

int run(const Options& options) {
  Report report;
  std::vector<Client> clients(options.clients);
  for (size_t index = 0; index < clients.size(); ++index) {
    clients[index].random.seed(options.seed * 1000003u + index);
    clients[index].report = &report;
    clients[index].options = &options;
    connect(clients[index]);
  }
  const uint64_t deadline = monotonicMicros() + uint64_t(options.deadlineSeconds) * 1000000u;
  for (;;) {
    bool busy = false;
    for (auto& client : clients) busy = advance(client) || busy;
    if (!busy || monotonicMicros() > deadline) break;
    waitForAny(clients);
    processAll(clients);
  }
  for (auto& client : clients) {
    release(client);
    report.unanswered += client.pending.size();
    for (auto& [cookie, call] : client.pending) sd_bus_slot_unref(call->slot);
    client.pending.clear();
    sd_bus_flush_close_unref(client.bus);
  }
  printReport(report);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(zarvopr::load::parseOptions(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zarvopr-load-driver: %s\n", error.what());
    return 2;
  }
}
