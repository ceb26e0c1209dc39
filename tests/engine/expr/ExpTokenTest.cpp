/*
 * Pins down the behaviour of the expression node: its value buffer, argument list, comparison,
 * copies, record and stream forms, and how nodes are made and freed. The buffer tests come first
 * because the typed setters and copies rest on their rules: the data size drives the buffer size,
 * and setting the buffer size directly only grows it or, with 0, frees it. The record tests lend
 * long values through slots, and each slot is given back after use. The closing tests stress reuse
 * of freed nodes across threads and the freeing of very deep trees.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ExprTestSupport.h"
#include "engine/expr/StreamCodec.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

TEST(ExpToken, NewNodeHasAMinimumBufferAndNothingElse) {
  TExpToken node;
  EXPECT_EQ(node.GetBufferSize(), TExpToken::MinBufferSize);
  EXPECT_EQ(node.GetDataSize(), 0);
  EXPECT_EQ(node.Kind, TExpKind::None);
  EXPECT_EQ(node.ArgumentCount(), 0u);
  // An index past the end yields null rather than an error, so callers can ask for optional
  // arguments without checking the count.
  EXPECT_EQ(node.GetArgument(0), nullptr);
}

// SetDataSize may shrink the buffer again, from 2000 back to the minimum for 10 bytes, but
// SetBufferSize does not, 0 excepted.
TEST(ExpToken, BufferFollowsTheDataSize) {
  TExpToken node;
  node.SetDataSize(1);
  EXPECT_EQ(node.GetBufferSize(), TExpToken::MinBufferSize);
  node.SetDataSize(2000);
  EXPECT_EQ(node.GetBufferSize(), 2000);
  node.SetDataSize(10);
  EXPECT_EQ(node.GetBufferSize(), TExpToken::MinBufferSize);
  EXPECT_EQ(node.GetDataSize(), 10);

  // A larger buffer is never shrunk by growing sizes, and new bytes are 0.
  node.SetBufferSize(3000);
  node.GetValue()[2999] = 7;
  node.SetBufferSize(2500);
  EXPECT_EQ(node.GetBufferSize(), 3000);
  EXPECT_EQ(node.GetValue()[2999], 7);
  node.SetBufferSize(4000);
  EXPECT_EQ(node.GetValue()[3999], 0);
  // Zero is the one size that shrinks: it frees the buffer and resets the data size with it.
  node.SetBufferSize(0);
  EXPECT_EQ(node.GetBufferSize(), 0);
  EXPECT_EQ(node.GetDataSize(), 0);

  // A freed buffer comes back for the next value, also of the old size.
  node.SetInt32(5);
  // Both values take four bytes, and setting an unchanged data size leaves the buffer alone. If
  // freeing kept the old size, the second value would find no buffer to go into.
  node.SetBufferSize(0);
  node.SetInt32(6);
  EXPECT_EQ(node.GetBufferSize(), TExpToken::MinBufferSize);
  EXPECT_EQ(node.GetInt32(), 6);
}

// Code that holds a pointer to the value may set the same size again; neither the address nor the
// bytes change.
TEST(ExpToken, SettingTheSameDataSizeLeavesTheBufferAlone) {
  TExpToken node;
  node.SetDataSize(2000);
  const std::uint8_t* before = node.GetValue();
  node.GetValue()[1500] = 9;
  node.SetDataSize(2000);
  EXPECT_EQ(node.GetValue(), before);
  EXPECT_EQ(node.GetValue()[1500], 9);
}

// A buffer of the smallest size lies in the node, a larger one elsewhere:
// the bytes a buffer keeps survive the move between the two, the bytes it
// gains are zero (also where an earlier value of the node stood), and a
// copy takes the source's size and bytes whatever form either had.
TEST(ExpToken, BufferBytesSurviveEveryChangeOfSize) {
  // Fills the whole buffer, not just the data, with a pattern that wraps at 256, so a byte lost or
  // moved shows up by its position.
  const auto fill = [](TExpToken& node, std::uint8_t seed) {
    for (std::int32_t i = 0; i < node.GetBufferSize(); ++i) node.GetValue()[i] = static_cast<std::uint8_t>(seed + i);
  };
  TExpToken node;
  node.SetDataSize(2000);
  fill(node, 1);
  node.SetDataSize(10);
  ASSERT_EQ(node.GetBufferSize(), TExpToken::MinBufferSize);
  for (std::int32_t i = 0; i < TExpToken::MinBufferSize; ++i) EXPECT_EQ(node.GetValue()[i], 1 + i) << i;
  node.SetDataSize(100);
  // The bytes past the minimum held the pattern when the size was 2000, so zeros here show that
  // they were cleared and not picked up again.
  for (std::int32_t i = 0; i < 100; ++i) EXPECT_EQ(node.GetValue()[i], i < TExpToken::MinBufferSize ? 1 + i : 0) << i;

  TExpToken reused;
  fill(reused, 9);
  reused.SetBufferSize(0);
  // Asking for one byte gives the minimum size, and the pattern written before the buffer was
  // freed must be gone.
  reused.SetBufferSize(1);
  for (std::int32_t i = 0; i < TExpToken::MinBufferSize; ++i) EXPECT_EQ(reused.GetValue()[i], 0) << i;

  // No buffer, one inside the node and two outside it; the loops try each as the source of each.
  const std::int32_t sizes[] = {0, TExpToken::MinBufferSize, 2000, 3000};
  for (const std::int32_t from : sizes) {
    for (const std::int32_t to : sizes) {
      TExpToken source;
      TExpToken target;
      // Data size and buffer size differ on purpose for the large buffers, so the copy has to
      // carry both. The data size is set first because SetDataSize could shrink the buffer again.
      source.SetDataSize(std::min(from, 20));
      source.SetBufferSize(from);
      fill(source, 3);
      ASSERT_EQ(source.GetBufferSize(), from);
      target.SetBufferSize(to);
      // Seed 200 differs from the source's seed 3 at each position, so a byte that was not copied
      // is noticed.
      fill(target, 200);
      target.CopyValue(source);
      EXPECT_EQ(target.GetBufferSize(), from) << from << " onto " << to;
      EXPECT_EQ(target.GetDataSize(), source.GetDataSize());
      EXPECT_EQ(std::memcmp(target.GetValue(), source.GetValue(), static_cast<std::size_t>(from)), 0)
          << from << " onto " << to;
      // The copy is its own: changing it leaves the source alone.
      if (from > 0) {
        // With 2000 bytes the last one is 2002 modulo 256, or 210, so writing 0 is a real change
        // that would show in a shared buffer.
        target.GetValue()[from - 1] = 0;
        EXPECT_EQ(source.GetValue()[from - 1], static_cast<std::uint8_t>(3 + from - 1));
      }
    }
  }
}

TEST(ExpToken, ArgumentsGrowWithEmptyEntries) {
  TExpToken node;
  auto arg = std::make_unique<TExpToken>();
  // Taken before the move, to prove that the node stores the very object it was given.
  TExpToken* raw = arg.get();
  node.SetArgument(5, std::move(arg));
  EXPECT_EQ(node.ArgumentCount(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(node.GetArgument(i), nullptr);
  EXPECT_EQ(node.GetArgument(5), raw);
  EXPECT_EQ(node.GetArgument(6), nullptr);
}

TEST(ExpToken, TypedValuesAreLittleEndian) {
  TExpToken node;
  node.SetInt32(0x01020304);
  EXPECT_EQ(node.GetDataSize(), 4);
  // The lowest byte comes first whatever the machine's own order, as the value's bytes also go
  // into records.
  EXPECT_EQ(node.GetValue()[0], 0x04);
  EXPECT_EQ(node.GetInt32(), 0x01020304);
  node.SetFloat(-2.5);
  EXPECT_EQ(node.GetDataSize(), 8);
  EXPECT_EQ(node.GetFloat(), -2.5);
  node.SetString("abc");
  // The size counts the terminating zero, which GetString leaves out again.
  EXPECT_EQ(node.GetDataSize(), 4);
  EXPECT_EQ(node.GetString(), "abc");
  EXPECT_EQ(node.GetValue()[3], 0);
}

TEST(ExpToken, SameNodeComparesOwnFieldsAndConstantValues) {
  TExpToken a, b;
  a.Kind = b.Kind = TExpKind::Constant;
  a.DataType = b.DataType = TDataType::String;
  a.SetString("ab");
  b.SetString("ab");
  a.GetValue()[10] = 1;  // beyond DataSize
  EXPECT_TRUE(a.IsSameNode(b));
  b.GetValue()[1] = 'c';
  EXPECT_FALSE(a.IsSameNode(b));
  // Undoes the change above, so that IsNull is the one difference left.
  b.GetValue()[1] = 'b';
  b.IsNull = true;
  EXPECT_FALSE(a.IsSameNode(b));

  TExpToken c, d;
  c.Kind = d.Kind = TExpKind::Column;
  c.ColumnName = "a";
  d.ColumnName = "A";
  c.TableName = "box";
  d.TableName = "Box";
  c.Text = "x";  // Text, positions and links are not compared
  c.Line = 4;
  // Column and table names are equal regardless of case.
  EXPECT_TRUE(c.IsSameNode(d));
  d.CompareLength = 3;
  EXPECT_FALSE(c.IsSameNode(d));
}

TEST(ExpToken, CopyFromTakesOwnFieldsButNeverTheChildren) {
  auto tree = ParseText("UPPER(a) = 'x'");
  TExpToken copy;
  copy.CopyFrom(*tree);
  EXPECT_EQ(copy.Text, "=");
  EXPECT_EQ(copy.Code, TExpCode::Equal);
  EXPECT_EQ(copy.DataType, TDataType::Boolean);
  EXPECT_EQ(copy.Left, nullptr);
  EXPECT_EQ(copy.Line, 0);

  TExpToken value;
  // CopyValue is narrower than CopyFrom: it takes the value and its type but leaves the kind and
  // the text of the target as they were.
  value.CopyValue(*tree->Right);
  EXPECT_EQ(value.GetString(), "x");
  EXPECT_EQ(value.DataType, TDataType::String);
  EXPECT_EQ(value.Kind, TExpKind::None);
  EXPECT_TRUE(value.Text.empty());
}

// Texts of up to 512 bytes are written into the record itself; the longer one here goes in as a
// length and a slot, 8 bytes in all, while its bytes stay in the node.
TEST(ExpToken, RecordFormLendsLongValuesBySlot) {
  TExpToken longText;
  longText.DataType = TDataType::String;
  longText.SetString(std::string(600, 'x'));
  EXPECT_EQ(longText.GetRecordDataType(), TDataType::Blob);
  EXPECT_EQ(longText.GetRecordSubType(), TSubType::Memo);
  EXPECT_EQ(longText.GetRecordDataSize(), 8);
  std::uint8_t record[8] = {};
  const std::uint32_t slot = longText.CopyRecordValue(record);
  // Slot 0 means that nothing was lent, which is what the short text below returns.
  EXPECT_NE(slot, 0u);
  EXPECT_EQ(StreamCodec::GetU32(record), 600u);
  EXPECT_EQ(StreamCodec::GetU32(record + 4), slot);
  const auto lent = FindLentValue(slot);
  // The slot shows the node's own buffer, not a copy, so the node must keep its value until the
  // slot is given back.
  EXPECT_EQ(lent.data(), longText.GetValue());
  EXPECT_EQ(lent.size(), 600u);
  ReturnLentValue(slot);
  EXPECT_TRUE(FindLentValue(slot).empty());

  TExpToken shortText;
  shortText.DataType = TDataType::String;
  shortText.SetString(std::string(512, 'y'));
  EXPECT_EQ(shortText.GetRecordDataType(), TDataType::String);
  EXPECT_EQ(shortText.GetRecordDataSize(), 513);
  std::vector<std::uint8_t> copy(513);
  EXPECT_EQ(shortText.CopyRecordValue(copy), 0u);
  EXPECT_EQ(std::memcmp(copy.data(), shortText.GetValue(), 513), 0);
  std::vector<std::uint8_t> tooSmall(100);
  // The record's size is checked before the copy, so a short record raises instead of being
  // overrun.
  EXPECT_THROW(shortText.CopyRecordValue(tooSmall), std::out_of_range);

  // Binary BLOB bytes are all counted; an empty one has length 0.
  TExpToken blob;
  blob.DataType = TDataType::Blob;
  blob.SetDataSize(5);
  blob.CopyRecordValue(record);
  EXPECT_EQ(StreamCodec::GetU32(record), 5u);
  ReturnLentValue(StreamCodec::GetU32(record + 4));
  blob.SetDataSize(0);
  blob.CopyRecordValue(record);
  EXPECT_EQ(StreamCodec::GetU32(record), 0u);
  ReturnLentValue(StreamCodec::GetU32(record + 4));
  TExpToken memo;
  memo.DataType = TDataType::Blob;
  memo.SubType = TSubType::Memo;
  memo.SetString("hello");
  memo.CopyRecordValue(record);
  // The memo's data is six bytes with the terminating zero, but the length written is that of the
  // text.
  EXPECT_EQ(StreamCodec::GetU32(record), 5u);
  ReturnLentValue(StreamCodec::GetU32(record + 4));
}

TEST(ExpToken, EmptyConstantStreamsAsNineteenPieces) {
  TExpToken node;
  node.Kind = TExpKind::Constant;
  // Nineteen pieces each start with a length of four bytes, which makes 76, and their contents add
  // 35.
  EXPECT_EQ(node.GetStreamSize(), 111u);
  std::vector<std::uint8_t> buffer;
  EXPECT_EQ(node.WriteToBuffer(buffer, 0, {}), 111u);
  ASSERT_EQ(buffer.size(), 111u);
  // Walk the pieces: lengths 0,1,1,1,0,2,4,0,1,4,1,1,1,1,1,4,4,4,4.
  const std::uint32_t widths[19] = {0, 1, 1, 1, 0, 2, 4, 0, 1, 4, 1, 1, 1, 1, 1, 4, 4, 4, 4};
  std::size_t at = 0;
  for (std::uint32_t width : widths) {
    EXPECT_EQ(StreamCodec::GetU32(&buffer[at]), width) << "at " << at;
    at += 4 + width;
  }
  EXPECT_EQ(at, 111u);
  // The empty first piece takes bytes 0 to 3 and the second one's length bytes 4 to 7, so the kind
  // is at 8.
  EXPECT_EQ(buffer[8], ExpKindByte(TExpKind::Constant));

  TExpToken back;
  TExpToken::TStreamLinks links;
  EXPECT_EQ(back.ReadFromBuffer(buffer, 0, links), 111u);
  EXPECT_TRUE(back.IsSameNode(node));
  EXPECT_EQ(back.GetBufferSize(), TExpToken::MinBufferSize);
}

TEST(ExpToken, PlanDataIsCopiedButOnlyTheOptimizeLevelTravels) {
  TExpToken node;
  node.Kind = TExpKind::Constant;
  node.Plan = {.OptimizeLevel = TOptimizeLevel::Partial, .EstimatedCount = 12, .EstimatedCost = 3400, .Depth = 2};
  TExpToken copy;
  copy.CopyFrom(node);
  EXPECT_EQ(copy.Plan.OptimizeLevel, TOptimizeLevel::Partial);
  EXPECT_EQ(copy.Plan.EstimatedCount, 12);
  EXPECT_EQ(copy.Plan.EstimatedCost, 3400);
  EXPECT_EQ(copy.Plan.Depth, 2);

  std::vector<std::uint8_t> buffer;
  node.WriteToBuffer(buffer, 0, {});
  // Before this byte lie the empty first piece (4 bytes), two pieces of 5 bytes and the length of
  // the fourth: 4 + 5 + 5 + 4 = 18.
  EXPECT_EQ(buffer[18], 1) << "the fourth piece";
  TExpToken back;
  TExpToken::TStreamLinks links;
  back.ReadFromBuffer(buffer, 0, links);
  EXPECT_EQ(back.Plan.OptimizeLevel, TOptimizeLevel::Partial);
  // The estimates are not in the stream, so the node that is read keeps its defaults for them.
  EXPECT_EQ(back.Plan.EstimatedCount, 0);
  EXPECT_EQ(back.Plan.EstimatedCost, 0);
  EXPECT_EQ(back.Plan.Depth, 0);
}

// A node made where freed ones wait for reuse starts as a new node all the
// same, on every thread, whichever thread made the node it takes the place
// of; more nodes than wait at a time come and go (the address sanitizer
// watches the waiting ones).
TEST(ExpToken, NodesStartNewWhereverTheFreedOnesCameFrom) {
  constexpr int Threads = 4;
  constexpr int Rounds = 40;
  constexpr int NodesPerRound = 300;
  // Looks at the fields that the filling below changes, and at the first value byte, where a
  // leftover "a value" would show.
  const auto isNew = [](const TExpToken& node) {
    return node.Kind == TExpKind::None && node.Text.empty() && node.ColumnName.empty() && !node.Left && !node.Right &&
           node.ArgumentCount() == 0 && node.Parent == nullptr && node.GetDataSize() == 0 &&
           node.GetBufferSize() == TExpToken::MinBufferSize && node.GetValue()[0] == 0;
  };
  // Filled nodes, freed on other threads than the one making them.
  std::vector<std::vector<std::unique_ptr<TExpToken>>> handed(Threads);
  // Each worker writes its own element, so no lock is needed, and the expectations can wait until
  // the threads have been joined.
  std::vector<int> stale(Threads, 0);
  const auto fill = [](TExpToken& node, int i) {
    node.Kind = TExpKind::Constant;
    node.Text = "a text longer than a short string keeps " + std::to_string(i);
    node.ColumnName = "Column";
    node.SetString("a value");
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < Rounds; ++round) {
        std::vector<std::unique_ptr<TExpToken>> made;
        for (int i = 0; i < NodesPerRound; ++i) {
          made.push_back(std::make_unique<TExpToken>());
          if (!isNew(*made.back())) ++stale[t];
          fill(*made.back(), i);
          made.back()->SetArgument(1, std::make_unique<TExpToken>());
        }
        // Nodes of other rounds are freed by the thread that made them. The batch of round 32 is
        // the last to be handed over, so 300 nodes of each worker remain for the main thread to
        // free.
        if (round % 8 == 0) handed[t] = std::move(made);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(stale[t], 0) << "thread " << t;
  // Frees the workers' nodes on this thread, so that the nodes made next may take their places.
  for (auto& nodes : handed) nodes.clear();
  for (int i = 0; i < NodesPerRound; ++i) {
    auto node = std::make_unique<TExpToken>();
    EXPECT_TRUE(isNew(*node)) << i;
  }
}

// A tree far deeper than the stack could recurse through is freed, through
// its operands and its arguments alike.
TEST(ExpToken, ATreeOfAnyDepthIsFreed) {
  // Destroying nested owning pointers one inside the other would take a chain of calls as deep as
  // the tree, here 300,000, and overflow the stack.
  auto root = std::make_unique<TExpToken>();
  TExpToken* tip = root.get();
  for (int i = 0; i < 300'000; ++i) {
    auto next = std::make_unique<TExpToken>();
    TExpToken* added = next.get();
    switch (i % 3) {
      case 0: tip->Left = std::move(next); break;
      case 1: tip->Right = std::move(next); break;
      default: tip->SetArgument(2, std::move(next)); break;
    }
    // Side arguments give some nodes two children, so the freeing has to follow branches and not
    // just a single chain.
    if (i % 5 == 0) tip->SetArgument(0, std::make_unique<TExpToken>());
    tip = added;
  }
  root.reset();
  // Reaching this line is the result: a stack overflow would have ended the process.
  SUCCEED();
}

}  // namespace
