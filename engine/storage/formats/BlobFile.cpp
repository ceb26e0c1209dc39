#include "engine/storage/formats/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/lib/ByteOrder.h"

namespace brisel {

// ---------------------------------------------------------------------------
// TBlock

TBlock::TBlock(TBlobFile& Owner) : TBuffer(Owner), File(Owner) {}

std::int32_t TBlock::DataCapacity() const { return std::min(File.GetBufferSize(), Size()); }

void TBlock::Assign(const TBuffer& Other) {
  TBuffer::Assign(Other);
  if (const auto* block = dynamic_cast<const TBlock*>(&Other)) {
    PriorBlock = block->PriorBlock;
    NextBlock = block->NextBlock;
    UsedSize = block->UsedSize;
    BlobVersion = block->BlobVersion;
    BlobSize = block->BlobSize;
  }
}

void TBlock::Clear(std::int8_t IndexNumber) {
  TBuffer::Clear(IndexNumber);
  PriorBlock = NextBlock = UsedSize = BlobVersion = BlobSize = 0;
}

void TBlock::LoadImage(std::span<const std::uint8_t> Image) {
  if (File.TableEncrypted()) {
    std::vector<std::uint8_t>& plain = File.Scratch();
    plain.assign(Image.begin(), Image.end());
    File.DecipherUnit(plain);
    Image = plain;
  }
  if (Image.size() < static_cast<std::size_t>(BlobBlockHeaderSize)) File.RaiseTableCode(BRISEL_MEMOCORRUPT);
  const std::uint8_t* h = Image.data();
  PriorBlock = LoadInt32(h + BlockOffsets::PriorBlock);
  NextBlock = LoadInt32(h + BlockOffsets::NextBlock);
  UsedSize = LoadUInt16(h + BlockOffsets::UsedSize);
  BlobVersion = LoadInt32(h + BlockOffsets::BlobVersion);
  BlobSize = LoadInt32(h + BlockOffsets::BlobSize);
  TBuffer::LoadImage(Image.subspan(BlobBlockHeaderSize));
}

void TBlock::StoreImage(std::span<std::uint8_t> Image) {
  if (Image.size() < static_cast<std::size_t>(BlobBlockHeaderSize)) File.RaiseTableCode(BRISEL_MEMOCORRUPT);
  std::uint8_t* h = Image.data();
  StoreInt32(h + BlockOffsets::PriorBlock, PriorBlock);
  StoreInt32(h + BlockOffsets::NextBlock, NextBlock);
  StoreUInt16(h + BlockOffsets::UsedSize, static_cast<std::uint16_t>(UsedSize));
  StoreInt32(h + BlockOffsets::BlobVersion, BlobVersion);
  StoreInt32(h + BlockOffsets::BlobSize, BlobSize);
  TBuffer::StoreImage(Image.subspan(BlobBlockHeaderSize));
  File.EncipherUnit(Image);
}

void TBlock::SetDataSize(std::int32_t N) {
  if (N < 0 || N > File.GetBufferSize()) File.RaiseTableCode(BRISEL_INVALIDBLOBLEN);
  if (N > Size()) SetBufferSize(N);
  if (UsedSize == N) return;
  UsedSize = N;
  MarkDirty();
}

void TBlock::SetBlobSize(std::int32_t Value) {
  if (BlobSize == Value) return;
  BlobSize = Value;
  MarkDirty();
}

void TBlock::SetBlobVersion(std::int32_t Value) {
  if (BlobVersion == Value) return;
  BlobVersion = Value;
  MarkDirty();
}

void TBlock::SetPriorBlock(std::int32_t Value) {
  if (PriorBlock == Value) return;
  PriorBlock = Value;
  MarkDirty();
}

void TBlock::SetNextBlock(std::int32_t Value) {
  if (NextBlock == Value) return;
  NextBlock = Value;
  MarkDirty();
}

std::int32_t TBlock::ReadData(std::int32_t Offset, std::int32_t Count, void* Dest) const {
  const std::int32_t capacity = DataCapacity();
  if (Count < 0 || Count > File.GetBufferSize() || Offset < 0) File.RaiseTableCode(BRISEL_INVALIDBLOBLEN);
  // A used size from a damaged block never takes the copy past the data.
  Count = std::min({Count, UsedSize, std::max(0, capacity - Offset)});
  if (Count > 0) std::memcpy(Dest, Data() + Offset, static_cast<std::size_t>(Count));
  return Count;
}

std::int32_t TBlock::WriteData(std::int32_t Offset, std::int32_t Count, const void* Source) {
  if (Count < 0 || Offset < 0 || Count > File.GetBufferSize() ||
      static_cast<std::int64_t>(Offset) + Count > DataCapacity())
    File.RaiseTableCode(BRISEL_INVALIDBLOBLEN);
  UsedSize = Offset + Count;
  if (Count > 0) std::memcpy(Data() + Offset, Source, static_cast<std::size_t>(Count));
  MarkDirty();
  return Count;
}

// ---------------------------------------------------------------------------
// TBlobFile

TBlobFile::TBlobFile(TDataEngine& Engine, TTableFilesOwner& Table, TDataFile& Data)
    : TTableSubFile(Engine, Table, Data, BlobHeaderOffsets::HeaderModified) {}

TBlobFile::~TBlobFile() = default;

void TBlobFile::Open() {
  OpenHeader();
  ResetCache();
}

void TBlobFile::CreateFile() { CreateHeader(); }

std::int32_t TBlobFile::GetBlobBlockSize() const {
  const std::int32_t size = DataFile().GetBlobBlockSize();
  return IsValidBlobBlockSize(size) ? size : 0;
}

std::unique_ptr<TBuffer> TBlobFile::NewBufferObject() { return std::make_unique<TBlock>(*this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseTableError(BRISEL_MEMOCORRUPT); }

std::int32_t TBlobFile::GetMaxBufferCount() {
  const TEngineSettings& s = Engine().Settings();
  return BufferLimitFor(s.MaxTableBlobBufferSize, s.MaxTableBlobBufferCount, GetBufferSize(),
                        static_cast<std::int32_t>(sizeof(TBlock)));
}

std::int32_t TBlobFile::GetBufferSize() { return std::max(0, GetBlobBlockSize() - BlobBlockHeaderSize); }

std::int32_t TBlobFile::GetReadAheadCount(TBufferClient* Client, std::uint8_t) {
  if (!Client) return 1;
  return std::clamp(Client->BlobReadAheadCount(), 1, MaxReadAhead());
}

void TBlobFile::CheckHeader() {
  if (!IsValidBlockPointer(FreeChainHead())) RaiseTableError(BRISEL_HEADERCORRUPT);
}

bool TBlobFile::VerifyRepair(TBufferClient* Client, bool VerifyOnly) {
  THeaderFindings findings(*this, VerifyOnly ? THeaderFindings::TMode::Verify : THeaderFindings::TMode::Repair,
                           Client);
  // A damaged data header may hold no block size, or one no BLOB file can
  // have: the blocks cannot be counted then, and cutting the file by it
  // would throw good blocks away.
  const std::int32_t size = GetBlobBlockSize();
  if (size > 0) {
    const std::int64_t area = GetSize() - TableHeaderSize;
    if (area > 0 && area % size != 0 && findings.Report("BLOB blocks not aligned on even block size boundaries"))
      CutPartialBlock(area % size);
    const std::int64_t count = std::min<std::int64_t>(std::max<std::int64_t>(area, 0) / size,
                                                      std::numeric_limits<std::int32_t>::max() - 1);
    if (NextBlockNo() != count + 1 && findings.Report("Physical BLOB block count not correct"))
      StoreInt32(MutableHeader() + BlobHeaderOffsets::NextBlockNo, static_cast<std::int32_t>(count + 1));
  }
  if (!IsValidBlockPointer(FreeChainHead()) && findings.Report("Invalid free BLOB block pointer in header"))
    SetFreeChainHead(0);
  if (findings.Repairing()) {
    MutableHeader()[TableHeaderOffsets::Version] = CurrentTableVersion;
    SetHeaderModified(true);
  }
  return !findings.Found();
}

// ---------------------------------------------------------------------------
// TBlobBuffer

TBlobBuffer::TBlobBuffer(TDataCursor* Cursor) : Owner(Cursor) {}

void TBlobBuffer::SetSize(std::int32_t N) {
  if (N == DataSize()) return;
  Modified = true;
  if (N <= 0) {
    std::vector<std::uint8_t>().swap(Bytes);
    return;
  }
  Bytes.resize(static_cast<std::size_t>(N), 0);
}

void TBlobBuffer::IncOpenCount() {
  if (OpenCount == std::numeric_limits<std::uint16_t>::max()) throw std::overflow_error("BLOB opened too often");
  ++OpenCount;
}

void TBlobBuffer::DecOpenCount() {
  if (OpenCount > 0) --OpenCount;
}

void TBlobBuffer::KeepLoadedCopy() { Copy = Bytes; }

void TBlobBuffer::CompressData(const TDataEngine& Engine) {
  if (Compressed()) Bytes = Engine.CompressBuffer(Bytes, FieldDef->Compression);
}

void TBlobBuffer::DecompressData(const TDataEngine& Engine) {
  if (Compressed()) Bytes = Engine.DecompressBuffer(Bytes, MaxExpandedSize(Bytes.size()));
}

}  // namespace brisel
