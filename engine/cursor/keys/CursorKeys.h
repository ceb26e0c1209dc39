// The cursor's active index: which one it is and the description copied
// from its definition that key building and comparison read.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

class TDataCursor;

class TCursorKeys {
 public:
  explicit TCursorKeys(TDataCursor& cursor) : Cursor(cursor) {}
  TCursorKeys(const TCursorKeys&) = delete;
  TCursorKeys& operator=(const TCursorKeys&) = delete;

  // 0 primary, 1..30 secondary, 31 full-text, 255 record order, 128 before
  // the first choice.
  std::uint8_t ActiveIndex() const { return Active; }
  const std::string& IndexName() const { return Name; }
  // The active index's key length; 0 in record order.
  std::uint16_t KeySize() const { return Size; }
  std::uint8_t KeyFieldCount() const { return FieldCount; }
  const std::array<std::int16_t, MaxKeyFields>& KeyFields() const { return Fields; }
  // The table's definitions of the key fields, in key order.
  const std::array<const TFieldDefinition*, MaxKeyFields>& KeyFieldDefs() const { return FieldDefs; }
  const std::array<bool, MaxKeyFields>& DescFields() const { return Desc; }
  std::uint8_t Compression() const { return KeyCompression; }
  bool Descending() const { return IsDescending; }
  bool Unique() const { return IsUnique; }
  bool CaseInsensitive() const { return IsCaseInsensitive; }
  bool NoKeyStatistics() const { return NoStatistics; }

  // Makes index n (or record order, 255) the active one and copies its
  // description.
  void SelectIndex(std::uint8_t n);
  // Copies the description of index n from the table's definition.
  void LoadIndexDescription(std::uint8_t n);
  // Record order, and nothing chosen (closed cursor).
  void ClearIndexDescription();
  void ResetActiveIndex() {
    ClearIndexDescription();
    Active = 128;
  }

 private:
  TDataCursor& Cursor;
  std::uint8_t Active = 128;
  std::string Name;
  std::uint16_t Size = 0;
  std::uint8_t FieldCount = 0;
  std::array<std::int16_t, MaxKeyFields> Fields{};
  std::array<const TFieldDefinition*, MaxKeyFields> FieldDefs{};
  std::array<bool, MaxKeyFields> Desc{};
  std::uint8_t KeyCompression = 0;
  bool IsDescending = false;
  bool IsUnique = false;
  bool IsCaseInsensitive = false;
  bool NoStatistics = false;
};

}  // namespace brisel
