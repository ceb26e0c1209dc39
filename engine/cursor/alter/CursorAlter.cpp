#include "engine/cursor/alter/CursorAlter.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/TableCopies.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/rebuild/CursorRebuild.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

using TImage = std::vector<std::uint8_t>;

constexpr std::int16_t RecordIDKeyNo = static_cast<std::int16_t>(65535);
constexpr std::int16_t RecordHashKeyNo = static_cast<std::int16_t>(65534);

bool IsBlob(const TFieldDefinition& field) { return field.DataType == TDataType::Blob; }

const TFieldDefinition* FieldByNumber(std::span<const TFieldDefinition> fields, std::int16_t number) {
  const auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.FieldNo == number; });
  return found == fields.end() ? nullptr : &*found;
}

// The data-lost event of one operation: once the handler stops asking,
// every later loss is accepted without it.
class TLossReport {
 public:
  explicit TLossReport(TDataCursor& cursor) : Cursor(cursor) {}
  // False when the handler aborts the operation.
  bool Lost(TDataLostCause cause, std::string_view context) {
    if (StopAsking) return true;
    bool goOn = true;
    Cursor.DoDataLost(static_cast<std::int32_t>(cause), context, StopAsking, goOn);
    return goOn;
  }

 private:
  TDataCursor& Cursor;
  bool StopAsking = false;
};

// Key field numbers from field numbers to positions in fields; the
// built-in fields and the end marker stay.
void MapKeyFields(TIndexDefinition& index, std::span<const TFieldDefinition> fields) {
  for (std::int16_t& key : index.KeyFields) {
    if (key == 0 || key == RecordIDKeyNo || key == RecordHashKeyNo || key < 0) continue;
    for (std::size_t n = 0; n < fields.size(); ++n)
      if (fields[n].FieldNo == key) {
        key = static_cast<std::int16_t>(n + 1);
        break;
      }
  }
}

// The BLOBs opened for one copied record, freed on every path.
class TRecordBlobs {
 public:
  TRecordBlobs(TDataCursor& source, std::span<std::uint8_t> record, TDataCursor& target, std::span<std::uint8_t> copy)
      : Source(source), Record(record), Target(target), Copy(copy) {}
  ~TRecordBlobs() { FreeAll(); }
  TRecordBlobs(const TRecordBlobs&) = delete;
  TRecordBlobs& operator=(const TRecordBlobs&) = delete;

  void CopyBlob(std::int32_t sourceNo, std::int32_t targetNo) {
    const std::int32_t size =
        Source.OpenBlob(sourceNo, Record, {.Internal = true, .Physical = true}, TCursorBlobs::ReadMode);
    SourceFields.push_back(sourceNo);
    TImage bytes(static_cast<std::size_t>(std::max(size, 0)), 0);
    std::int32_t count = 0;
    if (size > 0) Source.GetBlob(sourceNo, Record, true, count, bytes, 0);
    Target.OpenBlob(targetNo, Copy, {.Internal = true, .Physical = true}, TCursorBlobs::ReadWriteMode);
    TargetFields.push_back(targetNo);
    Target.TruncateBlob(targetNo, Copy, true, 0);
    if (count > 0) Target.PutBlob(targetNo, Copy, true, std::span(bytes.data(), static_cast<std::size_t>(count)), 0);
  }
  void FreeAll() {
    for (const std::int32_t n : SourceFields) try {
        Source.FreeBlob(n, Record, true, true);
      } catch (const EBriselEngineError&) {}
    for (const std::int32_t n : TargetFields) try {
        Target.FreeBlob(n, Copy, true, true);
      } catch (const EBriselEngineError&) {}
    SourceFields.clear();
    TargetFields.clear();
  }

 private:
  TDataCursor& Source;
  std::span<std::uint8_t> Record;
  TDataCursor& Target;
  std::span<std::uint8_t> Copy;
  std::vector<std::int32_t> SourceFields;
  std::vector<std::int32_t> TargetFields;
};

