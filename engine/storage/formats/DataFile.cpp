#include "engine/storage/formats/DataFile.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "engine/lib/CharClasses.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/KeyEncoding.h"
#include "engine/storage/engine/FileRegistry.h"

namespace brisel {
namespace {

namespace H = DataHeaderOffsets;

constexpr std::string_view InHeader = " in table header";
constexpr std::string_view InHeaderFixed = " in table header, error fixed";
constexpr std::string_view InHeaderNotFixed = " in table header, error cannot be fixed";

const TMD5Digest& DefaultSignatureDigest() {
  static const TMD5Digest digest = MD5DigestOfString(TEngineSettings{}.EngineSignature);
  return digest;
}

std::int64_t RoundUpTo8(std::int64_t Value) { return (Value + 7) / 8 * 8; }

bool IsSizedType(TDataType Type) {
  return Type == TDataType::String || Type == TDataType::Bytes || Type == TDataType::VarBytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Password check

TMD5Digest MakePasswordCheck(const TDataEngine& Engine, TCipherContext& Context, const TMD5Digest& Digest) {
  TMD5Digest check = Digest;
  Engine.EncryptBuffer(Context, check);
  return check;
}

bool PasswordMatchesCheck(const TDataEngine& Engine, TCipherContext& Context, const TMD5Digest& Digest,
                          const TMD5Digest& Check) {
  TMD5Digest plain = Check;
  Engine.DecryptBuffer(Context, plain);
  return SameMD5Digest(plain, Digest);
}

// ---------------------------------------------------------------------------
// TTableFile

TTableFile::TTableFile(TDataEngine& Engine, TTableFilesOwner& Table, std::size_t HeaderModifiedOffset)
    : TBufferedFile(Engine, Table), Owner(Table), ModifiedOffset(HeaderModifiedOffset) {}

void TTableFile::CopyHeader(std::span<std::uint8_t, TableHeaderSize> Dest) const {
  std::copy(HeaderBytes.begin(), HeaderBytes.end(), Dest.begin());
}

std::uint32_t TTableFile::GetChangeCount() { return LoadUInt32(HeaderBytes.data() + TableHeaderOffsets::ChangeCount); }

void TTableFile::ReadHeader() {
  ReadAt(0, HeaderBytes.data(), TableHeaderSize, false);
  if (HeaderEnciphered()) DecipherUnit(HeaderBytes);
  SetHeaderModified(false);
}

bool TTableFile::WriteHeader(bool Force) {
  if (!Force && !HeaderModified()) return false;
  StoreUInt32(HeaderBytes.data() + TableHeaderOffsets::ChangeCount, GetChangeCount() + 1);
  StampHeader();
  if (HeaderEnciphered()) {
    TTableHeader copy = HeaderBytes;
    EncipherUnit(copy);
    WriteAt(0, copy.data(), TableHeaderSize);
  } else {
    WriteAt(0, HeaderBytes.data(), TableHeaderSize);
  }
  Owner.MarkTableWritten();
  SetHeaderModified(false);
  return true;
}

void TTableFile::MarkHeaderModified() {
  StoreUInt32(HeaderBytes.data() + TableHeaderOffsets::ChangeCount, GetChangeCount() + 1);
  SetHeaderModified(true);
  Owner.MarkTableWritten();
}

bool TTableFile::HeaderChanged() {
  const std::uint32_t kept = GetChangeCount();
  ReadHeader();
  return GetChangeCount() != kept;
}

void TTableFile::EncipherUnit(std::span<std::uint8_t> Unit) {
  if (!TableEncrypted()) return;
  TCipherContext* cipher = Owner.TableCipher();
  if (!cipher) RaiseTableError(BRISEL_NOTSUFFTABLERIGHTS);
  Engine().EncryptBuffer(*cipher, Unit);
}

void TTableFile::DecipherUnit(std::span<std::uint8_t> Unit) {
  if (!TableEncrypted()) return;
  TCipherContext* cipher = Owner.TableCipher();
  if (!cipher) RaiseTableError(BRISEL_NOTSUFFTABLERIGHTS);
  Engine().DecryptBuffer(*cipher, Unit);
}

bool TTableFile::IsValidBlockPointer(std::int32_t Block) { return Block >= 0 && Block <= GetBlockCount(); }

void TTableFile::SetHeaderInt32(std::size_t Offset, std::int32_t Value) {
  if (HeaderInt32(Offset) == Value) return;
  StoreInt32(HeaderBytes.data() + Offset, Value);
  SetHeaderModified(true);
}

void TTableFile::SetHeaderUInt16(std::size_t Offset, std::uint16_t Value) {
  if (HeaderUInt16(Offset) == Value) return;
  StoreUInt16(HeaderBytes.data() + Offset, Value);
  SetHeaderModified(true);
}

void TTableFile::SetHeaderByte(std::size_t Offset, std::uint8_t Value) {
  if (HeaderBytes[Offset] == Value) return;
  HeaderBytes[Offset] = Value;
  SetHeaderModified(true);
}

void TTableFile::OpenHeader() {
  TBufferedFile::Open();
  HeaderBytes.fill(0);
  ReadHeader();
  const std::uint8_t version = GetVersion();
  if (version != CurrentTableVersion)
    RaiseTableError(TDataEngine::IsKnownTableVersion(version) ? BRISEL_OLDVERSION : BRISEL_BADSIGNATURE);
  TMD5Digest digest;
  std::copy_n(HeaderBytes.begin() + TableHeaderOffsets::SignatureDigest, digest.size(), digest.begin());
  if (!SameMD5Digest(digest, Engine().SignatureDigest()) && !SameMD5Digest(digest, DefaultSignatureDigest()))
    RaiseTableError(BRISEL_BADSIGNATURE);
}

void TTableFile::CreateHeader() {
  TBufferedFile::CreateFile();
  HeaderBytes.fill(0);
  HeaderBytes[TableHeaderOffsets::Version] = CurrentTableVersion;
  const TMD5Digest& digest = Engine().SignatureDigest();
  std::copy(digest.begin(), digest.end(), HeaderBytes.begin() + TableHeaderOffsets::SignatureDigest);
  StoreInt32(HeaderBytes.data() + TableHeaderOffsets::NextBlockNo, 1);
  SetHeaderModified(true);
}

std::int32_t TTableFile::NextFreeBlock() const {
  const std::int32_t head = FreeChainHead();
  return head == 0 ? NextBlockNo() : head;
}

std::int32_t TTableFile::GetBlockCount() {
  return static_cast<std::int32_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(NextBlockNo()) - 1));
}

void TTableFile::BlockAppended() {
  StoreUInt32(HeaderBytes.data() + TableHeaderOffsets::NextBlockNo, static_cast<std::uint32_t>(NextBlockNo()) + 1);
  SetHeaderModified(true);
}

void TTableFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  HeaderBytes[TableHeaderOffsets::Version] = CurrentTableVersion;
  StoreInt32(HeaderBytes.data() + TableHeaderOffsets::ChangeCount, 0);
  StoreInt32(HeaderBytes.data() + TableHeaderOffsets::FreeChainHead, 0);
  StoreInt32(HeaderBytes.data() + TableHeaderOffsets::NextBlockNo, 1);
  SetHeaderModified(true);
}

