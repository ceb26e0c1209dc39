#include "engine/lib/RecordsBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "engine/lib/EngineError.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::int32_t MaxRecordNo = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MinRecordNo = std::numeric_limits<std::int32_t>::min();

// The reference model: Members[r - 1] for records 1..size.
using TModel = std::vector<bool>;

TRecordsBitmap Make(std::int32_t Count, std::initializer_list<std::int32_t> Members) {
  TRecordsBitmap Bitmap;
  Bitmap.SetRecordCount(Count);
  for (const std::int32_t r : Members) Bitmap.IncludeRecord(r);
  return Bitmap;
}

// The model's answer to FindNext / FindPrior.
bool ModelFindNext(const TModel& Model, std::int32_t& RecordNo, std::int32_t Count) {
  std::int32_t Remaining = std::max(Count, 1);
  for (std::int64_t r = std::max(RecordNo, 0) + std::int64_t{1}; r <= static_cast<std::int64_t>(Model.size()); ++r)
    if (Model[static_cast<std::size_t>(r - 1)] && --Remaining == 0) {
      RecordNo = static_cast<std::int32_t>(r);
      return true;
    }
  return false;
}

bool ModelFindPrior(const TModel& Model, std::int32_t& RecordNo, std::int32_t Count) {
  std::int32_t Remaining = std::max(Count, 1);
  for (std::int64_t r = std::min<std::int64_t>(RecordNo, static_cast<std::int64_t>(Model.size()) + 1) - 1; r >= 1; --r)
    if (Model[static_cast<std::size_t>(r - 1)] && --Remaining == 0) {
      RecordNo = static_cast<std::int32_t>(r);
      return true;
    }
  return false;
}

// Checks every member, the count, the invariant and a few searches.
void ExpectMatches(const TRecordsBitmap& Bitmap, const TModel& Model, std::mt19937& Random) {
  ASSERT_EQ(Bitmap.RecordCount(), static_cast<std::int32_t>(Model.size()));
  std::int32_t Members = 0;
  for (std::size_t i = 0; i < Model.size(); ++i) {
    ASSERT_EQ(Bitmap.IsRecordSet(static_cast<std::int32_t>(i + 1)), Model[i]) << "record " << i + 1;
    Members += Model[i];
  }
  ASSERT_EQ(Bitmap.CountSet(), Members);
  // No bit stands for a record beyond the count.
  const auto Words = Bitmap.Words();
  for (std::size_t w = 0; w < Words.size(); ++w) {
    const std::uint64_t FirstRecord = w * 32 + 1;
    for (int b = 0; b < 32; ++b) {
      if (FirstRecord + static_cast<std::uint64_t>(b) > Model.size()) {
        ASSERT_EQ((Words[w] >> b) & 1u, 0u) << w << ":" << b;
      }
    }
  }
  const auto Size = static_cast<std::int32_t>(Model.size());
  for (int i = 0; i < 20; ++i) {
    const std::int32_t Start = static_cast<std::int32_t>(Random() % static_cast<std::uint32_t>(Size + 3)) - 1;
    const std::int32_t Count = static_cast<std::int32_t>(Random() % 70) - 1;
    std::int32_t Got = Start, Want = Start;
    ASSERT_EQ(Bitmap.FindNext(Got, Count), ModelFindNext(Model, Want, Count)) << Start << " +" << Count;
    ASSERT_EQ(Got, Want);
    Got = Want = Start;
    ASSERT_EQ(Bitmap.FindPrior(Got, Count), ModelFindPrior(Model, Want, Count)) << Start << " -" << Count;
    ASSERT_EQ(Got, Want);
  }
}

