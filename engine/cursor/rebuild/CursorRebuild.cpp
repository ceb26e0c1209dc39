#include "engine/cursor/rebuild/CursorRebuild.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

using TImage = std::vector<std::uint8_t>;

// A directory reference of the session, given back at the end.
class TDirectoryReference {
 public:
  TDirectoryReference(TDataSession& session, TDataDirectory& directory) : Session(session), Directory(directory) {}
  ~TDirectoryReference() { Session.CloseDirectory(Directory, false); }
  TDirectoryReference(const TDirectoryReference&) = delete;
  TDirectoryReference& operator=(const TDirectoryReference&) = delete;

 private:
  TDataSession& Session;
  TDataDirectory& Directory;
};

bool IsBlob(const TFieldDefinition& field) { return field.DataType == TDataType::Blob; }

}  // namespace

TCursorCloser::~TCursorCloser() {
  if (!Cursor.IsOpen()) return;
  try {
    Cursor.CloseCursor(0);
  } catch (const EBriselEngineError&) {}
}

void TCursorRebuild::DiscardUnfinishedTable(TDataDirectory& directory, std::string_view tableName,
                                            std::string_view tempName, std::unique_ptr<TEngineFile> build) noexcept {
  if (build != nullptr) {
    directory.AbandonTableBuild(std::move(build), tempName);
    return;
  }
  try {
    if (directory.ReplacementPending(tableName)) return;
    if (directory.TableExists(tempName, false, false)) directory.DeleteTable(tempName);
  } catch (const EBriselEngineError&) {}
}

// ---------------------------------------------------------------------------
// Progress

TRebuildProgress::TRebuildProgress(TDataCursor& cursor, std::int32_t count)
    : Cursor(cursor), Count(count), StepPercent(std::max<std::int32_t>(1, cursor.GetProgressStep())) {}

void TRebuildProgress::Step() {
  ++Done;
  if (Count <= 0) return;
  const auto percent = static_cast<std::int32_t>(std::int64_t{Done} * 100 / Count);
  if (percent - Reported < StepPercent) return;
  Reported = percent;
  Cursor.DoProgress(percent);
}

void TRebuildProgress::Finish() {
  if (Reported >= 100) return;
  Reported = 100;
  Cursor.DoProgress(100);
}

// ---------------------------------------------------------------------------
// The shared steps

TTableImage TCursorRebuild::ImageOfOpenTable() {
  const TDataTable& table = *Cursor.Table();
  TTableImage image;
  for (std::int32_t position = 1; position <= table.GetFieldCount(); ++position)
    image.Definition.Fields.push_back(table.GetFieldDef(position));
  image.Definition.SecondaryIndexCount = table.GetIndexCount();
  for (std::int32_t n = 0; n <= table.GetIndexCount(); ++n)
    image.Definition.Indexes[static_cast<std::size_t>(n)] = table.GetIndexDef(n);
  image.Definition.Indexes[TextIndexNumber] = table.GetIndexDef(TextIndexNumber);

  TTableAttributes& attributes = image.Attributes;
  attributes.Locale = Cursor.GetLocaleID();
  attributes.UserMajorVersion = Cursor.Definitions().GetUserMajorVersion();
  attributes.UserMinorVersion = Cursor.Definitions().GetUserMinorVersion();
  attributes.Encrypted = Cursor.Definitions().GetEncrypted();
  attributes.Password = attributes.Encrypted ? Cursor.Definitions().GetPassword() : std::string();
  attributes.Description = Cursor.Definitions().GetDescription();
  attributes.IndexPageSize = Cursor.Definitions().GetIndexPageSize();
  attributes.BlobBlockSize = Cursor.Definitions().GetBlobBlockSize();
  attributes.LastAutoIncValue = Cursor.Definitions().GetLastAutoIncValue();
  attributes.Overwrite = true;

  image.StopWords.SetLocale(attributes.Locale);
  for (const auto& word : Cursor.GetTextIndexStopWords()) image.StopWords.Add(word.Text);
  image.SpaceChars = Cursor.GetTextIndexSpaceChars();
  image.IncludeChars = Cursor.GetTextIndexIncludeChars();
  return image;
}