void TTableFile::CutPartialBlock(std::int64_t Remainder) {
  WriteAt(GetSize() - Remainder, nullptr, 0);
  if (Owner.ForceBufferFlush()) Flush();
}

// ---------------------------------------------------------------------------
// TTableSubFile

bool TTableSubFile::TableEncrypted() const { return Data.IsEncrypted(); }

// ---------------------------------------------------------------------------
// THeaderFindings

bool THeaderFindings::Report(std::string_view Line, std::string_view VerifySuffix, std::string_view RepairSuffix) {
  Any = true;
  if (Checking()) File.RaiseTableCode(BRISEL_HEADERCORRUPT);
  if (Client) {
    std::string message(Line);
    message += Repairing() ? RepairSuffix : VerifySuffix;
    Client->LogMessage(message);
  }
  return Repairing();
}

// ---------------------------------------------------------------------------
// TRecord

TRecord::TRecord(TDataFile& Owner) : TBuffer(Owner), File(Owner) {
  // The record header is read at fixed offsets even when a damaged file
  // claims a shorter record: those bytes exist (zero) in every record.
  const std::int32_t size = Size();
  SetBufferSize(std::max<std::int32_t>(size, static_cast<std::int32_t>(RecordOffsets::FirstField)));
  SetBufferSize(size);
}

