// The older table formats (versions 0 to 5) laid out by the tests
// themselves: a closed table of the current format is rewritten in place,
// file by file, as an older engine would have stored the same fields,
// records, indexes and BLOBs.
//
//   TOlderTable older;
//   older.Version = 3;
//   older.Write(folder + "People");   // People.dat, .idx, .blb now version 3
//
// What the older formats differ in: a 127-byte data header and shorter
// field definitions (265 bytes up to version 2, 768 with the first 247
// used from version 3), records without the hash, autoinc values without a
// presence byte, BCD values before version 5 as a 64-bit number whose last
// digit counts its decimals, BLOB references before version 5 as byte
// offsets into the BLOB file and before version 4 without a version stamp,
// index definitions of 76 or 120 bytes in a 2560- or 4096-byte header, and
// a 512-byte BLOB header. Default texts of dates and times use the older
// keywords (DATE, TIME, NOW) before version 5.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "tests/support/FileContents.h"

namespace brisel::testing_support {

struct TOlderTable {
  std::uint8_t Version = 0;
  // Stored as encrypted (the flag only: no scrambling).
  bool Encrypted = false;
  // Field number -> the name the older table gives the field.
  std::map<std::int16_t, std::string> Names;
  // Field number -> the default text the older table stores.
  std::map<std::int16_t, std::string> Defaults;
  // Version 5: a chain of this many full-text pages (4096 bytes each, page
  // n at n x 4096, empty but for the next page's number at 7).
  std::int32_t TextChainPages = 0;

  static constexpr std::size_t HeaderSize = 127;

  std::size_t FieldDefSize() const { return Version <= 2 ? 265 : 768; }
  std::size_t OldIndexHeaderSize() const { return Version <= 2 ? 2560 : 4096; }
  std::size_t IndexDefSize() const { return Version <= 2 ? 76 : 120; }

  // Bytes of a field's value in an older record, presence byte included.
  std::size_t Width(const TFieldDefinition& field) const {
    if (field.DataType == TDataType::Integer && field.SubType == TSubType::AutoInc) return 4;
    if (field.DataType == TDataType::Blob) return Version <= 3 ? 5 : 9;
    if (field.DataType == TDataType::Bcd && Version <= 4) return 9;
    return std::size_t{field.PhysicalSize} + 1;
  }

  static void PutShortString(TBytes& bytes, std::size_t offset, std::size_t capacity, const std::string& text) {
    const std::size_t length = std::min(capacity, text.size());
    bytes[offset] = static_cast<std::uint8_t>(length);
    std::copy_n(text.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1));
  }

  std::string OldValueText(const TFieldDefinition& field, const std::string& text) const {
    if (Version >= 5) return text;
    if (text == "CURRENT_DATE") return "DATE";
    if (text == "CURRENT_TIME") return "TIME";
    if (text == "CURRENT_TIMESTAMP" && field.DataType == TDataType::Timestamp) return "NOW";
    return text;
  }

