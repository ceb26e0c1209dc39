// Throughput of the sortable key encoders: how many keys per second the
// index key builder can produce per field type.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/KeyEncoding.h"

using namespace brisel;

namespace {

// Times the sortable key encoders one field type at a time. The benchmarks build their inputs and
// one output buffer before the timed loop, so only encoding is measured, and every pass overwrites
// the same keys. The integer benchmarks share RandomValues and EncodeAll; the float and string
// ones prepare their own data.
constexpr std::size_t ValueCount = 4096;

// The fixed seed gives every run the same values. The cast keeps the low bits of each 64-bit draw,
// so narrow types get negative and positive values across their whole range.
template <typename T>
std::vector<T> RandomValues() {
  std::mt19937_64 rng(42);
  std::vector<T> v(ValueCount);
  for (T& x : v) x = static_cast<T>(rng());
  return v;
}

template <typename T, typename Encode>
void EncodeAll(benchmark::State& state, std::size_t keySize, Encode encode) {
  const std::vector<T> values = RandomValues<T>();
  // Keys lie back to back: key i starts at i * keySize, so keySize must be the exact number of
  // bytes encode writes.
  std::vector<unsigned char> keys(ValueCount * keySize);
  for (auto _ : state) {
    for (std::size_t i = 0; i < ValueCount; ++i) encode(values[i], keys.data() + i * keySize);
    // Without this pair the compiler could drop the key writes, since nothing reads them.
    benchmark::DoNotOptimize(keys.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ValueCount));
}

void BM_IntegerToKey(benchmark::State& state) {
  EncodeAll<std::int32_t>(state, IntegerKeySize, [](std::int32_t v, void* d) { IntegerToKey(v, d); });
}
void BM_SmallIntToKey(benchmark::State& state) {
  EncodeAll<std::int16_t>(state, SmallIntKeySize, [](std::int16_t v, void* d) { SmallIntToKey(v, d); });
}
void BM_Int64ToKey(benchmark::State& state) {
  // Int64ToKey takes the destination first, so the lambda swaps the arguments.
  EncodeAll<std::int64_t>(state, Int64KeySize, [](std::int64_t v, void* d) { Int64ToKey(d, v); });
}
void BM_FloatToKey(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> dist(-1e9, 1e9);
  std::vector<double> values(ValueCount);
  // RandomValues would only give whole numbers cast to double; this draw has fractions and both
  // signs.
  for (double& d : values) d = dist(rng);
  std::vector<unsigned char> keys(ValueCount * FloatKeySize);
  for (auto _ : state) {
    for (std::size_t i = 0; i < ValueCount; ++i) FloatToKey(keys.data() + i * FloatKeySize, values[i]);
    benchmark::DoNotOptimize(keys.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ValueCount));
}

// String keys of a 41-byte field; the argument selects case-insensitive keys,
// the second plain ASCII (0) or mixed UTF-8 (1) text.
void BM_StringToKey(benchmark::State& state) {
  const bool noCase = state.range(0) != 0;
  const bool utf8 = state.range(1) != 0;
  constexpr std::size_t keySize = 41;
  std::mt19937 rng(11);
  const char* const ascii[] = {"Box ", "Folder ", "invoices ", "2023 ", "Tax ", "records "};
  // The split literal in the fifth entry is needed: a hex escape takes every hex digit that
  // follows, so an unbroken \x9Fe would swallow the e.
  const char* const mixed[] = {"Bo\xC3\xAEte ",
                               "Dossier ",
                               "\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2 ",
                               "2023 ",
                               "Stra\xC3\x9F"
                               "e ",
                               "\xC3\x89t\xC3\xA9 "};
  std::vector<std::string> texts(1024);
  // Pieces are added until a text has 30 bytes. The longest piece is 11 bytes, so a text ends at
  // 40 at most (29 + 11), below the 41-byte key.
  for (std::string& t : texts) {
    while (t.size() < 30) t += (utf8 ? mixed : ascii)[rng() % 6];
  }
  std::vector<unsigned char> keys(texts.size() * keySize);
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) StringToKey(keys.data() + i * keySize, keySize, texts[i], noCase);
    benchmark::DoNotOptimize(keys.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}

}  // namespace

BENCHMARK(BM_IntegerToKey);
BENCHMARK(BM_SmallIntToKey);
BENCHMARK(BM_Int64ToKey);
BENCHMARK(BM_FloatToKey);
// Case-sensitive UTF-8 is not run. The first two lines encode the same texts and differ only in
// case handling.
BENCHMARK(BM_StringToKey)->ArgNames({"nocase", "utf8"})->Args({0, 0})->Args({1, 0})->Args({1, 1});
