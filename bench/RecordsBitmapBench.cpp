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
TRecordsBitmap MakeBitmap(unsigned Seed) {
  std::mt19937 Random(Seed);
  TRecordsBitmap Bitmap;
  Bitmap.SetRecordCount(Records);
  bool Member = false;
  for (std::int32_t r = 1; r <= Records;) {
    const auto Run = static_cast<std::int32_t>(Random() % 300) + 1;
    for (std::int32_t i = 0; i < Run && r <= Records; ++i, ++r)
      if (Member) Bitmap.IncludeRecord(r);
    Member = !Member;
  }
  return Bitmap;
}

std::vector<bool> AsVector(const TRecordsBitmap& Bitmap) {
  std::vector<bool> Members(Records);
  for (std::int32_t r = 1; r <= Records; ++r) Members[static_cast<std::size_t>(r - 1)] = Bitmap.IsRecordSet(r);
  return Members;
}

const TRecordsBitmap& First() {
  static const TRecordsBitmap Bitmap = MakeBitmap(1);
  return Bitmap;
}

const TRecordsBitmap& Second() {
  static const TRecordsBitmap Bitmap = MakeBitmap(2);
  return Bitmap;
}

// AndWith or OrWith of two bitmaps of the whole table.
template <void (TRecordsBitmap::*Combine)(const TRecordsBitmap&)>
void BM_Combine(benchmark::State& State) {
  TRecordsBitmap Work;
  for (auto _ : State) {
    State.PauseTiming();
    Work.CopyFrom(First());
    State.ResumeTiming();
    (Work.*Combine)(Second());
    benchmark::DoNotOptimize(Work.Words().data());
  }
  State.SetItemsProcessed(State.iterations() * Records);
}
BENCHMARK_TEMPLATE(BM_Combine, &TRecordsBitmap::AndWith)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Combine, &TRecordsBitmap::OrWith)->Unit(benchmark::kMicrosecond);

void BM_InvertAll(benchmark::State& State) {
  TRecordsBitmap Work;
  Work.CopyFrom(First());
  for (auto _ : State) {
    Work.InvertAll();
    benchmark::DoNotOptimize(Work.Words().data());
  }
  State.SetItemsProcessed(State.iterations() * Records);
}
BENCHMARK(BM_InvertAll)->Unit(benchmark::kMicrosecond);

void BM_CountSet(benchmark::State& State) {
  const TRecordsBitmap& Bitmap = First();
  for (auto _ : State) benchmark::DoNotOptimize(Bitmap.CountSet());
  State.SetItemsProcessed(State.iterations() * Records);
}
BENCHMARK(BM_CountSet)->Unit(benchmark::kMicrosecond);

// Visits every member one by one, as a cursor stepping through a filter.
void BM_FindNextEveryMember(benchmark::State& State) {
  const TRecordsBitmap& Bitmap = First();
  std::int64_t Visited = 0;
  for (auto _ : State) {
    std::int32_t r = 0;
    while (Bitmap.FindNext(r, 1)) ++Visited;
    benchmark::DoNotOptimize(r);
  }
  State.SetItemsProcessed(Visited);
}
BENCHMARK(BM_FindNextEveryMember)->Unit(benchmark::kMillisecond);

// Skips State.range(0) members per call, as a cursor moving by pages.
void BM_FindNextSkipping(benchmark::State& State) {
  const TRecordsBitmap& Bitmap = First();
  const auto Skip = static_cast<std::int32_t>(State.range(0));
  std::int64_t Visited = 0;
  for (auto _ : State) {
    std::int32_t r = 0;
    while (Bitmap.FindNext(r, Skip)) Visited += Skip;
    benchmark::DoNotOptimize(r);
  }
  State.SetItemsProcessed(Visited);
}
BENCHMARK(BM_FindNextSkipping)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_FindPriorEveryMember(benchmark::State& State) {
  const TRecordsBitmap& Bitmap = First();
  std::int64_t Visited = 0;
  for (auto _ : State) {
    std::int32_t r = Records + 1;
    while (Bitmap.FindPrior(r, 1)) ++Visited;
    benchmark::DoNotOptimize(r);
  }
  State.SetItemsProcessed(Visited);
}
BENCHMARK(BM_FindPriorEveryMember)->Unit(benchmark::kMillisecond);

// The yardstick: the same AND, count and walk on std::vector<bool>.
void BM_VectorBoolAnd(benchmark::State& State) {
  const std::vector<bool> Left = AsVector(First()), Right = AsVector(Second());
  std::vector<bool> Work;
  for (auto _ : State) {
    State.PauseTiming();
    Work = Left;
    State.ResumeTiming();
    for (std::size_t i = 0; i < Work.size(); ++i) Work[i] = Work[i] && Right[i];
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(Work.back());
  }
  State.SetItemsProcessed(State.iterations() * Records);
}
BENCHMARK(BM_VectorBoolAnd)->Unit(benchmark::kMicrosecond);

void BM_VectorBoolCount(benchmark::State& State) {
  const std::vector<bool> Members = AsVector(First());
  for (auto _ : State) benchmark::DoNotOptimize(std::count(Members.begin(), Members.end(), true));
  State.SetItemsProcessed(State.iterations() * Records);
}
BENCHMARK(BM_VectorBoolCount)->Unit(benchmark::kMicrosecond);

void BM_VectorBoolWalk(benchmark::State& State) {
  const std::vector<bool> Members = AsVector(First());
  std::int64_t Visited = 0;
  for (auto _ : State) {
    for (std::size_t i = 0; i < Members.size(); ++i)
      if (Members[i]) ++Visited;
    benchmark::DoNotOptimize(Visited);
  }
  State.SetItemsProcessed(Visited);
}
BENCHMARK(BM_VectorBoolWalk)->Unit(benchmark::kMillisecond);

}  // namespace
