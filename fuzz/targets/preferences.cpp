// The followed-repositories file, read from a private folder on a memory file
// system. A list read must obey the list rule and survive a save and reload.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FuzzInput.h"
#include "storage/PrivateStorage.h"
#include "wire/Failure.h"

namespace {

using namespace zarvopr;

const PrivateStorage& storage() {
  static const PrivateStorage instance = [] {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/zarvopr-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fuzzing::broken();
    std::filesystem::path root = std::filesystem::path(pattern) / "private";
    return PrivateStorage(pattern, "fuzz.app", root);
  }();
  return instance;
}

void place(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzzing::broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& private_ = storage();
  const auto root = private_.preparedRoot();
  place(root / PrivateStorage::kPreferencesFile, fuzzing::textOf(data, size));
  try {
    auto list = private_.loadRepositories();
    if (list.size() > 20) fuzzing::broken();
    if (list.empty()) return 0;
    private_.saveRepositories(list);
    if (private_.loadRepositories() != list) fuzzing::broken();
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::secureStorage &&
        failure.issue() != BrokerIssue::repositoryInput) {
      fuzzing::broken();
    }
  }
  return 0;
}
