// The most bytes a test's process holds on its heap at once while a piece
// of work runs, above what it held when the work began, through the
// address sanitizer's hooks on every allocation and release of every
// thread. Without the sanitizer nothing is measured (Measured() is false).
//
//   if (!THeapPeak::Measured()) GTEST_SKIP();
//   const std::int64_t bytes = THeapPeak::Of([&] { work(); });
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CARTAVELO_TEST_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CARTAVELO_TEST_HEAP_HOOKS 1
#endif
#if CARTAVELO_TEST_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace cartavelo::testing_support {

class THeapPeak {
 public:
  static bool Measured() {
#if CARTAVELO_TEST_HEAP_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return installed;
#else
    return false;
#endif
  }

  // -1 when nothing is measured.
  template <typename TWork>
  static std::int64_t Of(TWork work) {
    if (!Measured()) {
      work();
      return -1;
    }
    const std::int64_t start = Live.load();
    Peak.store(start);
    work();
    return Peak.load() - start;
  }

 private:
#if CARTAVELO_TEST_HEAP_HOOKS
  static void OnMalloc(const volatile void*, std::size_t size) {
    const auto bytes = static_cast<std::int64_t>(size);
    const std::int64_t now = Live.fetch_add(bytes) + bytes;
    for (std::int64_t peak = Peak.load(); now > peak && !Peak.compare_exchange_weak(peak, now);) {}
  }
  static void OnFree(const volatile void* pointer) {
    const void* block = const_cast<const void*>(pointer);
    if (block != nullptr && __sanitizer_get_ownership(block) != 0)
      Live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(block)));
  }
#endif
  static inline std::atomic<std::int64_t> Live{0};
  static inline std::atomic<std::int64_t> Peak{0};
};

}  // namespace cartavelo::testing_support