// Copies one record of the old table into the new one, converting each
// value to its new field; false when the handler aborted.
bool CopyConverted(TDataCursor& source, std::span<std::uint8_t> record, std::span<const TFieldDefinition> oldFields,
                   TDataCursor& target, std::span<const TFieldDefinition> newFields, TLossReport& losses) {
  TImage copy(static_cast<std::size_t>(target.GetRecordSize()), 0);
  target.InitRecordDefaults(copy);
  TRecordBlobs blobs(source, record, target, copy);
  TImage value;
  for (const TFieldDefinition& oldField : oldFields) {
    const TFieldDefinition* newField = FieldByNumber(newFields, oldField.FieldNo);
    if (newField == nullptr) {
      if (!losses.Lost(TDataLostCause::FieldDeletion, oldField.FieldName)) return false;
      continue;
    }
    const auto targetNo = static_cast<std::int32_t>(newField - newFields.data() + 1);
    value.assign(std::max<std::size_t>({oldField.PhysicalSize, newField->PhysicalSize, 64}), 0);
    bool isNull = true;
    source.GetPhysicalField(oldField.FieldNo, record, isNull, value);
    if (isNull) {
      target.PutPhysicalField(targetNo, copy, false, std::nullopt);
      continue;
    }
    if (IsBlob(oldField) && IsBlob(*newField)) {
      blobs.CopyBlob(oldField.FieldNo, targetNo);
      continue;
    }
    const bool converted = !IsBlob(oldField) && !IsBlob(*newField) &&
                           ConvertFieldValue(oldField.DataType, oldField.PhysicalSize, value, newField->PhysicalScale,
                                             newField->PhysicalSize, newField->DataType);
    if (converted) {
      // A stored value carried over, past the checks of new values (as a
      // rebuild carries it).
      target.WriteFieldValue(target.GetPhysicalFieldDef(targetNo), copy, false, false,
                             std::span<const std::uint8_t>(value.data(), newField->PhysicalSize));
    } else {
      target.PutPhysicalField(targetNo, copy, false, std::nullopt);
      if (!losses.Lost(TDataLostCause::FieldConversion, oldField.FieldName)) return false;
    }
  }
  target.SetRecordID(copy, LoadInt32(record.data() + RecordOffsets::RecordID));
  try {
    target.AppendRecord(copy, {.ComputeHash = true});
  } catch (const EBriselEngineError& error) {
    blobs.FreeAll();
    if (error.ErrorCode == BRISEL_KEYVIOL) return losses.Lost(TDataLostCause::KeyViolation, error.IndexName);
    if (error.ErrorCode == BRISEL_MINVALERR || error.ErrorCode == BRISEL_MAXVALERR || error.ErrorCode == BRISEL_REQDERR)
      return losses.Lost(TDataLostCause::ValidityCheckFail, error.FieldName);
    return losses.Lost(TDataLostCause::Unknown, {});
  }
  return true;
}

std::vector<std::string> WordsOf(const TLocaleStringList& list) {
  std::vector<std::string> words;
  for (std::size_t n = 0; n < list.Count(); ++n) words.push_back(list[n]);
  return words;
}

// The effective full-text parameters differ from the table's.
bool TextParamsChanged(const TTableImage& current, const TTableAttributes& attributes) {
  return *attributes.StopWords != WordsOf(current.StopWords) || attributes.SpaceChars != current.SpaceChars ||
         attributes.IncludeChars != current.IncludeChars;
}

