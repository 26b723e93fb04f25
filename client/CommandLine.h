#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zarvopr::client {

// The words after the command name. Options may come anywhere; "--" ends them.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> words) : words_(std::move(words)) {}

  // Takes a flag such as "--yes" out of the words.
  bool flag(const std::string& name);
  // Takes an option with a value ("-m TEXT"); throws ClientError when the value is missing.
  std::optional<std::string> option(const std::string& name, const std::string& alias = "");
  // Every value of an option that may repeat.
  std::vector<std::string> options(const std::string& name);
  // What is left; throws ClientError on a leftover option or a wrong count.
  std::vector<std::string> positionals(size_t least, size_t most, const std::string& usage);

 private:
  std::vector<std::string> words_;
};

}  // namespace zarvopr::client