void TCursorRebuild::CreateAndOpen(TDataCursor& target, const TTableImage& image) {
  TTableAttributes attributes = image.Attributes;
  attributes.Overwrite = true;
  attributes.StayOpen = true;
  TTableDefinition definition = image.Definition;
  target.SetExclusive(true);
  target.CreateTable(attributes, definition);
  // The parameters are written into the new index file when it closes.
  target.TextIndex().SetTextIndexParams(&image.StopWords, image.SpaceChars, image.IncludeChars);
  target.SetIndexNumber(TDataCursor::RecordOrder);
  target.SetKeepRecordIDs(true);
  target.SetNoTriggers(true);
}

void TCursorRebuild::CopyRecord(std::span<std::uint8_t> record, TDataCursor& target,
                                std::span<const std::int16_t> fieldNumbers, bool physical) {
  TImage copy(static_cast<std::size_t>(target.GetRecordSize()), 0);
  target.InitRecordDefaults(copy);
  std::vector<std::uint8_t> value;
  // The BLOBs opened for the copy close again on every path.
  struct TOpenBlobs {
    TDataCursor& Source;
    TDataCursor& Target;
    std::span<std::uint8_t> Record;
    std::span<std::uint8_t> Copy;
    bool Physical;
    std::vector<std::pair<std::int32_t, std::int32_t>> Fields;  // source, target
    ~TOpenBlobs() {
      for (const auto& [source, target] : Fields) {
        try {
          Source.FreeBlob(source, Record, true, Physical);
          Target.FreeBlob(target, Copy, true, true);
        } catch (const EBriselEngineError&) {}
      }
    }
  } blobs{Cursor, target, record, copy, physical, {}};
  const auto read = [&](std::int32_t fieldNo, bool& isNull) {
    if (physical)
      Cursor.GetPhysicalField(fieldNo, record, isNull, value);
    else
      Cursor.GetField(fieldNo, record, isNull, value);
  };
  for (std::size_t n = 0; n < fieldNumbers.size(); ++n) {
    const std::int32_t sourceNo = fieldNumbers[n];
    const auto targetNo = static_cast<std::int32_t>(n + 1);
    const TFieldDefinition& field =
        physical ? Cursor.GetPhysicalFieldDef(sourceNo) : Cursor.GetFieldDefByPosition(sourceNo);
    bool isNull = true;
    if (IsBlob(field)) {
      value.assign(4, 0);
      read(sourceNo, isNull);
      if (isNull) {
        target.PutPhysicalField(targetNo, copy, false, std::nullopt);
        continue;
      }
      const std::int32_t size =
          Cursor.OpenBlob(sourceNo, record, {.Internal = true, .Physical = physical}, TCursorBlobs::ReadMode);
      blobs.Fields.emplace_back(sourceNo, targetNo);
      value.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
      std::int32_t count = 0;
      if (size > 0) Cursor.GetBlob(sourceNo, record, physical, count, value, 0);
      target.OpenBlob(targetNo, copy, {.Internal = true, .Physical = true}, TCursorBlobs::ReadWriteMode);
      target.TruncateBlob(targetNo, copy, true, 0);
      if (count > 0) target.PutBlob(targetNo, copy, true, std::span(value.data(), static_cast<std::size_t>(count)), 0);
      continue;
    }
    value.assign(std::max<std::size_t>(field.PhysicalSize, 8), 0);
    read(sourceNo, isNull);
    // The value moves as it is stored, past the checks of new values: a
    // float the table holds from before them stays readable after a rebuild.
    if (isNull)
      target.PutPhysicalField(targetNo, copy, false, std::nullopt);
    else
      target.WriteFieldValue(target.GetPhysicalFieldDef(targetNo), copy, false, false,
                             std::span<const std::uint8_t>(value.data(), field.PhysicalSize));
  }
  target.SetRecordID(copy, LoadInt32(record.data() + RecordOffsets::RecordID));
  TMD5Digest hash{};
  std::copy_n(record.data() + RecordOffsets::RecordHash, hash.size(), hash.begin());
  target.SetRecordHash(copy, hash);
  // A temporary result's rows carry no digest: the copy gets its own.
  const bool noDigest = std::all_of(hash.begin(), hash.end(), [](std::uint8_t byte) { return byte == 0; });
  target.AppendRecord(copy, {.KeepAutoInc = true, .SkipUniqueCheck = true, .ComputeHash = noDigest});
}

void TCursorRebuild::TakeOverCounters(TDataCursor& target) {
  target.Buffers().SetLastAutoIncValue(Cursor.Table()->GetLastAutoIncValue());
  target.Buffers().SetLastRecordID(Cursor.Table()->GetLastRecordID());
  target.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true}});
}

