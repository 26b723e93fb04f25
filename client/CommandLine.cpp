#include "CommandLine.h"

#include <algorithm>

#include "ClientError.h"

namespace zarvopr::client {

namespace {
bool endsOptions(const std::string& word) { return word == "--"; }
}  // namespace

bool CommandLine::flag(const std::string& name) {
  auto end = std::find_if(words_.begin(), words_.end(), endsOptions);
  auto found = std::find(words_.begin(), end, name);
  if (found == end) return false;
  words_.erase(found);
  return true;
}

std::optional<std::string> CommandLine::option(const std::string& name, const std::string& alias) {
  std::optional<std::string> value;
  for (size_t i = 0; i < words_.size() && !endsOptions(words_[i]);) {
    if (words_[i] != name && (alias.empty() || words_[i] != alias)) {
      ++i;
      continue;
    }
    if (i + 1 >= words_.size()) throw ClientError(words_[i] + " needs a value");
    value = words_[i + 1];
    words_.erase(words_.begin() + static_cast<long>(i), words_.begin() + static_cast<long>(i) + 2);
  }
  return value;
}

std::vector<std::string> CommandLine::options(const std::string& name) {
  std::vector<std::string> values;
  for (size_t i = 0; i < words_.size() && !endsOptions(words_[i]);) {
    if (words_[i] != name) {
      ++i;
      continue;
    }
    if (i + 1 >= words_.size()) throw ClientError(name + " needs a value");
    values.push_back(words_[i + 1]);
    words_.erase(words_.begin() + static_cast<long>(i), words_.begin() + static_cast<long>(i) + 2);
  }
  return values;
}

std::vector<std::string> CommandLine::positionals(size_t least, size_t most,
                                                  const std::string& usage) {
  std::vector<std::string> result;
  bool optionsEnded = false;
  for (const auto& word : words_) {
    if (!optionsEnded && endsOptions(word)) {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && word.size() > 1 && word[0] == '-') {
      throw ClientError("unknown option " + word + "\nusage: " + usage);
    }
    result.push_back(word);
  }
  if (result.size() < least || result.size() > most) throw ClientError("usage: " + usage);
  return result;
}

}  // namespace zarvopr::client