void RandomFill(TRecordsBitmap& Bitmap, TModel& Model, std::mt19937& Random) {
  const std::uint32_t Density = Random() % 4;  // empty-ish, sparse, half, full-ish words
  for (std::size_t i = 0; i < Model.size(); ++i) {
    const std::uint32_t Roll = Random() % 16;
    const bool Member = Density == 0 ? Roll == 0 : Density == 1 ? Roll < 3 : Density == 2 ? Roll < 8 : Roll != 0;
    Model[i] = Member;
    if (Member) Bitmap.IncludeRecord(static_cast<std::int32_t>(i + 1));
    else Bitmap.ExcludeRecord(static_cast<std::int32_t>(i + 1));
  }
}

}  // namespace

TEST(RecordsBitmap, WordLayout) {
  TRecordsBitmap Bitmap;
  EXPECT_EQ(Bitmap.WordCount(), 0);
  EXPECT_EQ(Bitmap.AllocatedSize(), 0);
  Bitmap.SetRecordCount(32);
  EXPECT_EQ(Bitmap.TailBits(), 0);
  EXPECT_EQ(Bitmap.WordCount(), 1);
  EXPECT_EQ(Bitmap.BitCapacity(), 32);
  Bitmap.SetRecordCount(33);
  EXPECT_EQ(Bitmap.TailBits(), 1);
  EXPECT_EQ(Bitmap.WordCount(), 2);
  EXPECT_EQ(Bitmap.BitCapacity(), 64);
  Bitmap.IncludeRecord(1);
  Bitmap.IncludeRecord(32);
  Bitmap.IncludeRecord(33);
  EXPECT_EQ(Bitmap.Words()[0], 0x80000001u);
  EXPECT_EQ(Bitmap.Words()[1], 0x00000001u);
}

TEST(RecordsBitmap, SetAllAndInvertKeepTheTailClear) {
  TRecordsBitmap Bitmap = Make(33, {});
  Bitmap.SetAll();
  EXPECT_EQ(Bitmap.CountSet(), 33);
  EXPECT_EQ(Bitmap.Words()[1], 1u);
  Bitmap.InvertAll();
  EXPECT_EQ(Bitmap.CountSet(), 0);
  Bitmap.InvertAll();
  EXPECT_EQ(Bitmap.CountSet(), 33);
  Bitmap.ClearAll();
  EXPECT_EQ(Bitmap.CountSet(), 0);
}

TEST(RecordsBitmap, FindNextAndPrior) {
  const TRecordsBitmap Sparse = Make(100, {5, 70});
  TRecordsBitmap Full = Make(200, {150});  // two full words, then one member
  for (std::int32_t i = 1; i <= 64; ++i) Full.IncludeRecord(i);
  struct Case {
    const TRecordsBitmap* Bitmap;
    bool Forward;
    std::int32_t Start, Count;
    std::int32_t Found;  // 0: not found, the start unchanged
  };
  const Case Cases[] = {
      {&Sparse, true, 0, 1, 5},     {&Sparse, true, 5, 1, 70},     {&Sparse, true, 70, 1, 0},
      {&Sparse, true, 0, 2, 70},    {&Sparse, true, 0, 3, 0},      {&Sparse, false, 101, 1, 70},
      {&Sparse, false, 70, 1, 5},   {&Sparse, false, 5, 1, 0},     {&Sparse, false, 1, 1, 0},
      {&Sparse, false, 0, 1, 0},    {&Full, true, 0, 40, 40},      {&Full, true, 0, 65, 150},
      {&Full, true, 10, 54, 64},    {&Full, false, 201, 1, 150},   {&Full, false, 201, 2, 64},
      {&Full, false, 201, 65, 1},   {&Full, false, 201, 66, 0},    {&Full, false, 64, 31, 33},
  };
  for (const Case& c : Cases) {
    std::int32_t r = c.Start;
    const bool Found = c.Forward ? c.Bitmap->FindNext(r, c.Count) : c.Bitmap->FindPrior(r, c.Count);
    EXPECT_EQ(Found, c.Found != 0) << (c.Forward ? "next " : "prior ") << c.Start << " +" << c.Count;
    EXPECT_EQ(r, c.Found != 0 ? c.Found : c.Start) << (c.Forward ? "next " : "prior ") << c.Start << " +" << c.Count;
  }
}

