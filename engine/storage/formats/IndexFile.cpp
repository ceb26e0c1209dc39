#include "engine/storage/formats/IndexFile.h"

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

bool SameTrimmedName(std::string_view A, std::string_view B) { return CompareFileNames(A, B) == 0; }

void CheckIndexNumber(std::int32_t N) {
  if (N < 0 || N >= IndexSlotCount) throw std::out_of_range("index number out of range");
}

bool IsTextIndexField(const TFieldDefinition& Field) {
  return Field.DataType == TDataType::String || (Field.DataType == TDataType::Blob && Field.SubType == TSubType::Memo);
}

}  // namespace

// ---------------------------------------------------------------------------
// Index definitions

void EncodeIndexDefinition(const TIndexDefinition& Index, std::span<std::uint8_t, IndexDefinitionSize> Dest) {
  std::fill(Dest.begin(), Dest.end(), std::uint8_t{0});
  std::uint8_t* p = Dest.data();
  StoreShortString(Dest, D::IndexName, MaxNameLength, Index.IndexName);
  StoreUInt16(p + D::KeySize, Index.KeySize);
  p[D::Descending] = Index.Descending ? 1 : 0;
  p[D::CaseInsensitive] = Index.CaseInsensitive ? 1 : 0;
  p[D::Unique] = Index.Unique ? 1 : 0;
  p[D::Compression] = Index.Compression;
  p[D::KeyFieldCount] = Index.KeyFieldCount;
  for (std::size_t i = 0; i < MaxKeyFields; ++i) {
    p[D::DescFields + i] = Index.DescFields[i] ? 1 : 0;
    StoreInt16(p + D::KeyFields + 2 * i, Index.KeyFields[i]);
  }
  p[D::NoKeyStatistics] = Index.NoKeyStatistics ? 1 : 0;
}

