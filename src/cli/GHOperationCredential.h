#pragma once

#include <iosfwd>
#include <string>

namespace zarvopr {

// One account's token, held only in memory. Every printed form is the fixed
// redaction text, so no diagnostic can show the token; the value itself is
// read only where a child's environment is assembled.
class GHOperationCredential {
 public:
  static constexpr const char* kRedacted = "<redacted operation credential>";

  explicit GHOperationCredential(std::string value) : value_(std::move(value)) {}
  GHOperationCredential(const GHOperationCredential&) = delete;
  GHOperationCredential& operator=(const GHOperationCredential&) = delete;

  const std::string& value() const { return value_; }
  std::string description() const { return kRedacted; }

 private:
  std::string value_;
};

std::ostream& operator<<(std::ostream& stream, const GHOperationCredential& credential);
std::string toString(const GHOperationCredential& credential);

}  // namespace zarvopr
