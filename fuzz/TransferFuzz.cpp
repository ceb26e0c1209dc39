// Feeds hostile bytes to the loading of table streams (plain and record
// mode) and to the text import (with a field list or a header line), both
// into one in-memory table of every stored type with a unique index. The
// first input byte chooses the target and the import's delimiter.
// Engine errors are the expected answer to damage; anything else escaping,
// or a table that no longer saves to a stream that loads back the same, is
// a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace {

using namespace brisel;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Numbers and offsets follow from the order of the list. ID has to stay first, since the unique
// index in TFuzzDatabase takes its key size from Fields[0] and names field 1.
std::vector<TFieldDefinition> Fields() {
  std::vector<TFieldDefinition> fields = {MakeFieldDefinition("ID", TDataType::Integer),
                                          MakeFieldDefinition("Name", TDataType::String, TSubType::None, 10),
                                          MakeFieldDefinition("Notes", TDataType::Blob, TSubType::Memo),
                                          MakeFieldDefinition("Born", TDataType::Date),
                                          MakeFieldDefinition("Flag", TDataType::Boolean),
                                          MakeFieldDefinition("Ratio", TDataType::Float),
                                          MakeFieldDefinition("Amount", TDataType::Bcd, TSubType::None, 0, 2),
                                          MakeFieldDefinition("Code", TDataType::Bytes, TSubType::None, 3),
                                          MakeFieldDefinition("At", TDataType::Time),
                                          MakeFieldDefinition("Stamp", TDataType::Timestamp),
                                          MakeFieldDefinition("Count", TDataType::Word),
                                          MakeFieldDefinition("Big", TDataType::LargeInt),
                                          MakeFieldDefinition("Small", TDataType::SmallInt)};
  std::int32_t offset = RecordOffsets::FirstField;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNo = static_cast<std::int16_t>(i + 1);
    fields[i].Offset = static_cast<std::uint16_t>(offset);
    // Each field takes its physical size plus one byte, so the offsets rise without overlap.
    offset += fields[i].PhysicalSize + 1;
  }
  return fields;
}

// Builds the table once and leaves an exclusive cursor open on it. Members are destroyed in
// reverse order, so Cursor goes before the Engine it works in; keep Engine declared first.
struct TFuzzDatabase {
  TFuzzDatabase() {
    Engine.Activate("cartavelo.lck");
    TDataSession& session = Engine.CreateSession();
    Db = &session.OpenDirectory("Memory", "", false);
    TTableCreateParams params;
    params.Fields = Fields();
    params.PrimaryIndex = DefaultPrimaryIndexDefinition();
    TIndexDefinition byId;
    byId.IndexName = "ById";
    byId.Unique = true;
    byId.KeyFieldCount = 1;
    // Key fields are given by number, counted from 1, so this is ID.
    byId.KeyFields[0] = 1;
    byId.KeySize = static_cast<std::uint16_t>(FieldKeySize(params.Fields[0]) + 1);
    params.SecondaryIndexes = {byId};
    params.IndexPageSize = 1024;
    params.BlobBlockSize = 128;
    TDataTable& table = Db->CreateTable("Fuzz", false, params);
    // The table is closed again before the cursor opens it by name for exclusive use.
    Db->CloseTable(table, {});
    Cursor = std::make_unique<TDataCursor>(*Db, false);
    Cursor->SetTableName("Fuzz");
    Cursor->SetExclusive(true);
    Cursor->OpenCursor(false, false);
  }

  TDataEngine Engine;
  TDataDirectory* Db = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

// Shared by all inputs of the process, which spares creating the table each time but means that
// every run has to leave it empty.
TFuzzDatabase& Database() {
  static TFuzzDatabase database;
  return database;
}

void WriteImportFile(TDataEngine& engine, std::span<const std::uint8_t> text) {
  TEngineFile file(engine);
  file.SetInMemory(true);
  file.SetFileName("Memory/fuzz.txt");
  file.CreateFile();
  if (!text.empty()) file.Write(text.data(), static_cast<std::int32_t>(text.size()));
  file.Close();
}

// The table's records as a stream load into the emptied table and save to
// the same bytes again.
void CheckStreamRoundTrip(TDataCursor& cursor) {
  // Taken before the table is emptied, as it is both the source for the reload and the yardstick
  // for the second save. Emptying first also keeps the reloaded records from meeting their own IDs
  // in the unique index.
  const std::vector<std::uint8_t> saved = cursor.SaveToStream(false, TStreamMode::Plain);
  cursor.EmptyTable();
  cursor.LoadFromStream(saved, false, false, TStreamMode::Plain);
  Check(cursor.SaveToStream(false, TStreamMode::Plain) == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  TFuzzDatabase& db = Database();
  TDataCursor& cursor = *db.Cursor;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  const std::uint8_t choice = data[0];
  try {
    // Remainders 2 and 3 both import text, and 3 expects a header line. Bit 2 picks the delimiter:
    // a choice of 7 means a header line and semicolons, 2 a field list and commas.
    switch (choice % 4) {
      case 0: cursor.LoadFromStream(in, false, false, TStreamMode::Plain); break;
      case 1: cursor.LoadFromStream(in, false, false, TStreamMode::Records); break;
      default: {
        WriteImportFile(db.Engine, in);
        TTransferOptions options;
        // Names the file made by WriteImportFile, written there with a forward slash; change the
        // two together.
        options.FileName = "Memory\\fuzz.txt";
        options.Delimiter = (choice & 4) != 0 ? ';' : ',';
        options.HeaderLine = choice % 4 == 3;
        // Without a header line the columns are taken in the order of the table's own fields.
        if (!options.HeaderLine) options.Fields = cursor.Fields().Defs();
        cursor.ImportTable(options);
        break;
      }
    }
  } catch (const EBriselEngineError&) {}
  // Runs even when the load or import above has failed, because records taken in before the error
  // must still form a table that saves and reloads. An empty table is passed over.
  try {
    if (cursor.GetRecordCount() > 0) CheckStreamRoundTrip(cursor);
  } catch (const EBriselEngineError&) {
    // By now the data comes from the table itself, so an engine error is no longer an expected
    // answer.
    std::abort();
  }
  // Leaves the shared table empty, so that records of this input cannot affect the next one.
  cursor.EmptyTable();
  return 0;
}