void TRecord::SetStatus(std::uint8_t Value) {
  Data()[RecordOffsets::Status] = Value;
  MarkDirty();
}

std::int32_t TRecord::GetNextFreeRecord() const {
  return GetStatus() == RecordStatus::Deleted ? LoadInt32(Data() + RecordOffsets::RecordNo) : 0;
}

void TRecord::SetNextFreeRecord(std::int32_t Value) {
  StoreInt32(Data() + RecordOffsets::RecordNo, Value);
  MarkDirty();
}

void TRecord::SetRecordID(std::int32_t Value) {
  StoreInt32(Data() + RecordOffsets::RecordID, Value);
  MarkDirty();
}

TMD5Digest TRecord::GetRecordHash() const {
  TMD5Digest hash;
  std::copy_n(Data() + RecordOffsets::RecordHash, hash.size(), hash.begin());
  return hash;
}

void TRecord::SetRecordHash(const TMD5Digest& Value) {
  std::copy(Value.begin(), Value.end(), Data() + RecordOffsets::RecordHash);
  MarkDirty();
}

std::span<std::uint8_t> TRecord::FieldBytes(const TFieldDefinition& Field) {
  const std::int32_t end = Field.Offset + Field.PhysicalSize + 1;
  if (Field.Offset < RecordOffsets::FirstField || end > Size()) File.RaiseTableCode(BRISEL_FILECORRUPT);
  return std::span<std::uint8_t>(Data() + Field.Offset, static_cast<std::size_t>(Field.PhysicalSize) + 1);
}

void TRecord::LoadImage(std::span<const std::uint8_t> Image) {
  TBuffer::LoadImage(Image);
  File.DecipherUnit(std::span<std::uint8_t>(Data(), static_cast<std::size_t>(Size())));
}

void TRecord::StoreImage(std::span<std::uint8_t> Image) {
  TBuffer::StoreImage(Image);
  File.EncipherUnit(Image);
}

// ---------------------------------------------------------------------------
// TDataFile: life cycle

TDataFile::TDataFile(TDataEngine& Engine, TTableFilesOwner& Table) : TTableFile(Engine, Table, H::HeaderModified) {}

TDataFile::~TDataFile() = default;

void TDataFile::Open() {
  Fields.clear();
  DefsModified = false;
  OpenHeader();
  if (GetFieldCount() > MaxFieldCount) RaiseTableError(BRISEL_HEADERCORRUPT);
  if (IsEncrypted()) TableOwner().SetPasswordByDigest(GetPasswordCheck());
  ReadDefinitions();
  ResetCache();
}

void TDataFile::Close() {
  Fields.clear();
  DefsModified = false;
  TTableFile::Close();
}

void TDataFile::CreateFile() {
  CreateHeader();
  Fields.clear();
  DefsModified = false;
}

void TDataFile::SetFieldDefinitions(std::span<const TFieldDefinition> Definitions) {
  if (Definitions.size() > static_cast<std::size_t>(MaxFieldCount)) RaiseTableError(BRISEL_FLDLIMIT);
  std::int32_t blobs = 0;
  std::int64_t size = RecordOffsets::FirstField;
  for (const TFieldDefinition& d : Definitions) {
    if (d.DataType == TDataType::Blob && ++blobs > MaxBlobFieldCount) RaiseTableError(BRISEL_BLOBLIMIT);
    if (!d.Calculated) size += d.PhysicalSize + 1;
  }
  size = RoundUpTo8(size);
  if (size > MaxRecordSize) RaiseTableError(BRISEL_RECTOOBIG);

  Fields.assign(Definitions.begin(), Definitions.end());
  StoreUInt16(MutableHeader() + H::FieldCount, static_cast<std::uint16_t>(Fields.size()));
  StoreUInt16(MutableHeader() + H::BlobFieldCount, static_cast<std::uint16_t>(blobs));
  StoreUInt16(MutableHeader() + H::RecordSize, static_cast<std::uint16_t>(size));
  SetHeaderModified(true);
  DefsModified = true;
}

