#include "gateway/DeploymentInterpreter.h"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gateway/SafeLink.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr::deployments {
namespace {

constexpr size_t kMaxSummaryBytes = 65536;
constexpr size_t kMaxTokenBytes = 64;

constexpr std::array<std::string_view, 3> kCloudflareSlugs = {
    "cloudflare-pages", "cloudflare-workers", "cloudflare-workers-and-pages"};
constexpr std::array<std::string_view, 8> kAWSWords = {"aws", "amazon", "cdk",    "cloudformation",
                                                       "ecs", "eks",    "lambda", "s3"};
constexpr std::array<std::string_view, 13> kExclusionWords = {
    "test",      "tests",    "unit",       "integration",  "scan", "scanning", "lint",
    "typecheck", "validate", "validation", "verification", "dry",  "plan"};
constexpr std::array<std::string_view, 2> kDeployWords = {"deploy", "deployment"};
constexpr std::array<std::string_view, 2> kProductWords = {"pages", "workers"};

constexpr std::string_view kBranchLabel = "Branch Preview URL";
constexpr std::string_view kAliasLabel = "Preview Alias URL";
constexpr std::string_view kPreviewLabel = "Preview URL";

thread_local uint32_t matchLimit = 0;  // 0: the engine's own

// One compiled PCRE2 pattern over UTF-8 text. Invalid UTF-8 in a subject is
// matched around rather than refused; "\s", "\b" and the classes know
// Unicode, and "^" and "$" every Unicode line end ("\r\n", U+2028, U+0085…).
class Pattern {
 public:
  Pattern(const std::string& source, uint32_t options) {
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                          options | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error,
                          &offset, context.get());
    if (code_ == nullptr) throw std::logic_error("pattern does not compile: " + source);
    uint32_t groups = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (groups >= kMatchPairs) throw std::logic_error("pattern has too many groups: " + source);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Group `group` (0: the whole match) of every match in text order, as views
  // into `text`; none when the engine gives up (a match error is not "no
  // match").
  std::optional<std::vector<std::string_view>> all(std::string_view text, int group) const {
    std::string padded;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
    if (!text::isAscii(text)) {
      // PCRE2 10.42, matching around invalid UTF-8, can read up to four bytes
      // past the subject's end.
      padded.reserve(text.size() + kOverreadPadding);
      padded.append(text);
      padded.append(kOverreadPadding, '\0');
      subject = reinterpret_cast<PCRE2_SPTR>(padded.data());
    }
    pcre2_match_data* data = matchData();
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> limited(
        nullptr, &pcre2_match_context_free);
    if (matchLimit != 0) {
      limited.reset(pcre2_match_context_create(nullptr));
      pcre2_set_match_limit(limited.get(), matchLimit);
    }
    std::vector<std::string_view> found;
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
      int rc = pcre2_match(code_, subject, text.size(), start, 0, data, limited.get());
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) return std::nullopt;
      PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
      auto at = 2 * static_cast<size_t>(group);
      if (rc > group && vector[at] != PCRE2_UNSET) {
        found.push_back(text.substr(vector[at], vector[at + 1] - vector[at]));
      }
      start = vector[1] > vector[0] ? vector[1] : nextCharacter(text, vector[0]);
    }
    return found;
  }

 private:
  static constexpr size_t kOverreadPadding = 4;
  static constexpr uint32_t kMatchPairs = 8;

  // One match block per thread, shared by every pattern: none has more
  // groups than it holds (checked when compiling).
  static pcre2_match_data* matchData() {
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(kMatchPairs, nullptr), &pcre2_match_data_free);
    return data.get();  // null only without memory: every match then fails
  }

  static PCRE2_SIZE nextCharacter(std::string_view text, PCRE2_SIZE at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
  }
  pcre2_code* code_ = nullptr;
};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string escapedLiteral(std::string_view label) {
  std::string escaped;
  for (char c : label) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 static_cast<unsigned char>(c) >= 0x80;
    if (!plain) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A summary as the patterns read it. Caseless matching of ASCII text is
// ASCII case folding, so in an ASCII summary a pattern whose literal part is
// missing from the lower case cannot match and need not run.
class Summary {
 public:
  explicit Summary(std::string_view text) : text_(text) {
    if (text::isAscii(text)) lower_ = text::asciiLowercase(text);
  }
  std::string_view text() const { return text_; }
  // False only when every one of `literals` (lower case) is surely absent.
  bool mayContainAll(const std::vector<std::string>& literals) const {
    return !lower_ || std::all_of(literals.begin(), literals.end(), [&](const std::string& part) {
      return lower_->find(part) != std::string::npos;
    });
  }

 private:
  std::string_view text_;
  std::optional<std::string> lower_;
};

// One pattern with the texts every match contains, in lower case.
struct GuardedPattern {
  std::unique_ptr<Pattern> pattern;
  std::vector<std::string> literals;
};

// The three shapes a provider writes "label: value" in: a plain or bulleted
// line, a Markdown table row and an HTML table row.
class LabelPatterns {
 public:
  explicit LabelPatterns(std::string_view label) {
    auto literal = escapedLiteral(label);
    auto lower = text::asciiLowercase(label);
    patterns_[0] = {std::make_unique<Pattern>(R"((?im)^[\t ]*(?:[-*][\t ]+)?(?:\*\*)?)" + literal +
                                                  R"(:(?:\*\*)?[\t ]*([^\r\n]*)$)",
                                              0),
                    {lower + ":"}};
    patterns_[1] = {std::make_unique<Pattern>(R"((?im)^[\t ]*\|[\t ]*(?:\*\*)?)" + literal +
                                                  R"(:?(?:\*\*)?[\t ]*\|([^\r\n|]*)\|[\t ]*$)",
                                              0),
                    {lower}};
    patterns_[2] = {
        std::make_unique<Pattern>(
            R"((?is)<tr\b[^>]*>\s*<td\b[^>]*>\s*(?:<strong>\s*)?)" + literal +
                R"(:?\s*(?:</strong>\s*)?</td>\s*<td\b[^>]*>((?:(?!</?t[dr]\b).)*)</td>\s*</tr>)",
            0),
        {lower, "<tr"}};
  }

  std::optional<std::vector<std::string_view>> values(const Summary& summary) const {
    std::vector<std::string_view> all;
    for (const auto& [pattern, literals] : patterns_) {
      if (!summary.mayContainAll(literals)) continue;
      auto found = pattern->all(summary.text(), 1);
      if (!found) return std::nullopt;
      all.insert(all.end(), found->begin(), found->end());
    }
    return all;
  }

 private:
  std::array<GuardedPattern, 3> patterns_;
};

const LabelPatterns& labelPatterns(std::string_view label) {
  static const LabelPatterns branch(kBranchLabel), alias(kAliasLabel), preview(kPreviewLabel);
  if (label == kBranchLabel) return branch;
  if (label == kAliasLabel) return alias;
  return preview;
}

bool onDomain(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool isPreviewHost(std::string_view host) {
  return onDomain(host, kPagePreviewDomain) || onDomain(host, kWorkerPreviewDomain);
}

std::string_view trimmedURL(std::string_view text) {
  constexpr std::string_view kTrim = ")]},;";
  auto first = text.find_first_not_of(kTrim);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kTrim) - first + 1);
}

