// SampleDataGenerator: writes the sample office into a new data folder, as
// the build does before it packs the folder into the sample archive.
//
//   SampleDataGenerator <data folder> [seed]
//
// The folder is made when missing and must hold no table of the program.
// Prints what was written and how long it took; exits 1 on any failure.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "app/data/sample/SampleData.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <data folder> [seed]\n", argv[0]);
    return 2;
  }
  try {
    const std::uint32_t seed =
        argc == 3 ? static_cast<std::uint32_t>(std::stoul(argv[2])) : cartavelo::DefaultSampleSeed;
    const auto started = std::chrono::steady_clock::now();
    const cartavelo::TSampleDataSummary written = cartavelo::GenerateSampleData(argv[1], seed);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf(
        "Sample office written to %s in %lld ms: %d locations, %d boxes (%d destroyed), %d folders (%d destroyed, "
        "%d in no box), %d folder contents, %d label names, %d document types, %d periods, %d check-outs (%d open), "
        "%d users, %d NextID rows\n",
        argv[1], static_cast<long long>(elapsed.count()), written.Locations, written.Boxes, written.DestroyedBoxes,
        written.Folders, written.DestroyedFolders, written.UnboxedFolders, written.FolderContents, written.LabelNames,
        written.DocTypes, written.Periods, written.CheckOuts, written.OpenCheckOuts, written.Users, written.NextIDs);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "SampleDataGenerator: %s\n", error.what());
    return 1;
  }
}
