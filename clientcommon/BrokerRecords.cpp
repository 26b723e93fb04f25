#include "BrokerRecords.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <type_traits>

#include "JsonFields.h"

namespace zarvopr::client::records {

namespace js = boost::json;

namespace {

// Looked up through the wire's own names, so the two can never disagree.
template <typename Enum, int Count>
std::optional<Enum> named(std::string_view name) {
  for (int i = 0; i < Count; ++i) {
    if (wireName(static_cast<Enum>(i)) == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

template <typename Enum, int Count>
std::optional<Enum> namedMember(const js::object& object, std::string_view key) {
  auto text = fields::optionalText(object, key);
  return text ? named<Enum, Count>(*text) : std::nullopt;
}

std::optional<Date> date(const js::object& object, std::string_view key) {
  auto seconds = fields::number(object, key);
  if (!seconds) return std::nullopt;
  return Date::fromReferenceSeconds(*seconds);
}

std::optional<int64_t> optionalInteger(const js::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !(value->is_int64() || value->is_uint64())) return std::nullopt;
  return fields::integer(object, key);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the canonical 36-character form the broker writes.
std::optional<boost::uuids::uuid> uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  boost::uuids::uuid id{};
  size_t byte = 0;
  for (size_t at = 0; at < text.size();) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at] != '-') return std::nullopt;
      ++at;
      continue;
    }
    int high = hexDigit(text[at]);
    int low = hexDigit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.data[byte++] = static_cast<uint8_t>(high * 16 + low);
    at += 2;
  }
  return id;
}

std::vector<std::string> strings(const js::object& object, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& value : fields::array(object, key)) {
    if (value.is_string()) out.emplace_back(value.get_string());
  }
  return out;
}

// Calls read(object) for every object of the array; read answers whether it
// kept the element.
template <typename Read>
void eachObject(const js::object& object, std::string_view key, size_t& skipped, Read read) {
  for (const auto& value : fields::array(object, key)) {
    if (!value.is_object() || !read(value.get_object())) ++skipped;
  }
}

std::vector<CheckDestination> destinations(const js::object& object, std::string_view key,
                                           size_t& skipped) {
  std::vector<CheckDestination> out;
  out.reserve(fields::array(object, key).size());
  eachObject(object, key, skipped, [&](const js::object& link) {
    auto url = fields::optionalText(link, "url");
    auto role = namedMember<CheckLinkRole, 5>(link, "role");
    if (!url || !role) return false;
    CheckDestination destination;
    destination.url = *url;
    destination.role = *role;
    destination.provenance = namedMember<CheckLinkProvenance, 6>(link, "provenance")
                                 .value_or(CheckLinkProvenance::unclassified);
    destination.reportedScope = namedMember<CheckLinkReportedScope, 2>(link, "reportedScope");
    out.push_back(std::move(destination));
    return true;
  });
  return out;
}

std::vector<PullCheck> checks(const js::object& object, std::string_view key, size_t& skipped) {
  // Sized once: a page holds tens of thousands of checks.
  std::vector<PullCheck> out;
  out.reserve(fields::array(object, key).size());
  eachObject(object, key, skipped, [&](const js::object& item) {
    PullCheck check;
    check.name = fields::text(item, "name");
    check.status = namedMember<BuildStatus, 4>(item, "status").value_or(BuildStatus::unknown);
    check.url = fields::optionalText(item, "url");
    check.contextID = fields::optionalText(item, "contextID");
    if (item.contains("links")) check.links = destinations(item, "links", skipped);
    const auto& association = fields::object(item, "deploymentAssociation");
    if (!association.empty()) {
      check.deploymentAssociation = CheckDeploymentAssociation{
          fields::text(association, "id"), fields::text(association, "revision")};
    }
    out.push_back(std::move(check));
    return true;
  });
  return out;
}

std::vector<DeploymentItem> deployments(const js::object& row, size_t& skipped) {
  std::vector<DeploymentItem> out;
  eachObject(row, "deployments", skipped, [&](const js::object& item) {
    auto source = namedMember<DeploymentSource, 4>(item, "source");
    if (!source) return false;
    DeploymentItem deployment;
    deployment.source = *source;
    deployment.sourceID = fields::text(item, "sourceID");
    deployment.revision = fields::text(item, "revision");
    deployment.environment = fields::optionalText(item, "environment");
    deployment.provider = fields::optionalText(item, "provider");
    deployment.checkName = fields::optionalText(item, "checkName");
    deployment.reportedState = fields::optionalText(item, "reportedState");
    deployment.reportedConclusion = fields::optionalText(item, "reportedConclusion");
    deployment.recognitionEvidence =
        namedMember<DeploymentRecognitionEvidence, 4>(item, "recognitionEvidence");
    deployment.destinations = destinations(item, "destinations", skipped);
    out.push_back(std::move(deployment));
    return true;
  });
  return out;
}

