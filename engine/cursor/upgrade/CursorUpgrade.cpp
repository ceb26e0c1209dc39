/*
 * Rewrites a table of versions 0 to 5 in the current format beside the old one, then swaps the
 * two. UpgradeTable decodes the old header, reads the field and index definitions into a TRun,
 * creates an empty table under a temporary name and fills its record, index and BLOB files by raw
 * offsets. A repair then rebuilds the indexes and verifies the result before the old files are
 * backed up and replaced. The steps share the TRun and depend on their order: each uses sizes,
 * counts or names set by an earlier one. A failure before the replacement is decided leaves the
 * old table in use.
 */
#include "engine/cursor/upgrade/CursorUpgrade.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/rebuild/CursorRebuild.h"
#include "engine/cursor/upgrade/OldDataHeader.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/TextValues.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

using TBytes = std::vector<std::uint8_t>;

// Where the members of an older field definition lie: versions 0 to 2 and
// 3 to 5 differ after the scale.
struct TOldFieldLayout {
  // Bytes one definition takes on disk, and so the stride from one field to the next.
  std::int32_t Size;
  std::size_t BcdScale;
  std::size_t Offset;
  std::size_t Required;
  // Read only from version 4 on, although version 3 shares the layout that has it.
  std::size_t CharCase;  // 0: none
  std::size_t MinValue;
  std::size_t MaxValue;
  std::size_t DefaultValue;
};
// The three value texts are short strings of 50, so each takes 51 bytes with its length byte: 92,
// 143 and 194 here, 94, 145 and 196 in the later layout.
constexpr TOldFieldLayout FieldLayout02{265, 87, 88, 90, 0, 92, 143, 194};
constexpr TOldFieldLayout FieldLayout35{768, 89, 90, 92, 93, 94, 145, 196};
namespace OldFieldOffsets {
// These offsets hold for both layouts. A short string takes its capacity plus a length byte: the
// name at 2 ends at 2 + 31 = 33, where the description starts, and that ends at 33 + 51 = 84, the
// data type.
constexpr std::size_t FieldNo = 0;
constexpr std::size_t FieldName = 2;     // short string, 30
constexpr std::size_t Description = 33;  // short string, 50
constexpr std::size_t DataType = 84;
constexpr std::size_t SubType = 85;
constexpr std::size_t Size = 86;
constexpr std::size_t Scale = 87;
}  // namespace OldFieldOffsets

// The older index file header and its index definitions.
struct TOldIndexLayout {
  std::int32_t HeaderSize;
  std::int32_t DefinitionSize;
  // Whether the key size after the name is two bytes or one; the wider form pushes the members
  // behind it up by one.
  bool WordKeySize;
  std::size_t Descending;
  std::size_t CaseInsensitive;
  std::size_t Unique;
  std::size_t Compression;  // 0: none
  std::size_t KeyFieldCount;
  std::size_t KeyFields;
};
// The 16 key field numbers take 32 bytes, so they end at 36 + 32 = 68 of 76 here and at 54 + 32 =
// 86 of 120 in the later layout.
constexpr TOldIndexLayout IndexLayout02{2560, 76, false, 32, 33, 34, 0, 35, 36};
constexpr TOldIndexLayout IndexLayout35{4096, 120, true, 33, 34, 35, 36, 37, 54};
constexpr std::size_t OldIndexCount = 13;
constexpr std::size_t OldIndexDefinitions = 14;
// This offset and the text index offsets below lie beyond the 2560-byte header of versions 0 to 2,
// so they may be read only from the 4096-byte header of the later versions.
constexpr std::size_t OldDefaultPrimaryFlag = 3978;
constexpr std::size_t OldTextKeyFieldCount = 3891;
constexpr std::size_t OldTextKeyFields = 3908;
constexpr std::size_t OldTextFirstPage = 3950;
constexpr std::int32_t OldKeyFieldCount = 16;
constexpr std::int32_t OldTextPageSize = 4096;
constexpr std::size_t OldTextNextPage = 7;

// The older BLOB file header.
constexpr std::int32_t OldBlobHeaderSize = 512;
// Up to version 4 this member and the next hold byte offsets into the BLOB file; in version 5 they
// hold block numbers.
constexpr std::size_t OldBlobFreeHead = 9;
constexpr std::size_t OldBlobNextBlock = 13;

// Removes the half-made new table. A table whose close failed while its
// files were written keeps them open in the directory; opened and closed
// once more it lets go of them.
void RemoveTable(TDataDirectory& directory, const std::string& tableName) {
  // A run that failed before the table was created has nothing to remove.
  if (!directory.TableExists(tableName, false, false)) return;
  try {
    directory.DeleteTable(tableName);
    return;
  } catch (const EBriselEngineError&) {
    // The second attempt is only for a table the directory still holds open; if it holds none, the
    // first error goes on to the caller.
    std::size_t index = 0;
    if (!directory.FindTable(tableName, index)) throw;
  }
  TDataTable& table = directory.OpenTable(tableName, tableName, {.Exclusive = true});
  directory.CloseTable(table, {.DiscardTemporary = true});
  directory.DeleteTable(tableName);
}

std::string Now() { return FormatDateTime("c", LocalNow(), DefaultFormatSettings()); }

// A short string of capacity characters at offset of bytes.
std::string OldShortString(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t capacity) {
  // The length byte comes from the file, so it is cut to the capacity and to the bytes left. A
  // length byte of 200 in a 30-character name yields at most 30 characters.
  if (offset >= bytes.size()) return {};
  const std::size_t length = std::min<std::size_t>({bytes[offset], capacity, bytes.size() - offset - 1});
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
}

bool SameText(std::string_view a, std::string_view b) { return CompareShortText(a, b) == 0; }