// ---------------------------------------------------------------------------
// Optimize

std::int32_t TCursorRebuild::OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) {
  static_cast<void>(progressWanted);  // tells a server that its client shows progress
  Cursor.Definitions().CommitBeforeMaintenance();
  Cursor.Definitions().CheckClosed();
  Cursor.Definitions().CheckExclusive();
  Cursor.Definitions().CheckWritable();

  TDataDirectory& directory = Cursor.Directory();
  const std::string tableName = Cursor.TableName();
  std::string tempName;
  std::int32_t written = 0;
  auto target = std::make_unique<TDataCursor>(directory, false);
  std::unique_ptr<TEngineFile> build;
  try {
    TCursorCloser closeSource(Cursor);
    Cursor.OpenCursor(false, false);
    Cursor.SetIndexName(indexName);
    const TTableImage image = ImageOfOpenTable();

    tempName = directory.MakeTempTableName();
    // A process killed from here until the replacement is decided leaves
    // the new table for the next opener to delete.
    build = directory.MarkTableBuild(tableName, tempName);
    target->SetTableName(tempName);
    target->SetDisplayName(Cursor.GetDisplayName());
    TCursorCloser closeTarget(*target);
    CreateAndOpen(*target, image);

    std::vector<std::int16_t> fields;
    for (const TFieldDefinition& field : image.Definition.Fields) fields.push_back(field.FieldNo);
    TRebuildProgress progress(Cursor, Cursor.Table()->GetRecordCount());
    TImage record(static_cast<std::size_t>(Cursor.GetRecordSize()), 0);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0) {
      CopyRecord(record, *target, fields, true);
      ++written;
      progress.Step();
    }
    TakeOverCounters(*target);
    target->CloseCursor(0);

    // Only now, with the new table whole and closed, do the old files go.
    // The table stays open exclusively until the replacement is decided:
    // no one may write to the old files once they were read.
    directory.ReplaceTable(
        tableName, tempName, !noBackup, [&] { Cursor.CloseCursor(0); }, &build);
    progress.Finish();
  } catch (...) {
    // The table's own files are as they were (or the replacement is
    // decided and the next opener completes it); the half-made copy goes.
    if (!tempName.empty() && !target->IsOpen())
      DiscardUnfinishedTable(directory, tableName, tempName, std::move(build));
    throw;
  }
  return written;
}

// ---------------------------------------------------------------------------
// Empty

void TCursorRebuild::EmptyTable() {
  TCursorDefinitions& definitions = Cursor.Definitions();
  TDataDirectory& directory = Cursor.Directory();
  TDataTable* const opened = Cursor.Table();
  if (opened == nullptr || directory.IsMemory() || opened->Temporary()) {
    definitions.EmptyTable();
    return;
  }
  definitions.CommitBeforeMaintenance();
  definitions.CheckExclusive();
  definitions.CheckWritable();
  TDataTable& table = *opened;

  const std::string tableName = Cursor.TableName();
  TTableImage image = ImageOfOpenTable();
  // An emptied table counts its auto-increment values (and RecordIDs)
  // from the start again.
  image.Attributes.LastAutoIncValue = 0;
  const std::string tempName = directory.MakeTempTableName();
  TDataCursor target(directory, false);
  std::unique_ptr<TEngineFile> build;
  bool filesReleased = false;
  try {
    // A process killed from here until the replacement is decided leaves
    // the new table for the next opener to delete.
    build = directory.MarkTableBuild(tableName, tempName);
    target.SetTableName(tempName);
    target.SetDisplayName(Cursor.GetDisplayName());
    {
      TCursorCloser closeTarget(target);
      CreateAndOpen(target, image);
      target.CloseCursor(0);
    }
    directory.ReplaceTable(
        tableName, tempName, false,
        [&] {
          filesReleased = true;
          table.LetGoOfFiles();
        },
        &build,
        [&] {
          table.TakeUpFiles();
          filesReleased = false;
        });
  } catch (...) {
    DiscardUnfinishedTable(directory, tableName, tempName, std::move(build));
    // The old files were let go of for a replacement decided: this cursor
    // has no table left to stand on.
    if (filesReleased) {
      try {
        Cursor.CloseCursor(0);
      } catch (...) {
        // The replacement's failure is the one reported.
      }
    }
    throw;
  }
  Cursor.SaveChangeCounters();
  Cursor.Navigation().RecalcRangeAndFilters();
  Cursor.Navigation().SetToBegin();
}

