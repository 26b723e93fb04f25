#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/InboxPage.h"
#include "wire/Json.h"
#include "wire/JsonText.h"

// The members in the order and under the conventions of toJson; the wire tests
// hold the two encodings to the same bytes.
namespace zarvopr {
namespace {

using json::JsonText;

void write(JsonText& out, const CheckDestination& value);
void write(JsonText& out, const PullCheck& value);
void write(JsonText& out, const DeploymentItem& value);
void write(JsonText& out, const ViewerReview& value);
void write(JsonText& out, const ReviewRow& value);
void write(JsonText& out, const std::string& value);

void put(JsonText& out, std::string_view key, std::string_view value) {
  out.key(key);
  out.string(value);
}

void putOptional(JsonText& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) put(out, key, *value);
}

void putFlag(JsonText& out, std::string_view key, bool value) {
  out.key(key);
  out.boolean(value);
}

void putDate(JsonText& out, std::string_view key, const std::optional<Date>& value) {
  if (!value) return;
  out.key(key);
  out.date(*value);
}

template <typename Enum>
void putName(JsonText& out, std::string_view key, const std::optional<Enum>& value) {
  if (value) put(out, key, wireName(*value));
}

template <typename T>
void putArray(JsonText& out, std::string_view key, const std::vector<T>& items) {
  out.key(key);
  out.beginArray();
  for (const auto& item : items) write(out, item);
  out.endArray();
}

void write(JsonText& out, const CheckDestination& value) {
  out.beginObject();
  put(out, "url", value.url);
  put(out, "role", wireName(value.role));
  put(out, "provenance", wireName(value.provenance));
  putName(out, "reportedScope", value.reportedScope);
  out.endObject();
}

void write(JsonText& out, const PullCheck& value) {
  out.beginObject();
  put(out, "name", value.name);
  put(out, "status", wireName(value.status));
  putOptional(out, "url", value.url);
  putOptional(out, "contextID", value.contextID);
  if (value.links) putArray(out, "links", *value.links);
  if (value.deploymentAssociation) {
    out.key("deploymentAssociation");
    out.beginObject();
    put(out, "id", value.deploymentAssociation->id);
    put(out, "revision", value.deploymentAssociation->revision);
    out.endObject();
  }
  out.endObject();
}

void write(JsonText& out, const DeploymentItem& value) {
  out.beginObject();
  put(out, "source", wireName(value.source));
  put(out, "sourceID", value.sourceID);
  put(out, "revision", value.revision);
  putOptional(out, "environment", value.environment);
  putOptional(out, "provider", value.provider);
  putOptional(out, "checkName", value.checkName);
  putOptional(out, "reportedState", value.reportedState);
  putOptional(out, "reportedConclusion", value.reportedConclusion);
  putName(out, "recognitionEvidence", value.recognitionEvidence);
  putArray(out, "destinations", value.destinations);
  out.endObject();
}

void write(JsonText& out, const ViewerReview& value) {
  out.beginObject();
  put(out, "state", wireName(value.state));
  put(out, "revision", value.revision);
  putFlag(out, "newComments", value.newComments);
  putDate(out, "submittedAt", value.submittedAt);
  out.endObject();
}

void write(JsonText& out, const ReviewRow& value) {
  out.beginObject();
  put(out, "id", json::uuidText(value.id));
  put(out, "repository", value.repository);
  out.key("number");
  out.integer(value.number);
  put(out, "title", value.title);
  put(out, "author", value.author);
  putOptional(out, "authorID", value.authorID);
  putOptional(out, "accountID", value.accountID);
  putOptional(out, "pullID", value.pullID);
  put(out, "revision", value.revision);
  putFlag(out, "isDraft", value.isDraft);
  putFlag(out, "isAuthor", value.isAuthor);
  putFlag(out, "requested", value.requested);
  put(out, "buildStatus", wireName(value.buildStatus));
  putArray(out, "checks", value.checks);
  putName(out, "checksCompleteness", value.checksCompleteness);
  if (value.deploymentLinks) putArray(out, "deploymentLinks", *value.deploymentLinks);
  if (value.deployments) putArray(out, "deployments", *value.deployments);
  putName(out, "deploymentCompleteness", value.deploymentCompleteness);
  putOptional(out, "reviewRequestID", value.reviewRequestID);
  if (value.fullyApproved) putFlag(out, "fullyApproved", *value.fullyApproved);
  putDate(out, "createdAt", value.createdAt);
  putDate(out, "updatedAt", value.updatedAt);
  if (value.viewerReview) {
    out.key("viewerReview");
    write(out, *value.viewerReview);
  }
  out.endObject();
}

void write(JsonText& out, const std::string& value) { out.string(value); }

// A guess from the fixed members of a row and check; the text may outgrow it.
size_t expectedBytes(const InboxPage& value) {
  constexpr size_t kRow = 600;
  constexpr size_t kCheck = 250;
  size_t bytes = 256;
  for (const auto& row : value.rows) bytes += kRow + kCheck * row.checks.size();
  return bytes;
}

}  // namespace

std::string toJsonText(const InboxPage& value) {
  JsonText out(expectedBytes(value));
  out.beginObject();
  put(out, "backend", value.backend);
  put(out, "account", value.account);
  putArray(out, "repositories", value.repositories);
  out.key("fetchedAt");
  out.date(value.fetchedAt);
  putOptional(out, "accountID", value.accountID);
  putArray(out, "rows", value.rows);
  if (value.limit) {
    out.key("limit");
    out.beginObject();
    if (value.limit->notLoaded) {
      out.key("notLoaded");
      out.integer(*value.limit->notLoaded);
    }
    out.endObject();
  }
  out.endObject();
  return out.take();
}

}  // namespace zarvopr
