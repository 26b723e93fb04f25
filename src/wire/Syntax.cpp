#include "wire/Syntax.h"

namespace zarvopr {
namespace {

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isValidLogin(std::string_view login) {
  if (login.empty() || login.size() > 100 || !isAlnum(login.front())) return false;
  for (char c : login) {
    if (!isAlnum(c) && c != '-') return false;
  }
  return true;
}

bool isValidNodeID(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    if (!isAlnum(c) && c != '-' && c != '_' && c != '=' && c != '+' && c != '/') return false;
  }
  return true;
}

bool isRevision(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace zarvopr