  // tablePath: folder + table name, without extension.
  void Write(const std::string& tablePath) const {
    const TBytes data = ReadWholeFile(tablePath + ".dat");
    const TBytes index = ReadWholeFile(tablePath + ".idx");
    const TBytes blobs = ReadWholeFile(tablePath + ".blb");
    const std::uint8_t* const h = data.data();
    const std::int32_t fieldCount = LoadUInt16(h + DataHeaderOffsets::FieldCount);
    const std::int32_t blockSize = LoadInt32(h + DataHeaderOffsets::BlobBlockSize);
    const std::int32_t recordSize = LoadUInt16(h + DataHeaderOffsets::RecordSize);
    const std::int32_t nextRecordNo = LoadInt32(h + DataHeaderOffsets::NextRecordNo);
    const auto blobOffset = [&](std::int32_t block) {
      return Version >= 5 || block == 0 ? block : TableHeaderSize + (block - 1) * blockSize;
    };

    std::vector<TFieldDefinition> fields;
    std::vector<std::size_t> offsets;
    std::size_t oldRecordSize = 9;
    for (std::int32_t n = 0; n < fieldCount; ++n) {
      fields.push_back(DecodeFieldDefinition(std::span<const std::uint8_t, FieldDefinitionSize>(
          h + TableHeaderSize + n * FieldDefinitionSize, FieldDefinitionSize)));
      offsets.push_back(oldRecordSize);
      oldRecordSize += Width(fields.back());
    }

    // Header and field definitions.
    TBytes older(HeaderSize + fields.size() * FieldDefSize(), 0);
    std::uint8_t* const o = older.data();
    StoreInt32(o + 0, LoadInt32(h + TableHeaderOffsets::ChangeCount));
    StoreInt32(o + 4, blockSize);
    o[8] = Version;
    StoreInt32(o + 9, LoadInt32(h + DataHeaderOffsets::NextFreeRecord));
    StoreInt32(o + 13, nextRecordNo);
    StoreInt32(o + 17, LoadInt32(h + DataHeaderOffsets::LastRecordID));
    StoreUInt16(o + 21, static_cast<std::uint16_t>(oldRecordSize));
    StoreUInt16(o + 23, static_cast<std::uint16_t>(fieldCount));
    StoreUInt16(o + 25, LoadUInt16(h + DataHeaderOffsets::BlobFieldCount));
    std::copy_n(h + DataHeaderOffsets::LastUpdated, 8, o + 27);
    PutShortString(older, 35, 50, LoadShortString(data, DataHeaderOffsets::Description));
    o[86] = Encrypted ? 1 : 0;
    const std::uint32_t locale = LoadUInt32(h + DataHeaderOffsets::LocaleID);
    StoreUInt16(o + 103, static_cast<std::uint16_t>(locale & 0xFFFF));
    StoreUInt16(o + 105, static_cast<std::uint16_t>(locale >> 16));
    StoreUInt16(o + 107, LoadUInt16(h + DataHeaderOffsets::UserMajorVersion));
    StoreUInt16(o + 109, LoadUInt16(h + DataHeaderOffsets::UserMinorVersion));
    StoreInt32(o + 112, LoadInt32(h + DataHeaderOffsets::BlobVersion));
    const bool late = Version >= 3;
    for (std::size_t n = 0; n < fields.size(); ++n) {
      const TFieldDefinition& field = fields[n];
      const std::size_t at = HeaderSize + n * FieldDefSize();
      const auto name = Names.find(field.FieldNo);
      const auto fallback = Defaults.find(field.FieldNo);
      StoreInt16(o + at, field.FieldNo);
      PutShortString(older, at + 2, 30, name != Names.end() ? name->second : field.FieldName);
      PutShortString(older, at + 33, 50, field.Description);
      o[at + 84] = static_cast<std::uint8_t>(field.DataType);
      o[at + 85] = static_cast<std::uint8_t>(field.SubType);
      o[at + 86] = static_cast<std::uint8_t>(field.Size);
      o[at + 87] = field.Scale;
      if (late) o[at + 89] = field.Scale;
      StoreUInt16(o + at + (late ? 90 : 88), static_cast<std::uint16_t>(offsets[n]));
      o[at + (late ? 92 : 90)] = field.Required ? 1 : 0;
      if (Version >= 4) o[at + 93] = field.CharCase;
      PutShortString(older, at + (late ? 94 : 92), 50, OldValueText(field, field.MinValue));
      PutShortString(older, at + (late ? 145 : 143), 50, OldValueText(field, field.MaxValue));
      PutShortString(older, at + (late ? 196 : 194), 50,
                     fallback != Defaults.end() ? fallback->second : OldValueText(field, field.DefaultValue));
    }

    // Records.
    const std::size_t firstRecord = TableHeaderSize + static_cast<std::size_t>(fieldCount) * FieldDefinitionSize;
    for (std::int32_t recordNo = 1; recordNo < nextRecordNo; ++recordNo) {
      const std::uint8_t* const r = data.data() + firstRecord + static_cast<std::size_t>(recordNo - 1) * recordSize;
      TBytes record(oldRecordSize, 0);
      std::copy_n(r, 9, record.begin());
      for (std::size_t n = 0; n < fields.size(); ++n) {
        const TFieldDefinition& field = fields[n];
        const std::uint8_t* const value = r + field.Offset;
        std::uint8_t* const to = record.data() + offsets[n];
        if (field.DataType == TDataType::Integer && field.SubType == TSubType::AutoInc) {
          std::copy_n(value + 1, 4, to);
        } else if (field.DataType == TDataType::Blob) {
          to[0] = value[0];
          StoreInt32(to + 1, blobOffset(LoadInt32(value + 1)));
          if (Version >= 4) std::copy_n(value + 5, 4, to + 5);
        } else if (field.DataType == TDataType::Bcd && Version <= 4) {
          to[0] = value[0];
          Currency amount = 0;
          if (value[0] != 0 &&
              BcdBytesToCurrency(std::span<const std::uint8_t, BcdRecordSize>(value + 1, BcdRecordSize), amount)) {
            // Four decimals: the last digit says so.
            const std::int64_t magnitude = (amount < 0 ? -amount : amount) * 10 + 4;
            StoreInt64(to + 1, amount < 0 ? -magnitude : magnitude);
          }
        } else {
          std::copy_n(value, Width(field), to);
        }
      }
      older.insert(older.end(), record.begin(), record.end());
    }
    WriteWholeFile(tablePath + ".dat", older);

    // Index file.
    TBytes indexes(OldIndexHeaderSize(), 0);
    std::uint8_t* const x = indexes.data();
    StoreInt32(x, LoadInt32(index.data()));
    const std::uint8_t count = index[IndexHeaderOffsets::IndexCount];
    x[13] = count;
    const auto definition = [&](std::int32_t n) {
      return DecodeIndexDefinition(std::span<const std::uint8_t, IndexDefinitionSize>(
          index.data() + IndexDefinitionsOffset + n * IndexDefinitionSize, IndexDefinitionSize));
    };
    for (std::int32_t n = 0; n <= count; ++n) {
      const TIndexDefinition def = definition(n);
      const std::size_t at = 14 + static_cast<std::size_t>(n) * IndexDefSize();
      PutShortString(indexes, at, 30, def.IndexName);
      if (late)
        StoreUInt16(x + at + 31, def.KeySize);
      else
        x[at + 31] = static_cast<std::uint8_t>(std::min<std::uint16_t>(def.KeySize, 255));
      x[at + (late ? 33 : 32)] = def.Descending ? 1 : 0;
      x[at + (late ? 34 : 33)] = def.CaseInsensitive ? 1 : 0;
      x[at + (late ? 35 : 34)] = def.Unique ? 1 : 0;
      if (late) x[at + 36] = def.Compression;
      x[at + (late ? 37 : 35)] = def.KeyFieldCount;
      for (std::int32_t k = 0; k < def.KeyFieldCount && k < 16; ++k)
        StoreInt16(x + at + (late ? 54 : 36) + 2 * k, def.KeyFields[static_cast<std::size_t>(k)]);
    }
    if (late && definition(0).KeyFields[0] == RecordIDFieldNo) x[3978] = 1;
    if (Version == 5) {
      const TIndexDefinition text = definition(TextIndexNumber);
      x[3891] = text.KeyFieldCount;
      for (std::int32_t k = 0; k < text.KeyFieldCount && k < 16; ++k)
        StoreInt16(x + 3908 + 2 * k, text.KeyFields[static_cast<std::size_t>(k)]);
    }
    if (Version == 5 && TextChainPages > 0) {
      StoreInt32(x + 3950, 1);
      for (std::int32_t page = 1; page <= TextChainPages; ++page) {
        TBytes bytes(4096, 0);
        StoreInt32(bytes.data() + 7, page < TextChainPages ? page + 1 : 0);
        indexes.insert(indexes.end(), bytes.begin(), bytes.end());
      }
    }
    WriteWholeFile(tablePath + ".idx", indexes);

    // BLOB file.
    if (blobs.size() < static_cast<std::size_t>(TableHeaderSize)) return;
    TBytes olderBlobs(static_cast<std::size_t>(TableHeaderSize), 0);
    StoreInt32(olderBlobs.data(), LoadInt32(blobs.data()));
    StoreInt32(olderBlobs.data() + 9, blobOffset(LoadInt32(blobs.data() + BlobHeaderOffsets::NextFreeBlock)));
    const std::int32_t nextBlock = LoadInt32(blobs.data() + BlobHeaderOffsets::NextBlockNo);
    StoreInt32(olderBlobs.data() + 13, Version >= 5 ? nextBlock : TableHeaderSize + (nextBlock - 1) * blockSize);
    for (std::int32_t block = 1; block < nextBlock; ++block) {
      TBytes bytes = BytesAt(blobs, TableHeaderSize + static_cast<std::size_t>(block - 1) * blockSize,
                             static_cast<std::size_t>(blockSize));
      StoreInt32(bytes.data(), blobOffset(LoadInt32(bytes.data())));
      StoreInt32(bytes.data() + 4, blobOffset(LoadInt32(bytes.data() + 4)));
      olderBlobs.insert(olderBlobs.end(), bytes.begin(), bytes.end());
    }
    WriteWholeFile(tablePath + ".blb", olderBlobs);
  }
};

}  // namespace brisel::testing_support
