/*
 * Checks a set of record numbers, packed 32 to a word, against hand-worked cases and against a
 * plain vector of bools that serves as the model. The random tests apply each operation to the
 * bitmap and to the model in step, then call ExpectMatches, which compares members, count, raw
 * words, span and a few searches. A change made to one side alone therefore shows up as a
 * mismatch. The generators have fixed seeds, so a failing run can be repeated, but adding or
 * removing a random draw changes everything drawn after it.
 */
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

TRecordsBitmap Make(std::int32_t count, std::initializer_list<std::int32_t> members) {
  TRecordsBitmap bitmap;
  bitmap.SetRecordCount(count);
  // IncludeRecord silently refuses numbers outside 1..count, so a mistyped member yields a smaller
  // set rather than an error.
  for (const std::int32_t r : members) bitmap.IncludeRecord(r);
  return bitmap;
}

// The model's answer to FindNext / FindPrior.
bool ModelFindNext(const TModel& model, std::int32_t& recordNo, std::int32_t count) {
  // A count of zero or less acts as 1. The search passes over count - 1 members and stops at the
  // next one.
  std::int32_t remaining = std::max(count, 1);
  // The start itself is excluded, and a negative start acts as 0, so the search begins at record
  // 1. The sum is taken in 64 bits because a start of MaxRecordNo plus one does not fit in 32.
  for (std::int64_t r = std::max(recordNo, 0) + std::int64_t{1}; r <= static_cast<std::int64_t>(model.size()); ++r)
    if (model[static_cast<std::size_t>(r - 1)] && --remaining == 0) {
      recordNo = static_cast<std::int32_t>(r);
      return true;
    }
  // recordNo is written on success alone, so a failed search leaves the caller's start as it was.
  return false;
}

bool ModelFindPrior(const TModel& model, std::int32_t& recordNo, std::int32_t count) {
  std::int32_t remaining = std::max(count, 1);
  // A start beyond the set is pulled back to one past the last record. With 100 records, a start
  // of 101 or of MaxRecordNo begins at record 100.
  for (std::int64_t r = std::min<std::int64_t>(recordNo, static_cast<std::int64_t>(model.size()) + 1) - 1; r >= 1; --r)
    if (model[static_cast<std::size_t>(r - 1)] && --remaining == 0) {
      recordNo = static_cast<std::int32_t>(r);
      return true;
    }
  return false;
}

// Checks every member, the count, the invariant and a few searches.
void ExpectMatches(const TRecordsBitmap& bitmap, const TModel& model, std::mt19937& random) {
  // The ASSERT macros leave just this function, not the test that called it. Callers that loop
  // must look at HasFatalFailure themselves.
  ASSERT_EQ(bitmap.RecordCount(), static_cast<std::int32_t>(model.size()));
  std::int32_t members = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(bitmap.IsRecordSet(static_cast<std::int32_t>(i + 1)), model[i]) << "record " << i + 1;
    members += model[i];
  }
  ASSERT_EQ(bitmap.CountSet(), members);
  // No bit stands for a record beyond the count, and every word outside the
  // span of words that may hold members is empty.
  const auto words = bitmap.Words();
  ASSERT_LE(0, bitmap.SpanBegin());
  // The span is half-open: SpanBegin is its first word and SpanEnd the one after its last, so
  // equal values mean an empty span.
  ASSERT_LE(bitmap.SpanBegin(), bitmap.SpanEnd());
  ASSERT_LE(bitmap.SpanEnd(), bitmap.WordCount());
  for (std::size_t w = 0; w < words.size(); ++w) {
    const auto word = static_cast<std::int32_t>(w);
    if (word < bitmap.SpanBegin() || word >= bitmap.SpanEnd()) {
      ASSERT_EQ(words[w], 0u) << "word " << w << " outside the span";
    }
  }
  for (std::size_t w = 0; w < words.size(); ++w) {
    // With 33 records, word 1 starts at record 33; its bits 1 to 31 would stand for records 34 to
    // 64 and must be zero.
    const std::uint64_t firstRecord = w * 32 + 1;
    for (int b = 0; b < 32; ++b) {
      if (firstRecord + static_cast<std::uint64_t>(b) > model.size()) {
        ASSERT_EQ((words[w] >> b) & 1u, 0u) << w << ":" << b;
      }
    }
  }
  const auto size = static_cast<std::int32_t>(model.size());
  for (int i = 0; i < 20; ++i) {
    // Starts run from -1 to size + 1, so both searches also begin outside the set, on either side.
    const std::int32_t start = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size + 3)) - 1;
    // Counts run from -1 to 68: the low end covers counts that act as 1, the high end skips past
    // more than two full words.
    const std::int32_t count = static_cast<std::int32_t>(random() % 70) - 1;
    std::int32_t got = start, want = start;
    ASSERT_EQ(bitmap.FindNext(got, count), ModelFindNext(model, want, count)) << start << " +" << count;
    // Compared after failed searches too, where both must still hold the start.
    ASSERT_EQ(got, want);
    got = want = start;
    ASSERT_EQ(bitmap.FindPrior(got, count), ModelFindPrior(model, want, count)) << start << " -" << count;
    ASSERT_EQ(got, want);
  }
}

