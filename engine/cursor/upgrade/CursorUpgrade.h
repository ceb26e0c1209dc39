// Upgrade of a table written in one of the older file formats (versions 0
// to 5) to the current one: the field definitions, records, index
// definitions and BLOB blocks are converted into a new table beside the
// old one, a repair builds every index of it, and only then does it take
// the old table's place.
//
//   cursor.SetTableName("Box");
//   cursor.SetExclusive(true);
//   cursor.SetLogEvent([](std::string_view line) { ... });
//   cursor.UpgradeTable(true, false);
//
// The old table's files are not touched until the new table is complete
// and repaired: the replacement is one crash-safe step (see
// TDataDirectory::ReplaceTable), after copies of the old files were put
// beside the table under the upgrade-backup extensions. Whatever fails
// before, the table stays in its old format and the half-made new one is
// removed. Encrypted older tables are refused: their scrambling cannot be
// undone here.
//
// Not safe for concurrent use (the cursor's); the table is used
// exclusively for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/DataTypes.h"
#include "engine/lib/LocaleText.h"

namespace brisel {

class TDataCursor;

class TCursorUpgrade {
 public:
  explicit TCursorUpgrade(TDataCursor& cursor) : Cursor(cursor) {}
  TCursorUpgrade(const TCursorUpgrade&) = delete;
  TCursorUpgrade& operator=(const TCursorUpgrade&) = delete;

  // The closed, exclusive, writable cursor's table converted to the
  // current format. A table already current (or newer) is only logged.
  // logWanted and stepProgressWanted tell a server that its client handles
  // those events; they go on to the final repair.
  void UpgradeTable(bool logWanted, bool stepProgressWanted);

  // A default, minimum or maximum text of the older formats in the form
  // the current one reads: the date, time and timestamp keywords and the
  // values written in the table locale's settings become the engine's own
  // texts. False (converted is the text as it was) when a float or BCD
  // text is no number.
  bool ConvertOldValueText(std::string_view text, TDataType dataType, std::string& converted) const;

 private:
  struct TRun;

  void ReadOldDefinitions(TRun& run);
  void ReadOldIndexes(TRun& run);
  void CreateNewTable(TRun& run);
  void ConvertRecords(TRun& run);
  void ConvertIndexFile(TRun& run);
  void ConvertBlobFile(TRun& run);
  void RepairNewTable(TRun& run, bool logWanted, bool stepProgressWanted);
  void PutInPlace(TRun& run);

  void Log(const std::string& line) const;
  // The step's percentage of done out of count, whenever it grew by the
  // progress step; 100 once at the end.
  void Step(TRun& run, std::string_view text, std::int64_t done, std::int64_t count) const;
  void FinishStep(TRun& run, std::string_view text) const;

  TDataCursor& Cursor;
  // The locale whose settings old value texts were written in.
  TLocaleId Locale = DefaultLocale;
};

}  // namespace brisel