// A BCD value of versions 0 to 4: the last decimal digit counts the
// decimals of the digits before it.
Currency OldBcdToCurrency(std::int64_t value) {
  // The sign is taken off in unsigned arithmetic, because negating the lowest 64-bit value as a
  // signed number would overflow.
  const bool negative = value < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const auto decimals = static_cast<std::int32_t>(magnitude % 10);
  magnitude /= 10;
  std::uint64_t result = magnitude;
  // The result counts ten-thousandths. 123452 means 12345 with 2 decimals, or 123.45, and becomes
  // 12345 * 100 = 1234500.
  if (decimals <= 4) {
    for (std::int32_t n = decimals; n < 4; ++n) result *= 10;
  } else {
    // More than four decimals are rounded, halves away from zero. 12345676 means 1.234567: the
    // divisor is 100 and (1234567 + 50) / 100 = 12346, or 1.2346.
    std::uint64_t divisor = 1;
    for (std::int32_t n = 4; n < decimals; ++n) divisor *= 10;
    result = (magnitude + divisor / 2) / divisor;
  }
  const auto signedResult = static_cast<Currency>(result);
  return negative ? -signedResult : signedResult;
}

// One older file, opened for reading.
class TOldFile {
 public:
  // Only names the file, so that a caller can ask Exists before Open; the index and BLOB files may
  // be absent.
  TOldFile(TDataEngine& engine, const std::string& fileName, bool inMemory) : File(engine) {
    File.SetFileName(fileName);
    File.SetInMemory(inMemory);
  }
  bool Exists() { return File.Exists(); }
  void Open() { File.Open(); }
  void Close() { File.Close(); }
  void Read(std::int64_t offset, std::span<std::uint8_t> dest) {
    File.ReadAt(offset, dest.data(), static_cast<std::int32_t>(dest.size()), false);
  }
  std::int64_t Size() { return File.GetSize(); }

 private:
  TEngineFile File;
};

// A file of the new table, opened for writing.
class TNewFile {
 public:
  // Opens at once, so the file must already have been made by CreateNewTable.
  TNewFile(TDataEngine& engine, const std::string& fileName, bool inMemory) : File(engine) {
    File.SetFileName(fileName);
    File.SetInMemory(inMemory);
    File.Open();
  }
  // Covers the way out through an exception. An error thrown from here during unwinding would end
  // the program, so it is swallowed; the successful path calls Finish, which lets a failed close
  // be seen.
  ~TNewFile() {
    try {
      File.Close();
    } catch (const EBriselEngineError&) {}
  }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  // Callers change single members of this copy and write the whole header back, which keeps
  // everything else that the table's creation put there.
  TTableHeader ReadHeader() {
    TTableHeader header{};
    File.ReadAt(0, header.data(), TableHeaderSize, false);
    return header;
  }
  void Write(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    File.WriteAt(offset, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  // Flushed and closed: a failed close of a written file is an error.
  void Finish() {
    File.Flush();
    File.Close();
  }

 private:
  TEngineFile File;
};

}  // namespace

// One field of the older table: what it becomes and where its value lay.
struct TOldField {
  // Starts with the old description; the physical size, scale and offset are then set to those of
  // the new record.
  TFieldDefinition Field;
  // Position in the old record of the field's flag byte, with the value one byte later. An AutoInc
  // field has no flag byte there, and its value starts right here.
  std::uint16_t OldOffset = 0;
  std::uint8_t BcdScale = 0;
};

// The state of one upgrade. UpgradeTable fills the members taken from the old header,
// ReadOldDefinitions and ReadOldIndexes add the definitions, and the writing steps mostly read
// them.
struct TCursorUpgrade::TRun {
  std::string Name;
  std::string Version;
  std::string Folder;
  bool InMemory = false;
  std::uint8_t OldVersion = 0;
  std::array<std::uint8_t, OldDataHeaderSize> Header{};
  TOldDataHeader Old;
  std::int32_t OldRecordSize = 0;
  std::int32_t OldBlobBlockSize = 0;
  // One more than the highest record number in use, so the old file holds NextRecordNo - 1
  // records, deleted ones included.
  std::int32_t NextRecordNo = 1;
  std::int32_t BlobFieldCount = 0;
  // Runs parallel to Definition.Fields, with the same order and offsets, and adds where each value
  // lay in the old record.
  std::vector<TOldField> Fields;
  TTableDefinition Definition;
  TTableAttributes Attributes;
  bool HasIndexFile = false;
  std::int32_t IndexChangeCount = 0;
  // First page of the full-text index's page chain; stays 0 unless the old table is of version 5
  // and has an index file.
  std::int32_t TextFirstPage = 0;
  std::string TempName;
  // Computed from the field sizes and later compared with the size the created table reports.
  std::int32_t NewRecordSize = 0;
  // Backup files begun so far, for the cleanup after a failure.
  std::vector<std::string> Backups;
  // The step being reported and its last percentage.
  std::string StepText;
  std::int32_t StepPercent = -1;

