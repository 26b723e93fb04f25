// The clients' readers of the broker's replies and failures: whatever a
// broker (or a program that took its bus name) answers, they end in a record
// or nothing, and what they hand on to be shown stays free of control and
// format characters once made safe.
#include <utf8proc.h>

#include "BrokerRecords.h"
#include "FailureExplanation.h"
#include "FailureFacts.h"
#include "FuzzInput.h"
#include "TerminalText.h"

namespace {

using namespace zarvopr;

void checkShown(const std::string& text) {
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (size_t at = 0; at < text.size();) {
    utf8proc_int32_t scalar = 0;
    auto length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &scalar);
    if (length <= 0) fuzzing::broken();
    auto category = utf8proc_category(scalar);
    bool joiner = scalar == 0x200C || scalar == 0x200D;
    if (category == UTF8PROC_CATEGORY_CC || (category == UTF8PROC_CATEGORY_CF && !joiner)) {
      fuzzing::broken();
    }
    at += static_cast<size_t>(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzzing::textOf(data, size);
  if (auto page = client::records::readInboxPage(text)) {
    for (const auto& row : page->record.rows) checkShown(client::terminal::singleLine(row.title));
  }
  if (auto detail = client::records::readPullDetail(text)) {
    for (const auto& event : detail->record.events) {
      if (event.text) checkShown(client::terminal::singleLine(*event.text));
    }
  }
  client::records::readAccountChoices(text);
  client::records::readConnectionSummary(text);
  client::records::readResolution(text);
  auto facts = client::FailureFacts::read(text);
  (void)facts;
  checkShown(client::explainFailure(text));
  return 0;
}
