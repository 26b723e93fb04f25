#pragma once

#include <string>

namespace zarvopr {

// The real user's home directory: the user database entry of getuid() (buffer
// doubled on ERANGE from 16 KiB up to 1 MiB), else $HOME of that user name,
// else the process's $HOME. Never fails; may return an empty text when all are missing.
std::string realHomeDirectory();

}  // namespace zarvopr
