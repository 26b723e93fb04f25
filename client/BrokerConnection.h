#pragma once

#include <cstdint>
#include <functional>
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

// How a call in flight is going: the time since it was sent and, while a
// repository-mode inbox load runs, the repositories read of all of them.
struct CallProgress {
  double elapsedSeconds = 0;
  std::optional<uint32_t> repositoriesDone;
  std::optional<uint32_t> repositoriesTotal;
};
using ProgressListener = std::function<void(const CallProgress&)>;

// The broker's interface on the session bus. Calls block; anything other than
// the broker's own failure (no bus, refused, no answer) throws ClientError.
//
// A call waits for as long as the broker takes: a load of 20 repositories
// runs hundreds of gh commands, a review waits for the person at the prompt,
// and giving up would cancel the work. The bus answers for a broker that
// ends. SIGINT or SIGTERM during a call closes the connection, which cancels
// the broker's work for it, and throws ClientError("cancelled").
class BrokerConnection {
 public:
  // The largest reply text taken from a descriptor; the broker's largest
  // page is a fifth of it.
  static constexpr size_t kMaxReplyBytes = size_t{1} << 30;

  BrokerConnection();
  ~BrokerConnection();
  BrokerConnection(const BrokerConnection&) = delete;
  BrokerConnection& operator=(const BrokerConnection&) = delete;

  BrokerReply availableAccounts();
  BrokerReply selectAccount(const std::string& login, const std::string& expectedAccountID);
  BrokerReply setRepositories(const std::vector<std::string>& repositories,
                              const std::string& login, const std::string& expectedAccountID);
  BrokerReply connectionInfo();
  // `progress` hears about once a second, and on each repository read.
  BrokerReply loadInbox(const std::string& login, const std::string& expectedAccountID,
                        bool includeDeployments, const ProgressListener& progress = {});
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
  struct Waiting;
  sd_bus_message* newCall(const char* method);
  BrokerReply finish(Call& call, bool expectsData, const ProgressListener& progress = {});
  sd_bus_message* wait(Call& call, const ProgressListener& progress);
  void cancel();

  sd_bus* bus_ = nullptr;
};

}  // namespace zarvopr::client
