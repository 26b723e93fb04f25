#pragma once

#include <filesystem>

namespace zarvopr {

// Absolute, lexically normal, without a trailing separator: two spellings of
// the same folder compare equal. Touches no file.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

}  // namespace zarvopr