// The distinct preview links in `text`, in order of first appearance.
std::optional<std::vector<SafeLink>> previewURLs(std::string_view text) {
  static const Pattern pattern(R"(https://[^\s<>\"'`|]+)", PCRE2_CASELESS);
  auto matches = pattern.all(text, 0);
  if (!matches) return std::nullopt;
  std::vector<SafeLink> links;
  for (const auto& match : *matches) {
    auto link = safeLink(trimmedURL(match));
    if (!link || !isPreviewHost(link->host)) continue;
    bool seen = std::any_of(links.begin(), links.end(),
                            [&](const SafeLink& known) { return known.url == link->url; });
    if (!seen) links.push_back(std::move(*link));
  }
  return links;
}

// The one preview link the values agree on: each value names exactly one, and
// all of them the same.
std::optional<SafeLink> singlePreview(const std::vector<std::string_view>& values) {
  std::optional<SafeLink> agreed;
  for (const auto& value : values) {
    auto links = previewURLs(value);
    if (!links || links->size() != 1) return std::nullopt;
    if (agreed && agreed->url != links->front().url) return std::nullopt;
    agreed = std::move(links->front());
  }
  return agreed;
}

CheckDestination summaryDestination(SafeLink link,
                                    std::optional<CheckLinkReportedScope> scope = std::nullopt) {
  return {std::move(link.url), CheckLinkRole::external, CheckLinkProvenance::providerSummary,
          scope};
}

