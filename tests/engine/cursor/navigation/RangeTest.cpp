// Ranges on the active index: the record count, first, last, next, prior,
// skips, record numbers and keys inside a range against the records a
// model picks from each index's order, for whole, partial, missing and
// inverted bounds on ascending, descending, unique, non-unique and
// NULL-holding keys; removing the range, and the index change that does.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/NavigationTestSupport.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::int32_t LiveRecords = 600;
constexpr std::int32_t DeletedRecords = 25;
// Index 0 is the table's default primary index; the others are these.
constexpr std::uint8_t IndexCount = 6;

// 1 Grp (not unique; some NULL), 2 Name descending and case-insensitive
// (not unique; some NULL), 3 ID unique, 4 Grp then Name descending (not
// unique), 5 Grp then ID (unique).
inline std::vector<TIndexDefinition> RangeTableIndexes() {
  const auto fields = PeopleTableFields();
  return {IndexOn(fields, {2}, false, KeyCompression::None, {}, false, "ByGroup"),
          IndexOn(fields, {3}, false, KeyCompression::None, {true}, true, "ByNameDown"),
          IndexOn(fields, {1}, true, KeyCompression::None, {}, false, "ById"),
          IndexOn(fields, {2, 3}, false, KeyCompression::None, {false, true}, false, "ByGroupName"),
          IndexOn(fields, {2, 1}, true, KeyCompression::None, {}, false, "ByGroupId")};
}

// Records with IDs 1 .. live + deleted (ID = physical number), every k-th
// freed; Grp is NULL on every 9th record and Name on every 13th.
class TRangeTable : public TModelTable {
 public:
  TRangeTable() : TModelTable(PeopleTableFields(), RangeTableIndexes(), 1024) {
    const std::int32_t total = LiveRecords + DeletedRecords;
    const std::int32_t every = total / DeletedRecords;
    std::mt19937 rng(20261212u);
    const std::string letters = "aAbBcC";
    WriteRecords(
        total,
        [&](std::int32_t id, std::span<std::uint8_t> bytes) {
          TDataCursor& cursor = Cursor();
          std::string name;
          for (std::uint32_t i = 0, length = 1 + rng() % 3; i < length; ++i) name += letters[rng() % letters.size()];
          const auto group = Int32Value(static_cast<std::int32_t>(rng() % 23));
          cursor.PutField(1, bytes, false, false, std::span<const std::uint8_t>(Int32Value(id)));
          if (id % 9 == 0)
            cursor.PutField(2, bytes, true, false, std::nullopt);
          else
            cursor.PutField(2, bytes, false, false, std::span<const std::uint8_t>(group));
          if (id % 13 == 0)
            cursor.PutField(3, bytes, true, false, std::nullopt);
          else
            cursor.PutField(3, bytes, false, false, TextValue(name));
        },
        [&](std::int32_t id, std::int32_t freed) { return id % every == 0 && freed < DeletedRecords; });
    // The records as written, read apart from the navigation under test.
    Records.assign(static_cast<std::size_t>(total) + 1, {});
    for (std::int32_t r = 1; r <= total; ++r) {
      TRecord* record = nullptr;
      EXPECT_TRUE(Cursor().Buffers().GetRecordBuffer(r, false, 0, false, record));
      Records[static_cast<std::size_t>(r)].assign(RecordBytes(*record).begin(), RecordBytes(*record).end());
      Cursor().Buffers().ReleaseRecordBuffer(record);
    }
    UseCursorDatabase();
  }

  // A record buffer holding record r's values.
  std::vector<std::uint8_t> RecordOf(std::int32_t r) const { return Records[static_cast<std::size_t>(r)]; }

 private:
  std::vector<std::vector<std::uint8_t>> Records;
};

std::unique_ptr<TRangeTable> Shared;

TRangeTable& SharedTable() {
  if (!Shared) Shared = std::make_unique<TRangeTable>();
  return *Shared;
}

// One bound of a range: the record at a place of the index's order (-1 no
// source; Last the order's last record) and the key fields given.
constexpr std::int32_t NoSource = -1;
constexpr std::int32_t Last = -2;

struct TRangeCase {
  const char* What;
  std::int32_t LowAt;
  std::int32_t LowFields;
  std::int32_t HighAt;
  std::int32_t HighFields;
  bool KeySources;
};

