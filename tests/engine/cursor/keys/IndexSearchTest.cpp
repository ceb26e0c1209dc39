// Key searches: finding a key (exact, nearest, over some key fields, over
// the first characters of the next one, letter case aside, nulls) in every
// index, finding a record by its key, seeking, and locating a record by
// field values through an index or record by record, in every order. The
// expected record comes from a model of the rows' values, apart from the
// keys the cursor builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "tests/engine/cursor/NavigationTestSupport.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::int16_t IdField = 1;
constexpr std::int16_t GroupField = 2;
constexpr std::int16_t NameField = 3;
constexpr std::int16_t CodeField = 4;
constexpr std::int32_t RowCount = 300;

std::vector<TFieldDefinition> SearchTableFields() {
  return Numbered({MakeField("ID", TDataType::Integer), MakeField("Grp", TDataType::Integer),
                   MakeField("Name", TDataType::String, TSubType::None, 8), MakeField("Code", TDataType::Integer)});
}

// How the model compares one key field.
struct TModelField {
  std::int16_t FieldNo;
  bool Descending;
  bool CaseInsensitive;
};

struct TModelIndex {
  std::vector<TModelField> Fields;
  bool Unique;
};

// Index 1: Grp, Name, not unique. Index 2: Name descending and letter case
// aside, not unique. Index 3: ID, unique. Index 4: Grp, ID, unique.
const std::vector<TModelIndex>& ModelIndexes() {
  static const std::vector<TModelIndex> indexes = {
      {{{-1, false, false}}, true},
      {{{GroupField, false, false}, {NameField, false, false}}, false},
      {{{NameField, true, true}}, false},
      {{{IdField, false, false}}, true},
      {{{GroupField, false, false}, {IdField, false, false}}, true},
  };
  return indexes;
}

std::vector<TIndexDefinition> SearchTableIndexes() {
  const auto fields = SearchTableFields();
  return {IndexOn(fields, {GroupField, NameField}, false, KeyCompression::None, {}, false, "ByGroupName"),
          IndexOn(fields, {NameField}, false, KeyCompression::None, {true}, true, "ByNameDown"),
          IndexOn(fields, {IdField}, true, KeyCompression::None, {}, false, "ById"),
          IndexOn(fields, {GroupField, IdField}, true, KeyCompression::None, {}, false, "ByGroupId")};
}

struct TRow {
  std::int32_t Id = 0;
  std::optional<std::int32_t> Group;
  std::optional<std::string> Name;
  std::int32_t Code = 0;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// -1, 0 or 1 for row's field against probe's; null orders first. partial:
// only that many characters of a string count (0: all).
int CompareField(const TRow& row, const TRow& probe, const TModelField& field, std::size_t partial) {
  int c = 0;
  if (field.FieldNo == NameField) {
    if (!row.Name || !probe.Name) {
      c = row.Name.has_value() - probe.Name.has_value();
    } else {
      std::string a = field.CaseInsensitive ? Upper(*row.Name) : *row.Name;
      std::string b = field.CaseInsensitive ? Upper(*probe.Name) : *probe.Name;
      if (partial > 0) {
        a = a.substr(0, partial);
        b = b.substr(0, partial);
      }
      c = a.compare(b);
      c = (c > 0) - (c < 0);
    }
  } else {
    const auto value = [&](const TRow& r) -> std::optional<std::int32_t> {
      if (field.FieldNo == GroupField) return r.Group;
      // Each row's RecordID is its ID.
      if (field.FieldNo == IdField || field.FieldNo == RecordIDFieldNo) return r.Id;
      return r.Code;
    };
    const auto a = value(row);
    const auto b = value(probe);
    if (!a || !b)
      c = a.has_value() - b.has_value();
    else
      c = (*a > *b) - (*a < *b);
  }
  return field.Descending ? -c : c;
}

// row against probe over the first fieldCount fields of index, then
// partial characters of the next one.
int CompareRow(const TModelIndex& index, const TRow& row, const TRow& probe, std::size_t fieldCount,
               std::size_t partial) {
  for (std::size_t i = 0; i < fieldCount; ++i)
    if (const int c = CompareField(row, probe, index.Fields[i], 0); c != 0) return c;
  if (partial > 0 && fieldCount < index.Fields.size())
    return CompareField(row, probe, index.Fields[fieldCount], partial);
  return 0;
}

// A table of RowCount rows with random groups and names, some of them null;
// each row's ID is its physical record number.
class TSearchTable : public TModelTable {
 public:
  TSearchTable() : TModelTable(SearchTableFields(), SearchTableIndexes(), 1024) {
    std::mt19937 rng(20261213u);
    const std::string letters = "aAbBc";
    Rows.assign(RowCount + 1, TRow{});
    WriteRecords(
        RowCount,
        [&](std::int32_t id, std::span<std::uint8_t> bytes) {
          TRow row;
          row.Id = id;
          if (rng() % 10 != 0) row.Group = static_cast<std::int32_t>(rng() % 12);
          if (rng() % 12 != 0) {
            std::string name;
            for (std::uint32_t i = 0, length = 1 + rng() % 3; i < length; ++i) name += letters[rng() % letters.size()];
            row.Name = name;
          }
          row.Code = static_cast<std::int32_t>(rng() % 40);
          Rows[static_cast<std::size_t>(id)] = row;
          Put(bytes, row);
        },
        [](std::int32_t, std::int32_t) { return false; });
    UseCursorDatabase();
  }