// Outcome of the scoped labels: a destination, a definite "none", or nothing
// said (continue with the other sources); `unreadable` when the engine gave
// up, so that the summary is not read at all.
struct ScopedResult {
  bool decided = false;
  std::optional<CheckDestination> destination;
  bool unreadable = false;
};

ScopedResult scopedPreview(const Summary& summary) {
  auto branch = labelPatterns(kBranchLabel).values(summary);
  auto alias = labelPatterns(kAliasLabel).values(summary);
  if (!branch || !alias) return {false, std::nullopt, true};
  if (branch->empty() && alias->empty()) return {};
  if (!branch->empty() && !alias->empty()) return {true, std::nullopt};
  bool isBranch = !branch->empty();
  auto link = singlePreview(isBranch ? *branch : *alias);
  auto domain = isBranch ? kPagePreviewDomain : kWorkerPreviewDomain;
  if (!link || !onDomain(link->host, domain)) return {true, std::nullopt};
  auto scope =
      isBranch ? CheckLinkReportedScope::branchPreview : CheckLinkReportedScope::previewAlias;
  return {true, summaryDestination(std::move(*link), scope)};
}

std::optional<CheckDestination> unscopedPreview(const Summary& summary) {
  auto values = labelPatterns(kPreviewLabel).values(summary);
  if (!values) return std::nullopt;
  if (!values->empty()) {
    auto link = singlePreview(*values);
    if (!link) return std::nullopt;
    return summaryDestination(std::move(*link));
  }
  auto links = previewURLs(summary.text());
  if (!links || links->size() != 1) return std::nullopt;
  return summaryDestination(std::move(links->front()));
}

// text::lowercase(text) == lower, without building the lower case. An ASCII
// byte lower-cases to one byte in place, and every other scalar to at least
// one, so a difference in the ASCII part or a longer text decides.
bool lowercaseIs(std::string_view text, std::string_view lower) {
  for (size_t pos = 0;; ++pos) {
    if (pos == text.size()) return pos == lower.size();
    if (pos == lower.size()) return false;
    char c = text[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {
      return text::lowercase(text.substr(pos)) == lower.substr(pos);
    }
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[pos]) return false;
  }
}

template <size_t N>
bool lowercaseIn(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view lower) { return lowercaseIs(text, lower); });
}

std::optional<std::string> slugProvider(const std::optional<std::string>& appSlug) {
  if (!appSlug) return std::nullopt;
  if (lowercaseIn(*appSlug, kCloudflareSlugs)) return std::string(kCloudflare);
  if (lowercaseIs(*appSlug, "vercel")) return std::string(kVercel);
  return std::nullopt;
}

std::optional<SafeLink> parsedLink(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return safeLink(*text);
}

const SafeLink* pointerTo(const std::optional<SafeLink>& link) { return link ? &*link : nullptr; }

