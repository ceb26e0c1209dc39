// Helpers of the import, export and stream tests: a database in a temporary
// folder with tables made from field lists, cursors on them, and record
// images written and read field by field as raw stored values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/lib/ByteOrder.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing_support {

using TImage = std::vector<std::uint8_t>;

// A value to store: raw bytes, text for Strings and BLOBs, or null.
using TRaw = std::optional<TImage>;

inline TImage Bytes(std::string_view text) { return TImage(text.begin(), text.end()); }
inline TImage Int16Bytes(std::int16_t value) {
  TImage bytes(2);
  StoreInt16(bytes.data(), value);
  return bytes;
}
inline TImage Int32Bytes(std::int32_t value) {
  TImage bytes(4);
  StoreInt32(bytes.data(), value);
  return bytes;
}
inline TImage Int64Bytes(std::int64_t value) {
  TImage bytes(8);
  StoreInt64(bytes.data(), value);
  return bytes;
}
inline TImage DoubleBytes(double value) {
  TImage bytes(8);
  StoreDouble(bytes.data(), value);
  return bytes;
}

class TTransferDatabase {
 public:
  // signature: the engine's own, when not the default.
  explicit TTransferDatabase(std::string_view signature = {}) {
    if (!signature.empty()) Engine.SetEngineSignature(signature);
    ActivateWithShortWaits(Engine);
    Session = &Engine.CreateSession();
    Db = &Session->OpenDirectory("Archive", Folder.Path, false);
  }

  void CreateTable(const std::string& name, std::vector<TFieldDefinition> fields,
                   std::vector<TIndexDefinition> secondary = {}) {
    TTableCreateParams params;
    params.Fields = Numbered(std::move(fields));
    params.PrimaryIndex = DefaultPrimaryIndexDefinition();
    params.SecondaryIndexes = std::move(secondary);
    params.IndexPageSize = 1024;
    params.BlobBlockSize = 128;
    TDataTable& table = Db->CreateTable(name, false, params);
    Db->CloseTable(table, {});
  }

  TDataCursor& Open(const std::string& name) {
    Cursors.push_back(std::make_unique<TDataCursor>(*Db, false));
    TDataCursor& cursor = *Cursors.back();
    cursor.SetTableName(name);
    cursor.OpenCursor(false, false);
    return cursor;
  }

  // Appends a record of values in field order (BLOB values as their bytes).
  static void Append(TDataCursor& cursor, const std::vector<TRaw>& values) {
    TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    cursor.InitRecordDefaults(record);
    for (std::size_t n = 0; n < values.size(); ++n) {
      const auto fieldNo = static_cast<std::int32_t>(n) + 1;
      const TFieldDefinition& def = cursor.GetFieldDef(fieldNo);
      if (!values[n]) {
        cursor.PutField(fieldNo, record, false, false, std::nullopt);
      } else if (def.DataType == TDataType::Blob) {
        cursor.Blobs().StoreBlobValue(fieldNo, record, *values[n]);
      } else {
        TImage value = *values[n];
        value.resize(std::max<std::size_t>(value.size(), def.PhysicalSize), 0);
        cursor.PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(value));
      }
    }
    cursor.AppendRecord(record, {.ComputeHash = true});
    cursor.FreeAllBlobs(false, false);
  }

  // Each record of the cursor's current set as its values in field order: a
  // String up to its terminator, a BLOB's bytes, other values whole.
  static std::vector<std::vector<TRaw>> Rows(TDataCursor& cursor) {
    std::vector<std::vector<TRaw>> rows;
    TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      std::vector<TRaw> row;
      for (std::int32_t fieldNo = 1; fieldNo <= cursor.GetFieldCount(); ++fieldNo) {
        const TFieldDefinition& def = cursor.GetFieldDef(fieldNo);
        TImage value(std::max<std::size_t>(def.PhysicalSize, 4), 0);
        bool isNull = true;
        cursor.GetField(fieldNo, record, isNull, value);
        if (isNull) {
          row.emplace_back(std::nullopt);
        } else if (def.DataType == TDataType::Blob) {
          const std::int32_t size = cursor.OpenBlob(fieldNo, record, {.Internal = true}, TCursorBlobs::ReadMode);
          TImage bytes(static_cast<std::size_t>(size));
          std::int32_t countRead = 0;
          if (size > 0) cursor.GetBlob(fieldNo, record, false, countRead, bytes, 0);
          cursor.FreeBlob(fieldNo, record, true, false);
          row.emplace_back(bytes);
        } else {
          value.resize(def.PhysicalSize);
          if (def.DataType == TDataType::String) value.resize(std::find(value.begin(), value.end(), 0) - value.begin());
          row.emplace_back(value);
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::string PathOf(std::string_view fileName) const { return Folder.Path + std::string(fileName); }

  TTempFolder Folder;
  TDataEngine Engine;
  TDataSession* Session = nullptr;
  TDataDirectory* Db = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

}  // namespace brisel::testing_support
