// The table component's operations on a table as a whole: making and
// restructuring its files from the definitions, emptying, deleting,
// verifying and repairing it, its semaphores, and the conversion between
// the component's definitions and the engine's 768-byte definition records.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/EngineStrings.h"
#include "engine/storage/directory/DataDirectory.h"

namespace brisel {

namespace {

// This name is stored with the full-text index whenever a definition is built, even when no field
// is indexed for text.
constexpr std::string_view FullTextIndexName = "Sys Text";
// The last index slot is kept for the full-text index. Slot 0 is the primary index's, so secondary
// indexes have slots 1 to MaxIndexSlot.
constexpr std::size_t TextIndexSlot = IndexSlotCount - 1;
constexpr std::size_t MaxIndexSlot = TextIndexSlot - 1;

// A cursor of the table's that is not its own goes when the scope ends.
class TTempCursor {
 public:
  // The way to give the cursor back is passed in, because freeing goes through the table that
  // opened it.
  TTempCursor(TDataCursor* cursor, std::function<void(TDataCursor*)> free) : Cursor(cursor), Free(std::move(free)) {}
  ~TTempCursor() {
    // A destructor may run while another exception unwinds the stack, and one leaving it would end
    // the program, so a failure to free the cursor stops here.
    try {
      Free(Cursor);
    } catch (...) {}
  }
  // A copy would hand the same cursor to Free a second time.
  TTempCursor(const TTempCursor&) = delete;
  TTempCursor& operator=(const TTempCursor&) = delete;
  TDataCursor* operator->() const { return Cursor; }
  TDataCursor& operator*() const { return *Cursor; }