const TRangeCase RangeCases[] = {
    {"band of whole keys", 100, 0, 400, 0, false},
    {"band given as keys", 100, 0, 400, 0, true},
    {"one key's values", 250, 0, 250, 0, false},
    {"first field only", 100, 1, 300, 1, false},
    {"first field only, as keys", 120, 1, 330, 1, true},
    {"one first field value", 200, 1, 200, 1, false},
    {"both fields", 150, 2, 450, 2, false},
    {"low of one field, high of both", 50, 1, 500, 2, false},
    {"no low source", NoSource, 0, 200, 1, false},
    {"no high source", 200, 1, NoSource, 0, false},
    {"inverted", 400, 0, 100, 0, false},
    {"inverted partial", 400, 1, 100, 1, false},
    {"whole index", 0, 0, Last, 0, false},
    {"first key's values", 0, 1, 0, 1, false},
    {"last key's values", Last, 1, Last, 1, true},
    {"more fields than the key has", 30, 5, 570, 5, false},
};

class RangeOnIndex : public ::testing::TestWithParam<std::uint8_t> {
 public:
  static void TearDownTestSuite() { Shared.reset(); }

 protected:
  void SetUp() override {
    Table = &SharedTable();
    TDataCursor& cursor = Table->Cursor();
    cursor.ResetRange();
    cursor.SetIndexNumber(GetParam());
    Order = Table->Order(GetParam());
  }

  std::int32_t RecordAt(std::int32_t at) const {
    return Order[static_cast<std::size_t>(at == Last ? static_cast<std::int32_t>(Order.size()) - 1 : at)];
  }

  // The compared length and bound bytes of one side, worked out apart from
  // the fill: a partial key compares only its given fields' bytes.
  struct TSide {
    TKey Bytes;
    std::int32_t Length;
  };
  TSide SideOf(std::int32_t at, std::int32_t fields) {
    const TCursorKeys& keys = Table->Cursor().Keys();
    const std::int32_t size = keys.KeySize();
    if (at == NoSource) return {TKey(static_cast<std::size_t>(size), 0), size};
    const std::int32_t count = keys.KeyFieldCount();
    const bool partial = (fields > 0 && fields < count) || !keys.Unique();
    if (!partial) return {Table->KeyOf(GetParam(), RecordAt(at)), size};
    const std::int32_t given = fields <= 0 || fields > count ? count : fields;
    std::int32_t length = 0;
    for (std::int32_t i = 0; i < given; ++i)
      length += FieldKeySize(*keys.KeyFieldDefs()[static_cast<std::size_t>(i)]) + 1;
    return {Table->KeyOf(GetParam(), RecordAt(at)), length};
  }

  // The records of the index's order that the range holds.
  std::vector<std::int32_t> Expected(const TRangeCase& c) {
    TDataCursor& cursor = Table->Cursor();
    const TSide low = SideOf(c.LowAt, c.LowFields);
    const TSide high = SideOf(c.HighAt, c.HighFields);
    std::vector<std::int32_t> held;
    for (std::int32_t r : Order) {
      const TKey& key = Table->KeyOf(GetParam(), r);
      if (cursor.CompareKeys(key.data(), low.Bytes.data(), low.Length) >= 0 &&
          cursor.CompareKeys(key.data(), high.Bytes.data(), high.Length) <= 0)
        held.push_back(r);
    }
    return held;
  }

  void Apply(const TRangeCase& c) {
    TDataCursor& cursor = Table->Cursor();
    LowSource = c.LowAt == NoSource ? std::vector<std::uint8_t>{}
                : c.KeySources      ? Table->KeyOf(GetParam(), RecordAt(c.LowAt))
                                    : Table->RecordOf(RecordAt(c.LowAt));
    HighSource = c.HighAt == NoSource ? std::vector<std::uint8_t>{}
                 : c.KeySources       ? Table->KeyOf(GetParam(), RecordAt(c.HighAt))
                                      : Table->RecordOf(RecordAt(c.HighAt));
    cursor.SetRange(c.KeySources, LowSource.empty() ? nullptr : LowSource.data(), c.LowFields,
                    HighSource.empty() ? nullptr : HighSource.data(), c.HighFields);
  }

