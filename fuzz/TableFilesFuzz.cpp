// Damages the three files of a real small table and then uses the table as
// the program does: open it and read every record, field and BLOB through
// every index, insert, change and delete records, verify it and repair it,
// and use it again after the repair.
//
// The table is made once per process, in the engine's in-memory database,
// by the code below: fields of most types, a memo and a BLOB field on
// 64-byte blocks, a unique, a descending case-insensitive and a compressed
// index, a full-text index, deleted records. Each input is a list of
// mutations of its files (the seeds in fuzz/corpus/TableFilesFuzz are such
// lists), each
//
//   [control] [offset low] [offset high] [count] [count % 16 bytes]
//
// control bits 0-1: the file (data, index, BLOB; 3 is the BLOB file too);
// bits 2-3: what to do (0 write the bytes, 1 exclusive-or them, 2 cut the
// file at the offset, 3 add the bytes at its end); bits 4-5: where the
// offset counts from (0 the 512-byte header, 1 the definitions, 2 the
// records, pages or blocks, 3 the whole file); the offset is taken modulo
// that part's length.
//
// Engine errors are the expected answer to damage. Anything else escaping,
// a verification that changes a file, or a repair that reports every
// finding fixed but leaves a table that a second verification does not
// find sound, is a fault.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace {

using namespace brisel;
using TBytes = std::vector<std::uint8_t>;

void Check(bool condition, const char* fault) {
  if (condition) return;
  std::fprintf(stderr, "TableFilesFuzz: %s\n", fault);
  std::abort();
}

constexpr std::string_view TableName = "Box";
constexpr std::int32_t RowCount = 12;
constexpr std::int32_t IdField = 1;
constexpr std::int32_t NameField = 2;
constexpr std::int32_t CodeField = 3;
constexpr std::int32_t NotesField = 6;
constexpr std::int32_t PictureField = 7;
// The most records one walk reads: damage may make an index cycle.
constexpr std::int32_t WalkLimit = 64;

TIndexDefinition Index(const std::vector<TFieldDefinition>& fields, std::string_view name,
                       std::vector<std::int16_t> keyFields, bool unique) {
  TIndexDefinition index;
  index.IndexName = std::string(name);
  index.Unique = unique;
  index.KeyFieldCount = static_cast<std::uint8_t>(keyFields.size());
  std::int32_t size = 0;
  for (std::size_t i = 0; i < keyFields.size(); ++i) {
    index.KeyFields[i] = keyFields[i];
    size += FieldKeySize(fields[static_cast<std::size_t>(keyFields[i] - 1)]) + 1;
  }
  index.KeySize = static_cast<std::uint16_t>(size + (unique ? 0 : KeySuffixSize));
  return index;
}

TTableCreateParams TableParams() {
  TTableCreateParams params;
  TFieldDefinition notes = MakeFieldDefinition("Notes", TDataType::Blob, TSubType::Memo);
  notes.Compression = 6;
  std::vector<TFieldDefinition> fields = {MakeFieldDefinition("ID", TDataType::Integer),
                                          MakeFieldDefinition("Name", TDataType::String, TSubType::None, 12),
                                          MakeFieldDefinition("Code", TDataType::SmallInt),
                                          MakeFieldDefinition("Amount", TDataType::Bcd, TSubType::None, 0, 2),
                                          MakeFieldDefinition("Seq", TDataType::Integer, TSubType::AutoInc),
                                          notes,
                                          MakeFieldDefinition("Picture", TDataType::Blob),
                                          MakeFieldDefinition("Made", TDataType::Timestamp)};
  std::int32_t offset = RecordOffsets::FirstField;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNo = static_cast<std::int16_t>(i + 1);
    fields[i].Offset = static_cast<std::uint16_t>(offset);
    offset += fields[i].PhysicalSize + 1;
  }
  params.PrimaryIndex = DefaultPrimaryIndexDefinition();
  TIndexDefinition byName = Index(fields, "ByName", {NameField}, false);
  byName.CaseInsensitive = true;
  byName.Descending = true;
  byName.DescFields[0] = true;
  TIndexDefinition byCode = Index(fields, "ByCode", {CodeField, IdField}, false);
  byCode.Compression = KeyCompression::Full;
  params.SecondaryIndexes = {Index(fields, "ById", {IdField}, true), byName, byCode};
  params.TextIndex = EmptyTextIndexDefinition();
  params.TextIndex.KeyFieldCount = 2;
  params.TextIndex.KeyFields[0] = NameField;
  params.TextIndex.KeyFields[1] = NotesField;
  params.Fields = std::move(fields);
  params.BlobBlockSize = 64;
  params.IndexPageSize = 1024;
  return params;
}

