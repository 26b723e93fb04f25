// zarvopr-broker: the review broker on the D-Bus session bus, started on demand.

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "authorization/PolkitApprovalAuthorization.h"
#include "cli/SystemGHCLI.h"
#include "platform/Clock.h"
#include "platform/RealHome.h"
#include "service/BrokerListener.h"
#include "service/BundleInformation.h"
#include "service/ClientAdmission.h"
#include "service/ServiceOptions.h"
#include "session/ReviewSession.h"
#include "wire/Failure.h"

#ifndef ZARVOPR_INFO_FROM_EXECUTABLE
#define ZARVOPR_INFO_FROM_EXECUTABLE "../share/zarvopr-broker/Info.json"
#endif

namespace asio = boost::asio;
using namespace zarvopr;

namespace {

// Blocking work (the ledger lock's wait) gets threads of its own.
constexpr int kBlockingThreads = 2;
constexpr double kRefreshSpacing = 10.0;

std::shared_ptr<const GHCLI> makeCLI(const ServiceOptions& options) {
  SystemGHCLI::Settings settings;
  settings.inherited = GHEnvironment::ofThisProcess();
  settings.timeout = std::chrono::milliseconds(35000);
  settings.host = GitHubHost{options.githubHost};
  return std::make_shared<SystemGHCLI>(std::move(settings));
}

std::shared_ptr<ReviewSession> makeSession(asio::io_context& io, asio::thread_pool& pool,
                                           const ServiceOptions& options,
                                           const BundleInformation& bundle) {
  ReviewSession::Components components{
      io.get_executor(),
      pool.get_executor(),
      PrivateStorage(realHomeDirectory(), bundle.applicationIdentifier),
      makeCLI(options),
      nullptr,
      std::make_shared<PolkitApprovalAuthorization>(PolkitApprovalAuthorization::Options{}),
      SystemClock::shared(),
      kRefreshSpacing,
  };
  return std::make_shared<ReviewSession>(std::move(components));
}

int serve(const ServiceOptions& options) {
  BundleInformation bundle;
  std::optional<ClientAdmission> admission;
  try {
    bundle = BundleInformation::load(options.info);
    admission.emplace(bundle, geteuid());
  } catch (const BrokerFailure& failure) {
    std::fprintf(stderr, "zarvopr-broker: %s: %s\n", failure.what(), options.info.c_str());
    return 1;
  }
  asio::io_context io;
  asio::thread_pool pool(kBlockingThreads);
  int status = 0;
  {
    auto session = makeSession(io, pool, options, bundle);
    BrokerListener listener(io, session, std::move(*admission));
    try {
      listener.listen([&] {
        status = 1;
        io.stop();
      });
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "zarvopr-broker: %s\n", error.what());
      return 1;
    }
    asio::signal_set stop(io, SIGTERM, SIGINT);
    stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
    io.run();
  }
  pool.stop();
  pool.join();
  return status;
}

// The bundle information installed with this executable, wherever the
// installation prefix was.
std::filesystem::path defaultInfo() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path() / ZARVOPR_INFO_FROM_EXECUTABLE;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ServiceOptions options;
  try {
    std::optional<std::string> host;
    if (const char* value = std::getenv(ServiceOptions::kHostVariable.data())) host = value;
    options = ServiceOptions::parse(std::vector<std::string>(argv + 1, argv + argc), defaultInfo(),
                                    std::move(host));
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "zarvopr-broker: %s\n", error.what());
    return 1;
  }
  try {
    return serve(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zarvopr-broker: %s\n", error.what());
    return 1;
  }
}
