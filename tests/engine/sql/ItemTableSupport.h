// The "Item" shape of table that the SELECT execution tests fill with small
// tables of rows: ID and Grp Integer, Name String(10), Price Float, any of
// them NULL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"

namespace brisel::testing_support {

struct TItem {
  std::optional<int> ID;
  std::optional<int> Grp;
  std::optional<std::string> Name;
  std::optional<double> Price;
};

// Creates table name in db with rows; byGroup adds a plain index ByGrp on Grp.
inline void MakeItemTable(TDataDirectory& db, const std::string& name, const std::vector<TItem>& rows,
                          bool byGroup = false) {
  TTableDefinition definition;
  definition.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "Grp", TDataType::Integer),
                       Field(3, "Name", TDataType::String, TSubType::None, 10), Field(4, "Price", TDataType::Float)};
  if (byGroup) {
    definition.Indexes[1] = Index("ByGrp", {2}, false);
    definition.SecondaryIndexCount = 1;
  }
  TDataCursor cursor(db, false);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.CreateTable({.StayOpen = true}, definition);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  const auto put = [&](std::int32_t fieldNo, std::span<const std::uint8_t> bytes) {
    cursor.PutField(fieldNo, record, false, false, bytes);
  };
  for (const TItem& item : rows) {
    cursor.InitRecordDefaults(record);
    std::array<std::uint8_t, 8> bytes{};
    if (item.ID) {
      StoreInt32(bytes.data(), *item.ID);
      put(1, bytes);
    }
    if (item.Grp) {
      StoreInt32(bytes.data(), *item.Grp);
      put(2, bytes);
    }
    if (item.Name) {
      std::vector<std::uint8_t> text(item.Name->begin(), item.Name->end());
      text.push_back(0);
      put(3, text);
    }
    if (item.Price) {
      StoreDouble(bytes.data(), *item.Price);
      put(4, bytes);
    }
    cursor.AppendRecord(record, {.ComputeHash = true});
  }
}

}  // namespace brisel::testing_support