  std::string File(std::string_view table, const std::string& extension) const {
    // No separator is put between folder and table name, so Folder has to end with its own.
    return Folder + std::string(table) + extension;
  }
};

// ---------------------------------------------------------------------------
// Messages and steps

void TCursorUpgrade::Log(const std::string& line) const { Cursor.DoLogMessage(line); }

void TCursorUpgrade::Step(TRun& run, std::string_view text, std::int64_t done, std::int64_t count) const {
  // A new text starts a new step, counted from 0 again.
  if (text != run.StepText) {
    run.StepText = std::string(text);
    run.StepPercent = 0;
  }
  // A step without items, such as an empty table, gets its single report from FinishStep.
  if (count <= 0) return;
  const auto percent = static_cast<std::int32_t>(done * 100 / count);
  // Reports only when the percentage has grown by the session's step, and by at least 1. With a
  // step of 5 and 200 records, record 10 gives the first report and record 20 the next.
  if (percent - run.StepPercent < std::max<std::int32_t>(1, Cursor.GetProgressStep())) return;
  run.StepPercent = percent;
  // The handler's answer is dropped, so it cannot stop the upgrade from here.
  static_cast<void>(Cursor.DoStepProgress(text, percent));
}

void TCursorUpgrade::FinishStep(TRun& run, std::string_view text) const {
  // Prevents a second report of 100. With a step of 7 the loop ends at 98 and this method supplies
  // the 100; with a step of 1 the loop has already reported it.
  if (text == run.StepText && run.StepPercent >= 100) return;
  run.StepText = std::string(text);
  run.StepPercent = 100;
  static_cast<void>(Cursor.DoStepProgress(text, 100));
}

// ---------------------------------------------------------------------------
// Value texts

bool TCursorUpgrade::ConvertOldValueText(std::string_view text, TDataType dataType, std::string& converted) const {
  // The input is the fallback: a date or time text that no format accepts stays as it was and
  // still counts as converted. Only Float and Bcd texts can make the answer false.
  converted = std::string(text);
  if (text.empty()) return true;
  // Locale must already be that of the old table, since its separators and date formats decide how
  // the text is read.
  const TFormatSettings settings = Cursor.Engine().GetLocaleFormatSettings(Locale);
  const char decimal = settings.DecimalSeparator.empty() ? '.' : settings.DecimalSeparator.front();
  // The assignment happens only once the conversion has returned, so a failed attempt leaves
  // converted unchanged for the next one.
  const auto tryConvert = [&](auto&& convert) {
    try {
      converted = convert();
      return true;
    } catch (const EConvertError&) {
      return false;
    }
  };
  const auto asDate = [&] { return DateToEngineText(StrToDateFormatted(text, settings.ShortDateFormat, settings)); };
  const auto asTime = [&] { return TimeToEngineText(true, StrToTimeFormatted(text, settings.LongTimeFormat)); };
  const auto asDateTime = [&] {
    return DateTimeToEngineText(
        true, StrToDateTimeFormatted(text, settings.ShortDateFormat, settings.LongTimeFormat, settings));
  };
  // An older keyword for the current moment becomes the current one.
  const auto isMoment = [&](std::string_view keyword, std::string_view current) {
    if (!SameText(text, keyword)) return false;
    converted = std::string(current);
    return true;
  };
  switch (dataType) {
    case TDataType::Date:
      if (!isMoment("DATE", "CURRENT_DATE")) tryConvert(asDate);
      return true;
    case TDataType::Time:
      if (!isMoment("TIME", "CURRENT_TIME")) tryConvert(asTime);
      return true;
    case TDataType::Timestamp:
      // The order matters: keywords first, then date with time, then a date alone, and a time
      // alone last. Each attempt runs only if those before it failed.
      if (!isMoment("NOW", "CURRENT_TIMESTAMP") && !isMoment("DATE", "CURRENT_DATE") &&
          !isMoment("TIME", "CURRENT_TIME") && !tryConvert(asDateTime) && !tryConvert(asDate))
        tryConvert(asTime);
      return true;
    case TDataType::Float: {
      double value = 0;
      // The text is read with the locale's decimal sign and written back in the engine's own form,
      // which does not depend on the locale.
      if (!TextToFloatWithDecimal(text, decimal, value)) return false;
      converted = FloatToEngineText(value);
      return true;
    }
    case TDataType::Bcd: {
      Currency value = 0;
      if (!TextToCurrencyWithDecimal(text, decimal, value)) return false;
      converted = CurrencyToEngineText(value);
      return true;
    }
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// Reading the older table's definitions

void TCursorUpgrade::ReadOldDefinitions(TRun& run) {
  const TOldFieldLayout& layout = run.OldVersion <= 2 ? FieldLayout02 : FieldLayout35;
  const std::int32_t fieldCount = run.Old.FieldCount;
  const TEngineSettings& settings = Cursor.Engine().Settings();
  TOldFile data(Cursor.Engine(), run.File(run.Name, settings.TableDataExtension), run.InMemory);
  data.Open();
  TBytes bytes(static_cast<std::size_t>(layout.Size));
  const std::string stepText = "Upgrading field definitions for " + run.Name;
  for (std::int32_t n = 0; n < fieldCount; ++n) {
    // Definitions follow the data header without gaps. With the 265-byte layout, the third field
    // (n = 2) starts 530 bytes behind the header.
    data.Read(OldDataHeaderSize + std::int64_t{n} * layout.Size, bytes);
    const std::span<const std::uint8_t> def(bytes);
    TOldField old;
    TFieldDefinition& field = old.Field;
    field.FieldNo = LoadInt16(def.data() + OldFieldOffsets::FieldNo);
    field.FieldName = OldShortString(def, OldFieldOffsets::FieldName, 30);
    field.Description = OldShortString(def, OldFieldOffsets::Description, 50);
    field.DataType = static_cast<TDataType>(def[OldFieldOffsets::DataType]);
    field.SubType = static_cast<TSubType>(def[OldFieldOffsets::SubType]);
    field.Size = def[OldFieldOffsets::Size];
    field.Scale = def[OldFieldOffsets::Scale];
    field.Required = def[layout.Required] != 0;
    // Version 3 uses the same layout as 4 and 5, but its byte at this place is not taken as a
    // character case.
    field.CharCase = run.OldVersion >= 4 ? def[layout.CharCase] : 0;
    field.MinValue = OldShortString(def, layout.MinValue, 50);
    field.MaxValue = OldShortString(def, layout.MaxValue, 50);
    field.DefaultValue = OldShortString(def, layout.DefaultValue, 50);
    field.Compression = 0;
    old.OldOffset = LoadUInt16(def.data() + layout.Offset);
    old.BcdScale = def[layout.BcdScale];
    // Other BLOB subtypes are reduced to a plain BLOB; the BLOB contents are not touched by this.
    if (field.DataType == TDataType::Blob && field.SubType != TSubType::None && field.SubType != TSubType::Memo &&
        field.SubType != TSubType::Graphic)
      field.SubType = TSubType::None;
    // Version 5 texts are taken over as they stand. A number that cannot be read in an older one
    // ends the upgrade here, before a new file has been made.
    if (run.OldVersion <= 4) {
      for (std::string* text : {&field.MinValue, &field.MaxValue, &field.DefaultValue}) {
        std::string converted;
        if (!ConvertOldValueText(*text, field.DataType, converted))
          Cursor.RaiseError(BRISEL_INVALIDVCHKSTRUCT, {.FieldName = field.FieldName});
        *text = converted;
      }
    }
    // The new table reserves these names. The underscore gives "_RecordID", cut to the name limit.
    // Index definitions refer to fields by number, so they stay valid after the renaming.
    if (SameText(field.FieldName, "RecordID") || SameText(field.FieldName, "RecordHash")) {
      const std::string renamed = CopyLeftChars("_" + field.FieldName, static_cast<std::int32_t>(MaxNameLength));
      Log("Field name '" + field.FieldName + "' is a reserved field name and has been changed to '" + renamed + "'");
      field.FieldName = renamed;
    }
    // Needs the final data type, subtype and sizes; the offsets below and the copy widths in
    // ConvertRecords are built on the result.
    UpdateFieldPhysicalSize(field);
    UpdateFieldPhysicalScale(field);
    run.Fields.push_back(old);
    Step(run, stepText, n + 1, fieldCount);
  }
  data.Close();
  // The record layout of the new table: the fields one after the other
  // behind the record header, as the definition check places them.
  std::int32_t offset = static_cast<std::int32_t>(RecordOffsets::FirstField);
  // Each field takes its physical size plus one flag byte. Fields of 4 and 20 bytes start at 0 and
  // 5 behind the first field's offset and end at 26.
  for (TOldField& old : run.Fields) {
    old.Field.Offset = static_cast<std::uint16_t>(offset);
    offset += old.Field.PhysicalSize + 1;
    run.Definition.Fields.push_back(old.Field);
  }
  // Records are padded to a multiple of 8: an end offset of 61 gives a record of 64 bytes.
  run.NewRecordSize = (offset + 7) / 8 * 8;
  FinishStep(run, stepText);
}

void TCursorUpgrade::ReadOldIndexes(TRun& run) {
  TIndexSlots& slots = run.Definition.Indexes;
  // The defaults go in first, so that a table without an index file still gets a complete set of
  // definitions.
  slots[0] = DefaultPrimaryIndexDefinition();
  slots[TextIndexNumber] = EmptyTextIndexDefinition();
  const TEngineSettings& settings = Cursor.Engine().Settings();
  TOldFile file(Cursor.Engine(), run.File(run.Name, settings.TableIndexExtension), run.InMemory);
  run.HasIndexFile = file.Exists();
  if (!run.HasIndexFile) return;
  const TOldIndexLayout& layout = run.OldVersion <= 2 ? IndexLayout02 : IndexLayout35;
  TBytes header(static_cast<std::size_t>(layout.HeaderSize));
  file.Open();
  file.Read(0, header);
  file.Close();
  run.IndexChangeCount = LoadInt32(header.data());
  // The count excludes the primary index and is cut to what the slots can hold.
  const std::int32_t count = std::min<std::int32_t>(header[OldIndexCount], MaxSecondaryIndexes);
  const std::string stepText = "Upgrading index definitions for " + run.Name;
  // Definition 0 is the primary index, so count secondary indexes mean count + 1 definitions, and
  // the loop includes count.
  for (std::int32_t n = 0; n <= count; ++n) {
    const std::size_t at = OldIndexDefinitions + static_cast<std::size_t>(n) * layout.DefinitionSize;
    // Stops before a definition that would run past the header read into memory. In the later
    // layout definition 2 lies at 14 + 2 * 120 = 254.
    if (at + static_cast<std::size_t>(layout.DefinitionSize) > header.size()) break;
    const std::span<const std::uint8_t> def(header.data() + at, static_cast<std::size_t>(layout.DefinitionSize));
    TIndexDefinition& index = slots[static_cast<std::size_t>(n)];
    index = TIndexDefinition{};
    index.IndexName = OldShortString(def, 0, 30);
    index.KeySize = layout.WordKeySize ? LoadUInt16(def.data() + 31) : def[31];
    index.Descending = def[layout.Descending] != 0;
    index.CaseInsensitive = def[layout.CaseInsensitive] != 0;
    index.Unique = def[layout.Unique] != 0;
    index.Compression = layout.Compression != 0 ? def[layout.Compression] : KeyCompression::None;
    // At most 16 field numbers are stored, so a larger count from the file is cut before the loop
    // uses it.
    index.KeyFieldCount = std::min<std::uint8_t>(def[layout.KeyFieldCount], OldKeyFieldCount);
    for (std::int32_t k = 0; k < index.KeyFieldCount; ++k)
      index.KeyFields[static_cast<std::size_t>(k)] = LoadInt16(def.data() + layout.KeyFields + 2 * k);
    // The older format has one direction for the whole index, the new one a flag per key field, so
    // all of them get the same value.
    index.DescFields.fill(index.Descending);
    Step(run, stepText, n + 1, count + 1);
  }
  run.Definition.SecondaryIndexCount = count;
  // A primary index flagged as the default replaces whatever was read into slot 0. The version
  // test also keeps the read inside the header, which is shorter before version 3.
  if (run.OldVersion >= 3 && header[OldDefaultPrimaryFlag] != 0) slots[0] = DefaultPrimaryIndexDefinition();
  // The full-text members are taken from version 5 only; in other versions the slot keeps the
  // empty definition.
  if (run.OldVersion == 5) {
    TIndexDefinition& text = slots[TextIndexNumber];
    text.KeyFieldCount = std::min<std::uint8_t>(header[OldTextKeyFieldCount], OldKeyFieldCount);
    for (std::int32_t k = 0; k < text.KeyFieldCount; ++k)
      text.KeyFields[static_cast<std::size_t>(k)] = LoadInt16(header.data() + OldTextKeyFields + 2 * k);
    run.TextFirstPage = LoadInt32(header.data() + OldTextFirstPage);
  }
}

// ---------------------------------------------------------------------------
// Writing the new table

void TCursorUpgrade::CreateNewTable(TRun& run) {
  TTableAttributes& attributes = run.Attributes;
  attributes.Locale = Locale;
  attributes.UserMajorVersion = run.Old.UserMajorVersion;
  attributes.UserMinorVersion = run.Old.UserMinorVersion;
  attributes.Description = run.Old.Description;
  // Equal to the older text page size, which ConvertIndexFile requires before it copies pages
  // unchanged.
  attributes.IndexPageSize = 4096;
  attributes.BlobBlockSize = run.OldBlobBlockSize;
  // Without BLOB fields the block size was never used and may be anything.
  if (run.BlobFieldCount == 0 && !IsValidBlobBlockSize((run.OldBlobBlockSize + 7) / 8 * 8))
    attributes.BlobBlockSize = 512;
  // The new format counts record IDs and AutoInc values separately; both continue from the old
  // table's last record ID.
  attributes.LastAutoIncValue = run.Old.LastRecordID;
  attributes.Overwrite = false;
  attributes.StayOpen = false;

  // A cursor of its own makes the table, so the caller's cursor stays closed on the old one.
  TDataCursor made(Cursor.Directory(), false);
  made.SetTableName(run.TempName);
  made.SetDisplayName(Cursor.GetDisplayName());
  made.SetExclusive(true);
  // CreateTable works on a copy, so run.Definition stays the reference that RepairNewTable
  // compares the finished table with.
  TTableDefinition definition = run.Definition;
  made.CreateTable(attributes, definition);
  Log("Field definitions of " + run.Name + " upgraded to latest table version " + run.Version);
}

void TCursorUpgrade::ConvertRecords(TRun& run) {
  TDataEngine& engine = Cursor.Engine();
  const TEngineSettings& settings = engine.Settings();
  TNewFile target(engine, run.File(run.TempName, settings.TableDataExtension), run.InMemory);
  TTableHeader newHeader = target.ReadHeader();
  // Records are placed by the size computed here. If the created table used another, each record
  // after the first would land in the wrong place.
  if (LoadUInt16(newHeader.data() + DataHeaderOffsets::RecordSize) != run.NewRecordSize)
    Cursor.RaiseError(BRISEL_HEADERCORRUPT);
  const std::int64_t firstRecord = TableHeaderSize + std::int64_t{FieldDefinitionSize} * std::ssize(run.Fields);

  TOldFile source(engine, run.File(run.Name, settings.TableDataExtension), run.InMemory);
  source.Open();
  const std::int64_t oldFirstRecord =
      OldDataHeaderSize +
      std::int64_t{run.OldVersion <= 2 ? FieldLayout02.Size : FieldLayout35.Size} * std::ssize(run.Fields);
  // A next record number of 0 or less counts as an empty table; the header is still written.
  const std::int32_t count = std::max(run.NextRecordNo - 1, 0);
  const std::string stepText = "Upgrading records for " + run.Name;
  TBytes old(static_cast<std::size_t>(run.OldRecordSize));
  TBytes record(static_cast<std::size_t>(run.NewRecordSize));
  // A second image of the record for the hash, in which the BLOB fields stay zero.
  TBytes hashed(record.size());
  std::int32_t live = 0;
  // Turns a byte offset into a block number counted from 1, with 0 still meaning none. With
  // 512-byte blocks, offset 512 becomes block 1 and offset 1536 becomes (1536 - 512) / 512 + 1 =
  // 3.
  const auto blobReference = [&](std::int32_t offset) {
    return offset == 0 ? 0 : (offset - OldBlobHeaderSize) / run.OldBlobBlockSize + 1;
  };
  for (std::int32_t recordNo = 1; recordNo <= count; ++recordNo) {
    source.Read(oldFirstRecord + std::int64_t{recordNo - 1} * run.OldRecordSize, old);
    std::fill(record.begin(), record.end(), 0);
    // The bytes before the hash are the same in both formats and are copied unchanged; the hash is
    // new and is filled in once the fields are done.
    std::copy_n(old.begin(), RecordOffsets::RecordHash, record.begin());
    std::copy_n(old.begin(), RecordOffsets::RecordHash, hashed.begin());
    // Cleared for each record, so that nothing of the previous one gets into the hash.
    std::fill(hashed.begin() + RecordOffsets::RecordHash, hashed.end(), 0);
    std::int32_t blobNo = 0;
    for (const TOldField& each : run.Fields) {
      const TFieldDefinition& field = each.Field;
      const std::size_t from = each.OldOffset;
      const std::size_t to = field.Offset;
      const std::size_t width = std::size_t{field.PhysicalSize} + 1;
      // Old offsets come from the file, so each access is checked against the record size; a bad
      // one raises an error before anything is read there.
      const auto oldBytes = [&](std::size_t at, std::size_t n) {
        if (from + at + n > old.size()) Cursor.RaiseError(BRISEL_HEADERCORRUPT);
        return old.data() + from + at;
      };
      std::uint8_t* const value = record.data() + to;
      // The old record keeps just the four value bytes without a flag, so the flag is set to 1
      // here and the value moves up by one byte.
      if (field.DataType == TDataType::Integer && field.SubType == TSubType::AutoInc) {
        value[0] = 1;
        std::memcpy(value + 1, oldBytes(0, 4), 4);
      } else if (field.DataType == TDataType::Blob) {
        // Counts the BLOB fields within the record from 1, for the version numbers made up below.
        ++blobNo;
        if (run.OldVersion == 5) {
          std::memcpy(value, oldBytes(0, width), width);
        } else {
          value[0] = *oldBytes(0, 1);
          StoreInt32(value + 1, blobReference(LoadInt32(oldBytes(1, 4))));
          // Version 4 already stores a version number with each BLOB; before that one is made up,
          // different for each BLOB. In record 3 of a table with two BLOB fields the second gets
          // (3 - 1) * 2 + 2 = 6.
          if (run.OldVersion == 4)
            std::memcpy(value + 5, oldBytes(5, 4), 4);
          else
            StoreInt32(value + 5, (recordNo - 1) * run.BlobFieldCount + blobNo);
        }
        continue;  // the hash leaves BLOB fields out
      } else if (field.DataType == TDataType::Bcd && run.OldVersion <= 4) {
        value[0] = *oldBytes(0, 1);
        // A null value keeps the zeros from the fill, whatever the old record held behind the
        // flag.
        if (value[0] != 0) {
          const Currency amount = OldBcdToCurrency(LoadInt64(oldBytes(1, 8)));
          // Versions 3 and 4 keep the BCD scale in a byte of its own; before that the field's
          // scale serves.
          const std::uint8_t scale = run.OldVersion <= 2 ? field.Scale : each.BcdScale;
          if (!CurrencyToBcdBytes(amount, std::span<std::uint8_t, BcdRecordSize>(value + 1, BcdRecordSize), scale))
            Cursor.RaiseError(BRISEL_FILECORRUPT);
        }
      } else {
        // The copy takes the new width from the old record, so it relies on these types having the
        // same stored size in both. BCD values of version 5 also come this way.
        std::memcpy(value, oldBytes(0, width), width);
      }
      // The hash covers the value as the new record stores it, not as it was in the old one.
      std::memcpy(hashed.data() + to, value, width);
    }
    const TMD5Digest hash =
        MD5DigestOfBuffer(hashed.data() + RecordOffsets::FirstField, hashed.size() - RecordOffsets::FirstField);
    std::copy(hash.begin(), hash.end(), record.begin() + RecordOffsets::RecordHash);
    // Deleted records are written too but not counted. Record numbers therefore stay the same, and
    // the old free list head remains usable.
    if (record[RecordOffsets::Status] != RecordStatus::Deleted) ++live;
    target.Write(firstRecord + std::int64_t{recordNo - 1} * run.NewRecordSize, record);
    Step(run, stepText, recordNo, count);
  }
  source.Close();

  std::uint8_t* const h = newHeader.data();
  // The header goes out after the records, so its counts describe records already written.
  StoreInt32(h + TableHeaderOffsets::ChangeCount, run.Old.ChangeCount);
  StoreInt32(h + DataHeaderOffsets::NextFreeRecord, run.Old.NextFreeRecord);
  StoreInt32(h + DataHeaderOffsets::NextRecordNo, count + 1);
  StoreInt32(h + DataHeaderOffsets::LastRecordID, run.Old.LastRecordID);
  StoreInt32(h + DataHeaderOffsets::LastAutoIncValue, run.Old.LastRecordID);
  StoreInt32(h + DataHeaderOffsets::RecordCount, live);
  // For versions 0 to 3 this is the highest number made up above: 10 records with two BLOB fields
  // end at 20.
  StoreInt32(h + DataHeaderOffsets::BlobVersion,
             run.OldVersion <= 3 ? run.BlobFieldCount * count : run.Old.BlobVersion);
  std::memcpy(h + DataHeaderOffsets::LastUpdated, run.Old.LastUpdated.data(), run.Old.LastUpdated.size());
  target.Write(0, newHeader);
  target.Finish();
  FinishStep(run, stepText);
  Log(std::to_string(count) + " records of " + run.Name + " upgraded to latest table version " + run.Version);
}

void TCursorUpgrade::ConvertIndexFile(TRun& run) {
  // Without an old index file the new one keeps what the creation wrote.
  if (!run.HasIndexFile) return;
  TDataEngine& engine = Cursor.Engine();
  const TEngineSettings& settings = engine.Settings();
  TNewFile target(engine, run.File(run.TempName, settings.TableIndexExtension), run.InMemory);
  TTableHeader header = target.ReadHeader();
  // Only the change count is carried over here; the key pages are left to the forced rebuild in
  // RepairNewTable.
  StoreInt32(header.data() + TableHeaderOffsets::ChangeCount, run.IndexChangeCount);
  target.Write(0, header);
  FinishStep(run, "Upgrading index definitions for " + run.Name);
  Log("Index definitions of " + run.Name + " upgraded to latest table version " + run.Version);
  // The full-text index's pages keep their contents; the repair builds the
  // index anew all the same.
  if (run.OldVersion == 5 && run.TextFirstPage > 0 && run.Attributes.IndexPageSize == OldTextPageSize) {
    TOldFile source(engine, run.File(run.Name, settings.TableIndexExtension), run.InMemory);
    source.Open();
    // Bounds both the page numbers and the number of pages copied. A file of 40960 bytes gives a
    // limit of 10, so a chain that runs in a circle ends after 10 pages.
    const std::int64_t pageLimit = source.Size() / OldTextPageSize;
    TBytes page(static_cast<std::size_t>(OldTextPageSize));
    std::int32_t pages = 0;
    for (std::int32_t pageNo = run.TextFirstPage; pageNo > 0 && pageNo < pageLimit && pages < pageLimit;
         pageNo = LoadInt32(page.data() + OldTextNextPage)) {
      // The loop's next page number is read from this buffer, so the page has to be loaded before
      // the step to the next one.
      source.Read(std::int64_t{pageNo} * OldTextPageSize, page);
      target.Write(FirstIndexPageOffset + std::int64_t{pages} * OldTextPageSize, page);
      ++pages;
    }
    source.Close();
    if (pages > 0) {
      // Pages are written one after the other from number 1, so three pages make 4 the next number
      // and 1 the root.
      StoreInt32(header.data() + IndexHeaderOffsets::NextPageNo, pages + 1);
      StoreInt32(header.data() + IndexHeaderOffsets::RootPage + 4 * TextIndexNumber, 1);
      target.Write(0, header);
    }
  }
  target.Finish();
}

void TCursorUpgrade::ConvertBlobFile(TRun& run) {
  if (run.BlobFieldCount == 0) return;
  TDataEngine& engine = Cursor.Engine();
  const TEngineSettings& settings = engine.Settings();
  TOldFile source(engine, run.File(run.Name, settings.TableBlobExtension), run.InMemory);
  source.Open();
  TBytes oldHeader(static_cast<std::size_t>(OldBlobHeaderSize));
  source.Read(0, oldHeader);
  // Block references are byte offsets up to version 4 and block numbers in version 5, which pass
  // through unchanged.
  const bool offsets = run.OldVersion <= 4;
  const auto block = [&](std::int32_t value) {
    return !offsets || value == 0 ? value : (value - OldBlobHeaderSize) / run.OldBlobBlockSize + 1;
  };
  // A stored 0 becomes 1, which means no blocks. With 512-byte blocks, an offset of 2048 gives
  // (2048 - 512) / 512 + 1 = 4, so blocks 1 to 3 are converted.
  const std::int32_t nextBlock = std::max(block(LoadInt32(oldHeader.data() + OldBlobNextBlock)), 1);

  TNewFile target(engine, run.File(run.TempName, settings.TableBlobExtension), run.InMemory);
  TTableHeader header = target.ReadHeader();
  StoreInt32(header.data() + TableHeaderOffsets::ChangeCount, LoadInt32(oldHeader.data()));
  // The free list survives because blocks keep their order and number; only its head and the links
  // change form.
  StoreInt32(header.data() + BlobHeaderOffsets::NextFreeBlock, block(LoadInt32(oldHeader.data() + OldBlobFreeHead)));
  StoreInt32(header.data() + BlobHeaderOffsets::NextBlockNo, nextBlock);
  Log("BLOB header of " + run.Name + " upgraded to latest table version " + run.Version);

  // New blocks are a multiple of 8 bytes long: 500 becomes 504, and the four added bytes stay
  // zero.
  const std::int32_t newBlockSize = (run.OldBlobBlockSize + 7) / 8 * 8;
  const std::string stepText = "Upgrading BLOB blocks for " + run.Name;
  TBytes old(static_cast<std::size_t>(run.OldBlobBlockSize));
  TBytes converted(static_cast<std::size_t>(newBlockSize));
  const std::int32_t count = nextBlock - 1;
  for (std::int32_t n = 1; n <= count; ++n) {
    source.Read(OldBlobHeaderSize + std::int64_t{n - 1} * run.OldBlobBlockSize, old);
    std::fill(converted.begin(), converted.end(), 0);
    std::copy(old.begin(), old.end(), converted.begin());
    // The links lie at the same offsets in both formats, so they are overwritten in the copied
    // block, translated where they were byte offsets.
    StoreInt32(converted.data() + BlockOffsets::PriorBlock, block(LoadInt32(old.data() + BlockOffsets::PriorBlock)));
    StoreInt32(converted.data() + BlockOffsets::NextBlock, block(LoadInt32(old.data() + BlockOffsets::NextBlock)));
    target.Write(TableHeaderSize + std::int64_t{n - 1} * newBlockSize, converted);
    Step(run, stepText, n, count);
  }
  source.Close();
  // Written after the last block, so that the header does not announce blocks still to come.
  target.Write(0, header);
  target.Finish();
  FinishStep(run, stepText);
  Log(std::to_string(count) + " BLOB blocks of " + run.Name + " upgraded to latest table version " + run.Version);
}

void TCursorUpgrade::RepairNewTable(TRun& run, bool logWanted, bool stepProgressWanted) {
  TDataCursor repaired(Cursor.Directory(), false);
  repaired.SetTableName(run.TempName);
  repaired.SetDisplayName(Cursor.GetDisplayName());
  repaired.SetExclusive(true);
  // The repair runs on the new table under its passing name; its lines
  // speak of the table.
  const auto named = [&run](std::string_view line) {
    std::string text(line);
    // The search goes on behind the inserted name; otherwise a table name that contains the
    // temporary one would be replaced without end.
    for (std::size_t at = text.find(run.TempName); at != std::string::npos; at = text.find(run.TempName, at))
      text.replace(at, run.TempName.size(), run.Name), at += run.Name.size();
    return text;
  };
  repaired.SetLogEvent([&](std::string_view line) { Cursor.DoLogMessage(named(line)); });
  repaired.SetStepProgressEvent(
      [&](std::string_view step, std::int32_t percent) { return Cursor.DoStepProgress(named(step), percent); });
  // Closes the cursor if one of the steps below throws, so that the table can then be removed.
  TCursorCloser close(repaired);
  // The answer is not used here; whether the table is whole is decided by the verifying pass
  // below.
  repaired.RepairTable({.FixBlobVersions = true,
                        .StepProgressWanted = stepProgressWanted,
                        .LogWanted = logWanted,
                        .ForceIndexRebuild = true});
  // The new table takes the old one's place only when it is whole: a
  // failure the repair could not see (a read that came back short while it
  // opened the table) must not cost the old table.
  repaired.SetLogEvent(nullptr);
  repaired.SetStepProgressEvent(nullptr);
  // Runs with both events cleared, so this second pass adds no lines or percentages to the user's
  // log.
  if (!repaired.RepairTable({.VerifyOnly = true})) Cursor.RaiseError(BRISEL_HEADERCORRUPT);
  // An index file that could not be read when the repair opened it is
  // made anew, empty, and a sound table without the indexes is no upgrade.
  repaired.OpenCursor(false, false);
  const TDataTable& table = *repaired.Table();
  // Compares the index count, then the names in order, then the number of full-text key fields. A
  // difference ends the comparison early, so no index beyond the table's count is asked for.
  bool same = table.GetIndexCount() == run.Definition.SecondaryIndexCount;
  for (std::int32_t n = 1; same && n <= table.GetIndexCount(); ++n)
    same = table.GetIndexDef(n).IndexName == run.Definition.Indexes[static_cast<std::size_t>(n)].IndexName;
  same =
      same && table.GetIndexDef(TextIndexNumber).KeyFieldCount == run.Definition.Indexes[TextIndexNumber].KeyFieldCount;
  // Closed before the error is raised, and before PutInPlace replaces files under this name.
  repaired.CloseCursor(0);
  if (!same) Cursor.RaiseError(BRISEL_INDEXCORRUPT);
}

void TCursorUpgrade::PutInPlace(TRun& run) {
  TDataDirectory& directory = Cursor.Directory();
  TDataEngine& engine = Cursor.Engine();
  const TEngineSettings& settings = engine.Settings();
  // An in-memory table gets no backup copies.
  if (!run.InMemory) {
    // The old files are copied, not moved: until the replacement below
    // they remain the table.
    const std::pair<const std::string*, const std::string*> kinds[] = {
        {&settings.TableDataExtension, &settings.TableDataUpgradeExtension},
        {&settings.TableIndexExtension, &settings.TableIndexUpgradeExtension},
        {&settings.TableBlobExtension, &settings.TableBlobUpgradeExtension},
    };
    for (const auto& [extension, backupExtension] : kinds) {
      TOldFile source(engine, run.File(run.Name, *extension), false);
      // A table without indexes or BLOB fields may lack these files, and then there is nothing to
      // copy.
      if (!source.Exists()) continue;
      const std::string backupName = run.File(run.Name, *backupExtension);
      TEngineFile backup(engine);
      backup.SetFileName(backupName);
      // Noted before the file is created, so that a copy that fails halfway is still found and
      // deleted.
      run.Backups.push_back(backupName);
      backup.CreateFile();
      source.Open();
      const std::int64_t size = source.Size();
      TBytes chunk(65536);
      // Copies in pieces of 65536 bytes, the last one shorter: a file of 100000 bytes takes 65536
      // and then 34464.
      for (std::int64_t at = 0; at < size; at += std::ssize(chunk)) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(chunk), size - at));
        source.Read(at, std::span(chunk).first(n));
        backup.Write(chunk.data(), static_cast<std::int32_t>(n));
      }
      source.Close();
      // The copy is flushed and closed before the replacement starts, so a failure in writing it
      // still stops the upgrade in time.
      backup.Flush();
      backup.Close();
    }
  }
  // From here an error may leave a decided replacement behind, which the error handling in
  // UpgradeTable must not undo. After a success the backup copies are kept.
  directory.ReplaceTable(run.Name, run.TempName, false);
}