// The bitmap's record count must already equal the model's size; otherwise refused records would
// make the two differ.
void RandomFill(TRecordsBitmap& bitmap, TModel& model, std::mt19937& random) {
  const std::uint32_t density = random() % 4;  // empty-ish, sparse, half, full-ish words
  for (std::size_t i = 0; i < model.size(); ++i) {
    const std::uint32_t roll = random() % 16;
    // The density is drawn once per fill. It makes 1, 3, 8 or 15 of 16 records members on average,
    // so nearly empty and nearly full words both turn up.
    const bool member = density == 0 ? roll == 0 : density == 1 ? roll < 3 : density == 2 ? roll < 8 : roll != 0;
    model[i] = member;
    // Non-members are excluded explicitly, so the fill replaces whatever the bitmap held before.
    if (member)
      bitmap.IncludeRecord(static_cast<std::int32_t>(i + 1));
    else
      bitmap.ExcludeRecord(static_cast<std::int32_t>(i + 1));
  }
}

// Members at random in one window of at most 100 records, somewhere in the
// set; the records outside the window keep what they were.
void RandomWindowFill(TRecordsBitmap& bitmap, TModel& model, std::mt19937& random) {
  // An empty model would make the next line take a remainder by zero.
  if (model.empty()) return;
  const std::size_t first = random() % model.size();
  // The window is 1 to 100 records long and is cut off at the end of the set.
  const std::size_t end = std::min(model.size(), first + 1 + random() % 100);
  for (std::size_t i = first; i < end; ++i) {
    const bool member = random() % 3 == 0;
    model[i] = member;
    member ? bitmap.IncludeRecord(static_cast<std::int32_t>(i + 1))
           : bitmap.ExcludeRecord(static_cast<std::int32_t>(i + 1));
  }
}

}  // namespace

TEST(RecordsBitmap, WordLayout) {
  TRecordsBitmap bitmap;
  EXPECT_EQ(bitmap.WordCount(), 0);
  EXPECT_EQ(bitmap.AllocatedSize(), 0);
  bitmap.SetRecordCount(32);
  // TailBits is the count modulo 32, so 0 means that the last word is fully used, not that it is
  // empty.
  EXPECT_EQ(bitmap.TailBits(), 0);
  EXPECT_EQ(bitmap.WordCount(), 1);
  EXPECT_EQ(bitmap.BitCapacity(), 32);
  bitmap.SetRecordCount(33);
  EXPECT_EQ(bitmap.TailBits(), 1);
  EXPECT_EQ(bitmap.WordCount(), 2);
  EXPECT_EQ(bitmap.BitCapacity(), 64);
  bitmap.IncludeRecord(1);
  bitmap.IncludeRecord(32);
  bitmap.IncludeRecord(33);
  // Record r sits at bit (r - 1) % 32 of word (r - 1) / 32. Records 1 and 32 are thus the lowest
  // and highest bits of word 0, and record 33 is the lowest bit of word 1.
  EXPECT_EQ(bitmap.Words()[0], 0x80000001u);
  EXPECT_EQ(bitmap.Words()[1], 0x00000001u);
}