std::optional<ViewerReview> viewerReview(const js::object& row) {
  const auto& review = fields::object(row, "viewerReview");
  auto state = namedMember<ViewerReview::State, 4>(review, "state");
  if (!state) return std::nullopt;
  ViewerReview out;
  out.state = *state;
  out.revision = fields::text(review, "revision");
  out.newComments = fields::boolean(review, "newComments");
  out.submittedAt = date(review, "submittedAt");
  return out;
}

// A row is kept only with what a review or an action names it by.
std::optional<ReviewRow> row(const js::object& item, size_t& skipped) {
  auto id = uuid(fields::text(item, "id"));
  auto repository = fields::optionalText(item, "repository");
  auto number = optionalInteger(item, "number");
  if (!id || !repository || !number) return std::nullopt;
  ReviewRow out;
  out.id = *id;
  out.repository = *repository;
  out.number = *number;
  out.title = fields::text(item, "title");
  out.author = fields::text(item, "author");
  out.authorID = fields::optionalText(item, "authorID");
  out.accountID = fields::optionalText(item, "accountID");
  out.pullID = fields::optionalText(item, "pullID");
  out.revision = fields::text(item, "revision");
  out.isDraft = fields::boolean(item, "isDraft");
  out.isAuthor = fields::boolean(item, "isAuthor");
  out.requested = fields::boolean(item, "requested");
  out.buildStatus = namedMember<BuildStatus, 4>(item, "buildStatus").value_or(BuildStatus::unknown);
  out.checks = checks(item, "checks", skipped);
  out.checksCompleteness = namedMember<CheckCompleteness, 3>(item, "checksCompleteness");
  if (item.contains("deploymentLinks"))
    out.deploymentLinks = checks(item, "deploymentLinks", skipped);
  if (item.contains("deployments")) out.deployments = deployments(item, skipped);
  out.deploymentCompleteness = namedMember<CheckCompleteness, 3>(item, "deploymentCompleteness");
  out.reviewRequestID = fields::optionalText(item, "reviewRequestID");
  if (const auto* approved = item.if_contains("fullyApproved"); approved && approved->is_bool()) {
    out.fullyApproved = approved->get_bool();
  }
  out.createdAt = date(item, "createdAt");
  out.updatedAt = date(item, "updatedAt");
  out.viewerReview = viewerReview(item);
  return out;
}

std::optional<PullDetail::Event> event(const js::object& item) {
  auto kind = namedMember<PullDetail::Event::Kind, 16>(item, "kind");
  if (!kind) return std::nullopt;
  PullDetail::Event out;
  out.id = fields::text(item, "id");
  out.kind = *kind;
  out.actor = fields::optionalText(item, "actor");
  out.date = date(item, "date");
  out.text = fields::optionalText(item, "text");
  out.textTruncated = fields::boolean(item, "textTruncated");
  out.reviewState = namedMember<ViewerReview::State, 4>(item, "reviewState");
  out.subject = fields::optionalText(item, "subject");
  out.subjectColor = fields::optionalText(item, "subjectColor");
  out.revision = fields::optionalText(item, "revision");
  out.codeComments = optionalInteger(item, "codeComments");
  return out;
}

// A tree in one arena: freed at once, and a third cheaper to build than with
// the default allocator for the largest pages.
template <typename Build>
auto parsed(std::string_view json, Build build)
    -> std::optional<std::invoke_result_t<Build, const js::object&>> {
  js::monotonic_resource arena;
  boost::system::error_code error;
  js::value value = js::parse(json, error, &arena);
  if (error || !value.is_object()) return std::nullopt;
  return build(value.get_object());
}

}  // namespace

