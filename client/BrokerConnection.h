#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_message;

namespace zarvopr::client {

// The outcome of one call: the record's JSON text, or the broker's wire
// string. String-only methods leave `data` empty on success.
struct BrokerReply {
  std::optional<std::string> data;
  std::optional<std::string> failure;

  bool ok() const { return !failure; }
};

// The broker's interface on the session bus. Calls block; anything other than
// the broker's own failure (no bus, refused, no answer) throws ClientError.
class BrokerConnection {
 public:
  // The bus default (25 s) suits reads; a review waits for a person at the
  // confirmation prompt, and a write must not be abandoned half way.
  static constexpr uint64_t kReadTimeout = 0;
  static constexpr uint64_t kWriteTimeout = 120ull * 1000000;
  static constexpr uint64_t kReviewTimeout = 15ull * 60 * 1000000;

  BrokerConnection();
  ~BrokerConnection();
  BrokerConnection(const BrokerConnection&) = delete;
  BrokerConnection& operator=(const BrokerConnection&) = delete;

  BrokerReply availableAccounts();
  BrokerReply selectAccount(const std::string& login, const std::string& expectedAccountID);
  BrokerReply setRepositories(const std::vector<std::string>& repositories,
                              const std::string& login, const std::string& expectedAccountID);
  BrokerReply connectionInfo();
  BrokerReply loadInbox(const std::string& login, const std::string& expectedAccountID,
                        bool includeDeployments);
  BrokerReply pullDetail(const std::string& repository, int64_t number, const std::string& pullID,
                         const std::string& login, const std::string& expectedAccountID);
  BrokerReply pullAction(const std::string& action, const std::string& repository, int64_t number,
                         const std::string& pullID, const std::string& login,
                         const std::string& expectedAccountID);
  BrokerReply review(const std::string& ticket, const std::string& revision,
                     const std::string& verdict, const std::string& body);
  BrokerReply resolveUncertainApproval(const std::string& ticket, const std::string& revision);

 private:
  struct Call;
  sd_bus_message* newCall(const char* method);
  BrokerReply finish(Call& call, bool expectsData, uint64_t timeout);

  sd_bus* bus_ = nullptr;
};

}  // namespace zarvopr::client