TEST(RecordsBitmap, SetAllAndInvertKeepTheTailClear) {
  TRecordsBitmap bitmap = Make(33, {});
  bitmap.SetAll();
  EXPECT_EQ(bitmap.CountSet(), 33);
  // Record 33 alone uses the second word. Setting or inverting it whole would leave 31 bits that
  // stand for no record.
  EXPECT_EQ(bitmap.Words()[1], 1u);
  bitmap.InvertAll();
  EXPECT_EQ(bitmap.CountSet(), 0);
  bitmap.InvertAll();
  EXPECT_EQ(bitmap.CountSet(), 33);
  bitmap.ClearAll();
  EXPECT_EQ(bitmap.CountSet(), 0);
}

TEST(RecordsBitmap, FindNextAndPrior) {
  const TRecordsBitmap sparse = Make(100, {5, 70});
  TRecordsBitmap full = Make(200, {150});  // two full words, then one member
  for (std::int32_t i = 1; i <= 64; ++i) full.IncludeRecord(i);
  struct Case {
    const TRecordsBitmap* Bitmap;
    bool Forward;
    // The start is not itself a candidate, so a forward search over the whole set starts at 0 and
    // a backward one at count + 1.
    std::int32_t Start, Count;
    std::int32_t Found;  // 0: not found, the start unchanged
  };
  // In full, 54 members forward from 10 are 11 to 64, hence 64. Backward from 201, 150 comes first
  // and 64 down to 1 follow, so the 65th is 1 and a 66th does not exist. Backward from 64, the
  // 31st is 33, as 63 is the first.
  const Case cases[] = {
      {&sparse, true, 0, 1, 5},   {&sparse, true, 5, 1, 70},    {&sparse, true, 70, 1, 0},  {&sparse, true, 0, 2, 70},
      {&sparse, true, 0, 3, 0},   {&sparse, false, 101, 1, 70}, {&sparse, false, 70, 1, 5}, {&sparse, false, 5, 1, 0},
      {&sparse, false, 1, 1, 0},  {&sparse, false, 0, 1, 0},    {&full, true, 0, 40, 40},   {&full, true, 0, 65, 150},
      {&full, true, 10, 54, 64},  {&full, false, 201, 1, 150},  {&full, false, 201, 2, 64}, {&full, false, 201, 65, 1},
      {&full, false, 201, 66, 0}, {&full, false, 64, 31, 33},
  };
  for (const Case& c : cases) {
    std::int32_t r = c.Start;
    const bool found = c.Forward ? c.Bitmap->FindNext(r, c.Count) : c.Bitmap->FindPrior(r, c.Count);
    EXPECT_EQ(found, c.Found != 0) << (c.Forward ? "next " : "prior ") << c.Start << " +" << c.Count;
    EXPECT_EQ(r, c.Found != 0 ? c.Found : c.Start) << (c.Forward ? "next " : "prior ") << c.Start << " +" << c.Count;
  }
}

TEST(RecordsBitmap, ShrinkingDropsMembersAndTheArrayNeverShrinks) {
  TRecordsBitmap bitmap = Make(100, {50, 90});
  const std::int64_t allocated = bitmap.AllocatedSize();
  bitmap.SetRecordCount(60);
  EXPECT_TRUE(bitmap.IsRecordSet(50));
  EXPECT_EQ(bitmap.CountSet(), 1);
  EXPECT_EQ(bitmap.AllocatedSize(), allocated);
  bitmap.SetRecordCount(100);
  // Record 90 lies in word 2, while 60 records need words 0 and 1 alone. The array stays
  // allocated, so shrinking must clear the dropped words or 90 would reappear here.
  EXPECT_FALSE(bitmap.IsRecordSet(90));
  EXPECT_EQ(bitmap.CountSet(), 1);
  // A negative count acts as zero: the set becomes empty but its array stays allocated.
  bitmap.SetRecordCount(-5);
  EXPECT_EQ(bitmap.RecordCount(), 0);
  EXPECT_EQ(bitmap.AllocatedSize(), allocated);
  bitmap.SetRecordCount(100);
  EXPECT_EQ(bitmap.CountSet(), 0);
}

