// Ticket and writer ids from the client and from disk: only the 36-character
// layout is accepted, and what is accepted prints back to the same text in
// upper case.
#include <cctype>

#include "FuzzInput.h"
#include "storage/UUIDText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  auto text = fuzzing::textOf(data, size);
  auto id = uuidtext::parse(text);
  if (!id) {
    if (uuidtext::isCanonical(text)) fuzzing::broken();
    return 0;
  }
  auto printed = uuidtext::format(*id);
  if (printed.size() != 36 || printed.size() != text.size()) fuzzing::broken();
  for (size_t index = 0; index < text.size(); ++index) {
    if (std::toupper(static_cast<unsigned char>(text[index])) != printed[index]) fuzzing::broken();
  }
  return 0;
}
