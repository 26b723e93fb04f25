#include "wire/Failure.h"

namespace zarvopr {

const char* BrokerFailure::what() const noexcept { return wireName(issue_).data(); }

}  // namespace zarvopr