TEST(RecordsBitmap, CopyFromTakesCountAndMembers) {
  TRecordsBitmap big = Make(100, {3, 40, 99});
  const TRecordsBitmap small = Make(50, {1, 40});
  big.CopyFrom(small);
  EXPECT_EQ(big.RecordCount(), 50);
  EXPECT_EQ(big.CountSet(), 2);
  // Growing again brings back the words above the source's count, where an old member such as 99
  // would show if the copy had left it.
  big.SetRecordCount(100);
  EXPECT_FALSE(big.IsRecordSet(99));  // no members above the source's count
  EXPECT_FALSE(big.IsRecordSet(3));
  // Copying a set onto itself must not clear it before reading it.
  big.CopyFrom(big);
  EXPECT_EQ(big.CountSet(), 2);
  TRecordsBitmap empty;
  // The source is a temporary that dies at the end of this statement, so the copy must hold words
  // of its own, in an array grown from nothing.
  empty.CopyFrom(Make(1000, {1000}));
  EXPECT_TRUE(empty.IsRecordSet(1000));
}

TEST(RecordsBitmap, RecordNumbersOutsideTheSetAreRefused) {
  TRecordsBitmap bitmap = Make(40, {1, 40});
  // 40 records occupy two words, or 64 bits. Numbers 41 and 64 therefore have a bit but no record,
  // and 65 has no bit either: the limit must be the record count, not the capacity.
  for (const std::int32_t r : {0, -1, 41, 64, 65, MaxRecordNo, MinRecordNo}) {
    bitmap.IncludeRecord(r);
    bitmap.ExcludeRecord(r);
    EXPECT_FALSE(bitmap.IsRecordSet(r)) << r;
  }
  EXPECT_EQ(bitmap.CountSet(), 2);
  // Record 40 is bit 7 of word 1, hence 0x80; no refused number has left a bit beside it.
  EXPECT_EQ(bitmap.Words()[1], 0x80u);

  std::int32_t r = MinRecordNo;
  // Both arguments are out of range here: the start acts as 0 and the count as 1, which gives the
  // first member.
  ASSERT_TRUE(bitmap.FindNext(r, MinRecordNo));
  EXPECT_EQ(r, 1);
  r = MaxRecordNo;
  EXPECT_FALSE(bitmap.FindNext(r, 1));
  r = MaxRecordNo;
  ASSERT_TRUE(bitmap.FindPrior(r, 1));
  EXPECT_EQ(r, 40);
  r = 40;
  EXPECT_FALSE(bitmap.FindNext(r, MaxRecordNo));
  r = MinRecordNo;
  EXPECT_FALSE(bitmap.FindPrior(r, 1));

  const TRecordsBitmap none;
  r = 0;
  EXPECT_FALSE(none.FindNext(r, 1));
  r = 1;
  EXPECT_FALSE(none.FindPrior(r, 1));
  EXPECT_EQ(none.CountSet(), 0);
}

TEST(RecordsBitmap, DifferentCountsCombineAsIfMissingRecordsWereNotMembers) {
  std::mt19937 random(11);
  // 33 with 64 has two words on both sides, yet records 34 to 64 of the other set must not enter
  // through the shared last word. 64 with 0 combines with a set that has no words.
  for (const auto& [mine, theirs] : {std::pair{100, 40}, std::pair{40, 100}, std::pair{33, 64}, std::pair{64, 0}}) {
    for (const bool useOr : {false, true}) {
      TRecordsBitmap a, b;
      a.SetRecordCount(mine);
      b.SetRecordCount(theirs);
      TModel modelA(static_cast<std::size_t>(mine)), modelB(static_cast<std::size_t>(theirs));
      RandomFill(a, modelA, random);
      // Every record of other is a member, those beyond this set's count too.
      b.SetAll();
      std::fill(modelB.begin(), modelB.end(), true);
      useOr ? a.OrWith(b) : a.AndWith(b);
      for (std::size_t i = 0; i < modelA.size(); ++i) {
        const bool other = i < modelB.size() && modelB[i];
        modelA[i] = useOr ? (modelA[i] || other) : (modelA[i] && other);
      }
      // Also checks that combining leaves this set's own record count unchanged.
      ExpectMatches(a, modelA, random);
    }
  }
}

