#include <gtest/gtest.h>

#include <cstring>

#include "ExprTestSupport.h"
#include "engine/expr/StreamCodec.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

TEST(ExpToken, NewNodeHasAMinimumBufferAndNothingElse) {
  TExpToken Node;
  EXPECT_EQ(Node.GetBufferSize(), 1024);
  EXPECT_EQ(Node.GetDataSize(), 0);
  EXPECT_EQ(Node.Kind, TExpKind::None);
  EXPECT_EQ(Node.ArgumentCount(), 0u);
  EXPECT_EQ(Node.GetArgument(0), nullptr);
}

TEST(ExpToken, BufferFollowsTheDataSize) {
  TExpToken Node;
  Node.SetDataSize(1);
  EXPECT_EQ(Node.GetBufferSize(), 1024);
  Node.SetDataSize(2000);
  EXPECT_EQ(Node.GetBufferSize(), 2000);
  Node.SetDataSize(10);
  EXPECT_EQ(Node.GetBufferSize(), 1024);
  EXPECT_EQ(Node.GetDataSize(), 10);

  // A larger buffer is never shrunk by growing sizes, and new bytes are 0.
  Node.SetBufferSize(3000);
  Node.GetValue()[2999] = 7;
  Node.SetBufferSize(2500);
  EXPECT_EQ(Node.GetBufferSize(), 3000);
  EXPECT_EQ(Node.GetValue()[2999], 7);
  Node.SetBufferSize(4000);
  EXPECT_EQ(Node.GetValue()[3999], 0);
  Node.SetBufferSize(0);
  EXPECT_EQ(Node.GetBufferSize(), 0);
  EXPECT_EQ(Node.GetDataSize(), 0);

  // A freed buffer comes back for the next value, also of the old size.
  Node.SetInt32(5);
  Node.SetBufferSize(0);
  Node.SetInt32(6);
  EXPECT_EQ(Node.GetBufferSize(), 1024);
  EXPECT_EQ(Node.GetInt32(), 6);
}

TEST(ExpToken, SettingTheSameDataSizeLeavesTheBufferAlone) {
  TExpToken Node;
  Node.SetDataSize(2000);
  const std::uint8_t* Before = Node.GetValue();
  Node.GetValue()[1500] = 9;
  Node.SetDataSize(2000);
  EXPECT_EQ(Node.GetValue(), Before);
  EXPECT_EQ(Node.GetValue()[1500], 9);
}