void PutInteger(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, std::int32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  StoreInt32(bytes.data(), value);
  const auto size = static_cast<std::size_t>(cursor.GetFieldDef(fieldNo).PhysicalSize);
  cursor.PutField(fieldNo, record, false, false,
                  std::span<const std::uint8_t>(bytes).first(std::min<std::size_t>(size, 4)));
}

void PutText(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, std::string_view text) {
  TBytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  cursor.PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(bytes));
}

void PutBlob(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, std::size_t size,
             std::uint8_t seed) {
  TBytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  static_cast<void>(cursor.OpenBlob(fieldNo, record, {}, 2));
  cursor.PutBlob(fieldNo, record, false, bytes, 0);
}

// A record for row n of the table (or of a new one).
TBytes Row(TDataCursor& cursor, std::int32_t n) {
  TBytes record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.InitRecordDefaults(record);
  PutInteger(cursor, IdField, record, n * 10);
  PutText(cursor, NameField, record, std::string(n % 2 ? "alpha " : "Beta ") + std::to_string(n));
  PutInteger(cursor, CodeField, record, n % 5);
  if (n % 3 == 0)
    PutBlob(cursor, NotesField, record, static_cast<std::size_t>(40 + 9 * n), static_cast<std::uint8_t>('a'));
  if (n % 4 == 1) PutBlob(cursor, PictureField, record, static_cast<std::size_t>(30 * n), static_cast<std::uint8_t>(n));
  return record;
}

class TFuzzTable {
 public:
  TFuzzTable() {
    Engine.SetTableReadLockRetryCount(1);
    Engine.SetTableWriteLockRetryCount(1);
    Engine.SetTableTransLockRetryCount(1);
    Engine.Activate("cartavelo.lck");
    Session = &Engine.CreateSession();
    Db = &Session->OpenDirectory("Memory", "", false);
    const TEngineSettings& settings = Engine.Settings();
    const std::string base = Db->GetPath() + std::string(TableName);
    Names = {base + settings.TableDataExtension, base + settings.TableIndexExtension,
             base + settings.TableBlobExtension};
    Leftovers = {base + ".rpl", Db->TableCopyName(TableName, 'd'), Db->TableCopyName(TableName, 'i'),
                 Db->TableCopyName(TableName, 'b')};
    TDataTable& table = Db->CreateTable(TableName, false, TableParams());
    Db->CloseTable(table, {});
    {
      TDataCursor cursor(*Db, false);
      cursor.SetTableName(TableName);
      cursor.SetExclusive(true);
      cursor.OpenCursor(false, false);
      for (std::int32_t n = 1; n <= RowCount; ++n) {
        TBytes record = Row(cursor, n);
        cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
        cursor.FreeAllBlobs(true, false);
        // Rows 4 and 9 go again: the free-record chain holds them.
        if (n == 4 || n == 9) cursor.DeleteRecord(record, true);
      }
      cursor.CloseCursor(0);
    }
    for (std::size_t i = 0; i < Names.size(); ++i) Sound[i] = ReadFile(Names[i]);
  }