  // The cursor stands on held[at] with these flags.
  void ExpectAt(const std::vector<std::int32_t>& held, std::int32_t at, bool beforeFirst, bool afterLast,
                const std::string& what) {
    TDataCursor& cursor = Table->Cursor();
    const std::int32_t id = held[static_cast<std::size_t>(at)];
    ASSERT_EQ(cursor.GetPhysicalRecNo(), id) << what;
    // A local cursor holds the record of its position after every move; a
    // remote cursor's moves bring the position only.
    if (!CursorRemoteRun()) {
      EXPECT_EQ(IdOf(cursor, RecordBytes(cursor.CurrentRecord())), id) << what;
    }
    EXPECT_EQ(cursor.Navigation().BeforeFirst(), beforeFirst) << what;
    EXPECT_EQ(cursor.Navigation().AfterLast(), afterLast) << what;
    EXPECT_EQ(cursor.GetRecNo(), at + 1) << what;
    // Off the ends, the record is read where the cursor stands.
    if (beforeFirst || afterLast) return;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
    EXPECT_EQ(cursor.GetCurrentRecord(record), 0) << what;
    EXPECT_EQ(IdOf(cursor, record), id) << what;
    EXPECT_EQ(cursor.GetPhysicalRecNo(), id) << what;
  }

  // The bounds the cursor reports hold exactly the range's records: every
  // held key lies between them and no other key of the index does.
  void ExpectBounds(const std::vector<std::int32_t>& held, const std::string& what) {
    TDataCursor& cursor = Table->Cursor();
    const std::int32_t size = cursor.Keys().KeySize();
    const auto inside = [&](std::int32_t r) {
      const TKey& key = Table->KeyOf(GetParam(), r);
      return cursor.CompareKeys(key.data(), cursor.RangeStartKey(), size) >= 0 &&
             cursor.CompareKeys(key.data(), cursor.RangeEndKey(), size) <= 0;
    };
    std::vector<std::int32_t> between;
    for (std::int32_t r : Order)
      if (inside(r)) between.push_back(r);
    EXPECT_EQ(between, held) << what;
  }

  // Keys to search for in a range: live keys all over the index, keys of
  // freed records (between live ones), and the range's own bounds, which a
  // partial key's filling puts between keys too.
  std::vector<TKey> Probes() {
    TDataCursor& cursor = Table->Cursor();
    const std::int32_t size = cursor.Keys().KeySize();
    std::vector<TKey> probes;
    for (std::int32_t at : {0, 60, 199, 250, 301, 420, 599})
      probes.push_back(Table->KeyOf(GetParam(), Order[static_cast<std::size_t>(at)]));
    for (std::size_t i = 0; i < Table->Freed.size(); i += 6)
      probes.push_back(Table->KeyOf(GetParam(), Table->Freed[i]));
    probes.emplace_back(cursor.RangeStartKey(), cursor.RangeStartKey() + size);
    probes.emplace_back(cursor.RangeEndKey(), cursor.RangeEndKey() + size);
    return probes;
  }

  void ExpectEmpty(const std::string& what) {
    TDataCursor& cursor = Table->Cursor();
    EXPECT_EQ(cursor.GetRecordCount(), 0) << what;
    EXPECT_EQ(cursor.GetRecNo(), 0) << what;
    EXPECT_EQ(cursor.GetPhysicalRecNo(), 0) << what;
    EXPECT_TRUE(cursor.Navigation().BeforeFirst()) << what;
    EXPECT_TRUE(cursor.Navigation().AfterLast()) << what;
  }

  TRangeTable* Table = nullptr;
  std::vector<std::int32_t> Order;
  std::vector<std::uint8_t> LowSource;
  std::vector<std::uint8_t> HighSource;
};

std::string IndexName(const ::testing::TestParamInfo<std::uint8_t>& info) {
  return "Index" + std::to_string(info.param);
}

}  // namespace

