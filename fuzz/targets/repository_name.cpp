// Repository names from the client and from disk. One name per line feeds the
// list rule; each line alone feeds the single-name rule. A canonical name must
// be a fixed point and pass its own validity check.
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "wire/Failure.h"
#include "wire/RepositoryName.h"

namespace {

using namespace zarvopr;

void checkOne(std::string_view line) {
  try {
    auto name = RepositoryName::canonical(line);
    if (!RepositoryName::isValid(name.value())) fuzzing::broken();
    if (RepositoryName::canonical(name.value()) != name) fuzzing::broken();
    if (std::string(name.owner()) + "/" + std::string(name.name()) != name.value()) {
      fuzzing::broken();
    }
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::repositoryInput) fuzzing::broken();
  }
}

void checkList(const std::vector<std::string>& lines) {
  try {
    auto list = canonicalRepositoryList(lines);
    if (list.empty() || list.size() > 20) fuzzing::broken();
    for (size_t index = 1; index < list.size(); ++index) {
      if (!(list[index - 1] < list[index])) fuzzing::broken();
    }
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::repositoryInput) fuzzing::broken();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string_view rest = fuzzing::textOf(data, size);
  while (true) {
    auto [line, tail] = fuzzing::splitFirstLine(rest);
    checkOne(line);
    lines.emplace_back(line);
    if (tail.data() == nullptr || line.size() == rest.size()) break;
    rest = tail;
  }
  checkList(lines);
  return 0;
}
