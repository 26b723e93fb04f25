// The preview-link patterns over a check's link (first line) and its output
// summary (the rest). A preview found is always a safe link.
#include "FuzzInput.h"
#include "gateway/DeploymentInterpreter.h"
#include "gateway/SafeLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  auto [link, summary] = fuzzing::splitFirstLine(fuzzing::textOf(data, size));
  const auto rawLink = link.empty() ? std::nullopt : std::optional<std::string>(link);
  const auto found = deployments::cloudflarePreview(rawLink, std::string(summary));
  if (found && !safeLink(found->url)) fuzzing::broken();
  (void)deployments::isCloudflareCheck(std::string("cloudflare-workers-and-pages"), rawLink);
  (void)deployments::reportedToken(rawLink);
  return 0;
}