TEST(RecordsBitmap, AgreesWithAVectorModelOverRandomOperations) {
  std::mt19937 random(20240611);
  // The sizes lie on and next to word boundaries: 31, 32 and 33, then 95, one short of three
  // words, and 4097, one more than 128 words.
  for (const std::int32_t initial : {0, 1, 31, 32, 33, 95, 1000, 4097}) {
    TRecordsBitmap bitmap, other;
    TModel model(static_cast<std::size_t>(initial)), otherModel;
    bitmap.SetRecordCount(initial);
    for (int step = 0; step < 300; ++step) {
      const auto size = static_cast<std::int32_t>(model.size());
      switch (random() % 10) {
        case 0:
        case 1:
        case 2: {
          // Draws 0 to size + 1, so numbers just outside the set occur too. The bitmap must refuse
          // them, and the model is left alone for them.
          const std::int32_t r = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size + 2));
          const bool include = random() % 2 == 0;
          include ? bitmap.IncludeRecord(r) : bitmap.ExcludeRecord(r);
          if (r >= 1 && r <= size) model[static_cast<std::size_t>(r - 1)] = include;
          break;
        }
        case 3: {
          // The added 70 lets a set that began with no records grow as well.
          const auto count = static_cast<std::int32_t>(random() % (2u * static_cast<std::uint32_t>(initial) + 70u));
          bitmap.SetRecordCount(count);
          // Cutting the vector and extending it with false matches the rule that dropped members
          // stay gone after growing again.
          model.resize(static_cast<std::size_t>(count), false);
          break;
        }
        case 4:
        case 5: {
          // Mostly the same count, as the optimiser combines them; now and
          // then another.
          const std::int32_t count = random() % 4 == 0 ? static_cast<std::int32_t>(random() % 200) : size;
          other.SetRecordCount(count);
          otherModel.assign(static_cast<std::size_t>(count), false);
          other.ClearAll();
          RandomFill(other, otherModel, random);
          const bool useOr = random() % 2 == 0;
          useOr ? bitmap.OrWith(other) : bitmap.AndWith(other);
          for (std::size_t i = 0; i < model.size(); ++i) {
            const bool theirs = i < otherModel.size() && otherModel[i];
            model[i] = useOr ? (model[i] || theirs) : (model[i] && theirs);
          }
          break;
        }
        case 6:
          bitmap.InvertAll();
          model.flip();
          break;
        case 7:
          if (random() % 2 == 0) {
            bitmap.SetAll();
            model.assign(model.size(), true);
          } else {
            bitmap.ClearAll();
            model.assign(model.size(), false);
          }
          break;
        case 8: RandomFill(bitmap, model, random); break;
        default:
          if (random() % 4 == 0) {
            // Until a combining step has filled other, it has no records, and copying it empties
            // the bitmap just as it empties the model.
            bitmap.CopyFrom(other);
            model = otherModel;
          }
      }
      ExpectMatches(bitmap, model, random);
      // Stops at the first mismatch, since the two sides would stay different in the steps that
      // follow.
      if (HasFatalFailure()) return;
    }
  }
}