// The words of a lower-cased check name: its runs of [a-z0-9].
class Words {
 public:
  explicit Words(std::string_view name) : lower_(text::lowercase(name)) {}

  bool has(std::string_view word) const {
    return any([&](std::string_view own) { return own == word; });
  }
  template <size_t N>
  bool hasAny(const std::array<std::string_view, N>& words) const {
    return any([&](std::string_view own) { return contains(words, own); });
  }
  bool startsWith(std::string_view word) const {
    bool first = false;
    any([&](std::string_view own) {
      first = own == word;
      return true;
    });
    return first;
  }

 private:
  static bool isWordByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

  // Whether `match` holds for a word; words are visited in order.
  template <typename Match>
  bool any(Match match) const {
    std::string_view rest = lower_;
    while (!rest.empty()) {
      size_t start = 0;
      while (start < rest.size() && !isWordByte(rest[start])) ++start;
      size_t end = start;
      while (end < rest.size() && isWordByte(rest[end])) ++end;
      if (end > start && match(rest.substr(start, end - start))) return true;
      rest.remove_prefix(end);
    }
    return false;
  }

  std::string lower_;
};

std::optional<std::string> providerGuess(const std::optional<std::string>& slug, bool dashboard,
                                         const Words& words) {
  if (slug) return slug;
  if (dashboard || words.has("cloudflare")) return std::string(kCloudflare);
  if (words.has("vercel")) return std::string(kVercel);
  if (words.hasAny(kAWSWords)) return std::string(kAWS);
  return std::nullopt;
}

bool linkedDeploymentConfirmed(const PullCheck& check, const CheckContext& context,
                               std::string_view head) {
  const auto& association = check.deploymentAssociation;
  const auto& linked = *context.deployment;
  return context.isCheckRun() && association && isValidNodeID(association->id) &&
         linked.id == association->id && association->revision == head && linked.commitOid == head;
}

bool nameSuggestsDeployment(const Words& words) {
  if (words.hasAny(kExclusionWords)) return false;
  if (words.hasAny(kDeployWords)) return true;
  if (words.has("cloudflare") && words.hasAny(kProductWords)) return true;
  return words.startsWith("vercel");
}

std::vector<CheckDestination> destinationsOf(const PullCheck& check) {
  if (check.links) return *check.links;
  if (check.url) {
    return {{*check.url, CheckLinkRole::external, CheckLinkProvenance::unclassified, std::nullopt}};
  }
  return {};
}

DeploymentItem recognizedItem(const PullCheck& check, const CheckContext& context,
                              std::string_view id, std::string_view head,
                              std::optional<std::string> provider,
                              DeploymentRecognitionEvidence evidence) {
  DeploymentItem item;
  item.source = context.isCheckRun() ? DeploymentSource::checkRun : DeploymentSource::statusContext;
  item.sourceID = std::string(id);
  item.revision = std::string(head);
  item.provider = std::move(provider);
  item.checkName = check.name;
  item.reportedState = reportedToken(context.isCheckRun() ? context.status : context.state);
  if (context.isCheckRun()) item.reportedConclusion = reportedToken(context.conclusion);
  item.recognitionEvidence = evidence;
  item.destinations = destinationsOf(check);
  return item;
}

}  // namespace

ScopedMatchLimit::ScopedMatchLimit(uint32_t limit) : previous_(std::exchange(matchLimit, limit)) {}

ScopedMatchLimit::~ScopedMatchLimit() { matchLimit = previous_; }

std::optional<std::string> reportedToken(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->size() > kMaxTokenBytes) return std::nullopt;
  bool plain = std::all_of(value->begin(), value->end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain ? value : std::nullopt;
}

bool isCloudflareCheck(const std::optional<std::string>& appSlug,
                       const std::optional<std::string>& rawLink) {
  return isCloudflareCheck(appSlug, pointerTo(parsedLink(rawLink)));
}

