// The index file of a table: a 512-byte header, the definitions of the
// table's 32 indexes, and their B-tree pages (IndexPage.h), cached one page
// per buffer.
//
// Index 0 is the primary index (no name, always unique; by default on the
// built-in RecordID field), 1 to 30 the secondary indexes without gaps, 31
// the full-text index "Sys Text", which every table has, with no key fields
// when the table has no full-text index.
//
//   TIndexFile index(engine, table, data);  // the data file is open first
//   index.SetFileName(folder + "Box.idx");
//   index.Open();
//   index.AddSecondaryIndex(byName);        // 9487, 10010, 10022, 10027, 12292
//   index.WriteHeader(false);
//   index.WriteDefinitions(false);
//
// Layout (integers little-endian): the header at 0; the definitions at 512,
// definition n at 512 + 768 x n and the full-text one at 512 + 23808; the
// pages from 25088 on, page 1 first. The page size is the data header's
// index page size (1024 to 16384, a multiple of 8). For encrypted tables
// the header, the definition block and each page are enciphered as units.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexPage.h"

namespace brisel {

inline constexpr std::int32_t IndexDefinitionSize = 768;
inline constexpr std::int32_t IndexSlotCount = 32;
inline constexpr std::int32_t MaxSecondaryIndexes = 30;
inline constexpr std::int32_t TextIndexNumber = 31;
inline constexpr std::int32_t MaxKeyFields = 128;
inline constexpr std::int32_t IndexDefinitionsOffset = TableHeaderSize;
inline constexpr std::int32_t IndexDefinitionsSize = IndexSlotCount * IndexDefinitionSize;
inline constexpr std::int32_t TextIndexDefinitionOffset = TextIndexNumber * IndexDefinitionSize;     // in the block
inline constexpr std::int32_t FirstIndexPageOffset = IndexDefinitionsOffset + IndexDefinitionsSize;  // 25088
inline constexpr std::int32_t MinIndexPageSize = 1024;
inline constexpr std::int32_t MaxIndexPageSize = 16384;
inline constexpr std::string_view TextIndexName = "Sys Text";
inline constexpr std::uint16_t TextIndexKeySize = 68;
// Key bytes of the built-in fields (presence byte included).
inline constexpr std::int32_t RecordIDKeyBytes = 5;
inline constexpr std::int32_t RecordHashKeyBytes = 17;
// The RecordID that keeps equal keys of a non-unique index apart.
inline constexpr std::int32_t KeySuffixSize = 4;

// Offsets inside the index file's header.
namespace IndexHeaderOffsets {
inline constexpr std::size_t NextFreePage = TableHeaderOffsets::FreeChainHead;
inline constexpr std::size_t NextPageNo = TableHeaderOffsets::NextBlockNo;
inline constexpr std::size_t IndexCount = 33;
inline constexpr std::size_t RootPage = 34;       // int32 x 32
inline constexpr std::size_t DataRootPage = 162;  // int32 x 32
inline constexpr std::size_t HeaderModified = 290;
}  // namespace IndexHeaderOffsets

// Offsets inside a stored index definition.
namespace IndexDefOffsets {
inline constexpr std::size_t IndexName = 0;  // short string, 60
inline constexpr std::size_t KeySize = 61;   // uint16
inline constexpr std::size_t Descending = 126;
inline constexpr std::size_t CaseInsensitive = 127;
inline constexpr std::size_t Unique = 128;
inline constexpr std::size_t Compression = 129;
inline constexpr std::size_t KeyFieldCount = 130;
inline constexpr std::size_t DescFields = 131;  // byte x 128
inline constexpr std::size_t KeyFields = 259;   // int16 x 128
inline constexpr std::size_t NoKeyStatistics = 515;
}  // namespace IndexDefOffsets

struct TIndexDefinition {
  std::string IndexName;
  // Key length in bytes, the RecordID suffix of a non-unique index included.
  std::uint16_t KeySize = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  std::uint8_t Compression = KeyCompression::None;
  std::uint8_t KeyFieldCount = 0;
  // Per key field: it sorts descending.
  std::array<bool, MaxKeyFields> DescFields{};
  // Field numbers; 0 after the last key field.
  std::array<std::int16_t, MaxKeyFields> KeyFields{};
  bool NoKeyStatistics = false;
  // Set by repair for an index it will remove; never stored.
  bool MarkedForRemoval = false;

