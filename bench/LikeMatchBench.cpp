// Throughput of the LIKE operator and of name wildcard matching over a
// column of short texts, by pattern shape and locale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/EngineStrings.h"

using namespace brisel;

namespace {

// Builds the column that both matchers scan: 2,048 rows of lower-case words, the same on every run
// because the seed is fixed. Each benchmark matches one pattern against every row per iteration
// and counts rows as items, so the rate is rows per second.
std::vector<std::string> Column(bool utf8) {
  std::mt19937 rng(5);
  const char* const ascii[] = {"box", "folder", "invoice", "tax", "record", "archive", "2019", "contract"};
  const char* const mixed[] = {"bo\xC3\xAEte",      "dossier", "facture", "imp\xC3\xB4t",
                               "\xC3\xA9t\xC3\xA9", "archive", "2019",    "contrat"};
  std::vector<std::string> rows(2048);
  for (std::string& row : rows) {
    // The remainder is 0 to 3, so a row has 2 to 5 words. Spaces go only between words, which lets
    // prefix and suffix patterns meet a word at the row's edge.
    for (int words = 2 + static_cast<int>(rng() % 4); words > 0; --words) {
      if (!row.empty()) row += ' ';
      row += (utf8 ? mixed : ascii)[rng() % 8];
    }
  }
  return rows;
}

// The shapes are prefix, substring, single-character wildcard, several wildcards and suffix.
// UtfPatterns keeps the same order, so one index means the same shape in both.
const char* const Patterns[] = {"box%", "%tax%", "%re_ord%", "%a%o%9", "%2019"};
const char* const UtfPatterns[] = {"bo\xC3\xAE%", "%imp\xC3\xB4t%", "%_t_%", "%a%o%9", "%2019"};

// Arguments: pattern index, locale (0 or 0x409), UTF-8 column.
void BM_LikeMatch(benchmark::State& state) {
  const bool utf8 = state.range(2) != 0;
  const std::vector<std::string> rows = Column(utf8);
  const std::string pattern = (utf8 ? UtfPatterns : Patterns)[state.range(0)];
  const auto locale = static_cast<std::uint32_t>(state.range(1));
  std::int64_t matches = 0;
  for (auto _ : state) {
    for (const std::string& row : rows) matches += LikeMatch(locale, row.c_str(), pattern.c_str(), 0);
  }
  // Using the sum keeps the compiler from discarding the match results; it grows over all
  // iterations.
  benchmark::DoNotOptimize(matches);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

void BM_WildcardMatch(benchmark::State& state) {
  const bool caseSensitive = state.range(0) != 0;
  const std::vector<std::string> rows = Column(true);
  std::int64_t matches = 0;
  for (auto _ : state) {
    // The rows hold this word only in lower case, so the case-sensitive run searches for text that
    // never occurs.
    for (const std::string& row : rows) matches += WildcardMatch(row, "*IMP\xC3\x94T*", false, "", caseSensitive);
  }
  benchmark::DoNotOptimize(matches);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

}  // namespace

// The first product gives 10 runs (5 patterns, 2 columns), the second 3 more with locale 0x409.
// Pattern indexes must stay below 5, as the lookup is unchecked.
BENCHMARK(BM_LikeMatch)
    ->ArgNames({"pattern", "locale", "utf8"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0}, {0, 1}})
    ->ArgsProduct({{0, 1, 2}, {0x409}, {1}});
BENCHMARK(BM_WildcardMatch)->ArgName("case")->Arg(0)->Arg(1);