// The span of words that may hold members after each operation, on sets of
// 1,000 records (32 words, the last one partly used) whose members lie in a
// few words: what each operation leaves is exactly where members can be.
TEST(RecordsBitmap, SpanFollowsEveryOperation) {
  using TOperation = void (*)(TRecordsBitmap & bitmap);
  struct Case {
    const char* Name;
    TOperation Operation;
    std::int32_t Begin, End;  // the span after it
    std::int32_t Members;
  };
  // Before each operation: members 100 and 200 (words 3 and 6).
  static const TRecordsBitmap other = Make(1000, {190, 300, 330});  // words 5, 9 and 10
  // Static objects can be used in a lambda without capturing them, and a lambda must capture
  // nothing to convert to the function pointer TOperation.
  static const TRecordsBitmap shorter = Make(150, {40, 140});       // words 1 and 4, of 5
  static const TRecordsBitmap empty = Make(1000, {});
  // Members 100 and 200 lie in words 3 and 6, so the span starts as 3 to 7. Intersecting it with 5
  // to 11 gives 5 to 7 even though no member is left; uniting them gives 3 to 11. Excluding does
  // not narrow the span. A count of 150 needs 5 words and cuts it to 3 to 5, while 64 needs 2 and
  // leaves 0 to 0.
  const Case cases[] = {
      {"as made", [](TRecordsBitmap&) {}, 3, 7, 2},
      {"include below", [](TRecordsBitmap& b) { b.IncludeRecord(1); }, 0, 7, 3},
      {"include above", [](TRecordsBitmap& b) { b.IncludeRecord(1000); }, 3, 32, 3},
      {"include inside", [](TRecordsBitmap& b) { b.IncludeRecord(150); }, 3, 7, 3},
      {"exclude keeps it", [](TRecordsBitmap& b) { b.ExcludeRecord(200); }, 3, 7, 1},
      {"clear", [](TRecordsBitmap& b) { b.ClearAll(); }, 0, 0, 0},
      {"set all", [](TRecordsBitmap& b) { b.SetAll(); }, 0, 32, 1000},
      {"invert", [](TRecordsBitmap& b) { b.InvertAll(); }, 0, 32, 998},
      {"and meets", [](TRecordsBitmap& b) { b.AndWith(other); }, 5, 7, 0},
      {"and with empty", [](TRecordsBitmap& b) { b.AndWith(empty); }, 0, 0, 0},
      {"and with shorter", [](TRecordsBitmap& b) { b.AndWith(shorter); }, 3, 5, 0},
      {"and with itself", [](TRecordsBitmap& b) { b.AndWith(b); }, 3, 7, 2},
      {"or", [](TRecordsBitmap& b) { b.OrWith(other); }, 3, 11, 5},
      {"or with shorter", [](TRecordsBitmap& b) { b.OrWith(shorter); }, 1, 7, 4},
      {"or with empty", [](TRecordsBitmap& b) { b.OrWith(empty); }, 3, 7, 2},
      {"copy", [](TRecordsBitmap& b) { b.CopyFrom(other); }, 5, 11, 3},
      {"copy empty", [](TRecordsBitmap& b) { b.CopyFrom(empty); }, 0, 0, 0},
      {"copy shorter", [](TRecordsBitmap& b) { b.CopyFrom(shorter); }, 1, 5, 2},
      {"shrink through the span", [](TRecordsBitmap& b) { b.SetRecordCount(150); }, 3, 5, 1},
      {"shrink below the span", [](TRecordsBitmap& b) { b.SetRecordCount(64); }, 0, 0, 0},
      {"grow", [](TRecordsBitmap& b) { b.SetRecordCount(100000); }, 3, 7, 2},
  };
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordsBitmap bitmap = Make(1000, {100, 200});
    // Words that once held members, cleared again, must not widen the span
    // of the next members.
    bitmap.IncludeRecord(999);
    bitmap.IncludeRecord(2);
    bitmap.ClearAll();
    bitmap.IncludeRecord(100);
    bitmap.IncludeRecord(200);
    TModel model(static_cast<std::size_t>(bitmap.RecordCount()));
    for (std::int32_t r = 1; r <= bitmap.RecordCount(); ++r)
      model[static_cast<std::size_t>(r - 1)] = bitmap.IsRecordSet(r);
    c.Operation(bitmap);
    EXPECT_EQ(bitmap.SpanBegin(), c.Begin);
    EXPECT_EQ(bitmap.SpanEnd(), c.End);
    EXPECT_EQ(bitmap.CountSet(), c.Members);
    // Every member, search and word agrees with a model read bit by bit.
    model.assign(static_cast<std::size_t>(bitmap.RecordCount()), false);
    // The model is read from the bitmap itself, so the comparison below shows that IsRecordSet,
    // the words and the searches agree with each other. What the operation should have produced is
    // checked by the span and count above.
    for (std::int32_t r = 1; r <= bitmap.RecordCount(); ++r)
      model[static_cast<std::size_t>(r - 1)] = bitmap.IsRecordSet(r);
    ExpectMatches(bitmap, model, random);
  }
}

