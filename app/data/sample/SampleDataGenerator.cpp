// SampleDataGenerator: writes the sample office into a new data folder and,
// when an archive is named, packs the folder's table files into it, as the
// build does to make the sample archive beside the program.
//
//   SampleDataGenerator <data folder> [<archive>]
//
// The folder is made when missing and must hold no table of the program; an
// existing archive file is replaced. Prints what was written and how long it
// took; exits 1 on any failure, 2 on a wrong command line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/UiServices.h"
#include "app/data/sample/SampleData.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <data folder> [<archive>]\n", argv[0]);
    return 2;
  }
  try {
    const auto started = std::chrono::steady_clock::now();
    // A run without windows: its own state, and the services that write
    // messages to the error stream.
    cartavelo::TApplicationState state;
    cartavelo::TUiServices ui;
    cartavelo::TAppDBDataMod module(state, ui);
    const cartavelo::TSampleDataSummary written = cartavelo::GenerateSampleData(module, argv[1]);
    const std::int32_t packed = argc == 3 ? cartavelo::PackSampleData(argv[1], argv[2]) : 0;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf(
        "Sample office written to %s in %lld ms: %d locations, %d boxes (%d destroyed), %d folders (%d destroyed, "
        "%d in no box), %d folder contents, %d label names, %d document types, %d periods, %d check-outs (%d open), "
        "%d users, %d NextID rows\n",
        argv[1], static_cast<long long>(elapsed.count()), written.Locations, written.Boxes, written.DestroyedBoxes,
        written.Folders, written.DestroyedFolders, written.UnboxedFolders, written.FolderContents, written.LabelNames,
        written.DocTypes, written.Periods, written.CheckOuts, written.OpenCheckOuts, written.Users, written.NextIDs);
    if (argc == 3) std::printf("%d table files packed into %s\n", packed, argv[2]);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "SampleDataGenerator: %s\n", error.what());
    return 1;
  }
}
