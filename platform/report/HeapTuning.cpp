#include "platform/report/HeapTuning.h"

#include <atomic>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace cartavelo::report {
namespace {

std::atomic<bool> Tuned{false};

}  // namespace

void TuneHeapForLargeDocuments() {
#if defined(M_TRIM_THRESHOLD) && defined(M_TOP_PAD) && defined(M_MMAP_THRESHOLD)
  // Setting any of these fixes the others (glibc stops adapting them).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(MmapThresholdBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(TrimThresholdBytes));
  mallopt(M_TOP_PAD, static_cast<int>(TopPadBytes));
#endif
  Tuned = true;
}

bool HeapTunedForLargeDocuments() { return Tuned; }

}  // namespace cartavelo::report
