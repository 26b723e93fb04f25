#include "wire/CLIEnvironmentInfo.h"

#include <boost/json/value.hpp>

#include "wire/JsonWrite.h"
#include "wire/Text.h"

namespace zarvopr {

bool hasUtf8Paths(const CLIEnvironmentInfo& info) {
  return text::isValidUtf8(info.homeDirectory) && text::isValidUtf8(info.configDirectory);
}

boost::json::value toJson(const CLIEnvironmentInfo& info) {
  boost::json::object object;
  json::putOptionalText(object, "executablePath", info.executablePath);
  object["homeDirectory"] = info.homeDirectory;
  object["configDirectory"] = info.configDirectory;
  object["configurationPresent"] = info.configurationPresent;
  json::putOptional(object, "githubHost", info.githubHost);
  json::putOptional(object, "version", info.version);
  json::putOptional(object, "oldestWorkingVersion", info.oldestWorkingVersion);
  return object;
}

}  // namespace zarvopr
