/*
 * Puts a size header in front of each block from malloc and hands out the address behind it. The
 * operators below go through Allocate and Free, which change the calling thread's Counts only
 * while Active is set. TAllocationCounter holds no state itself: its constructor zeroes Counts and
 * starts the counting, its destructor stops it.
 */
#include "tests/engine/memory/AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

struct TThreadCounts {
  bool Active = false;
  std::int64_t Held = 0;
  std::int64_t Peak = 0;
  std::int64_t Allocations = 0;
};

// Constant-initialized and without a destructor, so touching it inside operator new never
// allocates in turn.
thread_local TThreadCounts Counts;

// Every block carries its size in front, so that delete can count it off.
constexpr std::size_t HeaderSize = alignof(std::max_align_t);
// The header is one maximal alignment long, so the address behind it stays as aligned as malloc's.
static_assert(HeaderSize >= sizeof(std::size_t));

void* Allocate(std::size_t size) noexcept {
  void* block = std::malloc(size + HeaderSize);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  // The size above is stored even when nothing counts, because a counter begun later may see this
  // block freed.
  if (Counts.Active) {
    Counts.Held += static_cast<std::int64_t>(size);
    if (Counts.Held > Counts.Peak) Counts.Peak = Counts.Held;
    ++Counts.Allocations;
  }
  return static_cast<char*>(block) + HeaderSize;
}

void Free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - HeaderSize;
  // Held can fall below zero: freeing an older 100-byte block right after the start gives -100,
  // while Peak stays 0.
  if (Counts.Active) Counts.Held -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
  std::free(block);
}

void* AllocateOrThrow(std::size_t size) {
  void* pointer = Allocate(size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Free(pointer); }

namespace brisel::testing {

TAllocationCounter::TAllocationCounter() { Counts = TThreadCounts{.Active = true}; }
TAllocationCounter::~TAllocationCounter() { Counts.Active = false; }
std::int64_t TAllocationCounter::HeldBytes() const { return Counts.Held; }
std::int64_t TAllocationCounter::PeakBytes() const { return Counts.Peak; }
std::int64_t TAllocationCounter::Allocations() const { return Counts.Allocations; }

}  // namespace brisel::testing