  TBytes ReadFile(const std::string& name) {
    TEngineFile file(Engine);
    file.SetInMemory(true);
    file.SetFileName(name);
    if (!file.Exists()) return {};
    file.Open();
    TBytes bytes(static_cast<std::size_t>(file.GetSize()));
    if (!bytes.empty()) file.ReadAt(0, bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    file.Close();
    return bytes;
  }

  void WriteFile(const std::string& name, const TBytes& bytes) {
    TEngineFile file(Engine);
    file.SetInMemory(true);
    file.SetFileName(name);
    file.CreateFile();
    if (!bytes.empty()) file.WriteAt(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    file.Close();
  }

  // The table's files as they are now.
  std::array<TBytes, 3> Files() {
    std::array<TBytes, 3> files;
    for (std::size_t i = 0; i < Names.size(); ++i) files[i] = ReadFile(Names[i]);
    return files;
  }

  // The sound files with the input's mutations, and nothing a repair of an
  // earlier input left beside them.
  void Lay(std::span<const std::uint8_t> in) {
    for (const std::string& name : Leftovers) {
      TEngineFile file(Engine);
      file.SetInMemory(true);
      file.SetFileName(name);
      if (file.Exists()) file.DeleteFile();
    }
    std::array<TBytes, 3> files = Sound;
    std::size_t at = 0;
    while (at + 4 <= in.size()) {
      const std::uint8_t control = in[at];
      const std::size_t offset = in[at + 1] | (std::size_t{in[at + 2]} << 8);
      const std::size_t count = std::min<std::size_t>(in[at + 3] % 16, in.size() - at - 4);
      const std::span<const std::uint8_t> bytes = in.subspan(at + 4, count);
      at += 4 + count;
      TBytes& file = files[std::min<std::size_t>(control & 3, 2)];
      const std::size_t definitions =
          &file == &files[0] ? static_cast<std::size_t>(LoadUInt16(Sound[0].data() + DataHeaderOffsets::FieldCount)) *
                                   FieldDefinitionSize
          : &file == &files[1] ? static_cast<std::size_t>(IndexDefinitionsSize)
                               : 0;
      // The part the offset counts in: header, definitions, the rest, all.
      std::size_t first = 0;
      std::size_t length = file.size();
      switch ((control >> 4) & 3) {
        case 0: length = std::min<std::size_t>(TableHeaderSize, file.size()); break;
        case 1:
          first = TableHeaderSize;
          length = definitions;
          break;
        case 2:
          first = TableHeaderSize + definitions;
          length = file.size() > first ? file.size() - first : 0;
          break;
        default: break;
      }
      if (length == 0) {
        first = 0;
        length = std::max<std::size_t>(file.size(), 1);
      }
      const std::size_t where = first + offset % length;
      switch ((control >> 2) & 3) {
        case 0:
        case 1:
          for (std::size_t i = 0; i < bytes.size() && where + i < file.size(); ++i)
            file[where + i] =
                ((control >> 2) & 3) == 0 ? bytes[i] : static_cast<std::uint8_t>(file[where + i] ^ bytes[i]);
          break;
        case 2:
          if (where < file.size()) file.resize(where);
          break;
        default: file.insert(file.end(), bytes.begin(), bytes.end()); break;
      }
    }
    for (std::size_t i = 0; i < Names.size(); ++i) WriteFile(Names[i], files[i]);
  }

  TDataEngine Engine;
  TDataSession* Session = nullptr;
  TDataDirectory* Db = nullptr;
  std::array<std::string, 3> Names;
  std::array<std::string, 4> Leftovers;
  std::array<TBytes, 3> Sound;
};

// With TABLE_FILES_FUZZ_LOG set, the lines of every run go to stderr: for
// whoever looks into a fault the target found.
bool Logging() {
  static const bool logging = std::getenv("TABLE_FILES_FUZZ_LOG") != nullptr;
  return logging;
}

TFuzzTable& Table() {
  static TFuzzTable table;
  return table;
}

// Every record through every index and in record order: each field, each
// BLOB whole.
void ReadAll(TDataCursor& cursor) {
  TBytes record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  std::array<std::uint8_t, 600> value{};
  TBytes blob;
  const std::int32_t indexes = cursor.GetSecondaryIndexCount();
  for (std::int32_t n = -1; n <= indexes; ++n) {
    cursor.SetIndexNumber(n < 0 ? TDataCursor::RecordOrder : static_cast<std::uint8_t>(n));
    cursor.SetToBegin();
    for (std::int32_t read = 0; read < WalkLimit && cursor.GetNextRecord(record) == 0; ++read) {
      for (std::int32_t f = 1; f <= cursor.GetFieldCount(); ++f) {
        const TFieldDefinition& field = cursor.GetFieldDef(f);
        bool isNull = true;
        if (field.DataType != TDataType::Blob) {
          cursor.GetField(f, record, isNull, value);
          continue;
        }
        const std::int32_t size = cursor.OpenBlob(f, record, {}, 1);
        blob.assign(static_cast<std::size_t>(std::clamp(size, 0, 1 << 16)), 0);
        std::int32_t count = 0;
        if (!blob.empty()) cursor.GetBlob(f, record, false, count, blob, 0);
        cursor.FreeBlob(f, record, false, false);
      }
    }
  }
}

// A new record with both BLOBs, a changed one and a deleted one.
void WriteSome(TDataCursor& cursor) {
  TBytes record = Row(cursor, 77);
  PutBlob(cursor, PictureField, record, 150, 5);
  cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  cursor.FreeAllBlobs(true, false);
  cursor.SetIndexNumber(0);
  cursor.SetToBegin();
  if (cursor.GetNextRecord(record) != 0) return;
  if (cursor.GetCurrentRecord(record, true) != 0) return;
  PutText(cursor, NameField, record, "changed name");
  PutBlob(cursor, NotesField, record, 90, 'q');
  cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  cursor.FreeAllBlobs(true, false);
  // A delete takes its own lock.
  if (cursor.GetNextRecord(record) != 0) return;
  cursor.DeleteRecord(record, true);
}

// Shared use of the table: reading, then writing; engine errors end it.
void UseTable(TFuzzTable& t) {
  TDataCursor cursor(*t.Db, false);
  cursor.SetTableName(TableName);
  try {
    cursor.OpenCursor(false, false);
    ReadAll(cursor);
    WriteSome(cursor);
  } catch (const EBriselEngineError& error) {
    if (Logging()) std::fprintf(stderr, "use: %s\n", error.what());
    try {
      if (cursor.IsOpen()) cursor.CancelRecord();
    } catch (const EBriselEngineError&) {}
  }
  try {
    cursor.CloseCursor(0);
  } catch (const EBriselEngineError&) {}
}

struct TRun {
  bool Sound = false;
  // Every finding the run reported fixed.
  bool AllFixed = true;
};

TRun VerifyOrRepair(TFuzzTable& t, bool verifyOnly) {
  TRun run;
  TDataCursor cursor(*t.Db, false);
  cursor.SetTableName(TableName);
  cursor.SetExclusive(true);
  cursor.SetLogEvent([&](std::string_view line) {
    if (Logging()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(line.size()), line.data());
    if (line.find("cannot be fixed") != std::string_view::npos ||
        line.find("Unexpected error") != std::string_view::npos)
      run.AllFixed = false;
  });
  run.Sound = cursor.RepairTable({.VerifyOnly = verifyOnly});
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFuzzTable& t = Table();
  t.Lay(std::span<const std::uint8_t>(data, size));
  UseTable(t);

  const auto before = t.Files();
  bool sound = false;
  try {
    sound = VerifyOrRepair(t, true).Sound;
  } catch (const EBriselEngineError& error) {
    if (Logging()) std::fprintf(stderr, "verify: %s\n", error.what());
  }
  // A verification writes nothing, whether or not it got to the end.
  Check(t.Files() == before, "the verification changed the table's files");
  if (sound) return 0;

  bool repaired = false;
  TRun repair;
  try {
    repair = VerifyOrRepair(t, false);
    repaired = true;
  } catch (const EBriselEngineError& error) {
    if (Logging()) std::fprintf(stderr, "repair: %s\n", error.what());
  }
  // One repair that fixed whatever it found leaves a sound table.
  if (repaired && repair.AllFixed)
    Check(VerifyOrRepair(t, true).Sound, "the repair fixed every finding, yet the table is not sound");
  UseTable(t);
  return 0;
}