void TDataFile::ReadDefinitions() {
  const std::int32_t count = GetFieldCount();
  if (count > MaxFieldCount) RaiseTableError(BRISEL_HEADERCORRUPT);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(count) * FieldDefinitionSize);
  if (!block.empty()) ReadAt(TableHeaderSize, block.data(), static_cast<std::int32_t>(block.size()), false);
  DecipherUnit(block);
  std::vector<TFieldDefinition> fields;
  fields.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    fields.push_back(DecodeFieldDefinition(
        std::span<const std::uint8_t, FieldDefinitionSize>(block.data() + i * FieldDefinitionSize, FieldDefinitionSize)));
  Fields = std::move(fields);
  DefsModified = false;
}

bool TDataFile::WriteDefinitions() {
  if (!DefsModified) return false;
  std::vector<std::uint8_t> block(Fields.size() * FieldDefinitionSize);
  for (std::size_t i = 0; i < Fields.size(); ++i)
    EncodeFieldDefinition(Fields[i], std::span<std::uint8_t, FieldDefinitionSize>(block.data() + i * FieldDefinitionSize,
                                                                                 FieldDefinitionSize));
  EncipherUnit(block);
  if (!block.empty()) WriteAt(TableHeaderSize, block.data(), static_cast<std::int32_t>(block.size()));
  if (TableOwner().ForceBufferFlush()) Flush();
  DefsModified = false;
  return true;
}

void TDataFile::InitHeader(TLocaleId Locale, std::uint16_t UserMajorVersion, std::int32_t LastAutoIncValue,
                           std::int32_t BlobBlockSize, std::int32_t IndexPageSize, std::string_view Description,
                           const TMD5Digest& PasswordCheck, bool Encrypted, std::uint16_t UserMinorVersion) {
  SetLocaleID(Locale);
  SetUserMajorVersion(UserMajorVersion);
  SetLastAutoIncValue(LastAutoIncValue);
  SetBlobBlockSize(BlobBlockSize);
  SetIndexPageSize(IndexPageSize);
  SetDescription(Description);
  std::copy(PasswordCheck.begin(), PasswordCheck.end(), MutableHeader() + H::PasswordCheck);
  SetEncrypted(Encrypted);
  SetUserMinorVersion(UserMinorVersion);
  SetHeaderModified(true);
}

// ---------------------------------------------------------------------------
// Field definitions

const TFieldDefinition& TDataFile::GetFieldDef(std::int32_t Position) const {
  if (Position == RecordIDFieldNo) return RecordIDFieldDefinition();
  if (Position == RecordHashFieldNo) return RecordHashFieldDefinition();
  if (Position < 1 || static_cast<std::size_t>(Position) > Fields.size())
    throw std::out_of_range("field position out of range");
  return Fields[static_cast<std::size_t>(Position) - 1];
}

const TFieldDefinition* TDataFile::FindFieldDef(std::int32_t FieldNo) const {
  if (FieldNo == RecordIDFieldNo) return &RecordIDFieldDefinition();
  if (FieldNo == RecordHashFieldNo) return &RecordHashFieldDefinition();
  // Normalised definitions carry their position as their number.
  if (FieldNo >= 1 && static_cast<std::size_t>(FieldNo) <= Fields.size() &&
      Fields[static_cast<std::size_t>(FieldNo) - 1].FieldNo == FieldNo)
    return &Fields[static_cast<std::size_t>(FieldNo) - 1];
  for (const TFieldDefinition& d : Fields)
    if (d.FieldNo == FieldNo) return &d;
  return nullptr;
}

const TFieldDefinition* TDataFile::FindFieldDefByName(std::string_view Name) const {
  const std::int32_t position = GetFieldPositionByName(Name);
  return position == 0 ? nullptr : &GetFieldDef(position);
}

std::int32_t TDataFile::GetFieldPositionByName(std::string_view Name) const {
  if (CompareShortText(Name, RecordIDFieldDefinition().FieldName) == 0) return RecordIDFieldNo;
  if (CompareShortText(Name, RecordHashFieldDefinition().FieldName) == 0) return RecordHashFieldNo;
  for (std::size_t i = 0; i < Fields.size(); ++i)
    if (CompareShortText(Name, Fields[i].FieldName) == 0) return static_cast<std::int32_t>(i + 1);
  return 0;
}

