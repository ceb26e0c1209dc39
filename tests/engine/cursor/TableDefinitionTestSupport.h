// Helpers of the tests of table definitions through the cursor: fields and
// indexes as a caller hands them over (not yet normalised), a sample
// definition, and a table made through a cursor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "tests/support/TableFixtures.h"

namespace brisel::testing_support {

inline TFieldDefinition Field(std::int16_t number, std::string_view name, TDataType type,
                              TSubType subType = TSubType::None, std::uint16_t size = 0, std::uint8_t scale = 0) {
  TFieldDefinition field;
  field.FieldNo = number;
  field.FieldName = std::string(name);
  field.DataType = type;
  field.SubType = subType;
  field.Size = size;
  field.Scale = scale;
  return field;
}

inline TIndexDefinition Index(std::string_view name, std::initializer_list<std::int16_t> keyFields,
                              bool unique = true) {
  TIndexDefinition index;
  index.IndexName = std::string(name);
  index.Unique = unique;
  std::size_t i = 0;
  for (const std::int16_t number : keyFields) index.KeyFields[i++] = number;
  return index;
}

// ID integer, Name string(20), Code small integer, Notes memo, Amount
// BCD(2); a unique secondary index ByName on Name.
inline TTableDefinition SampleDefinition() {
  TTableDefinition definition;
  definition.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "Name", TDataType::String, TSubType::None, 20),
                       Field(3, "Code", TDataType::SmallInt), Field(4, "Notes", TDataType::Blob, TSubType::Memo),
                       Field(5, "Amount", TDataType::Bcd, TSubType::None, 0, 2)};
  definition.Indexes[1] = Index("ByName", {2});
  definition.SecondaryIndexCount = 1;
  return definition;
}

// Appends a string field of that size (its key takes size + 2 bytes) and
// returns its number.
inline std::int16_t AddString(TTableDefinition& definition, std::uint16_t size) {
  const auto number = static_cast<std::int16_t>(definition.Fields.size() + 1);
  definition.Fields.push_back(Field(number, "S" + std::to_string(number), TDataType::String, TSubType::None, size));
  return number;
}

// Makes the table through an exclusive cursor, which is closed again.
inline void CreateWithCursor(TDataDirectory& directory, std::string_view name, const TTableAttributes& attributes = {},
                             TTableDefinition definition = SampleDefinition()) {
  TDataCursor cursor(directory, false);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.CreateTable(attributes, definition);
}

// Marks record recordNo deleted in the table's cache, as a delete leaves it
// (without the free chain, which nothing here reads).
inline void MarkDeleted(TDataTable& table, std::int32_t recordNo) {
  TLogClient client;
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(table.GetRecordBuffer(&client, recordNo, buffer, false, 0));
  static_cast<TRecord&>(*buffer).SetStatus(RecordStatus::Deleted);
  table.ReleaseRecordBuffer(buffer);
  table.DecRecordCount();
}

}  // namespace brisel::testing_support
