// The seed inputs of a fuzz target, for the tests that run the target in
// their own build: every file of the target's corpus folder, in name order,
// each under a trace of its name.
//
//   RunSeedCorpus(CARTAVELO_FUZZ_CORPUS, "WireDecodeFuzz", [](const auto& bytes) { ... });
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FileContents.h"

namespace brisel::testing_support {

template <class TRun>
void RunSeedCorpus(const std::filesystem::path& corpusRoot, const std::string& target, TRun&& run) {
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(corpusRoot / target)) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty()) << "no seeds for " << target;
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.filename().string());
    const std::vector<std::uint8_t> bytes = ReadWholeFile(seed.string());
    run(bytes);
  }
}

}  // namespace brisel::testing_support
