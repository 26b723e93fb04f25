#include "cli/GHOperationCredential.h"

#include <ostream>

namespace zarvopr {

std::ostream& operator<<(std::ostream& stream, const GHOperationCredential& credential) {
  return stream << credential.description();
}

std::string toString(const GHOperationCredential& credential) { return credential.description(); }

}  // namespace zarvopr
