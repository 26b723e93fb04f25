// The link rule for everything from GitHub shown to the client. An accepted
// link is https, bounded, without credentials, on a dotted host, and stays
// accepted when read again; the quick reading of plain links agrees with the
// full parser.
#include "FuzzInput.h"
#include "gateway/SafeLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  const auto text = fuzzing::textOf(data, size);
  auto link = safeLink(text);
  auto parsed = safeLinkThroughParser(text);
  if (link.has_value() != parsed.has_value()) fuzzing::broken();
  if (link && (link->url != parsed->url || link->host != parsed->host)) fuzzing::broken();
  if (!link) return 0;
  if (link->url.size() > 2048 || link->url.rfind("https://", 0) != 0) fuzzing::broken();
  if (link->host.find('.') == std::string::npos || link->host.find('@') != std::string::npos) {
    fuzzing::broken();
  }
  for (char c : link->host) {
    if (c >= 'A' && c <= 'Z') fuzzing::broken();
  }
  auto again = safeLink(link->url);
  if (!again || again->host != link->host) fuzzing::broken();
  return 0;
}
