// The failure vocabulary: issue names read back from the wire, and the
// failure records whose texts must stay the prefix plus valid JSON whatever
// names GitHub or the client supplied.
#include <utf8proc.h>

#include <boost/json/parse.hpp>

#include "FuzzInput.h"
#include "wire/FailureRecords.h"

namespace {

using namespace zarvopr;

bool isUTF8(std::string_view text) {
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (size_t at = 0; at < text.size();) {
    utf8proc_int32_t scalar = 0;
    auto length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &scalar);
    if (length <= 0) return false;
    at += static_cast<size_t>(length);
  }
  return true;
}

// Names reach a record only after they were read as JSON text, so only UTF-8
// is realistic here.
void checkRecordText(const std::string& text, std::string_view prefix, BrokerIssue issue) {
  if (text == wireName(issue)) return;
  if (text.rfind(prefix, 0) != 0) fuzzing::broken();
  boost::system::error_code error;
  auto parsed = boost::json::parse(std::string_view(text).substr(prefix.size()), error);
  if (error || !parsed.is_object()) fuzzing::broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzzing::textOf(data, size);
  if (auto issue = brokerIssueFromWire(text)) {
    if (wireName(*issue) != text) fuzzing::broken();
  }
  auto [account, repository] = fuzzing::splitFirstLine(text);
  ConnectionFailure connection{BrokerIssue::githubSSORequired, std::string(account),
                               std::string(repository), ConnectionFailure::Check::pullRequests};
  if (isUTF8(text)) {
    checkRecordText(wireString(connection), kConnectionFailurePrefix, connection.issue);
  }
  return 0;
}