TEST(RecordsBitmap, ShrinkingDropsMembersAndTheArrayNeverShrinks) {
  TRecordsBitmap Bitmap = Make(100, {50, 90});
  const std::int64_t Allocated = Bitmap.AllocatedSize();
  Bitmap.SetRecordCount(60);
  EXPECT_TRUE(Bitmap.IsRecordSet(50));
  EXPECT_EQ(Bitmap.CountSet(), 1);
  EXPECT_EQ(Bitmap.AllocatedSize(), Allocated);
  Bitmap.SetRecordCount(100);
  EXPECT_FALSE(Bitmap.IsRecordSet(90));
  EXPECT_EQ(Bitmap.CountSet(), 1);
  Bitmap.SetRecordCount(-5);
  EXPECT_EQ(Bitmap.RecordCount(), 0);
  EXPECT_EQ(Bitmap.AllocatedSize(), Allocated);
  Bitmap.SetRecordCount(100);
  EXPECT_EQ(Bitmap.CountSet(), 0);
}

TEST(RecordsBitmap, CopyFromTakesCountAndMembers) {
  TRecordsBitmap Big = Make(100, {3, 40, 99});
  const TRecordsBitmap Small = Make(50, {1, 40});
  Big.CopyFrom(Small);
  EXPECT_EQ(Big.RecordCount(), 50);
  EXPECT_EQ(Big.CountSet(), 2);
  Big.SetRecordCount(100);
  EXPECT_FALSE(Big.IsRecordSet(99));  // no members above the source's count
  EXPECT_FALSE(Big.IsRecordSet(3));
  Big.CopyFrom(Big);
  EXPECT_EQ(Big.CountSet(), 2);
  TRecordsBitmap Empty;
  Empty.CopyFrom(Make(1000, {1000}));
  EXPECT_TRUE(Empty.IsRecordSet(1000));
}

TEST(RecordsBitmap, RecordNumbersOutsideTheSetAreRefused) {
  TRecordsBitmap Bitmap = Make(40, {1, 40});
  for (const std::int32_t r : {0, -1, 41, 64, 65, MaxRecordNo, MinRecordNo}) {
    Bitmap.IncludeRecord(r);
    Bitmap.ExcludeRecord(r);
    EXPECT_FALSE(Bitmap.IsRecordSet(r)) << r;
  }
  EXPECT_EQ(Bitmap.CountSet(), 2);
  EXPECT_EQ(Bitmap.Words()[1], 0x80u);

  std::int32_t r = MinRecordNo;
  ASSERT_TRUE(Bitmap.FindNext(r, MinRecordNo));
  EXPECT_EQ(r, 1);
  r = MaxRecordNo;
  EXPECT_FALSE(Bitmap.FindNext(r, 1));
  r = MaxRecordNo;
  ASSERT_TRUE(Bitmap.FindPrior(r, 1));
  EXPECT_EQ(r, 40);
  r = 40;
  EXPECT_FALSE(Bitmap.FindNext(r, MaxRecordNo));
  r = MinRecordNo;
  EXPECT_FALSE(Bitmap.FindPrior(r, 1));

  const TRecordsBitmap None;
  r = 0;
  EXPECT_FALSE(None.FindNext(r, 1));
  r = 1;
  EXPECT_FALSE(None.FindPrior(r, 1));
  EXPECT_EQ(None.CountSet(), 0);
}

