#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace zarvopr {

// Where realHomeDirectory looks: the reentrant user database calls and the
// environment. Tests give stand-ins.
struct HomeSources {
  uid_t uid = 0;
  std::function<int(uid_t, passwd*, char*, size_t, passwd**)> entryOfUser;
  std::function<int(const char*, passwd*, char*, size_t, passwd**)> entryOfName;
  std::function<const char*(const char*)> variable;

  // getuid(), getpwuid_r, getpwnam_r and getenv.
  static HomeSources system();
};

// The real user's home directory: the user database entry of the uid, else the
// entry of $USER, else $HOME (each lookup's buffer doubled on ERANGE from
// 16 KiB up to 1 MiB). Only an absolute path counts; never fails, but gives an
// empty text when no source has one, so nothing ends up relative to the
// current directory.
std::string realHomeDirectory(const HomeSources& sources = HomeSources::system());

}  // namespace zarvopr
