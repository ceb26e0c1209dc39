/*
 * Holds a table's index definitions in memory, converts them to and from fixed slots in the file,
 * and keeps each index's root page numbers in the header. Opening loads the header first, because
 * its index count decides how many slots are decoded. Adding or deleting an index changes Defs and
 * the header together and sets DefsModified; the block reaches the file when WriteDefinitions
 * runs. Slot n of Defs and entry n of both root page tables belong to one index, so code that
 * shifts slots must shift all three. Check, verify and repair share one inspection, in which the
 * answer of Report decides whether a fix is applied.
 */
#include "engine/storage/formats/IndexFile.h"

#include <algorithm>
#include <stdexcept>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/CharClasses.h"
#include "engine/lib/EngineStrings.h"
#include "engine/storage/engine/FileRegistry.h"

namespace brisel {
namespace {

namespace H = IndexHeaderOffsets;
namespace D = IndexDefOffsets;

bool SameTrimmedName(std::string_view a, std::string_view b) { return CompareFileNames(a, b) == 0; }

// Accepts every slot, 0 and 31 included, whether or not an index is defined there.
void CheckIndexNumber(std::int32_t n) {
  if (n < 0 || n >= IndexSlotCount) throw std::out_of_range("index number out of range");
}

bool IsTextIndexField(const TFieldDefinition& field) {
  return field.DataType == TDataType::String || (field.DataType == TDataType::Blob && field.SubType == TSubType::Memo);
}

}  // namespace

// ---------------------------------------------------------------------------
// Index definitions

void EncodeIndexDefinition(const TIndexDefinition& index, std::span<std::uint8_t, IndexDefinitionSize> dest) {
  // The fields leave gaps, such as bytes 63 to 125 and everything after 515; the fill makes them
  // zero whatever dest held before.
  std::fill(dest.begin(), dest.end(), std::uint8_t{0});
  std::uint8_t* p = dest.data();
  StoreShortString(dest, D::IndexName, MaxNameLength, index.IndexName);
  StoreUInt16(p + D::KeySize, index.KeySize);
  p[D::Descending] = index.Descending ? 1 : 0;
  p[D::CaseInsensitive] = index.CaseInsensitive ? 1 : 0;
  p[D::Unique] = index.Unique ? 1 : 0;
  p[D::Compression] = index.Compression;
  p[D::KeyFieldCount] = index.KeyFieldCount;
  // All 128 entries are stored, not just the first KeyFieldCount, so the arrays come back
  // unchanged. For i = 2 the direction goes to byte 133 and the field number to bytes 263 and 264.
  for (std::size_t i = 0; i < MaxKeyFields; ++i) {
    p[D::DescFields + i] = index.DescFields[i] ? 1 : 0;
    StoreInt16(p + D::KeyFields + 2 * i, index.KeyFields[i]);
  }
  p[D::NoKeyStatistics] = index.NoKeyStatistics ? 1 : 0;
}

// Takes the bytes as they are: KeyFieldCount can come back as high as 255 from a damaged file, so
// loops over the key fields need their own bound. Any nonzero byte counts as true.
TIndexDefinition DecodeIndexDefinition(std::span<const std::uint8_t, IndexDefinitionSize> source) {
  const std::uint8_t* p = source.data();
  TIndexDefinition d;
  d.IndexName = LoadShortString(source, D::IndexName);
  d.KeySize = LoadUInt16(p + D::KeySize);
  d.Descending = p[D::Descending] != 0;
  d.CaseInsensitive = p[D::CaseInsensitive] != 0;
  d.Unique = p[D::Unique] != 0;
  d.Compression = p[D::Compression];
  d.KeyFieldCount = p[D::KeyFieldCount];
  for (std::size_t i = 0; i < MaxKeyFields; ++i) {
    d.DescFields[i] = p[D::DescFields + i] != 0;
    d.KeyFields[i] = LoadInt16(p + D::KeyFields + 2 * i);
  }
  d.NoKeyStatistics = p[D::NoKeyStatistics] != 0;
  return d;
}

// Built once and shared. The key size is 5, with no RecordID suffix because the index is unique,
// which agrees with what InspectIndex computes for this definition. AddPrimaryIndex and
// DeleteIndex compare whole definitions with it to tell whether the table has a primary index of
// its own.
const TIndexDefinition& DefaultPrimaryIndexDefinition() {
  static const TIndexDefinition index = [] {
    TIndexDefinition d;
    d.KeySize = RecordIDKeyBytes;
    d.Unique = true;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = RecordIDFieldNo;
    return d;
  }();
  return index;
}

// The key size is fixed at 68 even though there are no key fields; InspectTextIndex uses this
// definition as its pattern.
const TIndexDefinition& EmptyTextIndexDefinition() {
  static const TIndexDefinition index = [] {
    TIndexDefinition d;
    d.IndexName = std::string(TextIndexName);
    d.KeySize = TextIndexKeySize;
    d.Compression = KeyCompression::Full;
    d.NoKeyStatistics = true;
    return d;
  }();
  return index;
}

// ---------------------------------------------------------------------------
// Life cycle

TIndexFile::TIndexFile(TDataEngine& engine, TTableFilesOwner& table, TDataFile& data)
    : TTableSubFile(engine, table, data, H::HeaderModified) {}

TIndexFile::~TIndexFile() = default;

// Writing slot 5 raises DefsInUse to at least 6, so the next ClearDefinitions reaches it. Slot 31
// is left out because ClearDefinitions resets it by itself; counting it would make every later
// clear go through all slots. DefsModified is not set here: callers that want the change stored
// set it themselves.
TIndexDefinition& TIndexFile::WritableDef(std::int32_t n) {
  if (n != TextIndexNumber) DefsInUse = std::max(DefsInUse, n + 1);
  Stamp = NewDefinitionStamp();
  return Defs[static_cast<std::size_t>(n)];
}

// Leaves DefsModified and the header's index count alone; callers deal with both.
void TIndexFile::ClearDefinitions() {
  Stamp = NewDefinitionStamp();
  std::fill_n(Defs.begin(), DefsInUse, TIndexDefinition{});
  Defs[TextIndexNumber] = TIndexDefinition{};
  DefsInUse = 0;
}

// The old definitions go first, so an open that fails in the header leaves none of them behind.
void TIndexFile::Open() {
  ClearDefinitions();
  DefsModified = false;
  OpenHeader();
  // Tests the stored byte, since GetIndexCount caps it: a stored 45 would look like 30 and pass.
  if (StoredIndexCount() > MaxSecondaryIndexes && !GetRepairOpen()) RaiseTableError(BRISEL_HEADERCORRUPT);
  ReadDefinitions();
  ResetCache();
}

// Definition changes not yet written are dropped here, so WriteDefinitions has to run before.
void TIndexFile::Close() {
  ClearDefinitions();
  DefsModified = false;
  TTableFile::Close();
}

// The new file's definitions are empty and count as unmodified, so WriteDefinitions(false) writes
// nothing until an index is added; a forced call writes them at once.
void TIndexFile::CreateFile() {
  CreateHeader();
  ClearDefinitions();
  DefsModified = false;
}

// Needs the header in memory, as the index count comes from it. Calling it again replaces all
// definitions and discards unwritten changes.
void TIndexFile::ReadDefinitions() {
  // A repair's open reads the 30 a table may have; the check reports the
  // count.
  if (StoredIndexCount() > MaxSecondaryIndexes && !GetRepairOpen()) RaiseTableError(BRISEL_HEADERCORRUPT);
  std::vector<std::uint8_t> block(IndexDefinitionsSize);
  // A repair's open takes the definitions a cut file still holds.
  ReadAt(IndexDefinitionsOffset, block.data(), IndexDefinitionsSize, GetRepairOpen());
  // The 24576 bytes are one cipher unit, so the whole block is deciphered before any slot is
  // decoded.
  DecipherUnit(block);
  auto at = [&](std::int32_t offset) {
    return std::span<const std::uint8_t, IndexDefinitionSize>(block.data() + offset, IndexDefinitionSize);
  };
  // Slots above the new index count are not decoded below; without this they would keep
  // definitions from an earlier read. The loop includes the count itself: 3 secondary indexes fill
  // slots 0 to 3.
  ClearDefinitions();
  for (std::int32_t n = 0; n <= GetIndexCount(); ++n)
    WritableDef(n) = DecodeIndexDefinition(at(n * IndexDefinitionSize));
  Defs[TextIndexNumber] = DecodeIndexDefinition(at(TextIndexDefinitionOffset));
  DefsModified = false;
}

// The whole block is written each time, with zeros in the slots between the last secondary index
// and the full-text one. A definition left in such a slot of Defs is therefore not stored.
bool TIndexFile::WriteDefinitions(bool force) {
  if (!force && !DefsModified) return false;
  // Every table made writes its definitions (a result table per statement):
  // the block stays with the thread, zero but for the slots each write
  // fills, which are cleared again afterwards (all of it when enciphered).
  thread_local std::vector<std::uint8_t> block(IndexDefinitionsSize, 0);
  auto at = [&](std::int32_t offset) {
    return std::span<std::uint8_t, IndexDefinitionSize>(block.data() + offset, IndexDefinitionSize);
  };
  // Taken once, so that clear resets exactly the slots the loop below filled.
  const std::int32_t count = GetIndexCount();
  const bool enciphered = TableEncrypted();
  // Restores the all-zero state the next call on this thread relies on. With 2 secondary indexes
  // and no encryption it resets the first 3 x 768 = 2304 bytes and the full-text slot.
  const auto clear = [&] {
    if (enciphered) {
      std::fill(block.begin(), block.end(), std::uint8_t{0});
      return;
    }
    std::fill_n(block.begin(), std::min(block.size(), static_cast<std::size_t>(count + 1) * IndexDefinitionSize),
                std::uint8_t{0});
    std::fill_n(block.begin() + TextIndexDefinitionOffset, IndexDefinitionSize, std::uint8_t{0});
  };
  try {
    for (std::int32_t n = 0; n <= count; ++n)
      EncodeIndexDefinition(Defs[static_cast<std::size_t>(n)], at(n * IndexDefinitionSize));
    EncodeIndexDefinition(Defs[TextIndexNumber], at(TextIndexDefinitionOffset));
    EncipherUnit(block);
    WriteAt(IndexDefinitionsOffset, block.data(), IndexDefinitionsSize);
  } catch (...) {
    // The block outlives this call, so a failed write must not leave slots that would turn up in
    // the next table's block.
    clear();
    throw;
  }
  clear();
  // Comes before the flag is reset: if the write or the flush throws, DefsModified stays true and
  // the definitions remain due.
  if (TableOwner().ForceBufferFlush()) Flush();
  DefsModified = false;
  return true;
}

// ---------------------------------------------------------------------------
// Header

std::int32_t TIndexFile::GetRootPage(std::int32_t n) const {
  // Index 3 has its root page at header byte 34 + 12 = 46 and its data root page at 162 + 12 =
  // 174.
  CheckIndexNumber(n);
  return HeaderInt32(H::RootPage + 4 * static_cast<std::size_t>(n));
}

std::int32_t TIndexFile::GetDataRootPage(std::int32_t n) const {
  CheckIndexNumber(n);
  return HeaderInt32(H::DataRootPage + 4 * static_cast<std::size_t>(n));
}

// The range check also protects the neighbouring table: a root page for n = 32 would land on byte
// 162, the data root page of index 0. The page number itself is stored unchecked.
void TIndexFile::SetRoot(std::size_t offset, std::int32_t n, std::int32_t page) {
  CheckIndexNumber(n);
  SetHeaderInt32(offset + 4 * static_cast<std::size_t>(n), page);
}

void TIndexFile::SetRootPage(std::int32_t n, std::int32_t page) { SetRoot(H::RootPage, n, page); }

void TIndexFile::SetDataRootPage(std::int32_t n, std::int32_t page) { SetRoot(H::DataRootPage, n, page); }

// Changes the header byte alone; the caller keeps Defs in step with it.
void TIndexFile::SetIndexCount(std::int32_t count) {
  if (count < 0 || count > MaxSecondaryIndexes) throw std::out_of_range("secondary index count out of range");
  SetHeaderByte(H::IndexCount, static_cast<std::uint8_t>(count));
}

// ---------------------------------------------------------------------------
// Definitions

const TIndexDefinition& TIndexFile::GetIndexDefinition(std::int32_t n) const {
  // The reference follows the slot, not the index: after DeleteIndex has moved later definitions
  // down, it shows another index.
  CheckIndexNumber(n);
  return Defs[static_cast<std::size_t>(n)];
}

// Starts at the primary index, whose name is empty, so an empty name is found as well. The
// full-text index is not looked at.
bool TIndexFile::IndexNameExists(std::string_view name) const {
  for (std::int32_t n = 0; n <= GetIndexCount(); ++n)
    if (CompareShortText(Defs[static_cast<std::size_t>(n)].IndexName, name) == 0) return true;
  return false;
}

// Makes none of the checks for names, BLOB fields or limits that the Add methods make; the caller
// answers for the definition.
void TIndexFile::RedefineIndex(std::int32_t n, const TIndexDefinition& definition) {
  CheckIndexNumber(n);
  TIndexDefinition& d = WritableDef(n);
  // The assignment below copies every member, the caller's repair mark included, so the slot's own
  // mark is put aside.
  const bool marked = d.MarkedForRemoval;
  d = definition;
  d.MarkedForRemoval = marked;
  SetRootPage(n, 0);
  DefsModified = true;
}

// Takes at most 31 definitions, slots 0 to 30, and ignores the rest. The copy bypasses
// WritableDef, so DefsInUse is set by hand. Neither DefsModified nor the header's index count
// changes.
void TIndexFile::TakeDefinitions(std::span<const TIndexDefinition> indexes, const TIndexDefinition& textIndex) {
  ClearDefinitions();
  const std::size_t count = std::min<std::size_t>(indexes.size(), TextIndexNumber);
  std::copy_n(indexes.begin(), count, Defs.begin());
  DefsInUse = static_cast<std::int32_t>(count);
  Defs[TextIndexNumber] = textIndex;
}

// KeySize and KeyFieldCount keep their values, so the new fields must give the same number and
// length of key parts for the existing pages to stay usable.
void TIndexFile::UpdateIndexDefinition(std::int32_t n, const TIndexDefinition& definition) {
  CheckIndexNumber(n);
  TIndexDefinition& d = WritableDef(n);
  d.IndexName = definition.IndexName;
  d.KeyFields = definition.KeyFields;
  d.DescFields = definition.DescFields;
  DefsModified = true;
}

// A field number the data file does not know passes without an error. The bound matters because
// KeyFieldCount is a byte that can exceed the 128 entries of KeyFields.
void TIndexFile::CheckNoBlobKeyField(const TIndexDefinition& definition) const {
  for (std::size_t i = 0; i < std::min<std::size_t>(definition.KeyFieldCount, MaxKeyFields); ++i) {
    const TFieldDefinition* field = DataFile().FindFieldDef(definition.KeyFields[i]);
    if (field && field->DataType == TDataType::Blob)
      RaiseError(BRISEL_SEARCHCOLREQD, {.DatabaseName = TableOwner().DatabaseName(),
                                        .TableName = TableOwner().TableName(),
                                        .FieldName = field->FieldName,
                                        .IndexName = definition.IndexName});
  }
}

// All checks come before the first change, so a refused definition leaves the primary index as it
// was. A key size of 0 marks an empty slot, as after CreateFile.
void TIndexFile::AddPrimaryIndex(const TIndexDefinition& definition) {
  const TIndexDefinition& primary = Defs[0];
  if (primary.KeySize != 0 && primary != DefaultPrimaryIndexDefinition()) RaiseTableError(BRISEL_PRIMARYKEYREDEFINE);
  if (definition.KeyFieldCount > MaxKeyFields) RaiseTableError(BRISEL_INDEXLIMIT);
  CheckNoBlobKeyField(definition);
  TIndexDefinition& d = WritableDef(0);
  d = definition;
  d.IndexName.clear();
  // Uniqueness is forced but KeySize is taken as given, so it must not include the 4-byte RecordID
  // suffix.
  d.Unique = true;
  d.MarkedForRemoval = false;
  SetRootPage(0, 0);
  SetDataRootPage(0, 0);
  DefsModified = true;
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition) {
  const std::int32_t count = GetIndexCount();
  if (count >= MaxSecondaryIndexes || definition.KeyFieldCount > MaxKeyFields) RaiseTableError(BRISEL_INDEXLIMIT);
  const TErrorNames names{.DatabaseName = TableOwner().DatabaseName(),
                          .TableName = TableOwner().TableName(),
                          .IndexName = definition.IndexName};
  if (definition.IndexName.empty()) RaiseTableError(BRISEL_INDEXNAMEREQUIRED);
  // Tests the first character alone.
  if (!IsIdentStartChar(static_cast<unsigned char>(definition.IndexName[0])))
    RaiseError(BRISEL_INVALIDINDEXNAME, names);
  // Starts at 1, as the primary index has no name to clash with. SameTrimmedName compares
  // differently from IndexNameExists, so the two may disagree about a name with blanks.
  for (std::int32_t n = 1; n <= count; ++n)
    if (SameTrimmedName(Defs[static_cast<std::size_t>(n)].IndexName, definition.IndexName))
      RaiseError(BRISEL_INDEXEXISTS, names);
  CheckNoBlobKeyField(definition);
  // Raising the count brings the new slot into the range that is written and searched: with 2
  // secondary indexes the new one becomes index 3. Its root pages are set to 0 below, so nothing
  // from an earlier user of the slot remains.
  SetIndexCount(count + 1);
  TIndexDefinition& d = WritableDef(count + 1);
  d = definition;
  d.MarkedForRemoval = false;
  SetRootPage(count + 1, 0);
  SetDataRootPage(count + 1, 0);
  DefsModified = true;
}

void TIndexFile::DeleteIndex(std::int32_t n, bool remove) {
  CheckIndexNumber(n);
  // The shift below writes Defs directly, not through WritableDef, so the stamp is renewed here.
  Stamp = NewDefinitionStamp();
  if (remove && n >= 1 && n <= MaxSecondaryIndexes) {
    // Deleting index 2 of 4 moves 3 to 2 and 4 to 3, then empty slots follow. Each definition
    // takes both its root pages along. The loop ends before slot 31, so the full-text index keeps
    // its number.
    for (std::int32_t slot = n; slot < MaxSecondaryIndexes; ++slot) {
      Defs[static_cast<std::size_t>(slot)] = Defs[static_cast<std::size_t>(slot + 1)];
      SetRootPage(slot, GetRootPage(slot + 1));
      SetDataRootPage(slot, GetDataRootPage(slot + 1));
    }
    Defs[MaxSecondaryIndexes] = TIndexDefinition{};
    SetRootPage(MaxSecondaryIndexes, 0);
    SetDataRootPage(MaxSecondaryIndexes, 0);
    // A number above the count removes no counted index, so the count stays.
    if (n <= GetIndexCount()) SetIndexCount(GetIndexCount() - 1);
  } else if (n != 0 || Defs[0] != DefaultPrimaryIndexDefinition()) {
    // Indexes 0 and 31 get here even with remove, since their slots are fixed. Other indexes keep
    // their definition and lose just the root page. A primary index that is already the default
    // one keeps its root page too.
    SetRootPage(n, 0);
    if (n == 0) WritableDef(0) = DefaultPrimaryIndexDefinition();
  }
  SetHeaderModified(true);
  DefsModified = true;
}

TPageKeyLayout TIndexFile::PageLayout(std::int32_t n) const {
  if (n < 0 || n >= IndexSlotCount) return {};
  const TIndexDefinition& d = Defs[static_cast<std::size_t>(n)];
  return {d.KeySize, d.Unique, d.Compression, d.NoKeyStatistics};
}

std::int32_t TIndexFile::GetPageSize() const {
  const std::int32_t size = DataFile().GetIndexPageSize();
  return IsValidIndexPageSize(size) ? size : 0;
}

// With 10 pages and a length of 66048 the page area is 66048 - 25088 = 40960, which gives 4096. A
// remainder means the length or the count is wrong, so the answer is 0. The upper limit is tested
// before the quotient is narrowed to 32 bits.
std::int32_t TIndexFile::PageSizeByLayout() {
  const std::int64_t pages = GetBlockCount();
  const std::int64_t area = GetSize() - FirstIndexPageOffset;
  if (pages <= 0 || area <= 0 || area % pages != 0 || area / pages > MaxIndexPageSize) return 0;
  const auto size = static_cast<std::int32_t>(area / pages);
  return IsValidIndexPageSize(size) ? size : 0;
}

// ---------------------------------------------------------------------------
// The cache's slots

std::unique_ptr<TBuffer> TIndexFile::NewBufferObject() { return std::make_unique<TPage>(*this); }

void TIndexFile::RaiseBuffersCorrupt() { RaiseTableError(BRISEL_INDEXCORRUPT); }

std::int32_t TIndexFile::GetMaxBufferCount() {
  const TEngineSettings& s = Engine().Settings();
  return BufferLimitFor(s.MaxTableIndexBufferSize, s.MaxTableIndexBufferCount, GetBufferSize(),
                        static_cast<std::int32_t>(sizeof(TPage)));
}

// Without a valid page size the difference would be negative; 0 is returned instead.
std::int32_t TIndexFile::GetBufferSize() { return std::max(0, GetPageSize() - PageHeaderSize); }

// As the data file's: the definitions written by an undone flush are due
// again.
void TIndexFile::SaveChangeState(TUndoScope scope) {
  TTableSubFile::SaveChangeState(scope);
  DefsModifiedAt[static_cast<std::size_t>(scope)] = DefsModified;
}

// Brings back the flag, not the definitions: Defs keeps its current content. Each undo scope has
// its own saved flag, so one does not overwrite the other's.
void TIndexFile::RestoreChangeState(TUndoScope scope) {
  TTableSubFile::RestoreChangeState(scope);
  DefsModified = DefsModifiedAt[static_cast<std::size_t>(scope)];
}

// Zeroes header bytes 34 to 289, which are both root page tables for all 32 indexes. The index
// count and the definitions stay, so the indexes remain defined but have no pages.
void TIndexFile::EmptyFile() {
  TTableSubFile::EmptyFile();
  std::fill(MutableHeader() + H::RootPage, MutableHeader() + H::HeaderModified, std::uint8_t{0});
  SetHeaderModified(true);
}

// ---------------------------------------------------------------------------
// Checks, verify and repair

void TIndexFile::CheckHeader() {
  THeaderFindings findings(*this, THeaderFindings::TMode::Check, nullptr);
  Inspect(findings);
}

// Returns true when nothing was found, so a repair that fixed everything still returns false. The
// repaired header and definitions are marked as modified here, not written.
bool TIndexFile::VerifyRepair(TBufferClient* client, bool verifyOnly) {
  THeaderFindings findings(*this, verifyOnly ? THeaderFindings::TMode::Verify : THeaderFindings::TMode::Repair, client);
  Inspect(findings);
  if (findings.Repairing()) {
    // Runs downwards because DeleteIndex moves later slots, with their marks, into the gap. Going
    // up with 2 and 3 marked, deleting 2 would put 3 in its place and the loop would pass over it.
    // A marked primary index is replaced by the default one.
    for (std::int32_t n = MaxSecondaryIndexes; n >= 0; --n)
      if (Defs[static_cast<std::size_t>(n)].MarkedForRemoval) DeleteIndex(n, true);
    for (TIndexDefinition& d : Defs) d.MarkedForRemoval = false;
    Stamp = NewDefinitionStamp();
    MutableHeader()[TableHeaderOffsets::Version] = CurrentTableVersion;
    SetHeaderModified(true);
    DefsModified = true;
  }
  return !findings.Found();
}

// The header's counts are settled before the indexes are walked, because the loop over the indexes
// depends on them.
void TIndexFile::Inspect(THeaderFindings& findings) {
  // A repair fixes the definitions in place.
  Stamp = NewDefinitionStamp();
  InspectVersion(findings, "index header");
  if (StoredIndexCount() > MaxSecondaryIndexes &&
      findings.Report("Invalid secondary index count of " + std::to_string(StoredIndexCount()) + " in index header"))
    SetIndexCount(MaxSecondaryIndexes);
  // Pages the header counts but a cut file lacks cannot be read, and the
  // next new page would be written far past the file's end; the indexes
  // are built again in pages that are there.
  if (const std::int32_t size = GetPageSize(); size > 0) {
    // Only whole pages count: with 4096-byte pages and 10000 bytes after the definitions there are
    // 2, and the next page number becomes 3. More pages in the file than the header counts are not
    // reported.
    const std::int64_t pages = std::max<std::int64_t>(GetSize() - FirstIndexPageOffset, 0) / size;
    if (GetBlockCount() > pages && findings.Report("Physical index page count not correct"))
      StoreInt32(MutableHeader() + H::NextPageNo, static_cast<std::int32_t>(pages + 1));
  }
  if (!IsValidBlockPointer(FreeChainHead()) && findings.Report("Invalid free index page pointer")) SetNextFreePage(0);
  for (std::int32_t n = 0; n <= GetIndexCount(); ++n) InspectIndex(findings, n);
  InspectTextIndex(findings);
}

// Works through name, key fields, key size, field count and root pages in that order; the later
// steps use what the key field walk found.
void TIndexFile::InspectIndex(THeaderFindings& findings, std::int32_t n) {
  TIndexDefinition& d = WritableDef(n);
  // Reads the name when called, so each message shows it as it stands after the fixes before.
  auto named = [&](std::string_view line) { return std::string(line) + d.IndexName; };

  if (n > 0) {
    if (d.IndexName.empty() && findings.Checking()) findings.Report("Missing index name");
    const std::string upper = Utf8UpperCase(d.IndexName);
    // An underscore is put in front and the result cut to MaxNameLength, so "9Name" becomes
    // "_9Name" and a name of full length loses its end.
    if (!d.IndexName.empty() && !IsIdentStartChar(static_cast<unsigned char>(upper[0])) &&
        findings.Report(named("Invalid index name for index ")))
      d.IndexName = CopyLeftChars("_" + d.IndexName, MaxNameLength);
    if (d.IndexName.empty() && !findings.Checking() && findings.Report(named("Invalid index name for index ")))
      d.IndexName = "_";
    if (d.IndexName.size() > MaxNameLength && findings.Report(named("Invalid index name (too long) for index ")))
      d.IndexName = CopyLeftChars(d.IndexName, MaxNameLength);
    // In a repair the lower number is renamed: with "ByName" at 1 and 2, index 1 becomes "_ByName"
    // and index 2 then finds no duplicate. The break limits this to one report per index.
    for (std::int32_t m = 1; m <= GetIndexCount(); ++m) {
      if (m == n || !SameTrimmedName(Defs[static_cast<std::size_t>(m)].IndexName, d.IndexName)) continue;
      if (findings.Report(named("Duplicate index name for index ")))
        d.IndexName = CopyLeftChars("_" + d.IndexName, MaxNameLength);
      break;
    }
  } else if ((!d.IndexName.empty() || !d.Unique || d.KeyFields[0] == 0) &&
             findings.Report("Invalid primary index definition")) {
    // Without a first key field there is nothing to keep and the default definition takes over;
    // otherwise the key fields stay and just the name and uniqueness are put right.
    const bool noKey = d.KeyFields[0] == 0;
    d.IndexName.clear();
    d.Unique = true;
    if (noKey) d = DefaultPrimaryIndexDefinition();
  }

  if (findings.Checking() && (d.KeyFieldCount == 0 || d.KeyFieldCount > MaxKeyFields))
    findings.Report("Invalid key field count");
  std::int32_t count = 0;
  const std::int32_t sum = WalkKeyFields(findings, n, count);
  // Without a valid page size (a damaged data header) only the key length
  // limit applies: the indexes are not to blame.
  const std::int32_t pageSize = GetPageSize();
  const std::int32_t limit = pageSize > 0 ? MaxKeySumForPage(pageSize) : static_cast<std::int32_t>(MaxKeyLength);
  // A sum of 0 means no valid key field was left. The index is just marked here; removing it now
  // would renumber the indexes while Inspect is still walking them.
  if (sum <= 0 || sum > limit) {
    if (findings.Report("Invalid key size of " + std::to_string(sum) + " for index " + d.IndexName, "",
                        ", error fixed and index removed"))
      d.MarkedForRemoval = true;
  } else {
    // The limit above applies to the key without its suffix, which is added here: a key on
    // RecordID alone takes 5 bytes when unique and 5 + 4 = 9 when not.
    const std::int32_t keySize = sum + (d.Unique ? 0 : KeySuffixSize);
    if (d.KeySize != keySize &&
        findings.Report("Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.IndexName))
      d.KeySize = static_cast<std::uint16_t>(keySize);
  }
  if (d.KeyFieldCount != count &&
      findings.Report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.IndexName))
    d.KeyFieldCount = static_cast<std::uint8_t>(count);
  InspectRootPages(findings, n);
}

// Unlike InspectIndex, never marks the index for removal and ignores the key length the walk
// returns, since the key size is fixed and having no key fields is valid.
void TIndexFile::InspectTextIndex(THeaderFindings& findings) {
  TIndexDefinition& d = Defs[TextIndexNumber];
  const TIndexDefinition& sound = EmptyTextIndexDefinition();
  if ((CompareShortText(d.IndexName, TextIndexName) != 0 || d.KeySize != sound.KeySize ||
       d.Compression != sound.Compression || !d.NoKeyStatistics) &&
      findings.Report("Invalid index definition for index " + std::string(TextIndexName))) {
    d.IndexName = sound.IndexName;
    d.KeySize = sound.KeySize;
    d.Compression = sound.Compression;
    d.NoKeyStatistics = true;
  }
  std::int32_t count = 0;
  WalkKeyFields(findings, TextIndexNumber, count);
  if (d.KeyFieldCount != count &&
      findings.Report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.IndexName))
    d.KeyFieldCount = static_cast<std::uint8_t>(count);
  InspectRootPages(findings, TextIndexNumber);
}

// The sum leaves out the RecordID suffix. A RecordID field followed by one whose FieldKeySize is
// 20 gives 5 + 21 = 26 bytes and a count of 2.
std::int32_t TIndexFile::WalkKeyFields(THeaderFindings& findings, std::int32_t n, std::int32_t& count) {
  TIndexDefinition& d = WritableDef(n);
  const bool text = n == TextIndexNumber;
  std::int32_t sum = 0;
  count = 0;
  std::size_t i = 0;
  while (i < MaxKeyFields) {
    // A single 0 between fields is treated as an invalid entry: 3, 0, 5 becomes 3, 5 in a repair.
    // Two zeros in a row end the walk, and whatever follows them is not seen.
    const std::int16_t number = d.KeyFields[i];
    std::int32_t bytes = 0;
    if (number == 0) {
      // A 0 ends the list unless a field follows it.
      if (i + 1 == MaxKeyFields || d.KeyFields[i + 1] == 0) break;
    } else if (number == RecordIDFieldNo && !text) {
      // The built-in sizes already include the presence byte; for table fields it is the + 1
      // below.
      bytes = RecordIDKeyBytes;
    } else if (number == RecordHashFieldNo && !text) {
      bytes = RecordHashKeyBytes;
    } else if (const TFieldDefinition* field = DataFile().FindFieldDef(number); field && number > 0) {
      // BLOB fields have no key form; the text index takes strings and memos.
      if (text ? IsTextIndexField(*field) : field->DataType != TDataType::Blob) bytes = FieldKeySize(*field) + 1;
    }
    if (bytes > 0) {
      sum += bytes;
      ++count;
      ++i;
      continue;
    }
    // After a removal i stays, because the next field has moved into this position and must be
    // examined too. The loop still ends, as every removal shortens the remaining list. When
    // nothing is removed, i advances past the invalid entry, which adds to neither sum nor count.
    if (findings.Report("Invalid field number " + std::to_string(number) + " in index " + d.IndexName, "",
                        ", error fixed and field removed from index")) {
      // Later fields move up; the directions stay where they are.
      std::copy(d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i) + 1, d.KeyFields.end(),
                d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i));
      // The move leaves the last entry in place as a second copy; zeroing it keeps that field from
      // being counted twice.
      d.KeyFields[MaxKeyFields - 1] = 0;
    } else {
      ++i;
    }
  }
  return sum;
}

// Judges the two page numbers, not the pages they lead to.
void TIndexFile::InspectRootPages(THeaderFindings& findings, std::int32_t n) {
  const std::string& name = Defs[static_cast<std::size_t>(n)].IndexName;
  if (!IsValidBlockPointer(GetRootPage(n)) && findings.Report("Invalid root page pointer for index " + name))
    SetRootPage(n, 0);
  if (!IsValidBlockPointer(GetDataRootPage(n)) && findings.Report("Invalid data root page pointer for index " + name))
    SetDataRootPage(n, 0);
}

}  // namespace brisel