 private:
  TDataCursor* Cursor;
  std::function<void(TDataCursor*)> Free;
};

// Writes the low 16 bits with the low byte first, whatever the byte order of the machine. The
// value -2 becomes 0xFFFE and is stored as FE FF; anything above 16 bits is dropped.
void Store16(std::span<std::uint8_t> record, std::size_t offset, std::int32_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  record[offset] = static_cast<std::uint8_t>(bits & 0xFF);
  record[offset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

// Reverses Store16. The bytes FE FF join to 65534, and the cast to a signed 16-bit type turns that
// back into -2, so negative field numbers survive the trip.
std::int16_t Load16(std::span<const std::uint8_t> record, std::size_t offset) {
  return static_cast<std::int16_t>(record[offset] | (record[offset + 1] << 8));
}

// The names of a ";" list, blanks around each name trimmed and empty names
// skipped.
std::vector<std::string> SplitFieldNames(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The bound includes the list's size so that an empty last piece is handled like any other. For
  // "ID; Name;", of 9 characters, the pieces end at 2, 8 and 9; the third is empty and skipped,
  // and start becomes 10, which ends the loop. substr accepts a start equal to the size but throws
  // beyond it.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view name = TrimBlanks(list.substr(start, end - start));
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

// The separator goes in only between names, and an empty name adds nothing, so a caller can pass
// on a name it could not resolve without leaving a stray ";" in the list.
void AppendName(std::string& list, std::string_view name) {
  if (name.empty()) return;
  if (!list.empty()) list += ';';
  list += name;
}

// Gathers the attributes that CreateTable and AlterTable both pass to the cursor, so that the two
// read their arguments alike.
TTableAttributes MakeAttributes(std::int32_t localeId, std::uint16_t userMajorVersion, std::uint16_t userMinorVersion,
                                bool encrypted, std::string_view password, std::string_view description,
                                std::int32_t indexPageSize, std::int32_t blobBlockSize, std::int32_t lastAutoIncValue,
                                const std::vector<std::string>* stopWords, std::string_view spaceChars,
                                std::string_view includeChars) {
  TTableAttributes attributes;
  attributes.Locale = static_cast<TLocaleId>(localeId);
  attributes.UserMajorVersion = userMajorVersion;
  attributes.UserMinorVersion = userMinorVersion;
  attributes.Encrypted = encrypted;
  attributes.Password = std::string(password);
  attributes.Description = std::string(description);
  attributes.IndexPageSize = indexPageSize;
  attributes.BlobBlockSize = blobBlockSize;
  attributes.LastAutoIncValue = lastAutoIncValue;
  // A null list leaves the stop words that a new TTableAttributes starts with, while an empty list
  // replaces them with none.
  if (stopWords != nullptr) attributes.StopWords = *stopWords;
  attributes.SpaceChars = StringToCharSet(spaceChars);
  attributes.IncludeChars = StringToCharSet(includeChars);
  attributes.Overwrite = false;
  attributes.StayOpen = false;
  return attributes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Definition records

void TBriselTable::BuildFieldDef(std::span<std::uint8_t, FieldDefinitionSize> record, std::string_view name,
                                 TFieldType dataType, std::int32_t size, bool required, std::string_view defaultValue,
                                 std::string_view minValue, std::string_view maxValue, std::string_view description,
                                 TFieldCharCase charCase, std::uint8_t compression, std::int32_t fieldNo) {
  using enum TFieldType;
  // BuildDefinition packs one field after another into the same buffer, so bytes that no store
  // below writes would otherwise carry over from the field before.
  std::fill(record.begin(), record.end(), std::uint8_t{0});
  Store16(record, FieldDefOffsets::FieldNo, fieldNo);
  StoreShortString(record, FieldDefOffsets::FieldName, MaxNameLength, name);
  StoreShortString(record, FieldDefOffsets::Description, MaxFieldTextLength, description);
  const auto [engineType, subType] = FieldToEngineType(dataType);
  record[FieldDefOffsets::DataType] = engineType;
  record[FieldDefOffsets::SubType] = subType;
  // Only the types listed here pass on the size of the definition. A GUID gets 38 whatever its
  // definition says, and the other types store 0.
  std::int32_t engineSize = 0;
  if (dataType == ftString || dataType == ftBytes || dataType == ftVarBytes || dataType == ftFixedChar ||
      dataType == ftWideString) {
    engineSize = size;
  } else if (dataType == ftGuid) {
    engineSize = 38;
  }
  Store16(record, FieldDefOffsets::Size, engineSize);
  // For a BCD field the definition's size is the scale: a size of 4 gives Size 0 and Scale 4 in
  // the record. Other types store a scale of 0.
  record[FieldDefOffsets::Scale] = dataType == ftBCD ? static_cast<std::uint8_t>(size) : 0;
  record[FieldDefOffsets::Required] = required ? 1 : 0;
  record[FieldDefOffsets::CharCase] = static_cast<std::uint8_t>(charCase);
  StoreShortString(record, FieldDefOffsets::MinValue, MaxFieldTextLength, minValue);
  StoreShortString(record, FieldDefOffsets::MaxValue, MaxFieldTextLength, maxValue);
  StoreShortString(record, FieldDefOffsets::DefaultValue, MaxFieldTextLength, defaultValue);
  record[FieldDefOffsets::Compression] = compression;
}

// The two built-in names are tested first, since they have reserved numbers and are not looked up
// among the definitions. Other names give the number their definition has at this moment, so the
// fields must be numbered before an index record is built.
std::int16_t TBriselTable::IndexFieldNumber(std::string_view name) const {
  if (SameTextAscii(name, "RecordID")) return RecordIDFieldNo;
  if (SameTextAscii(name, "RecordHash")) return RecordHashFieldNo;
  return static_cast<std::int16_t>(FEngineFieldDefs.Find(name)->FieldNo());
}

void TBriselTable::BuildIndexDef(std::span<std::uint8_t, IndexDefinitionSize> record, std::string_view name,
                                 bool noKeyStatistics, TIndexCompression compression, std::string_view descFields,
                                 TIndexOptions options, std::string_view fields) const {
  std::fill(record.begin(), record.end(), std::uint8_t{0});
  StoreShortString(record, IndexDefOffsets::IndexName, MaxNameLength, name);
  record[IndexDefOffsets::Descending] = options.Contains(TIndexOption::ixDescending) ? 1 : 0;
  record[IndexDefOffsets::CaseInsensitive] = options.Contains(TIndexOption::ixCaseInsensitive) ? 1 : 0;
  record[IndexDefOffsets::Unique] = options.Contains(TIndexOption::ixUnique) ? 1 : 0;
  std::vector<std::string> names = SplitFieldNames(fields);
  // The record has room for MaxKeyFields keys. Names beyond that are dropped here, before they are
  // looked up, and are not reported.
  if (names.size() > MaxKeyFields) names.resize(MaxKeyFields);
  std::vector<std::int16_t> numbers;
  for (const std::string& keyName : names) numbers.push_back(IndexFieldNumber(keyName));
  record[IndexDefOffsets::KeyFieldCount] = static_cast<std::uint8_t>(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) Store16(record, IndexDefOffsets::KeyFields + 2 * i, numbers[i]);
  // Descending fields are matched by number and marked at their place in the key, so the order of
  // descFields does not matter. With the key "A;B;C" and the descending list "C;A", the marks are
  // 1, 0, 1. A descending field that is not part of the key marks nothing.
  for (const std::string& descName : SplitFieldNames(descFields)) {
    const std::int16_t number = IndexFieldNumber(descName);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (numbers[i] == number) record[IndexDefOffsets::DescFields + i] = 1;
    }
  }
  record[IndexDefOffsets::Compression] = static_cast<std::uint8_t>(compression);
  record[IndexDefOffsets::NoKeyStatistics] = noKeyStatistics ? 1 : 0;
}

// Turns a stored index record back into the values of an index definition, the reverse of
// BuildIndexDef, with field numbers resolved to names through FEngineFieldDefs.
TBriselTable::TIndexDefValues TBriselTable::ReadIndexDef(std::span<const std::uint8_t, IndexDefinitionSize> record,
                                                         std::int32_t indexNo) const {
  TIndexDefValues values;
  values.Name = LoadShortString(record, IndexDefOffsets::IndexName);
  // The record has no mark for a primary index: BuildIndexDef does not store that option. The
  // index's position tells it, so the caller must pass the true slot number.
  if (indexNo == 0) values.Options.Include(TIndexOption::ixPrimary);
  if (record[IndexDefOffsets::Unique] != 0) values.Options.Include(TIndexOption::ixUnique);
  if (record[IndexDefOffsets::Descending] != 0) values.Options.Include(TIndexOption::ixDescending);
  if (record[IndexDefOffsets::CaseInsensitive] != 0) values.Options.Include(TIndexOption::ixCaseInsensitive);
  // The count comes from the record's bytes and may be as high as 255, so it is capped to keep the
  // reads below within the key arrays.
  const std::size_t count = std::min<std::size_t>(record[IndexDefOffsets::KeyFieldCount], MaxKeyFields);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t number = Load16(record, IndexDefOffsets::KeyFields + 2 * i);
    std::string name;
    if (number == RecordIDFieldNo) {
      name = "RecordID";
    } else if (number == RecordHashFieldNo) {
      name = "RecordHash";
    } else if (number >= 1 && number <= FEngineFieldDefs.Count()) {
      // The definition is taken by position, so field 3 is Items(2). This relies on the
      // definitions standing in field number order, counted from 1 without gaps.
      name = FEngineFieldDefs.Items(number - 1)->Name();
    }
    // A number that matched no field leaves the name empty, and AppendName then skips it in both
    // lists.
    AppendName(values.Fields, name);
    if (record[IndexDefOffsets::DescFields + i] != 0) AppendName(values.DescFields, name);
  }
  values.Compression = static_cast<TIndexCompression>(record[IndexDefOffsets::Compression]);
  values.NoKeyStatistics = record[IndexDefOffsets::NoKeyStatistics] != 0;
  return values;
}

// Also used by BuildDefinition to put the definitions back after reordering them, not only for
// values read from a record.
void TBriselTable::AddIndexDefFromRecord(const TIndexDefValues& values) {
  TBriselIndexDef* def = FIndexDefs.AddIndexDef();
  def->SetName(values.Name);
  def->SetFields(values.Fields);
  def->SetDescFields(values.DescFields);
  def->SetOptions(values.Options);
  def->SetCompression(values.Compression);
  def->SetNoKeyStatistics(values.NoKeyStatistics);
}

void TBriselTable::AddEngineFieldDef(const TEngineFieldInfo& info) {
  // A field whose type has no counterpart among the component's types gets no definition.
  if (info.DataType == TFieldType::ftUnknown) return;
  bool reading = true;
  // After the swap the member is true and the local holds its former value. Both ways out put that
  // value back rather than false, so a call made while the flag is already set leaves it set.
  std::swap(reading, FReadingFieldDefs);
  FEngineFieldDefs.BeginUpdate();
  try {
    TBriselFieldDef* def = FEngineFieldDefs.AddFieldDef();
    def->SetFieldNo(info.FieldNo);
    def->SetName(info.Name);
    def->SetDataType(info.DataType);
    def->SetSize(info.Size);
    def->SetRequired(info.Required);
    def->SetDefaultValue(info.DefaultValue);
    def->SetMinValue(info.MinValue);
    def->SetMaxValue(info.MaxValue);
    def->SetDescription(info.Description);
    def->SetCharCase(info.CharCase);
    def->SetCompression(info.Compression);
  } catch (...) {
    // BeginUpdate must be matched on failure as well, and the flag restored, before the exception
    // goes on to the caller.
    FEngineFieldDefs.EndUpdate();
    FReadingFieldDefs = reading;
    throw;
  }
  FEngineFieldDefs.EndUpdate();
  FReadingFieldDefs = reading;
}

// Fills the engine's definitions only when there are none, so that definitions set by the caller
// win. The dataset's field objects come first, and the general FieldDefs serve when those yield
// nothing.
void TBriselTable::EnsureFieldDefs() {
  if (FEngineFieldDefs.Count() > 0) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields().Fields(i);
    // Calculated, lookup and other fields that are not data have no column in the table.
    if (field->FieldKind() != TFieldKind::fkData) continue;
    TBriselFieldDef* def = FEngineFieldDefs.AddFieldDef();
    def->SetFieldNo(field->FieldNo());
    def->SetName(field->FieldName());
    def->SetDataType(field->DataType());
    def->SetSize(field->Size());
    def->SetRequired(field->Required());
  }
  if (FEngineFieldDefs.Count() > 0) return;
  for (int i = 0; i < FieldDefs().Count(); ++i) FEngineFieldDefs.AddFieldDef()->Assign(FieldDefs().Items(i));
}

// ---------------------------------------------------------------------------
// Creating and restructuring

void TBriselTable::BuildDefinition(TTableDefinition& definition, std::string_view textIndexFields, bool alter) {
  std::array<std::uint8_t, FieldDefinitionSize> fieldRecord{};
  if (alter) {
    // Fields that already have a number keep it, and those with 0 are new and get numbers above
    // the highest in use. Numbers 1, 3, 0, 0 become 1, 3, 4, 5; the gap at 2 is not filled, so a
    // new field does not take a number that a removed one may have had.
    std::int32_t highest = 0;
    for (int i = 0; i < FEngineFieldDefs.Count(); ++i)
      highest = std::max(highest, FEngineFieldDefs.Items(i)->FieldNo());
    for (int i = 0; i < FEngineFieldDefs.Count(); ++i) {
      if (FEngineFieldDefs.Items(i)->FieldNo() == 0) FEngineFieldDefs.Items(i)->SetFieldNo(++highest);
    }
  } else {
    // A new table has no earlier numbers to keep, so the fields are numbered 1, 2, 3 by position,
    // replacing whatever numbers they had.
    for (int i = 0; i < FEngineFieldDefs.Count(); ++i) FEngineFieldDefs.Items(i)->SetFieldNo(i + 1);
  }
  for (int i = 0; i < FEngineFieldDefs.Count(); ++i) {
    const TBriselFieldDef& def = *FEngineFieldDefs.Items(i);
    // Each definition is packed into the byte record and decoded again, so the engine receives it
    // in the terms of the record format, with 16-bit sizes and the BCD size as a scale.
    BuildFieldDef(fieldRecord, def.Name(), def.DataType(), def.Size(), def.Required(), def.DefaultValue(),
                  def.MinValue(), def.MaxValue(), def.Description(), def.CharCase(), def.Compression(), def.FieldNo());
    definition.Fields.push_back(DecodeFieldDefinition(fieldRecord));
  }

  // The primary index goes first; two of them are refused before anything
  // is changed.
  int primaryAt = -1;
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    if (!FIndexDefs.Items(i)->Options().Contains(TIndexOption::ixPrimary)) continue;
    if (primaryAt >= 0) DatabaseError("Only one primary index allowed per table", this);
    primaryAt = i;
  }
  // At 0 the primary index already leads, and at -1 there is none, so only a later position needs
  // reordering.
  if (primaryAt > 0) {
    // The values are copied out first, because Clear removes the definitions they are read from.
    std::vector<TIndexDefValues> entries;
    const auto valuesOf = [](const TBriselIndexDef& def) {
      return TIndexDefValues{def.Name(), def.Fields(), def.DescFields(), def.Options(), def.Compression(), false};
    };
    entries.push_back(valuesOf(*FIndexDefs.Items(primaryAt)));
    for (int i = 0; i < FIndexDefs.Count(); ++i) {
      // The other indexes keep their order among themselves: with P as the primary index, A, P, B
      // becomes P, A, B.
      if (i != primaryAt) entries.push_back(valuesOf(*FIndexDefs.Items(i)));
    }
    FIndexDefs.BeginUpdate();
    try {
      FIndexDefs.Clear();
      for (const TIndexDefValues& entry : entries) AddIndexDefFromRecord(entry);
    } catch (...) {
      FIndexDefs.EndUpdate();
      throw;
    }
    FIndexDefs.EndUpdate();
  }

  std::array<std::uint8_t, IndexDefinitionSize> indexRecord{};
  // The full-text slot is filled even when textIndexFields is empty; the record then has a key
  // field count of 0.
  BuildIndexDef(indexRecord, FullTextIndexName, true, TIndexCompression::icFull, "", {}, textIndexFields);
  definition.Indexes[TextIndexSlot] = DecodeIndexDefinition(indexRecord);

  // After the reordering above, a primary index can only be at position 0, so one look is enough.
  const bool primaryGiven = FIndexDefs.Count() > 0 && FIndexDefs.Items(0)->Options().Contains(TIndexOption::ixPrimary);
  // Without a primary index slot 0 keeps its default definition, and the first secondary index
  // still goes to slot 1. The definitions P, A, B fill slots 0, 1, 2, while A, B alone fill slots
  // 1, 2.
  std::size_t slot = primaryGiven ? 0 : 1;
  for (int i = 0; i < FIndexDefs.Count(); ++i, ++slot) {
    // More secondary indexes than slots: the count tells the engine, which
    // refuses it.
    if (slot > MaxIndexSlot) break;
    const TBriselIndexDef& def = *FIndexDefs.Items(i);
    BuildIndexDef(indexRecord, def.Name(), def.NoKeyStatistics(), def.Compression(), def.DescFields(), def.Options(),
                  def.Fields());
    definition.Indexes[slot] = DecodeIndexDefinition(indexRecord);
  }
  // Neither the primary nor the full-text index is counted: P, A, B gives 2, and so does A, B.
  definition.SecondaryIndexCount = primaryGiven ? FIndexDefs.Count() - 1 : FIndexDefs.Count();
}

void TBriselTable::CreateTable(std::int32_t localeId, std::uint16_t userMajorVersion, std::uint16_t userMinorVersion,
                               bool encrypted, std::string_view password, std::string_view description,
                               std::int32_t indexPageSize, std::int32_t blobBlockSize, std::int32_t lastAutoIncValue,
                               std::string_view textIndexFields, const std::vector<std::string>* textIndexStopWords,
                               std::string_view textIndexSpaceChars, std::string_view textIndexIncludeChars) {
  CheckInactive();
  // This must come before BuildDefinition, which numbers and packs the field definitions and
  // resolves index names through them.
  EnsureFieldDefs();
  // Declared before the cursor and therefore ended after it, so the cursor's whole life, its
  // release included, falls within this use.
  TMaintenanceUse use(*this);
  TTableDefinition definition;
  BuildDefinition(definition, textIndexFields, false);
  // The cursor is made and owned here rather than taken from OpenTempCursor. It gets its table
  // name and modes before it is asked to create anything.
  auto cursor = std::make_unique<TDataCursor>(*Database()->DataDirectory(), false);
  cursor->SetTableName(TableName());
  cursor->SetExclusive(true);
  cursor->SetReadOnly(false);
  cursor->CreateTable(
      MakeAttributes(localeId, userMajorVersion, userMinorVersion, encrypted, password, description, indexPageSize,
                     blobBlockSize, lastAutoIncValue, textIndexStopWords, textIndexSpaceChars, textIndexIncludeChars),
      definition);
}

void TBriselTable::AlterTable(std::int32_t localeId, std::uint16_t userMajorVersion, std::uint16_t userMinorVersion,
                              bool encrypted, std::string_view password, std::string_view description,
                              std::int32_t indexPageSize, std::int32_t blobBlockSize, std::int32_t lastAutoIncValue,
                              std::string_view textIndexFields, const std::vector<std::string>* textIndexStopWords,
                              std::string_view textIndexSpaceChars, std::string_view textIndexIncludeChars,
                              bool noBackup) {
  CheckInactive();
  EnsureFieldDefs();
  TMaintenanceUse use(*this);
  TTableDefinition definition;
  // Passing true keeps the numbers of existing fields; the numbering by position that CreateTable
  // uses would give fields new numbers whenever one was moved or removed.
  BuildDefinition(definition, textIndexFields, true);
  auto cursor = std::make_unique<TDataCursor>(*Database()->DataDirectory(), false);
  cursor->SetTableName(TableName());
  cursor->SetExclusive(true);
  // Handlers are attached only where the application set one, and the flags passed to AlterTable
  // below are derived from the same events. Keep the two in step.
  if (OnAlterProgress) cursor->SetProgressEvent(ProgressRelay(&TBriselDataSet::OnAlterProgress));
  if (OnDataLost) cursor->SetDataLostEvent(DataLostRelay());
  cursor->AlterTable(
      MakeAttributes(localeId, userMajorVersion, userMinorVersion, encrypted, password, description, indexPageSize,
                     blobBlockSize, lastAutoIncValue, textIndexStopWords, textIndexSpaceChars, textIndexIncludeChars),
      definition,
      {.NoBackup = noBackup,
       .ProgressWanted = static_cast<bool>(OnAlterProgress),
       .DataLostWanted = static_cast<bool>(OnDataLost)});
  // The table's definitions are those of the new table now.
  FieldDefs().SetUpdated(false);
  // Reached only when AlterTable did not throw, so a failed alteration leaves both marks as they
  // were.
  FIndexDefs.SetUpdated(false);
}

// ---------------------------------------------------------------------------
// Maintenance

void TBriselTable::DeleteTable() {
  CheckInactive();
  TMaintenanceUse use(*this);
  // The cursor is asked for without Open, unlike the one in EmptyTable. The guard gives it back
  // even when the deletion throws.
  TTempCursor cursor(OpenTempCursor({.Exclusive = true}), [this](TDataCursor* c) { FreeTempCursor(c); });
  cursor->DeleteTable();
}

void TBriselTable::EmptyTable() {
  // An open table is emptied through its own cursor, so that it stays open; a closed one gets a
  // temporary exclusive cursor.
  if (Active()) {
    // A pending edit is settled first, since its record is about to disappear.
    CheckBrowseMode();
    TMaintenanceUse use(*this);
    FCursor->EmptyTable();
    // The buffers still hold records that are gone. They are cleared before the event, so that
    // controls reacting to it do not read the old records.
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  TMaintenanceUse use(*this);
  TTempCursor cursor(OpenTempCursor({.Open = true, .Exclusive = true}), [this](TDataCursor* c) { FreeTempCursor(c); });
  cursor->EmptyTable();
}

// Runs the same engine routine as RepairTable with VerifyOnly set, so the table is checked but not
// changed. The engine's result is returned as it is.
bool TBriselTable::VerifyTable() {
  CheckInactive();
  TMaintenanceUse use(*this);
  TTempCursor cursor(OpenTempCursor({.Exclusive = true}), [this](TDataCursor* c) { FreeTempCursor(c); });
  if (OnVerifyProgress) cursor->SetStepProgressEvent(SteppedProgressRelay(&TBriselDataSet::OnVerifyProgress));
  if (OnVerifyLog) cursor->SetLogEvent(LogRelay(&TBriselDataSet::OnVerifyLog));
  return cursor->RepairTable({.VerifyOnly = true,
                              .StepProgressWanted = static_cast<bool>(OnVerifyProgress),
                              .LogWanted = static_cast<bool>(OnVerifyLog)});
}

bool TBriselTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  TMaintenanceUse use(*this);
  TTempCursor cursor(OpenTempCursor({.Exclusive = true}), [this](TDataCursor* c) { FreeTempCursor(c); });
  if (OnRepairProgress) cursor->SetStepProgressEvent(SteppedProgressRelay(&TBriselDataSet::OnRepairProgress));
  if (OnRepairLog) cursor->SetLogEvent(LogRelay(&TBriselDataSet::OnRepairLog));
  // VerifyOnly is left out and so stays off, which lets this call write. With forceIndexRebuild
  // the indexes are built again even when the checks find nothing wrong.
  return cursor->RepairTable({.StepProgressWanted = static_cast<bool>(OnRepairProgress),
                              .LogWanted = static_cast<bool>(OnRepairLog),
                              .ForceIndexRebuild = forceIndexRebuild});
}

bool TBriselTable::TableExists() {
  // An open table exists, so neither its name nor the directory needs checking. A closed one with
  // no name, or with no data directory to ask, is reported as missing.
  if (Active()) return true;
  if (TableName().empty()) return false;
  TMaintenanceUse use(*this);
  TDataDirectory* directory = Database() != nullptr ? Database()->DataDirectory() : nullptr;
  if (directory == nullptr) return false;
  return directory->TableExists(TableName(), false, false);
}

// The semaphore is taken through the table's own cursor, so the table must be open: CheckActive
// raises an error on a closed one. A false result covers both a missing cursor and a refusal by
// the cursor.
bool TBriselTable::LockSemaphore(std::int32_t slot) {
  CheckActive();
  if (FCursor == nullptr) return false;
  return FCursor->LockSemaphore(slot);
}

// Works on the same cursor as LockSemaphore, so a slot is given back through the table component
// that took it.
bool TBriselTable::UnlockSemaphore(std::int32_t slot) {
  CheckActive();
  if (FCursor == nullptr) return false;
  return FCursor->UnlockSemaphore(slot);
}

std::string TBriselTable::GetTextIndexFields() {
  TMaintenanceUse use(*this);
  // An open table's own cursor is used as it is; otherwise one is opened, not exclusively, since
  // this only reads. The guard passes either to FreeTempCursor, which must therefore leave the
  // table's own cursor alone.
  TTempCursor cursor(FCursor != nullptr ? FCursor : OpenTempCursor({.Open = true}),
                     [this](TDataCursor* c) { FreeTempCursor(c); });
  const TIndexDefinition& index = cursor->GetIndexDef(static_cast<std::int32_t>(TextIndexSlot));
  std::string fields;
  // The second bound keeps the loop within KeyFields whatever count the definition holds.
  for (std::size_t i = 0; i < index.KeyFieldCount && i < MaxKeyFields; ++i) {
    const std::int16_t number = index.KeyFields[i];
    if (number == RecordIDFieldNo) {
      AppendName(fields, "RecordID");
    } else if (number == RecordHashFieldNo) {
      AppendName(fields, "RecordHash");
    } else if (number >= 1 && number <= cursor->GetFieldCount()) {
      // Names come from the cursor's field definitions, not from FEngineFieldDefs, so this works
      // before the component's definitions are filled. GetFieldDef takes the field number itself,
      // without the shift by one that ReadIndexDef needs.
      AppendName(fields, cursor->GetFieldDef(number).FieldName);
    }
  }
  return fields;
}

}  // namespace brisel
