#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/CheckContextIdentity.h"
#include "gateway/SafeLink.h"
#include "wire/ReviewRow.h"

// Recognises preview deployments reported by hosting providers in the checks
// of a head commit. Every function is pure and never fails: what cannot be
// recognised is no destination or no item.
namespace zarvopr::deployments {

inline constexpr std::string_view kCloudflare = "Cloudflare";
inline constexpr std::string_view kVercel = "Vercel";
inline constexpr std::string_view kAWS = "AWS";

inline constexpr std::string_view kDashboardHost = "dash.cloudflare.com";
inline constexpr std::string_view kPagePreviewDomain = "pages.dev";
inline constexpr std::string_view kWorkerPreviewDomain = "workers.dev";

// While it lives, every pattern match on this thread gives up after `limit`
// steps of the engine, as on a summary too costly to read; the engine's own
// limit holds again afterwards.
class ScopedMatchLimit {
 public:
  explicit ScopedMatchLimit(uint32_t limit);
  ~ScopedMatchLimit();
  ScopedMatchLimit(const ScopedMatchLimit&) = delete;
  ScopedMatchLimit& operator=(const ScopedMatchLimit&) = delete;

 private:
  uint32_t previous_;
};

// A state or conclusion as GitHub reports it: 1 to 64 of [A-Z0-9_], else none.
std::optional<std::string> reportedToken(const std::optional<std::string>& value);

bool isCloudflareCheck(const std::optional<std::string>& appSlug,
                       const std::optional<std::string>& rawLink);
// The same from the raw link already read by safeLink (null: no safe link).
bool isCloudflareCheck(const std::optional<std::string>& appSlug, const SafeLink* link);

// A preview link from the check's own link or its output summary (summaries
// above 64 KiB are not read).
std::optional<CheckDestination> cloudflarePreview(const std::optional<std::string>& rawLink,
                                                  const std::optional<std::string>& summary);
std::optional<CheckDestination> cloudflarePreview(const SafeLink* link,
                                                  const std::optional<std::string>& summary);

// The deployment a provider reports through this check, with the evidence it
// was recognised by.
std::optional<DeploymentItem> recognizeCheckDeployment(
    const PullCheck& check, const CheckContextIdentity::Selected& selected, std::string_view head);
// `mainLink` is safeLink of the check's `url` (null when it has none).
std::optional<DeploymentItem> recognizeCheckDeployment(
    const PullCheck& check, const CheckContextIdentity::Selected& selected, std::string_view head,
    const SafeLink* mainLink);

// The same for a context read in place, with its selected id and whether it
// is ambiguous; `mainHost` is the host of that safe link (empty: none).
std::optional<DeploymentItem> recognizeCheckDeployment(const PullCheck& check,
                                                       const CheckContext& context,
                                                       std::string_view id, bool ambiguous,
                                                       std::string_view head,
                                                       std::string_view mainHost);

// A deployment known only from a provider link of the check.
std::optional<DeploymentItem> checkLinkDeployment(const PullCheck& check, std::string_view head,
                                                  const std::optional<std::string>& provider);

}  // namespace zarvopr::deployments