std::optional<Reading<InboxPage>> readInboxPage(std::string_view json) {
  return parsed(json, [](const js::object& object) {
    Reading<InboxPage> out;
    auto& page = out.record;
    page.backend = fields::text(object, "backend");
    page.account = fields::text(object, "account");
    page.repositories = strings(object, "repositories");
    page.fetchedAt = date(object, "fetchedAt").value_or(Date());
    page.accountID = fields::optionalText(object, "accountID");
    const auto& rows = fields::array(object, "rows");
    page.rows.reserve(rows.size());
    eachObject(object, "rows", out.skipped, [&](const js::object& item) {
      auto read = row(item, out.skipped);
      if (read) page.rows.push_back(std::move(*read));
      return read.has_value();
    });
    if (const auto* limit = object.if_contains("limit"); limit && limit->is_object()) {
      page.limit = InboxLimit{optionalInteger(limit->get_object(), "notLoaded")};
    }
    return out;
  });
}

std::optional<Reading<PullDetail>> readPullDetail(std::string_view json) {
  return parsed(json, [](const js::object& object) {
    Reading<PullDetail> out;
    auto& detail = out.record;
    detail.backend = fields::text(object, "backend");
    detail.pullID = fields::text(object, "pullID");
    detail.repository = fields::text(object, "repository");
    detail.number = fields::integer(object, "number");
    detail.state =
        namedMember<PullDetail::State, 3>(object, "state").value_or(PullDetail::State::open);
    detail.isDraft = fields::boolean(object, "isDraft");
    detail.baseRef = fields::text(object, "baseRef");
    detail.headRef = fields::text(object, "headRef");
    eachObject(object, "labels", out.skipped, [&](const js::object& item) {
      detail.labels.push_back({fields::text(item, "name"), fields::text(item, "color")});
      return true;
    });
    detail.milestone = fields::optionalText(object, "milestone");
    detail.assignees = strings(object, "assignees");
    eachObject(object, "reviewers", out.skipped, [&](const js::object& item) {
      auto status = namedMember<PullDetail::Reviewer::Status, 5>(item, "status");
      if (!status) return false;
      detail.reviewers.push_back({fields::text(item, "name"), fields::boolean(item, "isTeam"),
                                  *status, fields::optionalText(item, "slug")});
      return true;
    });
    detail.commitCount = fields::integer(object, "commitCount");
    eachObject(object, "events", out.skipped, [&](const js::object& item) {
      auto read = event(item);
      if (read) detail.events.push_back(std::move(*read));
      return read.has_value();
    });
    detail.earlierEvents = fields::integer(object, "earlierEvents");
    return out;
  });
}

std::optional<GitHubAccountChoices> readAccountChoices(std::string_view json) {
  return parsed(json, [](const js::object& object) {
    GitHubAccountChoices out;
    out.backend = fields::text(object, "backend");
    out.logins = strings(object, "logins");
    out.active = fields::optionalText(object, "active");
    return out;
  });
}

std::optional<ConnectionSummary> readConnectionSummary(std::string_view json) {
  return parsed(json, [](const js::object& object) {
    ConnectionSummary out;
    out.backend = fields::text(object, "backend");
    out.account = fields::text(object, "account");
    out.accountID = fields::optionalText(object, "accountID");
    out.repositories = strings(object, "repositories");
    out.cliPath = fields::optionalText(object, "cliPath");
    const auto& environment = fields::object(object, "cliEnvironment");
    if (!environment.empty()) {
      CLIEnvironmentInfo info;
      info.executablePath = fields::optionalText(environment, "executablePath");
      info.homeDirectory = fields::text(environment, "homeDirectory");
      info.configDirectory = fields::text(environment, "configDirectory");
      info.configurationPresent = fields::boolean(environment, "configurationPresent");
      info.githubHost = fields::optionalText(environment, "githubHost");
      info.version = fields::optionalText(environment, "version");
      info.oldestWorkingVersion = fields::optionalText(environment, "oldestWorkingVersion");
      out.cliEnvironment = std::move(info);
    }
    return out;
  });
}

std::optional<UncertainApprovalResolution> readResolution(std::string_view json) {
  // Whether an approval went out is never guessed.
  auto read =
      parsed(json, [](const js::object& object) -> std::optional<UncertainApprovalResolution> {
        const auto* approved = object.if_contains("approved");
        if (approved == nullptr || !approved->is_bool()) return std::nullopt;
        return UncertainApprovalResolution{fields::text(object, "backend"), approved->get_bool()};
      });
  return read ? *read : std::nullopt;
}

}  // namespace zarvopr::client::records
