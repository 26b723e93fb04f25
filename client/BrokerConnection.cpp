#include "BrokerConnection.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <system_error>

#include "ClientError.h"

namespace zarvopr::client {

namespace {

constexpr const char* kService = "org.zarvopr.Broker";
constexpr const char* kPath = "/org/zarvopr/Broker";
constexpr const char* kInterface = "org.zarvopr.Broker1";
constexpr const char* kFailure = "org.zarvopr.Broker1.Failure";

void check(int r, const char* what) {
  if (r < 0) throw ClientError(std::string(what) + ": " + std::generic_category().message(-r));
}

std::string busProblem(const sd_bus_error& error) {
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED)) {
    return "the broker refused this client: it is not a trusted zarvopr installation";
  }
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT)) {
    return "the broker did not answer in time";
  }
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
      sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.Spawn.ChildExited")) {
    return "the broker is not available: is zarvopr-broker installed for this session bus?";
  }
  return std::string("cannot reach the broker: ") + (error.message ? error.message : error.name);
}

}  // namespace

struct BrokerConnection::Call {
  sd_bus_message* message = nullptr;
  ~Call() { sd_bus_message_unref(message); }
};

BrokerConnection::BrokerConnection() {
  if (sd_bus_open_user(&bus_) < 0) {
    throw ClientError("cannot connect to the session bus (is DBUS_SESSION_BUS_ADDRESS set?)");
  }
}

BrokerConnection::~BrokerConnection() { sd_bus_flush_close_unref(bus_); }

BrokerReply BrokerConnection::finish(Call& call, bool expectsData, uint64_t timeout) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call(bus_, call.message, timeout, &error, &reply);
  BrokerReply result;
  if (r < 0) {
    bool failure = sd_bus_error_has_name(&error, kFailure);
    std::string text = failure ? (error.message ? error.message : "") : busProblem(error);
    sd_bus_error_free(&error);
    if (!failure) throw ClientError(text);
    result.failure = text;
    return result;
  }
  if (expectsData) {
    const char* data = nullptr;
    r = sd_bus_message_read(reply, "s", &data);
    if (r >= 0 && data) result.data = data;
  }
  sd_bus_message_unref(reply);
  if (r < 0) throw ClientError("the broker sent a malformed reply");
  return result;
}

sd_bus_message* BrokerConnection::newCall(const char* method) {
  sd_bus_message* message = nullptr;
  check(sd_bus_message_new_method_call(bus_, &message, kService, kPath, kInterface, method),
        "cannot build the call");
  return message;
}

BrokerReply BrokerConnection::availableAccounts() {
  Call call{newCall("AvailableAccounts")};
  return finish(call, true, kReadTimeout);
}

BrokerReply BrokerConnection::selectAccount(const std::string& login,
                                            const std::string& expectedAccountID) {
  Call call{newCall("SelectAccount")};
  check(sd_bus_message_append(call.message, "ss", login.c_str(), expectedAccountID.c_str()),
        "cannot build the call");
  return finish(call, true, kReadTimeout);
}

BrokerReply BrokerConnection::setRepositories(const std::vector<std::string>& repositories,
                                              const std::string& login,
                                              const std::string& expectedAccountID) {
  Call call{newCall("SetRepositories")};
  check(sd_bus_message_open_container(call.message, 'a', "s"), "cannot build the call");
  for (const auto& repository : repositories) {
    check(sd_bus_message_append(call.message, "s", repository.c_str()), "cannot build the call");
  }
  check(sd_bus_message_close_container(call.message), "cannot build the call");
  check(sd_bus_message_append(call.message, "ss", login.c_str(), expectedAccountID.c_str()),
        "cannot build the call");
  return finish(call, false, kWriteTimeout);
}

BrokerReply BrokerConnection::connectionInfo() {
  Call call{newCall("ConnectionInfo")};
  return finish(call, true, kReadTimeout);
}

BrokerReply BrokerConnection::loadInbox(const std::string& login,
                                        const std::string& expectedAccountID,
                                        bool includeDeployments) {
  Call call{newCall("LoadInbox")};
  check(sd_bus_message_append(call.message, "ssb", login.c_str(), expectedAccountID.c_str(),
                              static_cast<int>(includeDeployments)),
        "cannot build the call");
  return finish(call, true, kReadTimeout);
}

BrokerReply BrokerConnection::pullDetail(const std::string& repository, int64_t number,
                                         const std::string& pullID, const std::string& login,
                                         const std::string& expectedAccountID) {
  Call call{newCall("PullDetail")};
  check(sd_bus_message_append(call.message, "sxsss", repository.c_str(), number, pullID.c_str(),
                              login.c_str(), expectedAccountID.c_str()),
        "cannot build the call");
  return finish(call, true, kReadTimeout);
}

BrokerReply BrokerConnection::pullAction(const std::string& action, const std::string& repository,
                                         int64_t number, const std::string& pullID,
                                         const std::string& login,
                                         const std::string& expectedAccountID) {
  Call call{newCall("PullAction")};
  check(sd_bus_message_append_array(call.message, 'y', action.data(), action.size()),
        "cannot build the call");
  check(sd_bus_message_append(call.message, "sxsss", repository.c_str(), number, pullID.c_str(),
                              login.c_str(), expectedAccountID.c_str()),
        "cannot build the call");
  return finish(call, false, kWriteTimeout);
}

BrokerReply BrokerConnection::review(const std::string& ticket, const std::string& revision,
                                     const std::string& verdict, const std::string& body) {
  Call call{newCall("Review")};
  check(sd_bus_message_append(call.message, "ssss", ticket.c_str(), revision.c_str(),
                              verdict.c_str(), body.c_str()),
        "cannot build the call");
  return finish(call, false, kReviewTimeout);
}

BrokerReply BrokerConnection::resolveUncertainApproval(const std::string& ticket,
                                                       const std::string& revision) {
  Call call{newCall("ResolveUncertainApproval")};
  check(sd_bus_message_append(call.message, "ss", ticket.c_str(), revision.c_str()),
        "cannot build the call");
  return finish(call, true, kWriteTimeout);
}

}  // namespace zarvopr::client