void TDataFile::UpdateFieldDefinition(std::int32_t Position, const TFieldDefinition& Definition) {
  if (Position < 1 || static_cast<std::size_t>(Position) > Fields.size())
    throw std::out_of_range("field position out of range");
  TFieldDefinition& d = Fields[static_cast<std::size_t>(Position) - 1];
  d.FieldNo = Definition.FieldNo;
  d.FieldName = Definition.FieldName;
  d.SubType = Definition.SubType;
  d.Description = Definition.Description;
  d.Required = Definition.Required;
  d.MinValue = Definition.MinValue;
  d.MaxValue = Definition.MaxValue;
  d.DefaultValue = Definition.DefaultValue;
  DefsModified = true;
}

// ---------------------------------------------------------------------------
// Header

void TDataFile::IncRecordCount() {
  StoreUInt32(MutableHeader() + H::RecordCount, static_cast<std::uint32_t>(GetRecordCount()) + 1);
  SetHeaderModified(true);
}

void TDataFile::DecRecordCount() {
  StoreUInt32(MutableHeader() + H::RecordCount, static_cast<std::uint32_t>(GetRecordCount()) - 1);
  SetHeaderModified(true);
}

std::int32_t TDataFile::CountersNext(std::size_t Offset) {
  const std::int32_t next = NextCounterValue(HeaderInt32(Offset));
  StoreInt32(MutableHeader() + Offset, next);
  SetHeaderModified(true);
  return next;
}

std::int32_t TDataFile::NextRecordID() { return CountersNext(H::LastRecordID); }

std::int32_t TDataFile::NextBlobVersion() { return CountersNext(H::BlobVersion); }

std::string TDataFile::GetDescription() const {
  return LoadShortString(std::span<const std::uint8_t>(Header()).first(H::Description + MaxFieldTextLength + 1),
                         H::Description);
}

void TDataFile::SetDescription(std::string_view Value) {
  if (GetDescription() == CopyLeftChars(Value, static_cast<std::int32_t>(MaxFieldTextLength))) return;
  StoreShortString(std::span<std::uint8_t>(MutableHeader(), TableHeaderSize), H::Description, MaxFieldTextLength, Value);
  SetHeaderModified(true);
}

double TDataFile::GetLastUpdated() const { return LoadDouble(Header().data() + H::LastUpdated) + HeaderDateTimeDelta; }

void TDataFile::SetLastUpdated(double Value) {
  if (GetLastUpdated() == Value) return;
  StoreDouble(MutableHeader() + H::LastUpdated, Value - HeaderDateTimeDelta);
  SetHeaderModified(true);
}

TMD5Digest TDataFile::GetPasswordCheck() const {
  TMD5Digest check;
  std::copy_n(Header().begin() + H::PasswordCheck, check.size(), check.begin());
  return check;
}

void TDataFile::StampHeader() { StoreDouble(MutableHeader() + H::LastUpdated, LocalNow() - HeaderDateTimeDelta); }

// ---------------------------------------------------------------------------
// Locks

bool TDataFile::LockRecord(bool Lock, std::int32_t RecordNo) {
  const TLockLayout layout = LockLayoutFor(Engine().Settings().LargeFileSupport);
  if (RecordNo < 1 || RecordNo > layout.MaxRecordCount) return false;
  return LockRange(Lock, layout.DataFileLockTop - RecordNo, 1);
}

bool TDataFile::LockTable(bool Lock) {
  const TLockLayout layout = LockLayoutFor(Engine().Settings().LargeFileSupport);
  return LockRange(Lock, layout.DataFileLockTop - layout.MaxRecordCount, layout.MaxRecordCount);
}

bool TDataFile::LockSemaphore(bool Lock, std::int32_t Semaphore) {
  const TLockLayout layout = LockLayoutFor(Engine().Settings().LargeFileSupport);
  if (Semaphore < 1 || Semaphore > layout.MaxSemaphores) return false;
  return LockRange(Lock, layout.SemaphoreLockBase - Semaphore, 1);
}

// ---------------------------------------------------------------------------
// The cache's slots

std::unique_ptr<TBuffer> TDataFile::NewBufferObject() { return std::make_unique<TRecord>(*this); }

void TDataFile::RaiseBuffersCorrupt() { RaiseTableError(BRISEL_FILECORRUPT); }