// The model test again with members in narrow windows of larger sets, so
// that spans are short and every operation meets spans that overlap, nest,
// touch or lie apart, and searches start before, inside and after them.
TEST(RecordsBitmap, AgreesWithAVectorModelWithNarrowSpans) {
  std::mt19937 random(20261214);
  for (const std::int32_t initial : {33, 1000, 5000}) {
    SCOPED_TRACE(initial);
    TRecordsBitmap bitmap, other;
    TModel model(static_cast<std::size_t>(initial)), otherModel;
    bitmap.SetRecordCount(initial);
    for (int step = 0; step < 400; ++step) {
      const auto size = static_cast<std::int32_t>(model.size());
      switch (random() % 9) {
        case 0:
        case 1: RandomWindowFill(bitmap, model, random); break;
        case 2: {
          const auto count = static_cast<std::int32_t>(random() % (2u * static_cast<std::uint32_t>(initial) + 70u));
          bitmap.SetRecordCount(count);
          model.resize(static_cast<std::size_t>(count), false);
          break;
        }
        case 3:
        case 4: {
          const std::int32_t count = random() % 4 == 0 ? static_cast<std::int32_t>(random() % 400) : size;
          other.SetRecordCount(count);
          otherModel.assign(static_cast<std::size_t>(count), false);
          // The windows below write parts of the set alone, so members from an earlier step must
          // be cleared here to match the fresh model.
          other.ClearAll();
          // Zero to two windows: none gives an empty span to combine with, and two may overlap or
          // lie apart.
          for (int windows = static_cast<int>(random() % 3); windows > 0; --windows)
            RandomWindowFill(other, otherModel, random);
          const bool useOr = random() % 2 == 0;
          useOr ? bitmap.OrWith(other) : bitmap.AndWith(other);
          for (std::size_t i = 0; i < model.size(); ++i) {
            const bool theirs = i < otherModel.size() && otherModel[i];
            model[i] = useOr ? (model[i] || theirs) : (model[i] && theirs);
          }
          break;
        }
        case 5:
          // Inverting widens the span to the whole set, so it is kept rarer than clearing, which
          // resets the span to nothing.
          if (random() % 4 == 0) {
            bitmap.InvertAll();
            model.flip();
          } else {
            bitmap.ClearAll();
            model.assign(model.size(), false);
          }
          break;
        case 6:
          // SetAll is rare for the same reason.
          if (random() % 4 == 0) {
            bitmap.SetAll();
            model.assign(model.size(), true);
          } else {
            const std::int32_t r = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size + 2));
            bitmap.ExcludeRecord(r);
            if (r >= 1 && r <= size) model[static_cast<std::size_t>(r - 1)] = false;
          }
          break;
        default: bitmap.CopyFrom(other); model = otherModel;
      }
      ExpectMatches(bitmap, model, random);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(RecordsBitmap, TenMillionRecords) {
  constexpr std::int32_t records = 10'000'000;
  std::mt19937 random(77);
  TRecordsBitmap a, b;
  a.SetRecordCount(records);
  b.SetRecordCount(records);
  TModel modelA(records), modelB(records);
  // Runs of members and gaps, so that empty and full words both occur.
  auto fillRuns = [&](TRecordsBitmap& bitmap, TModel& model) {
    bool member = false;
    // The loop header has no step because the inner loop advances r; each run has at least one
    // record, so the loop ends.
    for (std::int32_t r = 1; r <= records;) {
      // Runs last 1 to 300 records. One of 63 or more covers at least one whole word wherever it
      // starts.
      const std::int32_t run = static_cast<std::int32_t>(random() % 300) + 1;
      for (std::int32_t i = 0; i < run && r <= records; ++i, ++r) {
        model[static_cast<std::size_t>(r - 1)] = member;
        // Gaps need no exclusion because the bitmaps passed in are still empty.
        if (member) bitmap.IncludeRecord(r);
      }
      member = !member;
    }
  };
  fillRuns(a, modelA);
  fillRuns(b, modelB);
  TRecordsBitmap both;
  both.CopyFrom(a);
  both.AndWith(b);
  TRecordsBitmap either;
  either.CopyFrom(a);
  either.OrWith(b);
  // Inverted after both copies were taken from it. The model keeps the original members, which is
  // why it is negated below.
  a.InvertAll();
  std::int32_t countBoth = 0, countEither = 0, countNotA = 0;
  std::int32_t probe = 0;
  for (std::size_t i = 0; i < modelA.size(); ++i) {
    countBoth += modelA[i] && modelB[i];
    countEither += modelA[i] || modelB[i];
    countNotA += !modelA[i];
    // Spot checks at every 999,983rd index from 0 give 11 probes. The complete comparison is left
    // to the counts, as an assertion for each of ten million records would be slow.
    if (i % 999'983 == 0) {
      const auto r = static_cast<std::int32_t>(i + 1);
      ASSERT_EQ(both.IsRecordSet(r), modelA[i] && modelB[i]);
      ASSERT_EQ(either.IsRecordSet(r), modelA[i] || modelB[i]);
      ASSERT_EQ(a.IsRecordSet(r), !modelA[i]);
      ++probe;
    }
  }
  EXPECT_EQ(both.CountSet(), countBoth);
  EXPECT_EQ(either.CountSet(), countEither);
  EXPECT_EQ(a.CountSet(), countNotA);

  // Skipping: the k-th member from the start and from the end.
  const std::int32_t skip = countBoth / 2;
  std::int32_t got = 0, want = 0;
  TModel modelBoth(records);
  for (std::size_t i = 0; i < modelBoth.size(); ++i) modelBoth[i] = modelA[i] && modelB[i];
  ASSERT_TRUE(both.FindNext(got, skip));
  ASSERT_TRUE(ModelFindNext(modelBoth, want, skip));
  EXPECT_EQ(got, want);
  // One past the last record, because the search excludes its start.
  got = want = records + 1;
  ASSERT_TRUE(both.FindPrior(got, skip));
  ASSERT_TRUE(ModelFindPrior(modelBoth, want, skip));
  EXPECT_EQ(got, want);
  got = 0;
  EXPECT_FALSE(both.FindNext(got, countBoth + 1));
  // Relies on the failed search before it having left got at 0. It asks for exactly as many
  // members as exist.
  ASSERT_TRUE(both.FindNext(got, countBoth));
  EXPECT_GT(probe, 5);
}

TEST(RecordsBitmap, CountsWhoseWordsLeaveTheIntRangeAreRefused) {
  // A damaged header may ask for any count; the word arithmetic of counts
  // above the last whole word below 2^31 would overflow.
  for (const std::int32_t count : {MaxRecordsBitmapCount + 1, MaxRecordNo - 16, MaxRecordNo}) {
    SCOPED_TRACE(count);
    TRecordsBitmap bitmap = Make(100, {1, 33, 100});
    EXPECT_EQ(EngineErrorCode([&] { bitmap.SetRecordCount(count); }), BRISEL_TABLEFULL);
    // The refusal comes before any change, so count, words and members are still those of the
    // 100-record set.
    EXPECT_EQ(bitmap.RecordCount(), 100);
    EXPECT_EQ(bitmap.WordCount(), 4);
    EXPECT_EQ(bitmap.CountSet(), 3);
    EXPECT_TRUE(bitmap.IsRecordSet(100));
  }
  // The limit is 2^31 - 32. Rounding it up to whole words by adding 31 gives 2^31 - 1, which just
  // fits in 32 bits; one record more would overflow.
  EXPECT_EQ(MaxRecordsBitmapCount, MaxRecordNo - 31);
  EXPECT_EQ(MaxRecordsBitmapCount % 32, 0);
}
