#include "wire/CLIEnvironmentInfo.h"

#include <boost/json/value.hpp>

namespace zarvopr {

boost::json::value toJson(const CLIEnvironmentInfo& info) {
  boost::json::object object;
  if (info.executablePath) object["executablePath"] = *info.executablePath;
  object["homeDirectory"] = info.homeDirectory;
  object["configDirectory"] = info.configDirectory;
  object["configurationPresent"] = info.configurationPresent;
  return object;
}

}  // namespace zarvopr
