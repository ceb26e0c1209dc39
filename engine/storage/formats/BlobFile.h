// The BLOB file of a table, its cached blocks, and the in-memory value of
// one open BLOB.
//
// A BLOB, memo or graphic value is a chain of fixed-size blocks; the record
// holds the number of the chain's first block and a version stamp. Each
// block has an 18-byte header (links, used size, and in the first block of
// a chain the version stamp and the value's total size) and then data.
// Values of fields with a compression level are stored compressed, and the
// total size is then the compressed length.
//
//   TBlobFile blobs(engine, table, data);   // only when the table has BLOB fields
//   blobs.SetFileName(folder + "Box.blb");
//   blobs.Open();
//   TBuffer* b = nullptr;
//   blobs.GetBuffer(&cursor, -1, first, true, 1, b);
//   auto& block = static_cast<TBlock&>(*b);
//   block.ReadData(0, block.GetDataSize(), dest);
//   blobs.ReleaseBuffer(b);
//
// Layout (integers little-endian): the 512-byte header, then the blocks,
// block 1 first. The block size is the data header's BLOB block size (64 to
// 65536, a multiple of 8). For encrypted tables the header and each block
// are enciphered as units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/lib/SafeObject.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "engine/storage/formats/DataFile.h"

namespace brisel {

class TDataCursor;
class TBlobFile;

inline constexpr std::int32_t BlobBlockHeaderSize = 18;
inline constexpr std::int32_t MinBlobBlockSize = 64;
inline constexpr std::int32_t MaxBlobBlockSize = 65536;

constexpr bool IsValidBlobBlockSize(std::int32_t size) {
  return size >= MinBlobBlockSize && size <= MaxBlobBlockSize && size % 8 == 0;
}

// Offsets inside the BLOB file's header.
namespace BlobHeaderOffsets {
inline constexpr std::size_t NextFreeBlock = TableHeaderOffsets::FreeChainHead;
inline constexpr std::size_t NextBlockNo = TableHeaderOffsets::NextBlockNo;
inline constexpr std::size_t HeaderModified = 33;
}  // namespace BlobHeaderOffsets

// Offsets inside a stored block.
namespace BlockOffsets {
inline constexpr std::size_t PriorBlock = 0;    // int32
inline constexpr std::size_t NextBlock = 4;     // int32
inline constexpr std::size_t UsedSize = 8;      // uint16
inline constexpr std::size_t BlobVersion = 10;  // int32
inline constexpr std::size_t BlobSize = 14;     // int32
}  // namespace BlockOffsets

// One block in the cache: its header fields, then the data as the buffer's
// data. Setters mark the block dirty when the value changes.
class TBlock : public TBuffer {
 public:
  explicit TBlock(TBlobFile& owner);

  void Assign(const TBuffer& other) override;
  void Clear(std::int8_t indexNumber) override;
  // Deciphers (encrypted tables), then splits header and data.
  void LoadImage(std::span<const std::uint8_t> image) override;
  void StoreImage(std::span<std::uint8_t> image) override;

  // The data bytes in use.
  std::int32_t GetDataSize() const { return UsedSize; }
  // Also grows the data to n bytes; 10029 beyond the block's capacity.
  void SetDataSize(std::int32_t n);
  // The first block's: the stamp of the value and its total stored size.
  std::int32_t GetBlobSize() const { return BlobSize; }
  void SetBlobSize(std::int32_t value);
  std::int32_t GetBlobVersion() const { return BlobVersion; }
  void SetBlobVersion(std::int32_t value);
  std::int32_t GetPriorBlock() const { return PriorBlock; }
  void SetPriorBlock(std::int32_t value);
  std::int32_t GetNextBlock() const { return NextBlock; }
  void SetNextBlock(std::int32_t value);

  // Copies count bytes from data offset, at most the used size; 10029 for a
  // count above the block's capacity. Returns the bytes copied.
  std::int32_t ReadData(std::int32_t offset, std::int32_t count, void* dest) const;
  // Copies count bytes to data offset; the used size becomes offset +
  // count. 10029 when that passes the block's capacity. Returns count.
  std::int32_t WriteData(std::int32_t offset, std::int32_t count, const void* source);

 private:
  std::int32_t DataCapacity() const;

  TBlobFile& File;
  std::int32_t PriorBlock = 0;
  std::int32_t NextBlock = 0;
  std::int32_t UsedSize = 0;
  std::int32_t BlobVersion = 0;
  std::int32_t BlobSize = 0;
};

class TBlobFile : public TTableSubFile {
 public:
  TBlobFile(TDataEngine& engine, TTableFilesOwner& table, TDataFile& data);
  ~TBlobFile() override;

  // 12035 or 12036 for another version or signature.
  void Open() override;
  void CreateFile() override;

