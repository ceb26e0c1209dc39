// The general float text of FloatToText, as a float field shows its value
// (AsString, a grid cell, a report line): values such as users type (a
// few decimals), values with more digits than the text keeps (thirds,
// sums of tenths), and large and tiny ones that take an exponent.
//
// Each line writes the texts of 4,096 values per iteration; the items per
// second are texts. Under callgrind, collect WriteTexts alone
// (valgrind --tool=callgrind --toggle-collect='*WriteTexts*').
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/Numeric.h"

using namespace brisel;

namespace {

constexpr std::size_t ValueCount = 4096;

enum class TValueKind : std::uint8_t { Typed, ManyDigits, Exponents };

std::vector<double> ValuesOf(TValueKind kind) {
  std::mt19937_64 random(20261215);
  std::uniform_int_distribution<std::int64_t> units(-9'999'999, 9'999'999);
  std::uniform_int_distribution<int> places(0, 4);
  std::uniform_int_distribution<int> powers(-40, 40);
  std::vector<double> values(ValueCount);
  for (double& value : values) {
    switch (kind) {
      case TValueKind::Typed: value = static_cast<double>(units(random)) / std::pow(10.0, places(random)); break;
      case TValueKind::ManyDigits: value = static_cast<double>(units(random)) / 3.0 + 0.1; break;
      case TValueKind::Exponents:
        value = static_cast<double>(units(random)) / 1000.0 * std::pow(10.0, powers(random));
        break;
    }
  }
  return values;
}

[[gnu::noinline]] std::size_t WriteTexts(const std::vector<double>& values) {
  std::size_t length = 0;
  for (const double value : values) length += FloatToText(value).size();
  return length;
}

void BM_FloatText(benchmark::State& state) {
  const std::vector<double> values = ValuesOf(static_cast<TValueKind>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(WriteTexts(values));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ValueCount));
}

}  // namespace

BENCHMARK(BM_FloatText)
    ->ArgName("kind")
    ->Arg(static_cast<int>(TValueKind::Typed))
    ->Arg(static_cast<int>(TValueKind::ManyDigits))
    ->Arg(static_cast<int>(TValueKind::Exponents));
