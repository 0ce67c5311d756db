#include "cli/huge_page_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kestrova::cli {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void backHeapWithHugePages() {
  // Every thread allocates from this one heap: a thread other than the first would otherwise get
  // an arena of its own, mapped in small pages, and a command's work does not always run on the
  // first thread.
  mallopt(M_ARENA_MAX, 1);
  // The heap grows by the step beyond each request and keeps it, so the region advised below is
  // the one that later allocations come from. Blocks up to half the step stay on the heap too (the
  // allocator would otherwise map large blocks on their own, in small pages).
  mallopt(M_TOP_PAD, static_cast<int>(kHugePageHeapStep));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHugePageHeapStep));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHugePageHeapStep / 2));

  // One request larger than what the heap has left makes it grow now, by the step.
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* const probe = std::malloc(std::size_t{1} << 20);
  if (probe != nullptr)
    *static_cast<volatile char*>(probe) = 0;  // used, so that the compiler keeps the request
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::free(probe);
  const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
  if (before == static_cast<std::uintptr_t>(-1) || after <= start)
    return;  // the heap did not grow here (another allocator) or not by a whole huge page
  // Only a hint: kernels without transparent huge pages refuse it, and nothing changes.
  madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
}

}  // namespace kestrova::cli
