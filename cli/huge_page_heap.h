// Backs the process's heap with the kernel's transparent huge pages, where the kernel offers them.
//
// A command of this executable mostly runs once and ends: everything it allocates (the database's
// page cache, compiled statements, JSON) is fresh memory, and the kernel maps fresh memory one
// 4 KiB page at a time, each on a fault. On virtual machines a fault costs over 10 µs, and faults
// were a third of a report's time. With huge pages the heap is mapped 2 MiB at a time.
//
// Call once, first thing in main(), before any thread starts. Changes the C library's allocator
// settings for the whole process: the heap grows in steps of kHugePageHeapStep and is not given
// back below that while the process runs. Does nothing where the allocator is not the C
// library's heap (sanitizer builds) or the kernel has no huge pages; never fails.
#pragma once

#include <cstddef>

namespace kestrova::cli {

inline constexpr std::size_t kHugePageHeapStep = std::size_t{64} << 20;

void backHeapWithHugePages();

}  // namespace kestrova::cli
