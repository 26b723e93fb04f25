// Inputs the fuzz targets found faults with, kept as tests.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "gateway/DeploymentInterpreter.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZARVOPR_GUARDED_ALLOCATION 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARVOPR_GUARDED_ALLOCATION 0
#endif
#endif
#ifndef ZARVOPR_GUARDED_ALLOCATION
#define ZARVOPR_GUARDED_ALLOCATION 1
#endif

#if ZARVOPR_GUARDED_ALLOCATION
namespace {

// Global allocation can place one chosen block so that it ends where an
// unreadable page begins: a read past its end then faults every time instead
// of landing in whatever the heap holds next.
thread_local std::size_t guardedSize = 0;
thread_local void* guardedBlock = nullptr;
thread_local void* guardedMapping = nullptr;
thread_local std::size_t guardedLength = 0;

void* guardedAllocation(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  guardedLength = (size + page - 1) / page * page + page;
  guardedMapping =
      mmap(nullptr, guardedLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (guardedMapping == MAP_FAILED) throw std::bad_alloc();
  char* guard = static_cast<char*>(guardedMapping) + guardedLength - page;
  mprotect(guard, page, PROT_NONE);
  guardedBlock = guard - size;
  return guardedBlock;
}

}  // namespace

void* operator new(std::size_t size) {
  if (size != 0 && size == guardedSize) {
    guardedSize = 0;
    return guardedAllocation(size);
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  if (block != nullptr && block == guardedBlock) {
    munmap(guardedMapping, guardedLength);
    guardedBlock = nullptr;
    return;
  }
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
#endif

namespace zarvopr {
namespace {

// A summary whose bytes, terminator included, end right at an unreadable
// page. Its length is one short of a multiple of 16, so the block stays
// aligned for new.
std::optional<std::string> summaryAtPageEnd(std::string_view tail) {
  std::string text = "Build passed.\n";
  while ((text.size() + tail.size() + 1) % 16 != 0) text += ' ';
  text += tail;
#if ZARVOPR_GUARDED_ALLOCATION
  guardedSize = text.size() + 1;
#endif
  std::optional<std::string> placed(std::in_place, text.data(), text.size());
#if ZARVOPR_GUARDED_ALLOCATION
  EXPECT_EQ(guardedSize, 0u) << "the summary did not get the guarded block";
#endif
  return placed;
}

struct TruncatedCase {
  const char* what;
  std::string tail;
  std::optional<std::string> preview;
};

// Found by summary_patterns: the pattern engine, told to match around invalid
// UTF-8, reads up to four bytes past a subject that ends inside a multi-byte
// sequence (minimal subject: FF 78 against "(?m)^x").
TEST(SummaryPatternsRegression, InvalidUtf8AtTheEndOfASummaryIsReadWithinIt) {
  // AddressSanitizer owns new and delete, and its red zones would hide the
  // read from the uninstrumented engine anyway.
  if (!ZARVOPR_GUARDED_ALLOCATION) GTEST_SKIP() << "needs the guarded allocation";
  const TruncatedCase cases[] = {
      {"lone lead byte",
       "\xff"
       "x",
       std::nullopt},
      {"cut three-byte sequence", "Preview URL: https://abc.widgets.pages.dev\n\xe2\x82",
       "https://abc.widgets.pages.dev"},
      {"cut four-byte sequence after a table",
       "| Preview URL | https://abc.widgets.pages.dev |\n\xf0", "https://abc.widgets.pages.dev"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EXIT(
        {
          auto summary = summaryAtPageEnd(test.tail);
          auto found = deployments::cloudflarePreview(std::nullopt, summary);
          bool expected = found ? test.preview && found->url.starts_with(*test.preview)
                                : !test.preview.has_value();
          std::_Exit(expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace zarvopr