TEST_P(RangeOnIndex, CountsBeginEndAndRecordNumbersMatchTheModel) {
  TDataCursor& cursor = Table->Cursor();
  for (const TRangeCase& c : RangeCases) {
    const std::vector<std::int32_t> held = Expected(c);
    const auto count = static_cast<std::int32_t>(held.size());
    Apply(c);
    EXPECT_TRUE(cursor.RangeActive()) << c.What;
    ExpectBounds(held, c.What);
    ASSERT_EQ(cursor.GetRecordCount(), count) << c.What;
    EXPECT_EQ(cursor.GetTotalRecordCount(), LiveRecords) << c.What;
    cursor.SetToBegin();
    if (count == 0) {
      ExpectEmpty(std::string(c.What) + ": begin");
      cursor.SetToEnd();
      ExpectEmpty(std::string(c.What) + ": end");
      EXPECT_FALSE(cursor.SetToRecNo(1)) << c.What;
      continue;
    }
    ExpectAt(held, 0, true, false, std::string(c.What) + ": begin");
    cursor.SetToEnd();
    ExpectAt(held, count - 1, false, true, std::string(c.What) + ": end");
    for (std::int32_t n : {1, 2, count / 3, count / 2, count - 1, count}) {
      if (n < 1 || n > count) continue;
      EXPECT_TRUE(cursor.SetToRecNo(n)) << c.What << " n " << n;
      ExpectAt(held, n - 1, false, false, std::string(c.What) + ": record " + std::to_string(n));
    }
    EXPECT_FALSE(cursor.SetToRecNo(0)) << c.What;
    ExpectAt(held, 0, true, false, std::string(c.What) + ": record 0");
    EXPECT_FALSE(cursor.SetToRecNo(count + 1)) << c.What;
    ExpectAt(held, count - 1, false, true, std::string(c.What) + ": past the count");
  }
}

TEST_P(RangeOnIndex, NextAndPriorWalkExactlyTheRecordsInTheRange) {
  TDataCursor& cursor = Table->Cursor();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
  for (const TRangeCase& c : RangeCases) {
    const std::vector<std::int32_t> held = Expected(c);
    Apply(c);
    std::vector<std::int32_t> forward;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) forward.push_back(IdOf(cursor, record));
    EXPECT_EQ(forward, held) << c.What;
    std::vector<std::int32_t> backward;
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(record) == 0) backward.push_back(IdOf(cursor, record));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, held) << c.What;
  }
}

TEST_P(RangeOnIndex, SkipsStopAtTheRangesEnds) {
  TDataCursor& cursor = Table->Cursor();
  for (const TRangeCase& c : RangeCases) {
    const std::vector<std::int32_t> held = Expected(c);
    const auto count = static_cast<std::int32_t>(held.size());
    if (count == 0) continue;
    Apply(c);
    std::int32_t at = 0;
    cursor.Navigation().GoFirst();
    cursor.Navigation().ReadCurrentRecord(1);
    ExpectAt(held, 0, false, false, std::string(c.What) + ": first");
    for (std::int32_t n : {1, 7, -3, 40, -100, 13, 1000, -1, -1000, 1}) {
      cursor.Navigation().Skip(n);
      cursor.Navigation().ReadCurrentRecord(0);
      const std::int32_t target = at + n;
      at = std::clamp(target, 0, count - 1);
      ExpectAt(held, at, target<0, target> count - 1, std::string(c.What) + ": skip " + std::to_string(n));
    }
    cursor.Navigation().GoLast();
    cursor.Navigation().ReadCurrentRecord(2);
    ExpectAt(held, count - 1, false, false, std::string(c.What) + ": last");
  }
}

TEST_P(RangeOnIndex, NearestKeysLandInsideTheRange) {
  TDataCursor& cursor = Table->Cursor();
  const std::int32_t size = cursor.Keys().KeySize();
  for (const TRangeCase& c : RangeCases) {
    const std::vector<std::int32_t> held = Expected(c);
    const auto count = static_cast<std::int32_t>(held.size());
    if (count == 0) continue;
    Apply(c);
    const std::vector<TKey> probes = Probes();
    for (std::size_t probe = 0; probe < probes.size(); ++probe) {
      const TKey& key = probes[probe];
      const std::string at = std::to_string(probe);
      // The model: the first held key not below the searched one; past the
      // range, the first or the last held record.
      std::int32_t expected = 0;
      while (expected < count &&
             cursor.CompareKeys(Table->KeyOf(GetParam(), held[static_cast<std::size_t>(expected)]).data(), key.data(),
                                size) < 0)
        ++expected;
      // A key past the range's high key takes its last record; one inside
      // the bounds above every held key rests there with after-last.
      const TSide high = SideOf(c.HighAt, c.HighFields);
      const bool aboveHigh = cursor.CompareKeys(key.data(), high.Bytes.data(), high.Length) > 0;
      const bool past = expected == count;
      const bool inside =
          !past && cursor.CompareKeys(Table->KeyOf(GetParam(), held[static_cast<std::size_t>(expected)]).data(),
                                      key.data(), size) == 0;
      const bool found = cursor.Navigation().SetToKey(key.data(), true, false);
      cursor.Navigation().ReadCurrentRecord(0);
      EXPECT_EQ(found, inside) << c.What << " probe " << at;
      ExpectAt(held, past ? count - 1 : expected, false, past && !aboveHigh, std::string(c.What) + ": probe " + at);
    }
  }
}