  friend bool operator==(const TIndexDefinition&, const TIndexDefinition&) = default;
};

void EncodeIndexDefinition(const TIndexDefinition& index, std::span<std::uint8_t, IndexDefinitionSize> dest);
TIndexDefinition DecodeIndexDefinition(std::span<const std::uint8_t, IndexDefinitionSize> source);

// The primary index of a table without one of its own: unique, on RecordID.
const TIndexDefinition& DefaultPrimaryIndexDefinition();
// The full-text index of a table without one: no key fields.
const TIndexDefinition& EmptyTextIndexDefinition();

constexpr bool IsValidIndexPageSize(std::int32_t size) {
  return size >= MinIndexPageSize && size <= MaxIndexPageSize && size % 8 == 0;
}
// The most key bytes (RecordID suffix excluded) a page of pageSize allows:
// three uncompressed keys must fit.
constexpr std::int32_t MaxKeySumForPage(std::int32_t pageSize) {
  return std::min<std::int32_t>(static_cast<std::int32_t>(MaxKeyLength), (pageSize - PageHeaderSize) / 3);
}

class TIndexFile : public TTableSubFile {
 public:
  // data is the table's data file: its header gives the page size and the
  // encryption, its definitions the key fields.
  TIndexFile(TDataEngine& engine, TTableFilesOwner& table, TDataFile& data);
  ~TIndexFile() override;

  // --- life cycle

  // 12035 or 12036 for another version or signature, 8961 for more than 30
  // secondary indexes (a repair's open takes all three to VerifyRepair and
  // reads 30 definitions); then the definitions.
  void Open() override;
  void Close() override;
  void CreateFile() override;
  void ReadDefinitions();
  // When forced or modified. True when written.
  bool WriteDefinitions(bool force);
  bool DefinitionsModified() const { return DefsModified; }

  // --- header

  // Index n: 0 .. 31; other numbers throw std::out_of_range.
  std::int32_t GetRootPage(std::int32_t n) const;
  void SetRootPage(std::int32_t n, std::int32_t page);
  std::int32_t GetDataRootPage(std::int32_t n) const;
  void SetDataRootPage(std::int32_t n, std::int32_t page);
  // The head of the free page chain, or the page after the last when the
  // chain is empty.
  std::int32_t GetNextFreePage() const { return NextFreeBlock(); }
  void SetNextFreePage(std::int32_t page) { SetFreeChainHead(page); }
  std::int32_t GetNextPageNo() const { return NextBlockNo(); }
  // Never above 30, whatever a header read after open holds: the count
  // walks the definitions. Open refuses a larger stored count.
  std::int32_t GetIndexCount() const { return std::min<std::int32_t>(StoredIndexCount(), MaxSecondaryIndexes); }
  void SetIndexCount(std::int32_t count);

  // --- definitions