// Puts the record's keys into every index of marked (bit n for index n),
// or, when one of them cannot take it, reports the loss and deletes the
// record. No key goes in before every one was built and checked, so a
// deleted record leaves nothing in the marked indexes. False when the
// handler aborts.
bool KeyRecord(TDataCursor& cursor, std::span<const std::uint8_t> record, std::int32_t recordNo, std::uint32_t marked,
               TLossReport& losses) {
  TDataTable& table = *cursor.Table();
  TCursorKeys& keys = cursor.Keys();
  std::vector<std::pair<std::uint8_t, std::array<std::uint8_t, MaxIndexKeySize>>> built;
  std::optional<TDataLostCause> cause;
  std::string context;
  for (std::int32_t n = 0; n <= table.GetIndexCount() && !cause; ++n) {
    if ((marked >> n & 1u) == 0) continue;
    keys.SelectIndex(static_cast<std::uint8_t>(n));
    auto& [index, key] = built.emplace_back(static_cast<std::uint8_t>(n), std::array<std::uint8_t, MaxIndexKeySize>{});
    // A key form that is not exact would give two values one key: the
    // index cannot hold the record.
    if (keys.BuildKey(record.data(), key.data()) != TFieldKeyStatus::Exact) {
      cause = TDataLostCause::Unknown;
    } else if (keys.Unique() && cursor.BTree().KeyExists(key.data())) {
      cause = TDataLostCause::KeyViolation;
      context = table.GetIndexDef(n).IndexName;
    }
  }
  if (!cause) {
    for (const auto& [index, key] : built) {
      keys.SelectIndex(index);
      cursor.AddKey(key.data(), recordNo);
    }
    return true;
  }
  if (!losses.Lost(*cause, context)) return false;
  // A record kept whole with a key missing would leave an index that
  // disagrees with the table: it goes, as the copy would drop it.
  TRecord* stored = nullptr;
  if (!cursor.Buffers().GetRecordBuffer(recordNo, false, 0, false, stored)) cursor.RaiseError(BRISEL_INDEXCORRUPT);
  try {
    cursor.TextIndex().RemoveTextIndexWords(*stored);
  } catch (...) {
    cursor.Buffers().ReleaseRecordBuffer(stored);
    throw;
  }
  cursor.Buffers().ReleaseRecordBuffer(stored);
  cursor.Indexes().DiscardRecord(recordNo, marked);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// What changed

bool TCursorAlter::FieldDefChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField) {
  if (oldField.FieldNo != newField.FieldNo || oldField.DataType != newField.DataType ||
      oldField.PhysicalSize != newField.PhysicalSize || oldField.PhysicalScale != newField.PhysicalScale ||
      oldField.Required != newField.Required || oldField.CharCase != newField.CharCase ||
      oldField.Compression != newField.Compression)
    return true;
  if (CompareShortText(oldField.DefaultValue, newField.DefaultValue) != 0 ||
      CompareShortText(oldField.MinValue, newField.MinValue) != 0 ||
      CompareShortText(oldField.MaxValue, newField.MaxValue) != 0)
    return true;
  return oldField.SubType == TSubType::None && newField.SubType == TSubType::AutoInc;
}

bool TCursorAlter::IndexDefChanged(const TIndexDefinition& current, const TIndexDefinition& next,
                                   std::span<const TFieldDefinition> fields) {
  if (current.KeySize != next.KeySize || current.Descending != next.Descending ||
      current.CaseInsensitive != next.CaseInsensitive || current.Unique != next.Unique ||
      current.Compression != next.Compression || current.NoKeyStatistics != next.NoKeyStatistics ||
      current.KeyFieldCount != next.KeyFieldCount)
    return true;
  bool changed = false;
  for (std::size_t n = 0; n < next.KeyFieldCount && n < next.KeyFields.size(); ++n) {
    const std::int16_t number = next.KeyFields[n];
    const TFieldDefinition* newField = nullptr;
    if (number != RecordIDKeyNo && number != RecordHashKeyNo) {
      newField = FieldByNumber(fields, number);
      if (newField == nullptr)
        Cursor.RaiseError(BRISEL_OUTOFRANGE, {.FieldName = std::to_string(static_cast<std::uint16_t>(number))});
    }
    if (changed) continue;
    if (number != current.KeyFields[n] || next.DescFields[n] != current.DescFields[n]) {
      changed = true;
      continue;
    }
    if (newField != nullptr) {
      const TFieldDefinition* oldField = Cursor.Table()->FindFieldDef(number);
      changed = oldField == nullptr || FieldDefChanged(*oldField, *newField);
    }
  }
  return changed;
}