bool isCloudflareCheck(const std::optional<std::string>& appSlug, const SafeLink* link) {
  if (appSlug && lowercaseIn(*appSlug, kCloudflareSlugs)) return true;
  return link && (link->host == kDashboardHost || isPreviewHost(link->host));
}

std::optional<CheckDestination> cloudflarePreview(const std::optional<std::string>& rawLink,
                                                  const std::optional<std::string>& summary) {
  return cloudflarePreview(pointerTo(parsedLink(rawLink)), summary);
}

std::optional<CheckDestination> cloudflarePreview(const SafeLink* link,
                                                  const std::optional<std::string>& summary) {
  std::optional<Summary> readable;
  if (summary && summary->size() <= kMaxSummaryBytes) readable.emplace(*summary);
  if (readable) {
    auto scoped = scopedPreview(*readable);
    if (scoped.decided) return scoped.destination;
    if (scoped.unreadable) readable.reset();
  }
  if (link && isPreviewHost(link->host)) {
    return CheckDestination{link->url, CheckLinkRole::external, CheckLinkProvenance::providerURL,
                            std::nullopt};
  }
  if (readable) return unscopedPreview(*readable);
  return std::nullopt;
}

std::optional<DeploymentItem> recognizeCheckDeployment(
    const PullCheck& check, const CheckContextIdentity::Selected& selected, std::string_view head) {
  return recognizeCheckDeployment(check, selected, head, pointerTo(parsedLink(check.url)));
}

std::optional<DeploymentItem> recognizeCheckDeployment(
    const PullCheck& check, const CheckContextIdentity::Selected& selected, std::string_view head,
    const SafeLink* mainLink) {
  return recognizeCheckDeployment(check, selected.node, selected.id, selected.ambiguous, head,
                                  mainLink ? std::string_view(mainLink->host) : "");
}

std::optional<DeploymentItem> recognizeCheckDeployment(const PullCheck& check,
                                                       const CheckContext& context,
                                                       std::string_view id, bool ambiguous,
                                                       std::string_view head,
                                                       std::string_view mainHost) {
  if (ambiguous || !check.contextID || *check.contextID != id) return std::nullopt;
  Words words(check.name);
  auto slug = slugProvider(context.appSlug);
  bool dashboard = check.url && mainHost == kDashboardHost;
  // Only the linked and the name-based evidence need the guess.
  auto guess = [&] { return providerGuess(slug, dashboard, words); };
  using Evidence = DeploymentRecognitionEvidence;
  if (context.deployment) {
    if (!linkedDeploymentConfirmed(check, context, head)) return std::nullopt;
    return recognizedItem(check, context, id, head, guess(), Evidence::linkedDeployment);
  }
  if (slug) return recognizedItem(check, context, id, head, slug, Evidence::providerIntegration);
  if (dashboard) {
    return recognizedItem(check, context, id, head, std::string(kCloudflare),
                          Evidence::providerDashboard);
  }
  if (!nameSuggestsDeployment(words)) return std::nullopt;
  return recognizedItem(check, context, id, head, guess(), Evidence::nameHeuristic);
}

std::optional<DeploymentItem> checkLinkDeployment(const PullCheck& check, std::string_view head,
                                                  const std::optional<std::string>& provider) {
  if (!check.contextID || !check.links) return std::nullopt;
  bool providerLink = std::any_of(check.links->begin(), check.links->end(), [](const auto& link) {
    bool role = link.role == CheckLinkRole::preview || link.role == CheckLinkRole::external;
    bool provenance = link.provenance == CheckLinkProvenance::providerURL ||
                      link.provenance == CheckLinkProvenance::providerSummary;
    return role && provenance;
  });
  if (!providerLink) return std::nullopt;
  DeploymentItem item;
  item.source = DeploymentSource::checkLink;
  item.sourceID = *check.contextID;
  item.revision = std::string(head);
  item.provider = provider;
  item.destinations = *check.links;
  return item;
}

}  // namespace zarvopr::deployments