  const TIndexDefinition& GetIndexDefinition(std::int32_t n) const;
  // Changes whenever any definition may have (NewDefinitionStamp).
  std::uint64_t DefinitionStamp() const { return Stamp; }
  bool HasRecordIDPrimaryIndex() const { return Defs[0].KeyFields[0] == RecordIDFieldNo; }
  // Definitions 0 .. index count with exactly this name, letter case aside
  // (blanks count).
  bool IndexNameExists(std::string_view name) const;
  // Replaces index n's definition (kept: the repair mark); its pages must be
  // rebuilt, so its root page becomes 0.
  void RedefineIndex(std::int32_t n, const TIndexDefinition& definition);
  // name, key fields and their directions only; the pages stay.
  void UpdateIndexDefinition(std::int32_t n, const TIndexDefinition& definition);
  // A remote table's definitions as the server sent them (primary, then
  // the secondary ones; the rest stay empty); the file is not touched.
  void TakeDefinitions(std::span<const TIndexDefinition> indexes, const TIndexDefinition& textIndex);
  // 9993 unless the primary index is empty or the default one, 9487 for
  // more than 128 key fields, 12292 for a BLOB key field.
  void AddPrimaryIndex(const TIndexDefinition& definition);
  // 9487 (30 indexes, more than 128 key fields), 10010 (no name), 10022
  // (not a name), 10027 (a secondary index of that trimmed name, case
  // aside), 12292 (a BLOB key field).
  void AddSecondaryIndex(const TIndexDefinition& definition);
  // With remove, secondary index n goes and the later ones move down;
  // otherwise index n loses its pages, and the primary index becomes the
  // default one. The pages are not freed here.
  void DeleteIndex(std::int32_t n, bool remove);

  // What a page of index n takes from its definition; all zero for a
  // number outside 0 .. 31.
  TPageKeyLayout PageLayout(std::int32_t n) const;
  // The data header's page size when it is a valid one, else 0 (no page
  // can then be read or written).
  std::int32_t GetPageSize() const;
  // The page size the file's length and page count show, for a data
  // header that lost it: the page area divided by the page count when that
  // is a whole valid page size; else 0.
  std::int32_t PageSizeByLayout();
  // --- the cache's slots

  std::unique_ptr<TBuffer> NewBufferObject() override;
  void RaiseBuffersCorrupt() override;
  std::int32_t GetMaxBufferCount() override;
  std::int32_t GetMaxReadAhead() override { return 1; }
  std::int32_t GetBlockSize() override { return GetPageSize(); }
  std::int32_t GetBufferSize() override;
  std::int64_t GetFirstBlockOffset() override { return FirstIndexPageOffset; }
  std::uint8_t GetCapacityGrowth() override { return 4; }
  void EmptyFile() override;
  void CheckHeader() override;
  bool VerifyRepair(TBufferClient* client, bool verifyOnly) override;

 protected:
  void SaveChangeState(TUndoScope scope) override;
  void RestoreChangeState(TUndoScope scope) override;

 private:
  std::int32_t StoredIndexCount() const { return Header()[IndexHeaderOffsets::IndexCount]; }
  void SetRoot(std::size_t offset, std::int32_t n, std::int32_t page);
  // 12292 naming the first BLOB key field of definition.
  void CheckNoBlobKeyField(const TIndexDefinition& definition) const;
  void Inspect(THeaderFindings& findings);
  void InspectIndex(THeaderFindings& findings, std::int32_t n);
  void InspectTextIndex(THeaderFindings& findings);
  // Walks the key fields of index n: removes (repair) or skips the invalid
  // ones, reports them, and returns the key bytes and the valid fields.
  std::int32_t WalkKeyFields(THeaderFindings& findings, std::int32_t n, std::int32_t& count);
  void InspectRootPages(THeaderFindings& findings, std::int32_t n);
  // Slot n (0 .. 31) to be written; the stamp changes.
  TIndexDefinition& WritableDef(std::int32_t n);
  // Every slot the empty definition; the stamp changes.
  void ClearDefinitions();

  std::array<TIndexDefinition, IndexSlotCount> Defs;
  // Every slot from here up to the full-text one holds the empty
  // definition: written slots go through WritableDef, and clearing the
  // definitions (every create, open and close) resets only those below.
  std::int32_t DefsInUse = 0;
  std::uint64_t Stamp = NewDefinitionStamp();
  bool DefsModified = false;
  std::array<bool, 2> DefsModifiedAt{};
};

}  // namespace brisel
