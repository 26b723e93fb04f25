#include "storage/PrivateStorage.h"

#include <boost/json.hpp>

#include "storage/PrivateFolder.h"
#include "storage/StandardPath.h"
#include "storage/SubmissionLedger.h"
#include "storage/UUIDText.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFolderName = "ZarvoPRBroker";
constexpr const char* kPreviousParent = "Library/Application Support";

[[noreturn]] void storageFailure() { fail(BrokerIssue::secureStorage); }

std::vector<fs::path> legacyFolders(const fs::path& home, const std::string& identifier) {
  if (!home.is_absolute()) return {};
  std::vector<fs::path> folders{PrivateStorage::previousRoot(home)};
  if (identifier.empty()) return folders;
  std::vector<std::string> identifiers{identifier};
  if (identifier == "com.brovik.ghZarvo") identifiers.emplace_back("com.example.ZarvoPR");
  for (const auto& id : identifiers) {
    for (const auto& container : {id + ".Quillfen", id}) {
      folders.push_back(home / "Library/Containers" / container / "Data" / kPreviousParent /
                        kFolderName);
    }
  }
  return folders;
}

boost::json::value parseDocument(const std::string& bytes) {
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(bytes, error);
  if (error || !value.is_object()) storageFailure();
  return value;
}

std::vector<RepositoryName> repositoriesIn(const std::string& bytes) {
  boost::json::value document = parseDocument(bytes);
  const auto* list = document.as_object().if_contains("repositories");
  if (list == nullptr || !list->is_array()) storageFailure();
  std::vector<std::string> names;
  for (const auto& item : list->as_array()) {
    if (!item.is_string()) storageFailure();
    names.emplace_back(item.as_string());
  }
  if (names.empty()) return {};
  return canonicalRepositoryList(names);
}

std::optional<std::string> readIn(const fs::path& directory, const std::string& name) {
  auto folder = PrivateFolder::openForReading(directory);
  if (!folder) return std::nullopt;
  return folder->read(name);
}

}  // namespace

PrivateStorage::PrivateStorage(fs::path home, std::string applicationIdentifier,
                               std::optional<fs::path> explicitRoot)
    : root_(explicitRoot ? *explicitRoot : defaultRoot(home)),
      legacy_(legacyFolders(home, applicationIdentifier)) {
  if (home.is_absolute()) previous_ = previousRoot(home);
}

fs::path PrivateStorage::defaultRoot(const fs::path& home) {
  if (!home.is_absolute()) return {};
  return home / ".local/state/zarvopr-broker";
}

fs::path PrivateStorage::previousRoot(const fs::path& home) {
  return home / kPreviousParent / kFolderName;
}

fs::path PrivateStorage::preparedRoot() const {
  PrivateFolder::prepare(root_);
  return root_;
}

std::optional<std::string> PrivateStorage::readPrivateFile(
    const std::string& name, const std::optional<fs::path>& directory) const {
  if (directory) return readIn(*directory, name);
  return PrivateFolder::prepare(root_).read(name);
}

void PrivateStorage::writePrivateFile(const std::string& name, const std::string& bytes) const {
  PrivateFolder folder = PrivateFolder::prepare(root_);
  folder.sweepTemporaries(isOwnFileName);
  folder.replace(name, bytes);
}

std::vector<RepositoryName> PrivateStorage::loadRepositories() const {
  PrivateFolder folder = PrivateFolder::prepare(root_);
  if (auto bytes = folder.read(kPreferencesFile)) return repositoriesIn(*bytes);
  if (!previous_ || standardizedPath(*previous_) == standardizedPath(root_)) return {};
  auto previous = readIn(*previous_, kPreferencesFile);
  if (!previous) return {};
  auto repositories = repositoriesIn(*previous);
  folder.sweepTemporaries(isOwnFileName);
  // A list another process saved meanwhile is newer than the one taken over.
  if (folder.create(kPreferencesFile, *previous)) return repositories;
  auto bytes = folder.read(kPreferencesFile);
  return bytes ? repositoriesIn(*bytes) : std::vector<RepositoryName>{};
}

void PrivateStorage::saveRepositories(const std::vector<RepositoryName>& repositories) const {
  boost::json::array list;
  for (const auto& repository : repositories) list.emplace_back(repository.value());
  writePrivateFile(kPreferencesFile,
                   boost::json::serialize(boost::json::object{{"repositories", std::move(list)}}));
}

SubmissionLedger PrivateStorage::loadLedger() const {
  PrivateFolder folder = PrivateFolder::prepare(root_);
  SubmissionLedger ledger;
  if (auto bytes = folder.read(kLedgerFile)) {
    ledger = SubmissionLedger::fromJson(parseDocument(*bytes));
  }
  fs::path ownRoot = standardizedPath(root_);
  for (const auto& legacy : legacy_) {
    if (standardizedPath(legacy) == ownRoot) continue;
    if (auto bytes = readIn(legacy, kLedgerFile)) {
      ledger.mergeLegacy(SubmissionLedger::fromJson(parseDocument(*bytes)).entries);
    }
  }
  return ledger;
}

void PrivateStorage::saveLedger(const SubmissionLedger& ledger) const {
  writePrivateFile(kLedgerFile, boost::json::serialize(ledger.toJson()));
}

}  // namespace zarvopr