TEST(RecordsBitmap, DifferentCountsCombineAsIfMissingRecordsWereNotMembers) {
  std::mt19937 Random(11);
  for (const auto& [Mine, Theirs] : {std::pair{100, 40}, std::pair{40, 100}, std::pair{33, 64}, std::pair{64, 0}}) {
    for (const bool Or : {false, true}) {
      TRecordsBitmap A, B;
      A.SetRecordCount(Mine);
      B.SetRecordCount(Theirs);
      TModel ModelA(static_cast<std::size_t>(Mine)), ModelB(static_cast<std::size_t>(Theirs));
      RandomFill(A, ModelA, Random);
      // Every record of Other is a member, those beyond this set's count too.
      B.SetAll();
      std::fill(ModelB.begin(), ModelB.end(), true);
      Or ? A.OrWith(B) : A.AndWith(B);
      for (std::size_t i = 0; i < ModelA.size(); ++i) {
        const bool Other = i < ModelB.size() && ModelB[i];
        ModelA[i] = Or ? (ModelA[i] || Other) : (ModelA[i] && Other);
      }
      ExpectMatches(A, ModelA, Random);
    }
  }
}

TEST(RecordsBitmap, AgreesWithAVectorModelOverRandomOperations) {
  std::mt19937 Random(20240611);
  for (const std::int32_t Initial : {0, 1, 31, 32, 33, 95, 1000, 4097}) {
    TRecordsBitmap Bitmap, Other;
    TModel Model(static_cast<std::size_t>(Initial)), OtherModel;
    Bitmap.SetRecordCount(Initial);
    for (int Step = 0; Step < 300; ++Step) {
      const auto Size = static_cast<std::int32_t>(Model.size());
      switch (Random() % 10) {
        case 0:
        case 1:
        case 2: {
          const std::int32_t r = static_cast<std::int32_t>(Random() % static_cast<std::uint32_t>(Size + 2));
          const bool Include = Random() % 2 == 0;
          Include ? Bitmap.IncludeRecord(r) : Bitmap.ExcludeRecord(r);
          if (r >= 1 && r <= Size) Model[static_cast<std::size_t>(r - 1)] = Include;
          break;
        }
        case 3: {
          const auto Count = static_cast<std::int32_t>(Random() % (2u * static_cast<std::uint32_t>(Initial) + 70u));
          Bitmap.SetRecordCount(Count);
          Model.resize(static_cast<std::size_t>(Count), false);
          break;
        }
        case 4:
        case 5: {
          // Mostly the same count, as the optimiser combines them; now and
          // then another.
          const std::int32_t Count = Random() % 4 == 0 ? static_cast<std::int32_t>(Random() % 200) : Size;
          Other.SetRecordCount(Count);
          OtherModel.assign(static_cast<std::size_t>(Count), false);
          Other.ClearAll();
          RandomFill(Other, OtherModel, Random);
          const bool Or = Random() % 2 == 0;
          Or ? Bitmap.OrWith(Other) : Bitmap.AndWith(Other);
          for (std::size_t i = 0; i < Model.size(); ++i) {
            const bool Theirs = i < OtherModel.size() && OtherModel[i];
            Model[i] = Or ? (Model[i] || Theirs) : (Model[i] && Theirs);
          }
          break;
        }
        case 6:
          Bitmap.InvertAll();
          Model.flip();
          break;
        case 7:
          if (Random() % 2 == 0) {
            Bitmap.SetAll();
            Model.assign(Model.size(), true);
          } else {
            Bitmap.ClearAll();
            Model.assign(Model.size(), false);
          }
          break;
        case 8:
          RandomFill(Bitmap, Model, Random);
          break;
        default:
          if (Random() % 4 == 0) {
            Bitmap.CopyFrom(Other);
            Model = OtherModel;
          }
      }
      ExpectMatches(Bitmap, Model, Random);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(RecordsBitmap, TenMillionRecords) {
  constexpr std::int32_t Records = 10'000'000;
  std::mt19937 Random(77);
  TRecordsBitmap A, B;
  A.SetRecordCount(Records);
  B.SetRecordCount(Records);
  TModel ModelA(Records), ModelB(Records);
  // Runs of members and gaps, so that empty and full words both occur.
  auto FillRuns = [&](TRecordsBitmap& Bitmap, TModel& Model) {
    bool Member = false;
    for (std::int32_t r = 1; r <= Records;) {
      const std::int32_t Run = static_cast<std::int32_t>(Random() % 300) + 1;
      for (std::int32_t i = 0; i < Run && r <= Records; ++i, ++r) {
        Model[static_cast<std::size_t>(r - 1)] = Member;
        if (Member) Bitmap.IncludeRecord(r);
      }
      Member = !Member;
    }
  };
  FillRuns(A, ModelA);
  FillRuns(B, ModelB);
  TRecordsBitmap Both;
  Both.CopyFrom(A);
  Both.AndWith(B);
  TRecordsBitmap Either;
  Either.CopyFrom(A);
  Either.OrWith(B);
  A.InvertAll();
  std::int32_t CountBoth = 0, CountEither = 0, CountNotA = 0;
  std::int32_t Probe = 0;
  for (std::size_t i = 0; i < ModelA.size(); ++i) {
    CountBoth += ModelA[i] && ModelB[i];
    CountEither += ModelA[i] || ModelB[i];
    CountNotA += !ModelA[i];
    if (i % 999'983 == 0) {
      const auto r = static_cast<std::int32_t>(i + 1);
      ASSERT_EQ(Both.IsRecordSet(r), ModelA[i] && ModelB[i]);
      ASSERT_EQ(Either.IsRecordSet(r), ModelA[i] || ModelB[i]);
      ASSERT_EQ(A.IsRecordSet(r), !ModelA[i]);
      ++Probe;
    }
  }
  EXPECT_EQ(Both.CountSet(), CountBoth);
  EXPECT_EQ(Either.CountSet(), CountEither);
  EXPECT_EQ(A.CountSet(), CountNotA);

  // Skipping: the k-th member from the start and from the end.
  const std::int32_t Skip = CountBoth / 2;
  std::int32_t Got = 0, Want = 0;
  TModel ModelBoth(Records);
  for (std::size_t i = 0; i < ModelBoth.size(); ++i) ModelBoth[i] = ModelA[i] && ModelB[i];
  ASSERT_TRUE(Both.FindNext(Got, Skip));
  ASSERT_TRUE(ModelFindNext(ModelBoth, Want, Skip));
  EXPECT_EQ(Got, Want);
  Got = Want = Records + 1;
  ASSERT_TRUE(Both.FindPrior(Got, Skip));
  ASSERT_TRUE(ModelFindPrior(ModelBoth, Want, Skip));
  EXPECT_EQ(Got, Want);
  Got = 0;
  EXPECT_FALSE(Both.FindNext(Got, CountBoth + 1));
  ASSERT_TRUE(Both.FindNext(Got, CountBoth));
  EXPECT_GT(Probe, 5);
}

TEST(RecordsBitmap, CountsWhoseWordsLeaveTheIntRangeAreRefused) {
  // A damaged header may ask for any count; the word arithmetic of counts
  // above the last whole word below 2^31 would overflow.
  for (const std::int32_t count : {MaxRecordsBitmapCount + 1, MaxRecordNo - 16, MaxRecordNo}) {
    SCOPED_TRACE(count);
    TRecordsBitmap bitmap = Make(100, {1, 33, 100});
    EXPECT_EQ(EngineErrorCode([&] { bitmap.SetRecordCount(count); }), BRISEL_TABLEFULL);
    EXPECT_EQ(bitmap.RecordCount(), 100);
    EXPECT_EQ(bitmap.WordCount(), 4);
    EXPECT_EQ(bitmap.CountSet(), 3);
    EXPECT_TRUE(bitmap.IsRecordSet(100));
  }
  EXPECT_EQ(MaxRecordsBitmapCount, MaxRecordNo - 31);
  EXPECT_EQ(MaxRecordsBitmapCount % 32, 0);
}