  const TRow& Row(std::int32_t id) const { return Rows[static_cast<std::size_t>(id)]; }

  // A record buffer holding probe's values.
  std::vector<std::uint8_t> Values(const TRow& probe) {
    TDataCursor& cursor = Cursor();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    Put(record, probe);
    cursor.SetRecordID(record, probe.Id);
    return record;
  }

  // Sets the active index (or record order) and the order's model.
  void Choose(std::uint8_t n) {
    Cursor().SetIndexNumber(n);
    Cursor().SetToBegin();
  }

 private:
  void Put(std::span<std::uint8_t> bytes, const TRow& row) {
    TDataCursor& cursor = Cursor();
    cursor.PutField(IdField, bytes, false, false, std::span<const std::uint8_t>(Int32Value(row.Id)));
    if (row.Group)
      cursor.PutField(GroupField, bytes, false, false, std::span<const std::uint8_t>(Int32Value(*row.Group)));
    if (row.Name) cursor.PutField(NameField, bytes, false, false, TextValue(*row.Name));
    cursor.PutField(CodeField, bytes, false, false, std::span<const std::uint8_t>(Int32Value(row.Code)));
  }

  std::vector<TRow> Rows;
};

std::unique_ptr<TSearchTable> Shared;

TSearchTable& SharedTable() {
  if (!Shared) Shared = std::make_unique<TSearchTable>();
  return *Shared;
}

// Rows to search for: every 13th row as it is, with its name's letter case
// turned round, with a name that no row has, and with its group beyond
// every group; and rows of nulls.
std::vector<TRow> Probes(TSearchTable& table) {
  std::vector<TRow> probes;
  for (std::int32_t id = 1; id <= RowCount; id += 13) {
    const TRow& row = table.Row(id);
    probes.push_back(row);
    TRow flipped = row;
    if (flipped.Name) {
      for (char& c : *flipped.Name)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
      probes.push_back(flipped);
      TRow longer = row;
      *longer.Name += "zz";
      probes.push_back(longer);
    }
    TRow beyond = row;
    beyond.Group = 1000;
    beyond.Id = RowCount + 5;
    probes.push_back(beyond);
    TRow below = row;
    below.Group = -5;
    below.Id = -5;
    probes.push_back(below);
  }
  probes.push_back(TRow{});
  TRow noGroup;
  noGroup.Id = 7;
  noGroup.Name = "b";
  probes.push_back(noGroup);
  return probes;
}

std::string Describe(const TRow& probe) {
  return "probe id " + std::to_string(probe.Id) + " group " + (probe.Group ? std::to_string(*probe.Group) : "null") +
         " name " + (probe.Name ? "'" + *probe.Name + "'" : "null");
}

std::string OrderName(const ::testing::TestParamInfo<std::uint8_t>& info) {
  return info.param == TDataCursor::RecordOrder ? std::string("RecordOrder") : "Index" + std::to_string(info.param);
}

class IndexSearch : public ::testing::TestWithParam<std::uint8_t> {
 public:
  static void TearDownTestSuite() { Shared.reset(); }

 protected:
  void SetUp() override {
    Table = &SharedTable();
    Table->Choose(GetParam());
    Order = Table->Order(GetParam());
  }
  void TearDown() override { Table->Choose(0); }

  // The position in Order of physical record id; -1 when absent.
  std::int32_t PositionOf(std::int32_t id) const {
    const auto it = std::find(Order.begin(), Order.end(), id);
    return it == Order.end() ? -1 : static_cast<std::int32_t>(it - Order.begin());
  }

