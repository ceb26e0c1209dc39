// How the program's heap grows and shrinks, set once at start-up by main,
// and by the PDF writer (TPdfPageWriter) when nothing set it before: every
// process that writes a PDF, whatever its start, writes it with this heap.
//
// Qt's PDF writer compresses each page through two fresh 10 MB buffers
// (its read chunk), however small the page. With glibc's defaults these
// come either from mmap (a map, page faults and an unmap per page) or,
// once glibc has adapted, from the top of the heap, which is handed back
// to the system after every page and asked for again on the next: for a
// report of thousands of pages that was most of the writing time. Here
// blocks up to MmapThresholdBytes come from the heap, the heap keeps up
// to TrimThresholdBytes free at its top and grows by TopPadBytes more than
// asked, so every page reuses the same memory. What a long run leaves
// free stays bounded by the trim threshold.
#pragma once

#include <cstddef>

namespace cartavelo::report {

inline constexpr std::size_t MmapThresholdBytes = std::size_t{32} << 20;
inline constexpr std::size_t TrimThresholdBytes = std::size_t{512} << 20;
inline constexpr std::size_t TopPadBytes = std::size_t{64} << 20;

// Sets the heap's mmap and trim thresholds and its top pad (glibc's
// mallopt); a no-op on another C library. Call before the first large
// allocation. Thread-safe.
void TuneHeapForLargeDocuments();
// Whether TuneHeapForLargeDocuments ran in this process.
bool HeapTunedForLargeDocuments();

}  // namespace cartavelo::report
