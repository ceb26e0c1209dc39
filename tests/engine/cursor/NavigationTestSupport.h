// Helpers of the navigation and reading tests: a table of people filled
// straight through the cursor's buffer access and B-tree (there is no
// record writing yet), and the order every index should show, worked out
// apart from the navigation under test.
//
//   TPeopleModelTable t(1000, 30);           // 1000 live records, 30 deleted ones
//   const auto order = t.Order(2);      // physical numbers in index 2's order
//   t.Cursor().Keys().SelectIndex(2);
//   t.Cursor().SetToBegin();
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/ByteOrder.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/support/TableFixtures.h"

namespace brisel::testing_support {

inline std::vector<TFieldDefinition> PeopleTableFields() {
  return Numbered({MakeField("ID", TDataType::Integer), MakeField("Grp", TDataType::Integer),
                   MakeField("Name", TDataType::String, TSubType::None, 8)});
}

// Index 1: Grp, not unique. Index 2: Name descending and case-insensitive,
// not unique. Index 3: ID, unique.
inline std::vector<TIndexDefinition> PeopleTableIndexes() {
  const auto fields = PeopleTableFields();
  return {IndexOn(fields, {2}, false, KeyCompression::None, {}, false, "ByGroup"),
          IndexOn(fields, {3}, false, KeyCompression::None, {true}, true, "ByNameDown"),
          IndexOn(fields, {1}, true, KeyCompression::None, {}, false, "ById")};
}

// The physical number of a record buffer's record, by its ID field (each
// record's ID is its physical number).
inline std::int32_t IdOf(TDataCursor& cursor, std::span<const std::uint8_t> record) {
  bool isNull = true;
  std::array<std::uint8_t, 4> value{};
  cursor.GetField(1, record, isNull, value);
  return isNull ? 0 : LoadInt32(value.data());
}

// Keyed records written straight through the cursor, each record's key in
// every index kept apart, so that a test can work out the order an index
// should show without the navigation under test.
class TModelTable : public TKeyTable {
 public:
  using TKeyTable::TKeyTable;

  // The physical numbers of the live records in index n's order (255:
  // record order).
  std::vector<std::int32_t> Order(std::uint8_t n) {
    if (n == TDataCursor::RecordOrder) return Live;
    if (!Orders.empty()) return Orders[n];
    TDataCursor& cursor = Cursor();
    const std::uint8_t active = cursor.Keys().ActiveIndex();
    cursor.Keys().SelectIndex(n);
    std::vector<std::int32_t> order = Live;
    const std::int32_t size = cursor.Keys().KeySize();
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      return cursor.CompareKeys(KeyOf(n, a).data(), KeyOf(n, b).data(), size) < 0;
    });
    cursor.Keys().SelectIndex(active);
    return order;
  }
  // The key of record r in index n.
  const TKey& KeyOf(std::uint8_t n, std::int32_t r) const { return Keys[n][static_cast<std::size_t>(r)]; }

  // As TKeyTable's; the orders are worked out first, with the local
  // cursor's keys, and kept: the model does not change after.
  void UseCursorDatabase() {
    if (CursorRemoteRun() && Orders.empty()) {
      std::vector<std::vector<std::int32_t>> orders;
      for (std::uint8_t n = 0; n <= Cursor().GetSecondaryIndexCount(); ++n) orders.push_back(Order(n));
      Orders = std::move(orders);
    }
    TKeyTable::UseCursorDatabase();
  }

  std::vector<std::int32_t> Live;
  std::vector<std::int32_t> Freed;

 protected:
  // Writes records 1 .. total under the table's write lock: fillValues(id,
  // bytes) sets a record's fields; every index's key of each record is
  // kept and added for the records that stay; those that isDeleted(id,
  // freed so far) picks are freed at the end.
  template <class TFillValues, class TIsDeleted>
  void WriteRecords(std::int32_t total, TFillValues&& fillValues, TIsDeleted&& isDeleted) {
    TDataCursor& cursor = Cursor();
    TDataTable& table = Table();
    const std::size_t indexCount = 1 + static_cast<std::size_t>(table.GetIndexCount());
    Keys.assign(indexCount, std::vector<TKey>(static_cast<std::size_t>(total) + 1));
    table.WriteLock();
    for (std::int32_t id = 1; id <= total; ++id) {
      TRecord* record = nullptr;
      ASSERT_TRUE(cursor.Buffers().AllocRecord(record));
      ASSERT_EQ(record->GetRecordNo(), id);
      const std::span<std::uint8_t> bytes = RecordBytes(*record);
      fillValues(id, bytes);
      cursor.SetRecordID(bytes, cursor.Buffers().NextRecordID());
      record->MarkDirty();
      const bool deleted = isDeleted(id, static_cast<std::int32_t>(Freed.size()));
      for (std::size_t n = 0; n < indexCount; ++n) {
        cursor.Keys().SelectIndex(static_cast<std::uint8_t>(n));
        TKey key(cursor.Keys().KeySize());
        cursor.BuildKey(bytes.data(), key.data());
        Keys[n][static_cast<std::size_t>(id)] = key;
        if (!deleted) cursor.AddKey(key.data(), id);
      }
      if (deleted) {
        Freed.push_back(id);
      } else {
        Live.push_back(id);
        table.IncRecordCount();
      }
      cursor.Buffers().ReleaseRecordBuffer(record);
    }
    for (std::int32_t id : Freed) {
      TRecord* record = nullptr;
      ASSERT_TRUE(cursor.Buffers().GetRecordBuffer(id, false, 0, false, record));
      cursor.Buffers().FreeRecord(*record);
      cursor.Buffers().ReleaseRecordBuffer(record);
    }
    cursor.Keys().SelectIndex(0);
    table.WriteUnlock();
    table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true}});
    cursor.Navigation().RecalcRangeAndFilters();
    cursor.SetToBegin();
  }

  std::vector<std::vector<TKey>> Keys;
  // Each index's order, kept by UseCursorDatabase in a remote run.
  std::vector<std::vector<std::int32_t>> Orders;
};

class TPeopleModelTable : public TModelTable {
 public:
  // live records, then deleted ones spread among them: records with IDs
  // 1 .. live + deleted, every k-th freed. ID equals the physical number.
  TPeopleModelTable(std::int32_t live, std::int32_t deleted, std::uint32_t seed = 20261212u)
      : TModelTable(PeopleTableFields(), PeopleTableIndexes(), 1024) {
    const std::int32_t total = live + deleted;
    const std::int32_t every = deleted > 0 ? total / deleted : total + 1;
    std::mt19937 rng(seed);
    const std::string letters = "aAbBcC";
    WriteRecords(
        total,
        [&](std::int32_t id, std::span<std::uint8_t> bytes) {
          TDataCursor& cursor = Cursor();
          std::string name;
          for (std::uint32_t i = 0, length = 1 + rng() % 3; i < length; ++i) name += letters[rng() % letters.size()];
          cursor.PutField(1, bytes, false, false, std::span<const std::uint8_t>(Int32Value(id)));
          cursor.PutField(2, bytes, false, false,
                          std::span<const std::uint8_t>(Int32Value(static_cast<std::int32_t>(rng() % 37))));
          cursor.PutField(3, bytes, false, false, TextValue(name));
        },
        [&](std::int32_t id, std::int32_t freed) { return deleted > 0 && id % every == 0 && freed < deleted; });
  }
};

}  // namespace brisel::testing_support