// ---------------------------------------------------------------------------
// Copy

void TCursorRebuild::CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes,
                               bool progressWanted) {
  static_cast<void>(progressWanted);
  Cursor.Definitions().CommitBeforeMaintenance();
  if (!Cursor.IsOpen()) Cursor.RaiseError(BRISEL_NEEDEXCLACCESS);
  TReadBracket bracket(Cursor);

  TDataSession& session = Cursor.GetSession();
  std::string_view database = databaseName;
  while (!database.empty() && (database.back() == '\\' || database.back() == '/')) database.remove_suffix(1);
  TDataDirectory* directory = &Cursor.Directory();
  std::unique_ptr<TDirectoryReference> reference;
  if (!database.empty()) {
    directory = &session.OpenNamedDirectory(database, false);
    reference = std::make_unique<TDirectoryReference>(session, *directory);
  }
  // The copy makes a table in the target database.
  const TCheckedOperation checked(session, *directory, TDatabaseRight::Create);

  // The copy's fields: every field of the cursor's list but the hidden
  // ones, stored ones all (calculated ones keep their values).
  TTableImage image = ImageOfOpenTable();
  std::vector<std::int16_t> kept;
  image.Definition.Fields.clear();
  // The list may differ from the table's fields: an SQL result shows its
  // own columns over the table's record.
  for (std::int32_t position = 1; position <= Cursor.Fields().FieldCount(); ++position) {
    const TFieldDefinition& field = Cursor.GetFieldDefByPosition(position);
    if (field.HiddenColumn) continue;
    TFieldDefinition copy = field;
    copy.Calculated = false;
    copy.ExpressionSlot = 0;
    image.Definition.Fields.push_back(copy);
    kept.push_back(static_cast<std::int16_t>(position));
  }
  const auto fieldCount = static_cast<std::int32_t>(image.Definition.Fields.size());
  const TIndexSlots indexes = image.Definition.Indexes;
  image.Definition.Indexes = TIndexSlots{};
  image.Definition.SecondaryIndexCount = 0;
  if (copyIndexes) {
    std::int32_t slot = 0;
    for (std::int32_t n = 0; n <= Cursor.Table()->GetIndexCount(); ++n) {
      const TIndexDefinition& index = indexes[static_cast<std::size_t>(n)];
      const bool fits = std::all_of(index.KeyFields.begin(), index.KeyFields.begin() + index.KeyFieldCount,
                                    [&](std::int16_t f) { return (f >= 1 && f <= fieldCount) || f < 0; });
      if (!fits) continue;
      image.Definition.Indexes[static_cast<std::size_t>(slot++)] = index;
    }
    image.Definition.SecondaryIndexCount = std::max(0, slot - 1);
    image.Definition.Indexes[TextIndexNumber] = indexes[TextIndexNumber];
  }
  // The record positions of the copy follow the kept fields' order.
  for (std::size_t n = 0; n < image.Definition.Fields.size(); ++n)
    image.Definition.Fields[n].FieldNo = static_cast<std::int16_t>(n + 1);

  TDataCursor target(*directory, false);
  target.SetTableName(tableName);
  target.SetDisplayName(Cursor.GetDisplayName());
  TCursorCloser closeTarget(target);
  CreateAndOpen(target, image);

  TRebuildProgress progress(Cursor, Cursor.Table()->GetRecordCount());
  TImage record(static_cast<std::size_t>(Cursor.GetRecordSize()), 0);
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(record) == 0) {
    // Values go by the cursor's field list, where a calculated field's
    // value lives beyond the stored fields.
    Cursor.Fields().CalcFields(record);
    CopyRecord(record, target, kept, false);
    progress.Step();
  }
  TakeOverCounters(target);
  target.CloseCursor(0);
  progress.Finish();
}

// ---------------------------------------------------------------------------
// The front's forwards

std::int32_t TDataCursor::OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Maintain);
  return Half->OptimizeTable(indexName, noBackup, progressWanted);
}
void TDataCursor::CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes,
                            bool progressWanted) {
  Half->CopyTable(databaseName, tableName, copyIndexes, progressWanted);
}

}  // namespace brisel