TIndexDefinition DecodeIndexDefinition(std::span<const std::uint8_t, IndexDefinitionSize> Source) {
  const std::uint8_t* p = Source.data();
  TIndexDefinition d;
  d.IndexName = LoadShortString(Source, D::IndexName);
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

TIndexFile::TIndexFile(TDataEngine& Engine, TTableFilesOwner& Table, TDataFile& Data)
    : TTableSubFile(Engine, Table, Data, H::HeaderModified) {}

TIndexFile::~TIndexFile() = default;

void TIndexFile::Open() {
  Defs.fill(TIndexDefinition{});
  DefsModified = false;
  OpenHeader();
  if (StoredIndexCount() > MaxSecondaryIndexes) RaiseTableError(BRISEL_HEADERCORRUPT);
  ReadDefinitions();
  ResetCache();
}

void TIndexFile::Close() {
  Defs.fill(TIndexDefinition{});
  DefsModified = false;
  TTableFile::Close();
}

void TIndexFile::CreateFile() {
  CreateHeader();
  Defs.fill(TIndexDefinition{});
  DefsModified = false;
}

void TIndexFile::ReadDefinitions() {
  if (StoredIndexCount() > MaxSecondaryIndexes) RaiseTableError(BRISEL_HEADERCORRUPT);
  std::vector<std::uint8_t> block(IndexDefinitionsSize);
  ReadAt(IndexDefinitionsOffset, block.data(), IndexDefinitionsSize, false);
  DecipherUnit(block);
  auto at = [&](std::int32_t Offset) {
    return std::span<const std::uint8_t, IndexDefinitionSize>(block.data() + Offset, IndexDefinitionSize);
  };
  Defs.fill(TIndexDefinition{});
  for (std::int32_t n = 0; n <= GetIndexCount(); ++n) Defs[static_cast<std::size_t>(n)] = DecodeIndexDefinition(at(n * IndexDefinitionSize));
  Defs[TextIndexNumber] = DecodeIndexDefinition(at(TextIndexDefinitionOffset));
  DefsModified = false;
}

bool TIndexFile::WriteDefinitions(bool Force) {
  if (!Force && !DefsModified) return false;
  std::vector<std::uint8_t> block(IndexDefinitionsSize, 0);
  auto at = [&](std::int32_t Offset) {
    return std::span<std::uint8_t, IndexDefinitionSize>(block.data() + Offset, IndexDefinitionSize);
  };
  for (std::int32_t n = 0; n <= GetIndexCount(); ++n) EncodeIndexDefinition(Defs[static_cast<std::size_t>(n)], at(n * IndexDefinitionSize));
  EncodeIndexDefinition(Defs[TextIndexNumber], at(TextIndexDefinitionOffset));
  EncipherUnit(block);
  WriteAt(IndexDefinitionsOffset, block.data(), IndexDefinitionsSize);
  if (TableOwner().ForceBufferFlush()) Flush();
  DefsModified = false;
  return true;
}

// ---------------------------------------------------------------------------
// Header

std::int32_t TIndexFile::GetRootPage(std::int32_t N) const {
  CheckIndexNumber(N);
  return HeaderInt32(H::RootPage + 4 * static_cast<std::size_t>(N));
}

std::int32_t TIndexFile::GetDataRootPage(std::int32_t N) const {
  CheckIndexNumber(N);
  return HeaderInt32(H::DataRootPage + 4 * static_cast<std::size_t>(N));
}

void TIndexFile::SetRoot(std::size_t Offset, std::int32_t N, std::int32_t Page) {
  CheckIndexNumber(N);
  SetHeaderInt32(Offset + 4 * static_cast<std::size_t>(N), Page);
}

void TIndexFile::SetRootPage(std::int32_t N, std::int32_t Page) { SetRoot(H::RootPage, N, Page); }

void TIndexFile::SetDataRootPage(std::int32_t N, std::int32_t Page) { SetRoot(H::DataRootPage, N, Page); }

void TIndexFile::SetIndexCount(std::int32_t Count) {
  if (Count < 0 || Count > MaxSecondaryIndexes) throw std::out_of_range("secondary index count out of range");
  SetHeaderByte(H::IndexCount, static_cast<std::uint8_t>(Count));
}

// ---------------------------------------------------------------------------
// Definitions

const TIndexDefinition& TIndexFile::GetIndexDefinition(std::int32_t N) const {
  CheckIndexNumber(N);
  return Defs[static_cast<std::size_t>(N)];
}

bool TIndexFile::IndexNameExists(std::string_view Name) const {
  for (std::int32_t n = 0; n <= GetIndexCount(); ++n)
    if (CompareShortText(Defs[static_cast<std::size_t>(n)].IndexName, Name) == 0) return true;
  return false;
}

void TIndexFile::RedefineIndex(std::int32_t N, const TIndexDefinition& Definition) {
  CheckIndexNumber(N);
  TIndexDefinition& d = Defs[static_cast<std::size_t>(N)];
  const bool marked = d.MarkedForRemoval;
  d = Definition;
  d.MarkedForRemoval = marked;
  SetRootPage(N, 0);
  DefsModified = true;
}

void TIndexFile::UpdateIndexDefinition(std::int32_t N, const TIndexDefinition& Definition) {
  CheckIndexNumber(N);
  TIndexDefinition& d = Defs[static_cast<std::size_t>(N)];
  d.IndexName = Definition.IndexName;
  d.KeyFields = Definition.KeyFields;
  d.DescFields = Definition.DescFields;
  DefsModified = true;
}

void TIndexFile::CheckNoBlobKeyField(const TIndexDefinition& Definition) const {
  for (std::size_t i = 0; i < std::min<std::size_t>(Definition.KeyFieldCount, MaxKeyFields); ++i) {
    const TFieldDefinition* field = DataFile().FindFieldDef(Definition.KeyFields[i]);
    if (field && field->DataType == TDataType::Blob)
      RaiseError(BRISEL_SEARCHCOLREQD, {.DatabaseName = TableOwner().DatabaseName(),
                                        .TableName = TableOwner().TableName(),
                                        .FieldName = field->FieldName,
                                        .IndexName = Definition.IndexName});
  }
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& Definition) {
  const TIndexDefinition& primary = Defs[0];
  if (primary.KeySize != 0 && primary != DefaultPrimaryIndexDefinition()) RaiseTableError(BRISEL_PRIMARYKEYREDEFINE);
  if (Definition.KeyFieldCount > MaxKeyFields) RaiseTableError(BRISEL_INDEXLIMIT);
  CheckNoBlobKeyField(Definition);
  Defs[0] = Definition;
  Defs[0].IndexName.clear();
  Defs[0].Unique = true;
  Defs[0].MarkedForRemoval = false;
  SetRootPage(0, 0);
  SetDataRootPage(0, 0);
  DefsModified = true;
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& Definition) {
  const std::int32_t count = GetIndexCount();
  if (count >= MaxSecondaryIndexes || Definition.KeyFieldCount > MaxKeyFields) RaiseTableError(BRISEL_INDEXLIMIT);
  const TErrorNames names{.DatabaseName = TableOwner().DatabaseName(),
                          .TableName = TableOwner().TableName(),
                          .IndexName = Definition.IndexName};
  if (Definition.IndexName.empty()) RaiseTableError(BRISEL_INDEXNAMEREQUIRED);
  if (!IsIdentStartChar(static_cast<unsigned char>(Definition.IndexName[0])))
    RaiseError(BRISEL_INVALIDINDEXNAME, names);
  for (std::int32_t n = 1; n <= count; ++n)
    if (SameTrimmedName(Defs[static_cast<std::size_t>(n)].IndexName, Definition.IndexName))
      RaiseError(BRISEL_INDEXEXISTS, names);
  CheckNoBlobKeyField(Definition);
  SetIndexCount(count + 1);
  TIndexDefinition& d = Defs[static_cast<std::size_t>(count + 1)];
  d = Definition;
  d.MarkedForRemoval = false;
  SetRootPage(count + 1, 0);
  SetDataRootPage(count + 1, 0);
  DefsModified = true;
}

void TIndexFile::DeleteIndex(std::int32_t N, bool Remove) {
  CheckIndexNumber(N);
  if (Remove && N >= 1 && N <= MaxSecondaryIndexes) {
    for (std::int32_t n = N; n < MaxSecondaryIndexes; ++n) {
      Defs[static_cast<std::size_t>(n)] = Defs[static_cast<std::size_t>(n + 1)];
      SetRootPage(n, GetRootPage(n + 1));
      SetDataRootPage(n, GetDataRootPage(n + 1));
    }
    Defs[MaxSecondaryIndexes] = TIndexDefinition{};
    SetRootPage(MaxSecondaryIndexes, 0);
    SetDataRootPage(MaxSecondaryIndexes, 0);
    if (N <= GetIndexCount()) SetIndexCount(GetIndexCount() - 1);
  } else if (N != 0 || Defs[0] != DefaultPrimaryIndexDefinition()) {
    SetRootPage(N, 0);
    if (N == 0) Defs[0] = DefaultPrimaryIndexDefinition();
  }
  SetHeaderModified(true);
  DefsModified = true;
}

TPageKeyLayout TIndexFile::PageLayout(std::int32_t N) const {
  if (N < 0 || N >= IndexSlotCount) return {};
  const TIndexDefinition& d = Defs[static_cast<std::size_t>(N)];
  return {d.KeySize, d.Unique, d.Compression, d.NoKeyStatistics};
}

std::int32_t TIndexFile::GetPageSize() const {
  const std::int32_t size = DataFile().GetIndexPageSize();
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

std::int32_t TIndexFile::GetBufferSize() { return std::max(0, GetPageSize() - PageHeaderSize); }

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

bool TIndexFile::VerifyRepair(TBufferClient* Client, bool VerifyOnly) {
  THeaderFindings findings(*this, VerifyOnly ? THeaderFindings::TMode::Verify : THeaderFindings::TMode::Repair,
                           Client);
  Inspect(findings);
  if (findings.Repairing()) {
    for (std::int32_t n = MaxSecondaryIndexes; n >= 0; --n)
      if (Defs[static_cast<std::size_t>(n)].MarkedForRemoval) DeleteIndex(n, true);
    for (TIndexDefinition& d : Defs) d.MarkedForRemoval = false;
    MutableHeader()[TableHeaderOffsets::Version] = CurrentTableVersion;
    SetHeaderModified(true);
    DefsModified = true;
  }
  return !findings.Found();
}

void TIndexFile::Inspect(THeaderFindings& Findings) {
  if (!IsValidBlockPointer(FreeChainHead()) && Findings.Report("Invalid free index page pointer"))
    SetNextFreePage(0);
  for (std::int32_t n = 0; n <= GetIndexCount(); ++n) InspectIndex(Findings, n);
  InspectTextIndex(Findings);
}

void TIndexFile::InspectIndex(THeaderFindings& Findings, std::int32_t N) {
  TIndexDefinition& d = Defs[static_cast<std::size_t>(N)];
  auto named = [&](std::string_view Line) { return std::string(Line) + d.IndexName; };

  if (N > 0) {
    if (d.IndexName.empty() && Findings.Checking()) Findings.Report("Missing index name");
    const std::string upper = Utf8UpperCase(d.IndexName);
    if (!d.IndexName.empty() && !IsIdentStartChar(static_cast<unsigned char>(upper[0])) &&
        Findings.Report(named("Invalid index name for index ")))
      d.IndexName = CopyLeftChars("_" + d.IndexName, MaxNameLength);
    if (d.IndexName.empty() && !Findings.Checking() && Findings.Report(named("Invalid index name for index ")))
      d.IndexName = "_";
    if (d.IndexName.size() > MaxNameLength && Findings.Report(named("Invalid index name (too long) for index ")))
      d.IndexName = CopyLeftChars(d.IndexName, MaxNameLength);
    for (std::int32_t m = 1; m <= GetIndexCount(); ++m) {
      if (m == N || !SameTrimmedName(Defs[static_cast<std::size_t>(m)].IndexName, d.IndexName)) continue;
      if (Findings.Report(named("Duplicate index name for index ")))
        d.IndexName = CopyLeftChars("_" + d.IndexName, MaxNameLength);
      break;
    }
  } else if ((!d.IndexName.empty() || !d.Unique || d.KeyFields[0] == 0) &&
             Findings.Report("Invalid primary index definition")) {
    const bool noKey = d.KeyFields[0] == 0;
    d.IndexName.clear();
    d.Unique = true;
    if (noKey) d = DefaultPrimaryIndexDefinition();
  }

  if (Findings.Checking() && (d.KeyFieldCount == 0 || d.KeyFieldCount > MaxKeyFields))
    Findings.Report("Invalid key field count");
  std::int32_t count = 0;
  const std::int32_t sum = WalkKeyFields(Findings, N, count);
  // Without a valid page size (a damaged data header) only the key length
  // limit applies: the indexes are not to blame.
  const std::int32_t pageSize = GetPageSize();
  const std::int32_t limit = pageSize > 0 ? MaxKeySumForPage(pageSize) : static_cast<std::int32_t>(MaxKeyLength);
  if (sum <= 0 || sum > limit) {
    if (Findings.Report("Invalid key size of " + std::to_string(sum) + " for index " + d.IndexName, "",
                        ", error fixed and index removed"))
      d.MarkedForRemoval = true;
  } else {
    const std::int32_t keySize = sum + (d.Unique ? 0 : KeySuffixSize);
    if (d.KeySize != keySize &&
        Findings.Report("Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.IndexName))
      d.KeySize = static_cast<std::uint16_t>(keySize);
  }
  if (d.KeyFieldCount != count &&
      Findings.Report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.IndexName))
    d.KeyFieldCount = static_cast<std::uint8_t>(count);
  InspectRootPages(Findings, N);
}

void TIndexFile::InspectTextIndex(THeaderFindings& Findings) {
  TIndexDefinition& d = Defs[TextIndexNumber];
  const TIndexDefinition& sound = EmptyTextIndexDefinition();
  if ((CompareShortText(d.IndexName, TextIndexName) != 0 || d.KeySize != sound.KeySize ||
       d.Compression != sound.Compression || !d.NoKeyStatistics) &&
      Findings.Report("Invalid index definition for index " + std::string(TextIndexName))) {
    d.IndexName = sound.IndexName;
    d.KeySize = sound.KeySize;
    d.Compression = sound.Compression;
    d.NoKeyStatistics = true;
  }
  std::int32_t count = 0;
  WalkKeyFields(Findings, TextIndexNumber, count);
  if (d.KeyFieldCount != count &&
      Findings.Report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.IndexName))
    d.KeyFieldCount = static_cast<std::uint8_t>(count);
  InspectRootPages(Findings, TextIndexNumber);
}

std::int32_t TIndexFile::WalkKeyFields(THeaderFindings& Findings, std::int32_t N, std::int32_t& Count) {
  TIndexDefinition& d = Defs[static_cast<std::size_t>(N)];
  const bool text = N == TextIndexNumber;
  std::int32_t sum = 0;
  Count = 0;
  std::size_t i = 0;
  while (i < MaxKeyFields) {
    const std::int16_t number = d.KeyFields[i];
    std::int32_t bytes = 0;
    if (number == 0) {
      // A 0 ends the list unless a field follows it.
      if (i + 1 == MaxKeyFields || d.KeyFields[i + 1] == 0) break;
    } else if (number == RecordIDFieldNo && !text) {
      bytes = RecordIDKeyBytes;
    } else if (number == RecordHashFieldNo && !text) {
      bytes = RecordHashKeyBytes;
    } else if (const TFieldDefinition* field = DataFile().FindFieldDef(number); field && number > 0) {
      // BLOB fields have no key form; the text index takes strings and memos.
      if (text ? IsTextIndexField(*field) : field->DataType != TDataType::Blob) bytes = FieldKeySize(*field) + 1;
    }
    if (bytes > 0) {
      sum += bytes;
      ++Count;
      ++i;
      continue;
    }
    if (Findings.Report("Invalid field number " + std::to_string(number) + " in index " + d.IndexName, "",
                        ", error fixed and field removed from index")) {
      // Later fields move up; the directions stay where they are.
      std::copy(d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i) + 1, d.KeyFields.end(),
                d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i));
      d.KeyFields[MaxKeyFields - 1] = 0;
    } else {
      ++i;
    }
  }
  return sum;
}

void TIndexFile::InspectRootPages(THeaderFindings& Findings, std::int32_t N) {
  const std::string& name = Defs[static_cast<std::size_t>(N)].IndexName;
  if (!IsValidBlockPointer(GetRootPage(N)) && Findings.Report("Invalid root page pointer for index " + name))
    SetRootPage(N, 0);
  if (!IsValidBlockPointer(GetDataRootPage(N)) && Findings.Report("Invalid data root page pointer for index " + name))
    SetDataRootPage(N, 0);
}

}  // namespace brisel