TAlterWay TCursorAlter::ChooseWay(const TTableImage& current, const TTableAttributes& attributes,
                                  const TTableDefinition& definition) {
  const TTableAttributes& now = current.Attributes;
  const std::vector<TFieldDefinition>& oldFields = current.Definition.Fields;
  if (attributes.Encrypted != now.Encrypted || attributes.Password != now.Password ||
      attributes.IndexPageSize != now.IndexPageSize || attributes.BlobBlockSize != now.BlobBlockSize ||
      attributes.Locale != now.Locale || definition.Fields.size() != oldFields.size())
    return TAlterWay::Restructure;
  for (std::size_t n = 0; n < oldFields.size(); ++n)
    if (FieldDefChanged(oldFields[n], definition.Fields[n])) return TAlterWay::Restructure;

  bool rebuild = definition.SecondaryIndexCount != current.Definition.SecondaryIndexCount;
  std::vector<std::string> stopWords;
  for (std::size_t n = 0; n < current.StopWords.Count(); ++n) stopWords.push_back(current.StopWords[n]);
  rebuild = rebuild || (attributes.StopWords.has_value() && *attributes.StopWords != stopWords) ||
            (attributes.SpaceChars.any() && attributes.SpaceChars != current.SpaceChars) ||
            (attributes.IncludeChars.any() && attributes.IncludeChars != current.IncludeChars);
  const auto count = std::min(definition.SecondaryIndexCount, current.Definition.SecondaryIndexCount);
  for (std::int32_t n = 0; n <= count; ++n) {
    const auto slot = static_cast<std::size_t>(n);
    if (IndexDefChanged(current.Definition.Indexes[slot], definition.Indexes[slot], definition.Fields)) rebuild = true;
  }
  if (IndexDefChanged(current.Definition.Indexes[TextIndexNumber], definition.Indexes[TextIndexNumber],
                      definition.Fields))
    rebuild = true;
  return rebuild ? TAlterWay::RebuildIndexes : TAlterWay::UpdateInPlace;
}

// ---------------------------------------------------------------------------
// Alter