  TSearchTable* Table = nullptr;
  std::vector<std::int32_t> Order;
};

// --- FindKey

TEST_P(IndexSearch, FindKeyAgainstTheModel) {
  const std::uint8_t n = GetParam();
  TDataCursor& cursor = Table->Cursor();
  const TModelIndex& index = ModelIndexes()[n];
  const std::size_t keyFields = index.Fields.size();
  struct TCase {
    std::int32_t FieldCount;
    std::uint16_t Partial;
  };
  std::vector<TCase> cases;
  for (std::size_t f = 0; f <= keyFields; ++f) {
    cases.push_back({static_cast<std::int32_t>(f), 0});
    // Characters of the next field, when it holds text.
    if (f < keyFields && index.Fields[f].FieldNo == NameField) {
      cases.push_back({static_cast<std::int32_t>(f), 1});
      cases.push_back({static_cast<std::int32_t>(f), 2});
    }
  }
  const auto probes = Probes(*Table);
  const auto size = static_cast<std::int32_t>(Order.size());
  for (const TCase& c : cases) {
    // A search over all fields of a unique index is a search for one key;
    // any other compares the fields given (a field count of 0 all of them).
    const bool wholeKey =
        index.Unique && c.Partial == 0 && (c.FieldCount == 0 || c.FieldCount == static_cast<std::int32_t>(keyFields));
    const std::size_t compared =
        c.FieldCount == 0 && c.Partial == 0 ? keyFields : static_cast<std::size_t>(c.FieldCount);
    for (const TRow& probe : probes) {
      std::int32_t at = 0;
      while (at < size &&
             CompareRow(index, Table->Row(Order[static_cast<std::size_t>(at)]), probe, compared, c.Partial) < 0)
        ++at;
      const bool match = at < size && CompareRow(index, Table->Row(Order[static_cast<std::size_t>(at)]), probe,
                                                 compared, c.Partial) == 0;
      const std::vector<std::uint8_t> values = Table->Values(probe);
      for (const bool nearest : {false, true}) {
        const std::string what = Describe(probe) + " fields " + std::to_string(c.FieldCount) + " partial " +
                                 std::to_string(c.Partial) + (nearest ? " nearest" : " exact");
        ASSERT_TRUE(cursor.SetToRecNo(3));
        std::vector<std::uint8_t> out(values.size(), 0xAB);
        const bool found = cursor.FindKey(false, values.data(), out, c.FieldCount, nearest, c.Partial);
        EXPECT_EQ(found, match) << what;
        // An exact search for a whole key that misses leaves the cursor
        // where it was; every other search rests on the first key at or
        // above (the last record past the end).
        const std::int32_t expected =
            !match && !nearest && wholeKey ? Order[2] : Order[static_cast<std::size_t>(std::min(at, size - 1))];
        EXPECT_EQ(cursor.GetPhysicalRecNo(), expected) << what;
        EXPECT_EQ(IdOf(cursor, out), expected) << what << ": the record copied out";
        if (match) {
          EXPECT_EQ(cursor.GetRecNo(), at + 1) << what;
        }
      }
    }
  }
}

TEST_P(IndexSearch, FindKeyWithAKeyBufferFindsEveryRowsOwnKey) {
  const std::uint8_t n = GetParam();
  TDataCursor& cursor = Table->Cursor();
  const TModelIndex& index = ModelIndexes()[n];
  for (std::int32_t id = 1; id <= RowCount; id += 7) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(cursor.GetRecordSize()));
    ASSERT_TRUE(cursor.FindKey(true, Table->KeyOf(n, id).data(), out, 0, false, 0)) << "row " << id;
    // A non-unique index finds the first of the rows with equal fields.
    const std::int32_t first = *std::find_if(Order.begin(), Order.end(), [&](std::int32_t other) {
      return CompareRow(index, Table->Row(other), Table->Row(id), index.Fields.size(), 0) == 0;
    });
    EXPECT_EQ(IdOf(cursor, out), index.Unique ? id : first) << "row " << id;
  }
}

// --- FindRecordByKey and SeekKey

TEST_P(IndexSearch, FindRecordByKeyFindsARecordWithThatKeyOrNothing) {
  const std::uint8_t n = GetParam();
  TDataCursor& cursor = Table->Cursor();
  const TModelIndex& index = ModelIndexes()[n];
  for (const TRow& probe : Probes(*Table)) {
    const std::vector<std::uint8_t> values = Table->Values(probe);
    const bool match = std::any_of(Order.begin(), Order.end(), [&](std::int32_t id) {
      return CompareRow(index, Table->Row(id), probe, index.Fields.size(), 0) == 0;
    });
    std::vector<std::uint8_t> out(values.size(), 0);
    EXPECT_EQ(cursor.FindRecordByKey(values.data(), out), match) << Describe(probe);
    if (match) {
      EXPECT_EQ(CompareRow(index, Table->Row(IdOf(cursor, out)), probe, index.Fields.size(), 0), 0) << Describe(probe);
    }
  }
}

