// TAllocationCounter counts the bytes that operator new hands out on the
// calling thread while the counter lives: what is held now, the most held at
// once since the counter began, and how many allocations were made. The
// program that links AllocationCounter.cpp replaces the global operator new
// and delete (every form but the over-aligned ones) to keep these counts;
// they are exact and alike on every run, so a test can bound memory by them.
//
//   TAllocationCounter counter;
//   statement.Prepare(text, 1, 1);
//   EXPECT_LE(counter.PeakBytes(), budget);
//
// One counter at a time on a thread. Blocks freed on another thread than
// the one that counted them stay counted as held.
#pragma once

#include <cstdint>

namespace brisel::testing {

class TAllocationCounter {
 public:
  TAllocationCounter();
  ~TAllocationCounter();
  TAllocationCounter(const TAllocationCounter&) = delete;
  TAllocationCounter& operator=(const TAllocationCounter&) = delete;

  // Bytes allocated less bytes freed since the counter began (blocks made
  // before it and freed while it lives count against it).
  std::int64_t HeldBytes() const;
  std::int64_t PeakBytes() const;
  std::int64_t Allocations() const;
};

}  // namespace brisel::testing