// ---------------------------------------------------------------------------
// The upgrade

void TCursorUpgrade::UpgradeTable(bool logWanted, bool stepProgressWanted) {
  // These checks come before the old file is touched; the raw reads below go around the cursor and
  // need the table closed and held exclusively.
  Cursor.Definitions().CommitBeforeMaintenance();
  Cursor.Definitions().CheckClosed();
  Cursor.Definitions().CheckExclusive();
  Cursor.Definitions().CheckWritable();

  // The events serve this run only.
  struct TEventsCleared {
    TDataCursor& Cursor;
    // Runs on each way out, early returns and exceptions included, so a caller has to set its
    // handlers again before the next upgrade.
    ~TEventsCleared() {
      Cursor.SetLogEvent(nullptr);
      Cursor.SetStepProgressEvent(nullptr);
    }
  } clearEvents{Cursor};

  TDataDirectory& directory = Cursor.Directory();
  TDataEngine& engine = Cursor.Engine();
  TRun run;
  run.Name = Cursor.TableName();
  run.Version = std::string(TDataEngine::GetTableVersionText(CurrentTableVersion));
  run.Folder = directory.GetPath();
  run.InMemory = directory.IsMemory();
  {
    // The header is read straight from the file, and the file is closed before the steps open it
    // again.
    TOldFile data(engine, run.File(run.Name, engine.Settings().TableDataExtension), run.InMemory);
    data.Open();
    data.Read(0, run.Header);
    data.Close();
  }
  run.Old = DecodeOldDataHeader(run.Header);
  run.OldVersion = run.Old.Version;
  // Nothing has been written at this point, so returning leaves the table as it was; the log line
  // is the only sign to the caller.
  if (run.OldVersion == CurrentTableVersion) {
    Log(run.Name + " is already at the highest table version of " + run.Version + ", upgrade aborted");
    return;
  }
  if (run.OldVersion > CurrentTableVersion) {
    Log(run.Name + " is already at a higher table version then the current engine version, upgrade aborted");
    return;
  }
  Log("Upgrade of table " + run.Name + " to version " + run.Version + " started at " + Now());
  // Encrypted old tables are refused before any definition is read or file made.
  if (run.Old.Encrypted) Cursor.RaiseError(BRISEL_OLDENCRYPTED);

  run.OldRecordSize = run.Old.RecordSize;
  run.OldBlobBlockSize = run.Old.BlobBlockSize;
  run.NextRecordNo = run.Old.NextRecordNo;
  run.BlobFieldCount = run.Old.BlobFieldCount;
  // The record size sets the buffer and the stride of the records, and the block size is a divisor
  // in the block number conversions, so neither may be zero or negative where it is used.
  if (run.OldRecordSize <= 0 || (run.BlobFieldCount > 0 && run.OldBlobBlockSize <= 0))
    Cursor.RaiseError(BRISEL_HEADERCORRUPT);
  // Has to be set before ReadOldDefinitions, which reads the older value texts in this locale.
  Locale = run.Old.Locale;

  // These reads stand outside the try block because they create nothing that would have to be
  // removed.
  ReadOldDefinitions(run);
  ReadOldIndexes(run);
  run.TempName = directory.TableNameOf(directory.MakeTempTableName(), false);
  try {
    // The order is fixed: the converters fill files that the creation makes, the repair needs them
    // all written and closed, and the old table is replaced only after the check.
    CreateNewTable(run);
    ConvertRecords(run);
    ConvertIndexFile(run);
    ConvertBlobFile(run);
    RepairNewTable(run, logWanted, stepProgressWanted);
    PutInPlace(run);
  } catch (...) {
    // Until the replacement is decided the old files are the table: the
    // new one and the copies go. Once decided, the next opener completes it.
    if (!directory.ReplacementPending(run.Name)) {
      // Errors of the cleanup are swallowed so that the one that stopped the upgrade reaches the
      // caller.
      try {
        RemoveTable(directory, run.TempName);
      } catch (const EBriselEngineError&) {}
      for (const std::string& backup : run.Backups) {
        // Each copy has its own try block, so one that cannot be deleted does not keep the others
        // from being removed.
        try {
          TEngineFile file(engine);
          file.SetFileName(backup);
          if (file.Exists()) file.DeleteFile();
        } catch (const EBriselEngineError&) {}
      }
    }
    throw;
  }
  // Logged only on success; a failed run leaves just the line with its start.
  Log("Upgrade of table " + run.Name + " to version " + run.Version + " completed at " + Now());
}

// ---------------------------------------------------------------------------
// The front's forwards

void TDataCursor::UpgradeTable(bool logWanted, bool stepProgressWanted) {
  // Stays in scope until the upgrade has returned, so the operation made with the Maintain right
  // spans all of it.
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Maintain);
  Half->UpgradeTable(logWanted, stepProgressWanted);
}

}  // namespace brisel
