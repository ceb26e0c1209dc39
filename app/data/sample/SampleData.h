// The sample office behind the program's sample database: a small building
// supplier's records room, made up from word lists by a seeded generator, so
// that the archive beside the program is built here and never taken from
// elsewhere. The build runs SampleDataGenerator, which writes the office into
// a fresh data folder and packs the folder's table files into the sample
// archive "DemoDataPack.zip" beside the program.
//
//   const TSampleDataSummary written = GenerateSampleData(module, folder);
//   ... folder now holds the thirteen tables with the office's rows ...
//   PackSampleData(folder, binFolder + "DemoDataPack.zip");
//
// The same seed gives the same rows: every date in them is fixed (the office
// stands as of SampleAsOfDate); only the time of the last change that the
// engine stamps into each table's header comes from the clock. The generator
// works through the data module it is given, and leaves the module's tables
// closed and its database disconnected, on the folder it was on before.
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/components/BriselTypes.h"

namespace cartavelo {

class TAppDBDataMod;

inline constexpr std::uint32_t DefaultSampleSeed = 20250630;

// The day on which the sample office stands: everything the data records as
// done (boxes made and destroyed, check-outs and check-ins) happened on or
// before it, boxes whose destroy date passed more than two months before it
// are destroyed, and the check-outs still open began shortly before it.
brisel::TDateTime SampleAsOfDate();

// How many rows the generator wrote, per table, and how many of them are in
// the states the program shows apart.
struct TSampleDataSummary {
  std::int32_t Users = 0;
  std::int32_t Locations = 0;
  std::int32_t LabelCategories = 0;
  std::int32_t DocCategories = 0;
  std::int32_t DocTypes = 0;
  std::int32_t Periods = 0;
  std::int32_t LabelNames = 0;
  std::int32_t Boxes = 0;
  std::int32_t Folders = 0;
  std::int32_t FolderContents = 0;
  std::int32_t CheckOuts = 0;
  std::int32_t NextIDs = 0;
  // Boxes with DateShreaded set, and the folders filed in them.
  std::int32_t DestroyedBoxes = 0;
  std::int32_t DestroyedFolders = 0;
  // Folders in no box yet (BoxID 0).
  std::int32_t UnboxedFolders = 0;
  // Check-outs without a check-in date.
  std::int32_t OpenCheckOuts = 0;
};

// Writes the sample office into the data folder, which is made when missing
// and must hold none of the program's tables yet (EDataLayerError when it
// does, before anything is written). Each table is written in one
// transaction with the module's flushing suspended. Engine and dataset
// errors pass to the caller.
TSampleDataSummary GenerateSampleData(TAppDBDataMod& module, std::string_view folder,
                                      std::uint32_t seed = DefaultSampleSeed);

// Packs the data folder's table files (.DAT, .IDX and .BLB, in name order,
// under their plain names) into a new archive at archivePath, replacing a
// file of that name, and tests every entry of the result, as a backup
// archive is made. Answers the number of files packed; EDataLayerError with
// the zip component's error when the archive cannot be written or an entry
// tests bad (no archive is left then).
std::int32_t PackSampleData(std::string_view folder, std::string_view archivePath);

}  // namespace cartavelo
