// What `gh auth status` prints for people, and the first line of
// `gh --version`. The first byte picks the listing's form (bit 0) and whether
// gh exited with 0 (bit 1); the rest is gh's text for the host github.com.
// Accepted listings name accounts without spaces, the single-account form at
// most one, and the account rules decide the rest with responseInvalid only.
#include "FuzzInput.h"
#include "cli/GHAuthStatusText.h"
#include "cli/GHVersion.h"
#include "wire/Failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  if (size == 0) return 0;
  auto form = (data[0] & 1) != 0 ? GHAuthStatusText::Form::singleAccount
                                 : GHAuthStatusText::Form::accountPerEntry;
  bool succeeded = (data[0] & 2) != 0;
  auto text = fuzzing::textOf(data + 1, size - 1);
  if (auto entries = GHAuthStatusText::entries(text, "github.com", form, succeeded)) {
    if (form == GHAuthStatusText::Form::singleAccount && entries->size() > 1) fuzzing::broken();
    for (const auto& entry : *entries) {
      if (entry.login.empty() || entry.login.find(' ') != std::string::npos) fuzzing::broken();
    }
    try {
      GHAccountListing::choices(*entries, 16);
    } catch (const BrokerFailure& failure) {
      if (failure.issue() != BrokerIssue::responseInvalid) fuzzing::broken();
    }
  }
  GHAuthStatusText::saysSignedOut(text, "github.com");
  if (auto word = GHVersion::announced(text)) {
    if (word->empty() || word->size() > 64) fuzzing::broken();
    if (auto version = GHVersion::parse(*word)) {
      if (GHVersion::parse(version->text()) != version) fuzzing::broken();
    }
  }
  return 0;
}