TEST(ExpToken, ArgumentsGrowWithEmptyEntries) {
  TExpToken Node;
  auto Arg = std::make_unique<TExpToken>();
  TExpToken* Raw = Arg.get();
  Node.SetArgument(5, std::move(Arg));
  EXPECT_EQ(Node.ArgumentCount(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(Node.GetArgument(i), nullptr);
  EXPECT_EQ(Node.GetArgument(5), Raw);
  EXPECT_EQ(Node.GetArgument(6), nullptr);
}

TEST(ExpToken, TypedValuesAreLittleEndian) {
  TExpToken Node;
  Node.SetInt32(0x01020304);
  EXPECT_EQ(Node.GetDataSize(), 4);
  EXPECT_EQ(Node.GetValue()[0], 0x04);
  EXPECT_EQ(Node.GetInt32(), 0x01020304);
  Node.SetFloat(-2.5);
  EXPECT_EQ(Node.GetDataSize(), 8);
  EXPECT_EQ(Node.GetFloat(), -2.5);
  Node.SetString("abc");
  EXPECT_EQ(Node.GetDataSize(), 4);
  EXPECT_EQ(Node.GetString(), "abc");
  EXPECT_EQ(Node.GetValue()[3], 0);
}

TEST(ExpToken, SameNodeComparesOwnFieldsAndConstantValues) {
  TExpToken A, B;
  A.Kind = B.Kind = TExpKind::Constant;
  A.DataType = B.DataType = TDataType::String;
  A.SetString("ab");
  B.SetString("ab");
  A.GetValue()[10] = 1;  // beyond DataSize
  EXPECT_TRUE(A.IsSameNode(B));
  B.GetValue()[1] = 'c';
  EXPECT_FALSE(A.IsSameNode(B));
  B.GetValue()[1] = 'b';
  B.IsNull = true;
  EXPECT_FALSE(A.IsSameNode(B));

  TExpToken C, D;
  C.Kind = D.Kind = TExpKind::Column;
  C.ColumnName = "a";
  D.ColumnName = "A";
  C.TableName = "box";
  D.TableName = "Box";
  C.Text = "x";  // Text, positions and links are not compared
  C.Line = 4;
  EXPECT_TRUE(C.IsSameNode(D));
  D.CompareLength = 3;
  EXPECT_FALSE(C.IsSameNode(D));
}

TEST(ExpToken, CopyFromTakesOwnFieldsButNeverTheChildren) {
  auto Tree = ParseText("UPPER(a) = 'x'");
  TExpToken Copy;
  Copy.CopyFrom(*Tree);
  EXPECT_EQ(Copy.Text, "=");
  EXPECT_EQ(Copy.Code, TExpCode::Equal);
  EXPECT_EQ(Copy.DataType, TDataType::Boolean);
  EXPECT_EQ(Copy.Left, nullptr);
  EXPECT_EQ(Copy.Line, 0);

  TExpToken Value;
  Value.CopyValue(*Tree->Right);
  EXPECT_EQ(Value.GetString(), "x");
  EXPECT_EQ(Value.DataType, TDataType::String);
  EXPECT_EQ(Value.Kind, TExpKind::None);
  EXPECT_TRUE(Value.Text.empty());
}

TEST(ExpToken, RecordFormLendsLongValuesBySlot) {
  TExpToken Long;
  Long.DataType = TDataType::String;
  Long.SetString(std::string(600, 'x'));
  EXPECT_EQ(Long.GetRecordDataType(), TDataType::Blob);
  EXPECT_EQ(Long.GetRecordSubType(), TSubType::Memo);
  EXPECT_EQ(Long.GetRecordDataSize(), 8);
  std::uint8_t Record[8] = {};
  const std::uint32_t Slot = Long.CopyRecordValue(Record);
  EXPECT_NE(Slot, 0u);
  EXPECT_EQ(StreamCodec::GetU32(Record), 600u);
  EXPECT_EQ(StreamCodec::GetU32(Record + 4), Slot);
  const auto Lent = FindLentValue(Slot);
  EXPECT_EQ(Lent.data(), Long.GetValue());
  EXPECT_EQ(Lent.size(), 600u);
  ReturnLentValue(Slot);
  EXPECT_TRUE(FindLentValue(Slot).empty());

  TExpToken Short;
  Short.DataType = TDataType::String;
  Short.SetString(std::string(512, 'y'));
  EXPECT_EQ(Short.GetRecordDataType(), TDataType::String);
  EXPECT_EQ(Short.GetRecordDataSize(), 513);
  std::vector<std::uint8_t> Copy(513);
  EXPECT_EQ(Short.CopyRecordValue(Copy), 0u);
  EXPECT_EQ(std::memcmp(Copy.data(), Short.GetValue(), 513), 0);
  std::vector<std::uint8_t> TooSmall(100);
  EXPECT_THROW(Short.CopyRecordValue(TooSmall), std::out_of_range);

  // Binary BLOB bytes are all counted; an empty one has length 0.
  TExpToken Blob;
  Blob.DataType = TDataType::Blob;
  Blob.SetDataSize(5);
  Blob.CopyRecordValue(Record);
  EXPECT_EQ(StreamCodec::GetU32(Record), 5u);
  ReturnLentValue(StreamCodec::GetU32(Record + 4));
  Blob.SetDataSize(0);
  Blob.CopyRecordValue(Record);
  EXPECT_EQ(StreamCodec::GetU32(Record), 0u);
  ReturnLentValue(StreamCodec::GetU32(Record + 4));
  TExpToken Memo;
  Memo.DataType = TDataType::Blob;
  Memo.SubType = TSubType::Memo;
  Memo.SetString("hello");
  Memo.CopyRecordValue(Record);
  EXPECT_EQ(StreamCodec::GetU32(Record), 5u);
  ReturnLentValue(StreamCodec::GetU32(Record + 4));
}

TEST(ExpToken, EmptyConstantStreamsAsNineteenPieces) {
  TExpToken Node;
  Node.Kind = TExpKind::Constant;
  EXPECT_EQ(Node.GetStreamSize(), 111u);
  std::vector<std::uint8_t> Buffer;
  EXPECT_EQ(Node.WriteToBuffer(Buffer, 0, {}), 111u);
  ASSERT_EQ(Buffer.size(), 111u);
  // Walk the pieces: lengths 0,1,1,1,0,2,4,0,1,4,1,1,1,1,1,4,4,4,4.
  const std::uint32_t Widths[19] = {0, 1, 1, 1, 0, 2, 4, 0, 1, 4, 1, 1, 1, 1, 1, 4, 4, 4, 4};
  std::size_t At = 0;
  for (std::uint32_t Width : Widths) {
    EXPECT_EQ(StreamCodec::GetU32(&Buffer[At]), Width) << "at " << At;
    At += 4 + Width;
  }
  EXPECT_EQ(At, 111u);
  EXPECT_EQ(Buffer[8], ExpKindByte(TExpKind::Constant));

  TExpToken Back;
  TExpToken::TStreamLinks Links;
  EXPECT_EQ(Back.ReadFromBuffer(Buffer, 0, Links), 111u);
  EXPECT_TRUE(Back.IsSameNode(Node));
  EXPECT_EQ(Back.GetBufferSize(), 1024);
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
  EXPECT_EQ(buffer[18], 1) << "the fourth piece";
  TExpToken back;
  TExpToken::TStreamLinks links;
  back.ReadFromBuffer(buffer, 0, links);
  EXPECT_EQ(back.Plan.OptimizeLevel, TOptimizeLevel::Partial);
  EXPECT_EQ(back.Plan.EstimatedCount, 0);
  EXPECT_EQ(back.Plan.EstimatedCost, 0);
  EXPECT_EQ(back.Plan.Depth, 0);
}

}  // namespace