  // The free chain's head, or the block after the last when it is empty.
  std::int32_t GetNextFreeBlock() const { return NextFreeBlock(); }
  void SetNextFreeBlock(std::int32_t block) { SetFreeChainHead(block); }
  // The data header's block size when it is a valid one, else 0 (no block
  // can then be read or written).
  std::int32_t GetBlobBlockSize() const;

  // --- the cache's slots

  std::unique_ptr<TBuffer> NewBufferObject() override;
  void RaiseBuffersCorrupt() override;
  std::int32_t GetMaxBufferCount() override;
  // Half the cache, as for records: a run of small values written one
  // after the other lies in consecutive blocks, and a chain of several
  // blocks is read with its following blocks in one read.
  std::int32_t GetMaxReadAhead() override;
  std::int32_t GetBlockSize() override { return GetBlobBlockSize(); }
  std::int32_t GetBufferSize() override;
  std::int64_t GetFirstBlockOffset() override { return TableHeaderSize; }
  std::uint8_t GetCapacityGrowth() override { return 32; }
  std::int32_t GetReadAheadCount(TBufferClient* client, std::uint8_t direction) override;
  // 8961 for an invalid free block pointer, or a block count above the
  // blocks the file holds.
  void CheckHeader() override;
  bool VerifyRepair(TBufferClient* client, bool verifyOnly) override;
};

// The value of one open BLOB in memory, owned by the cursor that opened it.
// The cursor sets and reads the members; the buffer keeps its data and the
// copy as loaded, and compresses and decompresses them.
class TBlobBuffer : public TSafeObject {
 public:
  explicit TBlobBuffer(TDataCursor* cursor);

  TDataCursor* Cursor() const { return Owner; }

  bool Modified = false;
  std::int32_t VersionStamp = 0;
  // The field's definition; the field carries the compression level.
  const TFieldDefinition* FieldDef = nullptr;
  // First block of the stored chain, 0 when none.
  std::int32_t StoredHandle = 0;
  // The record the BLOB was opened from.
  std::int32_t RecordNo = 0;
  // 1 read, 2 read-write, 3 opened with all BLOBs of a record.
  std::uint8_t OpenMode = 0;
  std::uint16_t OpenCount = 0;
  // Opened by the engine itself.
  bool Internal = false;
  std::int32_t RemoteHandle = 0;

  const std::vector<std::uint8_t>& Data() const { return Bytes; }
  std::vector<std::uint8_t>& MutableData() { return Bytes; }
  std::int32_t DataSize() const { return static_cast<std::int32_t>(Bytes.size()); }
  const std::vector<std::uint8_t>& LoadedCopy() const { return Copy; }

  // A new size marks the BLOB modified; the contents stay, new bytes are
  // zero. 0 frees the data. Growing is refused first when the memory
  // budget would not hold the new size (MemoryBudget.h).
  void SetSize(std::int32_t n);
  // Refused, as SetSize is, unless the memory budget holds data of that
  // many bytes: asked before the data is filled another way.
  void ReserveData(std::int64_t bytes);
  void IncOpenCount();
  // Never below 0.
  void DecOpenCount();
  // The copy := the data.
  void KeepLoadedCopy();
  // With a compression level and data: the data becomes its compressed
  // form (15001 on failure).
  void CompressData(const TDataEngine& engine);
  // With a compression level and data: the data becomes its decompressed
  // form, at most MaxExpandedSize of the stored length (15002 on failure or
  // beyond), so that a damaged block of a few bytes cannot claim gigabytes.
  void DecompressData(const TDataEngine& engine);

  // The largest value the format allows: a value's size is a 32-bit count.
  static constexpr std::size_t MaxDecompressedSize = 0x7FFFFFFF;
  // Deflate's ceiling: no stream expands beyond 1032 bytes per stored byte
  // (one 258-byte match in two bits). The built-in compression can do no
  // more, and a replacement compression is held to it for BLOB values.
  static constexpr std::size_t MaxExpansion = 1032;
  // What a value stored in storedLength bytes may expand to.
  static constexpr std::size_t MaxExpandedSize(std::size_t storedLength) {
    return storedLength > MaxDecompressedSize / MaxExpansion ? MaxDecompressedSize : storedLength * MaxExpansion;
  }

 private:
  bool Compressed() const { return FieldDef && FieldDef->Compression != 0 && !Bytes.empty(); }

  // The memory held now (the data and the copy) counts against the budget.
  void CountMemory() noexcept;

  TDataCursor* Owner;
  std::vector<std::uint8_t> Bytes;
  std::vector<std::uint8_t> Copy;
  // Charged to the budget of the request that first filled the buffer (a
  // server's session): an open BLOB holds its bytes between requests.
  TMemoryCharge Charge;
};

}  // namespace brisel