bool TCursorAlter::AlterTable(const TTableAttributes& givenAttributes, const TTableDefinition& givenDefinition,
                              const TAlterFlags& flags) {
  // ProgressWanted and DataLostWanted only tell a server that its client
  // handles these events.
  Cursor.Definitions().CommitBeforeMaintenance();
  Cursor.Definitions().CheckClosed();
  Cursor.Definitions().CheckExclusive();
  Cursor.Definitions().CheckWritable();
  TTableAttributes attributes = givenAttributes;
  attributes.IndexPageSize = (attributes.IndexPageSize + 7) / 8 * 8;
  attributes.BlobBlockSize = (attributes.BlobBlockSize + 7) / 8 * 8;
  TTableDefinition definition = givenDefinition;
  Cursor.Definitions().CheckTableDefinition(attributes, definition, false);

  TDataDirectory& directory = Cursor.Directory();
  const std::string tableName = Cursor.TableName();
  TCursorCloser closeSource(Cursor);
  Cursor.OpenCursor(false, false);
  Cursor.SetIndexNumber(TDataCursor::RecordOrder);
  const TTableImage current = Cursor.Rebuild().ImageOfOpenTable();

  // The effective parameters: what the caller leaves open stays as it is.
  if (attributes.LastAutoIncValue == -1) attributes.LastAutoIncValue = current.Attributes.LastAutoIncValue;
  if (!attributes.StopWords.has_value()) {
    std::vector<std::string> words;
    for (std::size_t n = 0; n < current.StopWords.Count(); ++n) words.push_back(current.StopWords[n]);
    attributes.StopWords = std::move(words);
  }
  if (attributes.SpaceChars.none()) attributes.SpaceChars = current.SpaceChars;
  if (attributes.IncludeChars.none()) attributes.IncludeChars = current.IncludeChars;

  const TAlterWay way = ChooseWay(current, attributes, definition);
  if (way == TAlterWay::UpdateInPlace) {
    TDataTable& table = *Cursor.Table();
    for (std::size_t n = 0; n < definition.Fields.size(); ++n)
      table.DataFile().UpdateFieldDefinition(static_cast<std::int32_t>(n + 1), definition.Fields[n]);
    for (std::int32_t n = 0; n <= definition.SecondaryIndexCount; ++n)
      Cursor.Definitions().UpdateIndexDef(n, definition.Indexes[static_cast<std::size_t>(n)]);
    Cursor.Definitions().InitDataHeader(attributes);
    Cursor.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true, .Index = true}});
    Cursor.CloseCursor(0);
    return true;
  }

  // A full-text index is built again only by the copy.
  const bool textIndexRebuilt =
      IndexDefChanged(current.Definition.Indexes[TextIndexNumber], definition.Indexes[TextIndexNumber],
                      definition.Fields) ||
      (current.Definition.Indexes[TextIndexNumber].KeyFieldCount > 0 && TextParamsChanged(current, attributes));
  if (way == TAlterWay::RebuildIndexes && !textIndexRebuilt) {
    const bool done = RebuildIndexes(current, attributes, definition, flags.NoBackup);
    Cursor.CloseCursor(0);
    return done;
  }

  // A full copy into a new table.
  TTableImage image;
  image.Attributes = attributes;
  image.Definition = definition;
  for (std::size_t n = 0; n < image.Definition.Fields.size(); ++n)
    image.Definition.Fields[n].FieldNo = static_cast<std::int16_t>(n + 1);
  for (std::int32_t n = 0; n <= image.Definition.SecondaryIndexCount; ++n)
    MapKeyFields(image.Definition.Indexes[static_cast<std::size_t>(n)], definition.Fields);
  MapKeyFields(image.Definition.Indexes[TextIndexNumber], definition.Fields);
  image.StopWords.SetLocale(attributes.Locale);
  for (const std::string& word : *attributes.StopWords) image.StopWords.Add(word);
  image.SpaceChars = attributes.SpaceChars;
  image.IncludeChars = attributes.IncludeChars;

  const bool keepBackup = !flags.NoBackup && !directory.IsMemory();
  std::string tempName;
  auto target = std::make_unique<TDataCursor>(directory, false);
  std::unique_ptr<TEngineFile> build;
  bool aborted = false;
  try {
    tempName = directory.MakeTempTableName();
    // A process killed from here until the replacement is decided leaves
    // the new table for the next opener to delete.
    build = directory.MarkTableBuild(tableName, tempName);
    target->SetTableName(tempName);
    target->SetDisplayName(Cursor.GetDisplayName());
    TCursorCloser closeTarget(*target);
    Cursor.Rebuild().CreateAndOpen(*target, image);

    // The new table's fields keep their numbers while records are copied,
    // so that old and new fields meet by number.
    TLossReport losses(Cursor);
    TRebuildProgress progress(Cursor, Cursor.Table()->GetRecordCount());
    TImage record(static_cast<std::size_t>(Cursor.GetRecordSize()), 0);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0) {
      if (!CopyConverted(Cursor, record, current.Definition.Fields, *target, definition.Fields, losses)) {
        aborted = true;
        break;
      }
      progress.Step();
    }
    if (!aborted) {
      TDataTable& newTable = *target->Table();
      if (newTable.GetLastAutoIncValue() < attributes.LastAutoIncValue)
        target->Buffers().SetLastAutoIncValue(attributes.LastAutoIncValue);
      target->Buffers().SetLastRecordID(Cursor.Table()->GetLastRecordID());
      target->FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true}});
    }
    target->CloseCursor(0);
    if (aborted) {
      Cursor.CloseCursor(0);
      if (build != nullptr)
        directory.AbandonTableBuild(std::move(build), tempName);
      else
        directory.DeleteTable(tempName);
      return false;
    }
    // Only now, with the new table whole and closed, do the old files go.
    // The table stays open exclusively until the replacement is decided:
    // no one may write to the old files once they were read.
    directory.ReplaceTable(
        tableName, tempName, keepBackup, [&] { Cursor.CloseCursor(0); }, &build);
    progress.Finish();
  } catch (...) {
    if (!tempName.empty() && !target->IsOpen())
      TCursorRebuild::DiscardUnfinishedTable(directory, tableName, tempName, std::move(build));
    throw;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Rebuilding the changed indexes

bool TCursorAlter::RebuildIndexes(const TTableImage& current, const TTableAttributes& attributes,
                                  const TTableDefinition& definition, bool noBackup) {
  TDataTable& table = *Cursor.Table();
  TDataDirectory& directory = Cursor.Directory();
  const std::int32_t oldCount = current.Definition.SecondaryIndexCount;
  const std::int32_t newCount = definition.SecondaryIndexCount;
  // The table's fields keep their numbers, which are their positions.
  std::vector<TIndexDefinition> wanted(definition.Indexes.begin(), definition.Indexes.end());
  for (TIndexDefinition& index : wanted) MapKeyFields(index, definition.Fields);

  // Every file may change: keys go into the index file, a record that an
  // index cannot take is deleted with its BLOBs, and the data header takes
  // the new definitions. All three are copied first, under the marker that
  // has whoever opens the table put them back should this process die
  // before the end.
  TTableCopies copies(directory, table);
  bool locked = false;
  bool aborted = false;
  try {
    table.FlushBuffers();
    copies.Make("idb");

    // Surplus indexes go from the highest slot down.
    for (std::int32_t n = oldCount; n > newCount; --n)
      Cursor.Indexes().DeleteIndexAt(static_cast<std::uint8_t>(n), false, true);
    locked = table.WriteLock();
    std::uint32_t marked = 0;
    for (std::int32_t n = 0; n <= std::min(oldCount, newCount); ++n) {
      const auto slot = static_cast<std::size_t>(n);
      if (!IndexDefChanged(current.Definition.Indexes[slot], definition.Indexes[slot], definition.Fields)) continue;
      const std::int32_t root = table.GetIndexRootPage(n);
      if (root != 0) {
        Cursor.Keys().SelectIndex(static_cast<std::uint8_t>(n));
        Cursor.Indexes().FreeIndexPages(root);
      }
      table.RedefineIndex(n, wanted[slot]);
      marked |= 1u << n;
    }
    if (newCount > oldCount) {
      table.IndexFile().SetIndexCount(newCount);
      for (std::int32_t n = oldCount + 1; n <= newCount; ++n) {
        table.RedefineIndex(n, wanted[static_cast<std::size_t>(n)]);
        table.IndexFile().SetDataRootPage(n, 0);
        marked |= 1u << n;
      }
    }

    if (marked != 0) {
      TLossReport losses(Cursor);
      const std::int32_t records = table.GetPhysicalRecordCount();
      TRebuildProgress progress(Cursor, records);
      TImage copy(static_cast<std::size_t>(table.GetPhysicalRecordSize()), 0);
      for (std::int32_t recordNo = 1; recordNo <= records && !aborted; ++recordNo) {
        TRecord* record = nullptr;
        // The table is opened exclusively: no other process changes it.
        if (!Cursor.Buffers().GetRecordBuffer(recordNo, true, 1, false, record)) Cursor.RaiseError(BRISEL_INDEXCORRUPT);
        const bool live = record->GetStatus() != RecordStatus::Deleted;
        if (live) std::copy_n(record->Data(), copy.size(), copy.begin());
        Cursor.Buffers().ReleaseRecordBuffer(record);
        if (live && !KeyRecord(Cursor, copy, recordNo, marked, losses)) aborted = true;
        progress.Step();
      }
      if (!aborted) progress.Finish();
    }

    if (!aborted) {
      for (std::size_t n = 0; n < definition.Fields.size(); ++n)
        table.DataFile().UpdateFieldDefinition(static_cast<std::int32_t>(n + 1), definition.Fields[n]);
      for (std::int32_t n = 0; n <= newCount; ++n)
        Cursor.Definitions().UpdateIndexDef(n, wanted[static_cast<std::size_t>(n)]);
      Cursor.Definitions().InitDataHeader(attributes);
    }
    if (locked) table.WriteUnlock();
    locked = false;
    if (aborted) {
      copies.Restore();
      return false;
    }
    if (TextParamsChanged(current, attributes)) {
      TLocaleStringList stopWords;
      stopWords.SetLocale(attributes.Locale);
      for (const std::string& word : *attributes.StopWords) stopWords.Add(word);
      Cursor.TextIndex().SetTextIndexParams(&stopWords, attributes.SpaceChars, attributes.IncludeChars);
      Cursor.SaveTextIndexParams();
    }
    // The table is the new one only once all of it is on disk; the old
    // index file stays as its backup unless none is wanted.
    table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true}});
    copies.Keep(noBackup ? "" : "i");
  } catch (...) {
    if (locked) table.WriteUnlock();
    // A restore that fails too leaves the marker: the next opener restores.
    copies.Restore();
    throw;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The front's forwards

bool TDataCursor::AlterTable(const TTableAttributes& attributes, const TTableDefinition& definition,
                             const TAlterFlags& flags) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Alter);
  return Half->AlterTable(attributes, definition, flags);
}
bool TDataCursor::FieldDefChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField) {
  return TCursorAlter::FieldDefChanged(oldField, newField);
}

}  // namespace brisel