TEST_P(IndexSearch, SeekKeyRestsAtOrAboveTheKeyAndSaysWhetherItsFieldsMatch) {
  const std::uint8_t n = GetParam();
  TDataCursor& cursor = Table->Cursor();
  const TModelIndex& index = ModelIndexes()[n];
  const auto size = static_cast<std::int32_t>(Order.size());
  // Some leading fields, or, in a unique index, the whole key (field count
  // 0); a non-unique index's whole key would hold the values record's
  // RecordID.
  std::vector<std::int32_t> fieldCounts;
  for (std::int32_t f = 1; f < static_cast<std::int32_t>(index.Fields.size()); ++f) fieldCounts.push_back(f);
  if (index.Unique) fieldCounts.push_back(0);
  for (const std::int32_t fieldCount : fieldCounts) {
    const std::size_t compared = fieldCount == 0 ? index.Fields.size() : static_cast<std::size_t>(fieldCount);
    for (const TRow& probe : Probes(*Table)) {
      std::int32_t at = 0;
      while (at < size && CompareRow(index, Table->Row(Order[static_cast<std::size_t>(at)]), probe, compared, 0) < 0)
        ++at;
      const bool match =
          at < size && CompareRow(index, Table->Row(Order[static_cast<std::size_t>(at)]), probe, compared, 0) == 0;
      const std::vector<std::uint8_t> values = Table->Values(probe);
      // Over some fields the answer is whether the key reached is at or
      // below the one sought: past the end the last key is below it.
      const bool expected = fieldCount > 0 && at == size ? true : match;
      EXPECT_EQ(cursor.SeekKey(values.data(), fieldCount), expected) << Describe(probe) << " fields " << fieldCount;
      EXPECT_EQ(IdOf(cursor, RecordBytes(cursor.CurrentRecord())),
                Order[static_cast<std::size_t>(std::min(at, size - 1))])
          << Describe(probe);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIndex, IndexSearch, ::testing::Values(0, 1, 2, 3, 4), OrderName);

TEST(IndexSearchRecordOrder, KeySearchesFindNothingWithoutAnIndex) {
  TSearchTable& table = SharedTable();
  TDataCursor& cursor = table.Cursor();
  table.Choose(TDataCursor::RecordOrder);
  const std::vector<std::uint8_t> values = table.Values(table.Row(5));
  EXPECT_FALSE(cursor.FindKey(false, values.data(), {}, 0, true, 0));
  EXPECT_FALSE(cursor.FindRecordByKey(values.data(), {}));
  EXPECT_FALSE(cursor.SeekKey(values.data(), 0));
  table.Choose(0);
  EXPECT_FALSE(cursor.FindKey(false, nullptr, {}, 0, true, 0));
  EXPECT_FALSE(cursor.SeekKey(nullptr, 0));
  Shared.reset();
}

// --- Locate

// Each order the cursor may be in while it locates.
class LocateInOrder : public ::testing::TestWithParam<std::uint8_t> {
 public:
  static void TearDownTestSuite() { Shared.reset(); }

 protected:
  void SetUp() override {
    Table = &SharedTable();
    Table->Choose(GetParam());
    Order = Table->Order(GetParam());
  }
  void TearDown() override { Table->Choose(0); }

  TSearchTable* Table = nullptr;
  std::vector<std::int32_t> Order;
};

TEST_P(LocateInOrder, FindsTheFirstMatchingRecordOfTheIndexUsedOrOfItsOwnOrder) {
  TDataCursor& cursor = Table->Cursor();
  const bool recordOrder = GetParam() == TDataCursor::RecordOrder;
  struct TCase {
    std::vector<std::int16_t> Fields;
    bool CaseInsensitive;
    std::uint16_t Partial;
    // The index the fields lead; the record order when none does.
    std::uint8_t Through;
  };
  constexpr std::uint8_t Scan = TDataCursor::RecordOrder;
  const TCase cases[] = {
      {{GroupField}, false, 0, 1},
      {{GroupField}, true, 0, 1},  // letter case does not matter to a number
      {{GroupField, NameField}, false, 0, 1},
      {{GroupField, NameField}, false, 1, 1},
      {{GroupField, NameField}, true, 0, Scan},  // the index minds letter case
      {{NameField}, true, 0, 2},
      {{NameField}, true, 2, 2},
      {{NameField}, false, 0, Scan},
      {{NameField}, false, 1, Scan},
      {{NameField}, true, 1, 2},
      {{CodeField}, false, 0, Scan},
      {{CodeField, GroupField}, true, 0, Scan},
      {{IdField}, false, 0, 3},
      {{GroupField, IdField}, false, 0, 4},
  };
  for (const TCase& c : cases) {
    // The model's view of the fields compared: each as given, letter case
    // aside when asked, the last one's first characters with a partial
    // length.
    TModelIndex condition;
    for (const std::int16_t fieldNo : c.Fields) condition.Fields.push_back({fieldNo, false, c.CaseInsensitive});
    const std::size_t whole = c.Partial > 0 ? c.Fields.size() - 1 : c.Fields.size();
    const std::vector<std::int32_t> searched = Table->Order(c.Through == Scan ? GetParam() : c.Through);
    for (const TRow& probe : Probes(*Table)) {
      if (c.Partial > 0 && !probe.Name) continue;
      const std::string what = Describe(probe) + " fields " + std::to_string(c.Fields.size()) + " partial " +
                               std::to_string(c.Partial) + (c.CaseInsensitive ? " case aside" : "");
      const auto expected = std::find_if(searched.begin(), searched.end(), [&](std::int32_t id) {
        return CompareRow(condition, Table->Row(id), probe, whole, c.Partial) == 0;
      });
      const std::vector<std::uint8_t> values = Table->Values(probe);
      ASSERT_TRUE(cursor.SetToRecNo(3) || recordOrder);
      if (recordOrder) cursor.Navigation().SetToPhysicalRecNo(Order[2]);
      std::vector<std::uint8_t> out(values.size(), 0xAB);
      const bool found = cursor.Locate(static_cast<std::uint16_t>(c.Fields.size()), c.Fields, out, c.Partial,
                                       c.CaseInsensitive, values.data());
      ASSERT_EQ(found, expected != searched.end()) << what;
      if (found) {
        EXPECT_EQ(IdOf(cursor, out), *expected) << what;
        // The cursor stands on that record in its own order.
        EXPECT_EQ(cursor.GetPhysicalRecNo(), *expected) << what;
        const auto at = std::find(Order.begin(), Order.end(), *expected) - Order.begin();
        if (!recordOrder) {
          EXPECT_EQ(cursor.GetRecNo(), at + 1) << what;
        }
        std::vector<std::uint8_t> next(values.size());
        if (at + 1 < static_cast<std::ptrdiff_t>(Order.size())) {
          ASSERT_EQ(cursor.GetNextRecord(next), 0) << what;
          EXPECT_EQ(IdOf(cursor, next), Order[static_cast<std::size_t>(at + 1)]) << what << ": the next record";
        }
      } else {
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAB; })) << what;
        // Record by record, a miss leaves the cursor where it was.
        if (c.Through == Scan) {
          EXPECT_EQ(cursor.GetPhysicalRecNo(), Order[2]) << what;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, LocateInOrder, ::testing::Values(0, 1, 2, 3, 4, TDataCursor::RecordOrder),
                         OrderName);

TEST(LocateEdges, NoValuesOrNoFieldsFindNothingAndAMissBeforeTheFirstRecordStaysThere) {
  TSearchTable& table = SharedTable();
  TDataCursor& cursor = table.Cursor();
  table.Choose(1);
  const std::vector<std::int16_t> fields = {CodeField};
  EXPECT_FALSE(cursor.Locate(1, fields, {}, 0, false, nullptr));
  TRow probe;
  probe.Code = 1000;
  const std::vector<std::uint8_t> values = table.Values(probe);
  EXPECT_FALSE(cursor.Locate(0, fields, {}, 0, false, values.data()));
  cursor.SetToBegin();
  EXPECT_FALSE(cursor.Locate(1, fields, {}, 0, false, values.data()));
  EXPECT_TRUE(cursor.Navigation().BeforeFirst());
  EXPECT_FALSE(cursor.Navigation().AfterLast());
  cursor.SetToEnd();
  EXPECT_FALSE(cursor.Locate(1, fields, {}, 0, false, values.data()));
  EXPECT_TRUE(cursor.Navigation().AfterLast());
  EXPECT_EQ(cursor.GetPhysicalRecNo(), table.Order(1).back());
  table.Choose(0);
  Shared.reset();
}

}  // namespace