// The public search: a nearest FindKey compares the key fields (all of a
// unique key, without the RecordID otherwise) and lands on the first held
// record not below the key, or the range's last; never outside the range.
TEST_P(RangeOnIndex, FindKeyNearestLandsInsideTheRange) {
  TDataCursor& cursor = Table->Cursor();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
  const std::int32_t compared = SideOf(0, 0).Length;
  for (const TRangeCase& c : RangeCases) {
    const std::vector<std::int32_t> held = Expected(c);
    const auto count = static_cast<std::int32_t>(held.size());
    if (count == 0) continue;
    Apply(c);
    const std::vector<TKey> probes = Probes();
    for (std::size_t probe = 0; probe < probes.size(); ++probe) {
      const TKey& key = probes[probe];
      const auto keyAt = [&](std::int32_t at) -> const TKey& {
        return Table->KeyOf(GetParam(), held[static_cast<std::size_t>(at)]);
      };
      std::int32_t expected = 0;
      while (expected < count && cursor.CompareKeys(keyAt(expected).data(), key.data(), compared) < 0) ++expected;
      const bool found = expected < count && cursor.CompareKeys(keyAt(expected).data(), key.data(), compared) == 0;
      const std::string what = std::string(c.What) + ": probe " + std::to_string(probe);
      std::fill(record.begin(), record.end(), std::uint8_t{0});
      EXPECT_EQ(cursor.FindKey(true, key.data(), record, 0, true, 0), found) << what;
      const std::int32_t at = std::min(expected, count - 1);
      EXPECT_EQ(IdOf(cursor, record), held[static_cast<std::size_t>(at)]) << what;
      ExpectAt(held, at, false, false, what);
    }
  }
}

TEST_P(RangeOnIndex, ResetRangeRestoresTheWholeIndexAndKeepsTheRecord) {
  TDataCursor& cursor = Table->Cursor();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
  const TRangeCase c = RangeCases[3];
  const std::vector<std::int32_t> held = Expected(c);
  ASSERT_GT(held.size(), 2u);
  Apply(c);
  EXPECT_TRUE(cursor.RangeActive());
  ASSERT_TRUE(cursor.SetToRecNo(2));
  const std::int32_t standing = cursor.GetPhysicalRecNo();
  cursor.ResetRange();
  EXPECT_FALSE(cursor.RangeActive());
  const std::int32_t size = cursor.Keys().KeySize();
  const auto zero = [](std::uint8_t b) { return b == 0; };
  EXPECT_TRUE(std::all_of(cursor.RangeStartKey(), cursor.RangeStartKey() + size, zero));
  EXPECT_TRUE(std::all_of(cursor.RangeEndKey(), cursor.RangeEndKey() + size, zero));
  EXPECT_EQ(cursor.GetRecordCount(), LiveRecords);
  EXPECT_EQ(cursor.GetPhysicalRecNo(), standing);
  const auto place = std::find(Order.begin(), Order.end(), standing) - Order.begin();
  EXPECT_EQ(cursor.GetRecNo(), place + 1);
  std::vector<std::int32_t> all;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) all.push_back(IdOf(cursor, record));
  EXPECT_EQ(all, Order);
}

