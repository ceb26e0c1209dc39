// Helpers of the index selection and maintenance tests: a table with an
// integer ID, a Name, an integer Code and a BLOB field, one secondary index
// on Name, opened exclusively; rows written through the cursor's buffer
// access with the keys of every index; and the bytes of the table's files
// with where two versions first differ.
//
//   TIndexTable t;
//   t.AddRow(1, "Ann", 7);
//   TIndexDefinition byCode = t.IndexOnFields({3}, true, "ByCode");
//   t.Cursor().AddSecondaryIndex(byCode, false, 1, 1);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/ByteOrder.h"
#include "engine/storage/formats/BlobFile.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/support/FileContents.h"

namespace brisel::testing_support {

inline std::vector<TFieldDefinition> IndexTableFields() {
  return Numbered({MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20),
                   MakeField("Code", TDataType::Integer), MakeField("Picture", TDataType::Blob)});
}

inline constexpr std::uint16_t IndexNameSize = 20;
inline constexpr std::int16_t IdField = 1;
inline constexpr std::int16_t NameField = 2;
inline constexpr std::int16_t CodeField = 3;
inline constexpr std::int16_t PictureField = 4;

inline TBytes TextValue(std::string_view text) { return TBytes(text.begin(), text.end()); }

// The offset of the first byte where b differs from a (a length that
// differs counts at the shorter's end); -1 when they are the same.
inline std::int64_t FirstDifference(const TBytes& a, const TBytes& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return static_cast<std::int64_t>(i);
  return a.size() == b.size() ? -1 : static_cast<std::int64_t>(common);
}

class TIndexTable : public TKeyTable {
 public:
  TIndexTable()
      : TKeyTable(IndexTableFields(),
                  {IndexOn(IndexTableFields(), {NameField}, false, KeyCompression::None, {}, false, "ByName")}) {}

  // A definition as a caller gives it: the cursor works out the key size
  // and the field count.
  static TIndexDefinition IndexOnFields(const std::vector<std::int16_t>& keyFields, bool unique,
                                        const std::string& name) {
    TIndexDefinition index;
    index.IndexName = name;
    index.Unique = unique;
    for (std::size_t i = 0; i < keyFields.size(); ++i) index.KeyFields[i] = keyFields[i];
    return index;
  }

  // Writes a live row through the cursor's buffer access, with a BLOB
  // chain of blobBlocks blocks, and adds its key to every index. Returns
  // its record number.
  std::int32_t AddRow(std::int32_t id, std::string_view name, std::int32_t code, std::int32_t blobBlocks = 0) {
    TDataCursor& cursor = Cursor();
    TDataTable& table = Table();
    const std::uint8_t active = cursor.Keys().ActiveIndex();
    table.WriteLock();
    TRecord* record = nullptr;
    EXPECT_TRUE(cursor.Buffers().AllocRecord(record));
    const std::span<std::uint8_t> bytes = RecordBytes(*record);
    cursor.Buffers().SetRecordStatus(bytes, RecordStatus::Live);
    cursor.SetRecordID(bytes, cursor.Buffers().NextRecordID());
    cursor.PutField(IdField, bytes, false, false, Int32Value(id));
    cursor.PutField(NameField, bytes, false, false, TextValue(name));
    cursor.PutField(CodeField, bytes, false, false, Int32Value(code));
    if (blobBlocks > 0) {
      std::int32_t first = 0;
      TBlock* prior = nullptr;
      for (std::int32_t i = 0; i < blobBlocks; ++i) {
        TBlock* block = nullptr;
        EXPECT_TRUE(cursor.Buffers().AllocBlobBlock(block));
        block->WriteData(0, 4, bytes.data());
        if (prior != nullptr) {
          prior->SetNextBlock(block->BlockNumber());
          block->SetPriorBlock(prior->BlockNumber());
          cursor.Buffers().ReleaseBlobBlock(prior);
        } else {
          first = block->BlockNumber();
        }
        prior = block;
      }
      cursor.Buffers().ReleaseBlobBlock(prior);
      const std::uint16_t offset = cursor.GetPhysicalFieldDef(PictureField).Offset;
      bytes[offset] = 1;
      StoreInt32(bytes.data() + offset + 1, first);
    }
    record->MarkDirty();
    const std::int32_t recordNo = record->BlockNumber();
    std::array<std::uint8_t, MaxIndexKeySize> key{};
    for (std::int32_t n = 0; n <= table.GetIndexCount(); ++n) {
      cursor.Keys().SelectIndex(static_cast<std::uint8_t>(n));
      static_cast<void>(cursor.BuildKey(record->Data(), key.data()));
      cursor.AddKey(key.data(), recordNo);
    }
    cursor.Buffers().ReleaseRecordBuffer(record);
    table.IncRecordCount();
    cursor.Keys().SelectIndex(active);
    table.WriteUnlock();
    return recordNo;
  }

  // Writes everything cached and reads the table's three files.
  std::vector<TBytes> FileBytes() {
    Table().FlushBuffers();
    std::vector<TBytes> files;
    for (const char* extension : {".dat", ".idx", ".blb"}) files.push_back(ReadWholeFile(FilePath(extension)));
    return files;
  }

  std::string FilePath(const char* extension) const { return Folder / (std::string("Tree") + extension); }

  std::uint8_t RecordStatusOf(std::int32_t recordNo) {
    TRecord* record = nullptr;
    EXPECT_TRUE(Cursor().Buffers().GetRecordBuffer(recordNo, false, 0, false, record));
    const std::uint8_t status = record->GetStatus();
    Cursor().Buffers().ReleaseRecordBuffer(record);
    return status;
  }

  // The BLOB file's free chain from its head.
  std::vector<std::int32_t> FreeBlobBlocks() {
    std::vector<std::int32_t> blocks;
    std::int32_t blockNo = Cursor().Buffers().GetNextFreeBlobBlock();
    while (blockNo > 0 && blockNo <= Table().GetBlobBlockCount() && blocks.size() < 1000) {
      blocks.push_back(blockNo);
      TBlock* block = nullptr;
      EXPECT_TRUE(Cursor().Buffers().GetBlobBlock(blockNo, 1, 1, block));
      blockNo = block->GetNextBlock();
      Cursor().Buffers().ReleaseBlobBlock(block);
    }
    return blocks;
  }
};

// The keys of index n, left to right, with their record numbers; the
// active index is chosen again afterwards.
inline TTreeShape IndexShape(TDataCursor& cursor, std::uint8_t n) {
  const std::uint8_t active = cursor.Keys().ActiveIndex();
  cursor.Keys().SelectIndex(n);
  TTreeShape shape = WalkTree(cursor);
  if (!shape.Keys.empty()) {
    EXPECT_TRUE(cursor.BTree().VerifyIndexPage(cursor.BTree().GetRootPage(), nullptr,
                                               static_cast<std::int64_t>(shape.Keys.size())))
        << "index " << int{n};
  }
  cursor.Keys().SelectIndex(active);
  return shape;
}

}  // namespace brisel::testing_support