void TDataFile::CheckCanGrow() {
  if (GetBlockCount() >= LockLayoutFor(Engine().Settings().LargeFileSupport).MaxRecordCount)
    RaiseTableError(BRISEL_TABLEFULL);
  TTableFile::CheckCanGrow();
}

std::int32_t TDataFile::GetMaxBufferCount() {
  const TEngineSettings& s = Engine().Settings();
  return BufferLimitFor(s.MaxTableDataBufferSize, s.MaxTableDataBufferCount, GetRecordSize(),
                        static_cast<std::int32_t>(sizeof(TRecord)));
}

std::int32_t TDataFile::GetMaxReadAhead() { return std::max(1, BufferLimit() / 2); }

std::int64_t TDataFile::GetFirstBlockOffset() {
  return TableHeaderSize + static_cast<std::int64_t>(FieldDefinitionSize) * GetFieldCount();
}

std::int32_t TDataFile::GetReadAheadCount(TBufferClient* Client, std::uint8_t Direction) {
  if (!Client) return 1;
  return std::clamp(Client->ReadAheadCount(Direction), 1, MaxReadAhead());
}

void TDataFile::EmptyFile() {
  TTableFile::EmptyFile();
  std::uint8_t* h = MutableHeader();
  StoreInt32(h + H::LastRecordID, 0);
  StoreInt32(h + H::LastAutoIncValue, 0);
  StoreInt32(h + H::RecordCount, 0);
  SetHeaderModified(true);
}

// ---------------------------------------------------------------------------
// Checks, verify and repair

void TDataFile::CheckHeader() {
  const TLocaleId locale = GetLocaleID();
  if (locale != DefaultLocale && !IsLocaleInstalled(locale)) RaiseTableError(BRISEL_CANNOTLOADLDDRV);
  THeaderFindings findings(*this, THeaderFindings::TMode::Check, nullptr);
  Inspect(findings);
}

bool TDataFile::VerifyRepair(TBufferClient* Client, bool VerifyOnly) {
  const std::int32_t recordSize = GetRecordSize();
  THeaderFindings findings(*this, VerifyOnly ? THeaderFindings::TMode::Verify : THeaderFindings::TMode::Repair,
                           Client);
  Inspect(findings);
  if (findings.Repairing()) {
    SetHeaderByte(TableHeaderOffsets::Version, CurrentTableVersion);
    StoreInt32(MutableHeader() + H::NextFreeRecord, 0);
    SetHeaderModified(true);
    DefsModified = true;
    // Cached records of another length cannot serve any more.
    if (GetRecordSize() != recordSize) {
      FreeAllBuffers();
      ResetCache();
    }
  }
  return !findings.Found();
}

void TDataFile::Inspect(THeaderFindings& Findings) {
  std::int64_t running = RecordOffsets::FirstField;
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    InspectField(Findings, static_cast<std::int32_t>(i + 1), running);
    running += Fields[i].PhysicalSize + 1;
  }

  const std::int64_t recordSize = RoundUpTo8(running);
  if (GetRecordSize() != recordSize) {
    if (recordSize > MaxRecordSize) {
      Findings.Report("Invalid physical record length in table header", "", ", error cannot be fixed");
    } else if (Findings.Report("Invalid physical record length in table header")) {
      StoreUInt16(MutableHeader() + H::RecordSize, static_cast<std::uint16_t>(recordSize));
    }
  }

  // A record size of 0 (reported above, kept when only verifying) leaves the
  // records uncountable.
  const std::int32_t size = GetRecordSize();
  if (size > 0) {
    const std::int64_t area = GetSize() - GetFirstBlockOffset();
    if (area > 0 && area % size != 0 &&
        Findings.Report("Physical records not aligned on even record size boundaries"))
      CutPartialBlock(area % size);
    const std::int64_t count = std::min<std::int64_t>(std::max<std::int64_t>(area, 0) / size,
                                                      std::numeric_limits<std::int32_t>::max() - 1);
    if (GetNextRecordNo() != count + 1 && Findings.Report("Physical record count not correct"))
      StoreInt32(MutableHeader() + H::NextRecordNo, static_cast<std::int32_t>(count + 1));
    const std::int32_t head = HeaderInt32(H::NextFreeRecord);
    if ((head < 0 || head > count) && Findings.Report("Invalid next free record pointer"))
      StoreInt32(MutableHeader() + H::NextFreeRecord, 0);
  }

  if (!Findings.Checking()) {
    const auto blobs = static_cast<std::uint16_t>(std::count_if(
        Fields.begin(), Fields.end(), [](const TFieldDefinition& d) { return d.DataType == TDataType::Blob; }));
    if (GetBlobFieldCount() != blobs && Findings.Report("Invalid BLOB field count in table header"))
      StoreUInt16(MutableHeader() + H::BlobFieldCount, blobs);
  }
}