TEST_P(RangeOnIndex, SettingARangeKeepsARecordInsideItElseTakesTheNearestEnd) {
  TDataCursor& cursor = Table->Cursor();
  const TRangeCase c = RangeCases[0];
  const std::vector<std::int32_t> held = Expected(c);
  ASSERT_GT(held.size(), 3u);
  struct TStart {
    const char* What;
    std::int32_t Record;
    std::int32_t ExpectedAt;
  };
  const auto middle = static_cast<std::int32_t>(held.size()) / 2;
  const TStart starts[] = {
      {"inside", held[static_cast<std::size_t>(middle)], middle},
      {"before the range", Order.front(), 0},
      {"after the range", Order.back(), static_cast<std::int32_t>(held.size()) - 1},
  };
  for (const TStart& s : starts) {
    cursor.ResetRange();
    const auto place = std::find(Order.begin(), Order.end(), s.Record) - Order.begin();
    ASSERT_TRUE(cursor.SetToRecNo(static_cast<std::int32_t>(place) + 1)) << s.What;
    Apply(c);
    ExpectAt(held, s.ExpectedAt, false, false, s.What);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIndex, RangeOnIndex, ::testing::Range<std::uint8_t>(0, IndexCount), IndexName);

// ---------------------------------------------------------------------------
// Edge cases on chosen keys

class RangeEdges : public ::testing::Test {
 public:
  static void TearDownTestSuite() { Shared.reset(); }

 protected:
  void SetUp() override {
    Table = &SharedTable();
    Table->Cursor().ResetRange();
  }
  TRangeTable* Table = nullptr;
};

TEST_F(RangeEdges, ARangeBetweenTwoKeysHoldsNoRecord) {
  TDataCursor& cursor = Table->Cursor();
  cursor.SetIndexName("ById");
  ASSERT_FALSE(Table->Freed.empty());
  // A freed record's ID lies between two live ones.
  const std::int32_t gap = Table->Freed[Table->Freed.size() / 2];
  const TKey& key = Table->KeyOf(3, gap);
  cursor.SetRange(true, key.data(), 0, key.data(), 0);
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  cursor.SetToBegin();
  EXPECT_EQ(cursor.GetRecNo(), 0);
  EXPECT_TRUE(cursor.Navigation().BeforeFirst());
  EXPECT_TRUE(cursor.Navigation().AfterLast());
  // One live neighbour on each side: exactly those two.
  const TKey& below = Table->KeyOf(3, gap - 1);
  const TKey& above = Table->KeyOf(3, gap + 1);
  cursor.SetRange(true, below.data(), 0, above.data(), 0);
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  cursor.SetToBegin();
  EXPECT_EQ(cursor.GetPhysicalRecNo(), gap - 1);
  EXPECT_EQ(cursor.GetRecNo(), 1);
}

TEST_F(RangeEdges, ChangingTheActiveIndexRemovesTheRange) {
  TDataCursor& cursor = Table->Cursor();
  cursor.SetIndexName("ByGroup");
  const std::vector<std::uint8_t> record = Table->RecordOf(Table->Live[10]);
  cursor.SetRange(false, record.data(), 1, record.data(), 1);
  ASSERT_TRUE(cursor.RangeActive());
  ASSERT_LT(cursor.GetRecordCount(), LiveRecords);
  for (const char* name : {"ByNameDown", "ByGroup"}) {
    cursor.SetIndexName(name);
    EXPECT_FALSE(cursor.RangeActive()) << name;
    EXPECT_EQ(cursor.GetRecordCount(), LiveRecords) << name;
    cursor.SetRange(false, record.data(), 1, record.data(), 1);
  }
  // Record order is a remote cursor's own choice, which no request tells
  // its server: only the local run goes there.
  if (CursorRemoteRun()) return;
  cursor.SetIndexNumber(TDataCursor::RecordOrder);
  EXPECT_FALSE(cursor.RangeActive());
  EXPECT_EQ(cursor.GetRecordCount(), LiveRecords);
  cursor.SetIndexNumber(0);
}

// The bounds read as zero-filled buffers of the longest key size: all
// zeros without a range, and zeros after the key of the range set, also
// where an earlier range on a longer key wrote further.
TEST_F(RangeEdges, BoundsReadAsZeroFilledBuffersOfTheLongestKeySize) {
  TDataCursor& cursor = Table->Cursor();
  const auto zeroFrom = [&](std::size_t from) {
    const auto zero = [&](const std::uint8_t* key) {
      return std::all_of(key + from, key + MaxIndexKeySize, [](std::uint8_t b) { return b == 0; });
    };
    return zero(cursor.RangeStartKey()) && zero(cursor.RangeEndKey());
  };
  EXPECT_TRUE(zeroFrom(0)) << "no range";
  const std::vector<std::uint8_t> record = Table->RecordOf(Table->Live[10]);
  cursor.SetIndexName("ByNameDown");
  cursor.SetRange(false, record.data(), 0, record.data(), 0);
  const auto longer = static_cast<std::size_t>(cursor.GetBookmarkSize());
  EXPECT_FALSE(zeroFrom(0));
  EXPECT_TRUE(zeroFrom(longer));
  cursor.SetIndexName("ById");
  cursor.SetRange(false, record.data(), 0, record.data(), 0);
  const auto shorter = static_cast<std::size_t>(cursor.GetBookmarkSize());
  ASSERT_LT(shorter, longer);
  EXPECT_TRUE(zeroFrom(shorter)) << "past the shorter key";
  cursor.ResetRange();
  EXPECT_TRUE(zeroFrom(0)) << "range taken off";
}

TEST_F(RangeEdges, NullKeysFormTheirOwnRangeBelowEveryValue) {
  TDataCursor& cursor = Table->Cursor();
  cursor.SetIndexName("ByGroup");
  // Record 9 has a NULL group: a range of that one value holds exactly
  // the NULL groups, and they come first in the index.
  const std::vector<std::uint8_t> record = Table->RecordOf(9);
  cursor.SetRange(false, record.data(), 1, record.data(), 1);
  std::int32_t nulls = 0;
  for (std::int32_t r : Table->Live) nulls += r % 9 == 0 ? 1 : 0;
  EXPECT_EQ(cursor.GetRecordCount(), nulls);
  // The range starts at the index's first key (a remote cursor's ordinals
  // are its server's: the first record shows it).
  if (!CursorRemoteRun()) {
    EXPECT_EQ(cursor.Navigation().RangeFirst(), 1);
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(cursor.GetRecordSize()));
  cursor.SetToBegin();
  EXPECT_EQ(cursor.GetPhysicalRecNo(), Table->Order(1).front());
  while (cursor.GetNextRecord(buffer) == 0) EXPECT_EQ(IdOf(cursor, buffer) % 9, 0);
}

TEST_F(RangeEdges, BoundsAreCountedAgainAfterTheCachesReportAChange) {
  TDataCursor& cursor = Table->Cursor();
  cursor.SetIndexName("ByGroupName");
  const std::vector<std::int32_t> order = Table->Order(4);
  const std::vector<std::uint8_t> low = Table->RecordOf(order[100]);
  const std::vector<std::uint8_t> high = Table->RecordOf(order[400]);
  cursor.SetRange(false, low.data(), 1, high.data(), 1);
  const std::int32_t count = cursor.GetRecordCount();
  const std::int32_t first = cursor.Navigation().RangeFirst();
  ASSERT_GT(count, 0);
  cursor.SetToRecNo(count / 2);
  const std::int32_t middle = cursor.GetPhysicalRecNo();
  for (std::int32_t miss = 1; miss <= 6; ++miss) {
    cursor.Navigation().SimulateTableChange(miss);
    cursor.SetRange(false, low.data(), 1, high.data(), 1);
    EXPECT_EQ(cursor.GetRecordCount(), count) << miss;
    EXPECT_EQ(cursor.Navigation().RangeFirst(), first) << miss;
    cursor.Navigation().SimulateTableChange(miss);
    EXPECT_TRUE(cursor.SetToRecNo(count / 2)) << miss;
    EXPECT_EQ(cursor.GetPhysicalRecNo(), middle) << miss;
  }
  cursor.Navigation().SimulateTableChange(0);
}

TEST(RangeAndIndexChanges, AddingOrDeletingAnIndexRemovesTheRange) {
  TRangeTable t;
  TDataCursor& cursor = t.Cursor();
  const std::vector<std::uint8_t> record = t.RecordOf(t.Live[20]);
  const auto setGroupRange = [&] {
    cursor.SetIndexName("ByGroup");
    cursor.SetRange(false, record.data(), 1, record.data(), 1);
    ASSERT_TRUE(cursor.RangeActive());
    ASSERT_LT(cursor.GetRecordCount(), LiveRecords);
  };
  setGroupRange();
  TIndexDefinition byName = IndexOn(PeopleTableFields(), {3}, false, KeyCompression::None, {}, false, "ByName");
  cursor.AddSecondaryIndex(byName, false, 1, 1);
  EXPECT_FALSE(cursor.RangeActive());
  EXPECT_EQ(cursor.GetRecordCount(), LiveRecords);
  setGroupRange();
  cursor.DeleteIndex("ByName");
  EXPECT_FALSE(cursor.RangeActive());
  EXPECT_EQ(cursor.GetRecordCount(), LiveRecords);
}
