#include "storage/StandardPath.h"

#include <system_error>

namespace zarvopr {

std::filesystem::path standardizedPath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  std::filesystem::path normal = (error ? path : absolute).lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace zarvopr