void TDataFile::InspectField(THeaderFindings& Findings, std::int32_t Position, std::int64_t RunningOffset) {
  TFieldDefinition& d = Fields[static_cast<std::size_t>(Position) - 1];
  UpdateFieldPhysicalSize(d);
  UpdateFieldPhysicalScale(d);
  const std::string number = std::to_string(d.FieldNo);
  auto report = [&](std::string_view Line) { return Findings.Report(Line, InHeader, InHeaderFixed); };
  auto named = [&](std::string_view Line) { return std::string(Line) + d.FieldName; };

  if (d.FieldName.empty()) {
    if (report("Invalid field name (blank) for field # " + number)) d.FieldName = "Repaired_Fld" + number;
  } else if (!IsIdentStartChar(static_cast<unsigned char>(d.FieldName[0]))) {
    if (report(named("Invalid field name (first character) for field ")))
      d.FieldName = CopyLeftChars("_" + d.FieldName, MaxNameLength);
  }
  if (d.FieldName.size() > MaxNameLength && report(named("Invalid field name (too long) for field ")))
    d.FieldName = CopyLeftChars(d.FieldName, MaxNameLength);
  for (std::size_t j = 0; j < Fields.size(); ++j) {
    if (j + 1 == static_cast<std::size_t>(Position) || CompareFileNames(Fields[j].FieldName, d.FieldName) != 0) continue;
    // The number makes the name unique; the underscore keeps it a name
    // (a name that starts with a digit would be the next finding).
    if (report(named("Invalid field name (duplicate) for field ")))
      d.FieldName = CopyLeftChars("_" + number + d.FieldName, MaxNameLength);
    break;
  }
  if (Findings.Checking()) {
    for (std::size_t j = 0; j < Fields.size(); ++j)
      if (j + 1 != static_cast<std::size_t>(Position) && Fields[j].FieldNo == d.FieldNo)
        report(named("Duplicate field number for field "));
  }

  if (d.DataType == TDataType::None)
    Findings.Report(named("Invalid field data type (Unknown) for field "), InHeader, InHeaderNotFixed);
  if (IsSizedType(d.DataType)) {
    const std::uint16_t limit = d.SubType == TSubType::WideChar ? 256 : 512;
    const std::string line = named("Invalid field length for field ") + std::string(InHeader) + " (" + std::to_string(d.Size);
    if (d.Size > limit) {
      if (Findings.Report(line, ")", "), error fixed")) {
        d.Size = limit;
        UpdateFieldPhysicalSize(d);
      }
    } else if (d.Size == 0 && !Findings.Checking()) {
      Findings.Report(line, ")", "), error cannot be fixed");
    }
  } else if (d.Size != 0 && report(named("Invalid field length for field "))) {
    d.Size = 0;
    UpdateFieldPhysicalSize(d);
  }

  if (!IsValidFieldValueText(d.DefaultValue, d.DataType) && report(named("Invalid default value for field ")))
    d.DefaultValue.clear();
  if (!IsValidFieldValueText(d.MinValue, d.DataType) && report(named("Invalid minimum value for field ")))
    d.MinValue.clear();
  if (!IsValidFieldValueText(d.MaxValue, d.DataType) && report(named("Invalid maximum value for field ")))
    d.MaxValue.clear();
  if (d.Scale != 0 && d.DataType != TDataType::Bcd && report(named("Invalid field decimals for field "))) {
    d.Scale = 0;
    UpdateFieldPhysicalScale(d);
  }
  if (d.Offset != RunningOffset && report(named("Invalid field offset for field ")))
    d.Offset = static_cast<std::uint16_t>(std::min<std::int64_t>(RunningOffset, 65535));
  if (d.FieldNo != Position && report(named("Invalid field number for field ")))
    d.FieldNo = static_cast<std::int16_t>(Position);
}

}  // namespace brisel
