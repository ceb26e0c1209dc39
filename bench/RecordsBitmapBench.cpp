// Record-number bitmaps over a table of 10 million records: combining,
// counting and walking, in records (or members visited) per second. A
// std::vector<bool> doing the same work runs beside them as the yardstick.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/lib/RecordsBitmap.h"

using brisel::TRecordsBitmap;

namespace {

constexpr std::int32_t Records = 10'000'000;

// Members in runs of 1..300 records alternating with gaps, the shape an
// index range leaves; one in two records is a member on average.
TRecordsBitmap MakeBitmap(unsigned seed) {
  std::mt19937 random(seed);
  TRecordsBitmap bitmap;
  bitmap.SetRecordCount(Records);
  bool member = false;
  for (std::int32_t r = 1; r <= Records;) {
    const auto run = static_cast<std::int32_t>(random() % 300) + 1;
    for (std::int32_t i = 0; i < run && r <= Records; ++i, ++r)
      if (member) bitmap.IncludeRecord(r);
    member = !member;
  }
  return bitmap;
}

std::vector<bool> AsVector(const TRecordsBitmap& bitmap) {
  std::vector<bool> members(Records);
  for (std::int32_t r = 1; r <= Records; ++r) members[static_cast<std::size_t>(r - 1)] = bitmap.IsRecordSet(r);
  return members;
}

const TRecordsBitmap& First() {
  static const TRecordsBitmap bitmap = MakeBitmap(1);
  return bitmap;
}

const TRecordsBitmap& Second() {
  static const TRecordsBitmap bitmap = MakeBitmap(2);
  return bitmap;
}

// AndWith or OrWith of two bitmaps of the whole table.
template <void (TRecordsBitmap::*Combine)(const TRecordsBitmap&)>
void BM_Combine(benchmark::State& state) {
  TRecordsBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.CopyFrom(First());
    state.ResumeTiming();
    (work.*Combine)(Second());
    benchmark::DoNotOptimize(work.Words().data());
  }
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK_TEMPLATE(BM_Combine, &TRecordsBitmap::AndWith)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Combine, &TRecordsBitmap::OrWith)->Unit(benchmark::kMicrosecond);

void BM_InvertAll(benchmark::State& state) {
  TRecordsBitmap work;
  work.CopyFrom(First());
  for (auto _ : state) {
    work.InvertAll();
    benchmark::DoNotOptimize(work.Words().data());
  }
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(BM_InvertAll)->Unit(benchmark::kMicrosecond);

void BM_CountSet(benchmark::State& state) {
  const TRecordsBitmap& bitmap = First();
  for (auto _ : state) benchmark::DoNotOptimize(bitmap.CountSet());
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(BM_CountSet)->Unit(benchmark::kMicrosecond);

// Visits every member one by one, as a cursor stepping through a filter.
void BM_FindNextEveryMember(benchmark::State& state) {
  const TRecordsBitmap& bitmap = First();
  std::int64_t visited = 0;
  for (auto _ : state) {
    std::int32_t r = 0;
    while (bitmap.FindNext(r, 1)) ++visited;
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(visited);
}
BENCHMARK(BM_FindNextEveryMember)->Unit(benchmark::kMillisecond);

// Skips state.range(0) members per call, as a cursor moving by pages.
void BM_FindNextSkipping(benchmark::State& state) {
  const TRecordsBitmap& bitmap = First();
  const auto skip = static_cast<std::int32_t>(state.range(0));
  std::int64_t visited = 0;
  for (auto _ : state) {
    std::int32_t r = 0;
    while (bitmap.FindNext(r, skip)) visited += skip;
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(visited);
}
BENCHMARK(BM_FindNextSkipping)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_FindPriorEveryMember(benchmark::State& state) {
  const TRecordsBitmap& bitmap = First();
  std::int64_t visited = 0;
  for (auto _ : state) {
    std::int32_t r = Records + 1;
    while (bitmap.FindPrior(r, 1)) ++visited;
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(visited);
}
BENCHMARK(BM_FindPriorEveryMember)->Unit(benchmark::kMillisecond);

// The yardstick: the same AND, count and walk on std::vector<bool>.
void BM_VectorBoolAnd(benchmark::State& state) {
  const std::vector<bool> left = AsVector(First()), right = AsVector(Second());
  std::vector<bool> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = left;
    state.ResumeTiming();
    for (std::size_t i = 0; i < work.size(); ++i) work[i] = work[i] && right[i];
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(work.back());
  }
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(BM_VectorBoolAnd)->Unit(benchmark::kMicrosecond);

void BM_VectorBoolCount(benchmark::State& state) {
  const std::vector<bool> members = AsVector(First());
  for (auto _ : state) benchmark::DoNotOptimize(std::count(members.begin(), members.end(), true));
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(BM_VectorBoolCount)->Unit(benchmark::kMicrosecond);

void BM_VectorBoolWalk(benchmark::State& state) {
  const std::vector<bool> members = AsVector(First());
  std::int64_t visited = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i]) ++visited;
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(visited);
}
BENCHMARK(BM_VectorBoolWalk)->Unit(benchmark::kMillisecond);

}  // namespace
