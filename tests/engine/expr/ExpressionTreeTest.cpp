#include <gtest/gtest.h>

#include "ExprTestSupport.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/StreamCodec.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

TEST(ExpressionTree, AggregateCodes) {
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("count")), 23);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("Sum")), 21);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("LIST")), 109);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("STDDEV")), 27);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("TOTAL")), 0);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("")), 0);
}

TEST(ExpressionTree, Searches) {
  struct Case {
    const char* Text;
    bool Column, Constant, Not, TextSearch, Aggregate, NonAggregated;
  };
  const Case Cases[] = {
      {"CURRENT_DATE", false, false, false, false, false, false},
      {"UPPER(name)", true, false, false, false, false, true},
      {"SUM(a) + 1", true, true, false, false, true, false},
      {"SUM(a) + b", true, false, false, false, true, true},
      {"NOT a", true, false, true, false, false, true},
      {"-(NOT a)", true, false, false, false, false, true},
      {"a AND NOT TEXTSEARCH('x' IN b)", true, true, true, true, false, true},
      {"COUNT(*) > 2 OR x IN (1, 2)", true, true, false, false, true, true},
  };
  for (const Case& c : Cases) {
    auto T = ParseText(c.Text, SqlFlags);
    EXPECT_EQ(ExpressionHasColumn(T.get()), c.Column) << c.Text;
    EXPECT_EQ(ExpressionHasConstant(T.get()), c.Constant) << c.Text;
    EXPECT_EQ(ExpressionHasNot(T.get()), c.Not) << c.Text;
    EXPECT_EQ(ExpressionHasTextSearch(T.get()), c.TextSearch) << c.Text;
    EXPECT_EQ(ExpressionHasAggregate(T.get()), c.Aggregate) << c.Text;
    EXPECT_EQ(ExpressionHasNonAggregatedColumn(T.get()), c.NonAggregated) << c.Text;
  }
  EXPECT_FALSE(ExpressionHasColumn(nullptr));
}

TEST(ExpressionTree, FirstColumnIsFoundDepthFirst) {
  auto T = ParseText("1 + LENGTH(b) * a = c");
  EXPECT_EQ(FindFirstColumnToken(T.get())->ColumnName, "b");
  EXPECT_EQ(FindFirstColumnToken(ParseText("1 = 2").get()), nullptr);
}

TEST(ExpressionTree, CloneIsDeepAndSame) {
  auto T = ParseText("CASE x WHEN 1 THEN LEFT(s, 2) ELSE NULL END || 'z'");
  auto C = CloneExpression(T.get());
  EXPECT_TRUE(SameExpressionTree(T.get(), C.get()));
  EXPECT_EQ(Dump(C.get()), Dump(T.get()));
  EXPECT_NE(C->Left.get(), T->Left.get());
  EXPECT_EQ(C->Right->Line, T->Right->Line);
  EXPECT_EQ(C->Right->Column, T->Right->Column);
  C->Right->SetString("q");
  EXPECT_FALSE(SameExpressionTree(T.get(), C.get()));
  EXPECT_EQ(CloneExpression(nullptr), nullptr);
}

TEST(ExpressionTree, SameTreeLooksAtEveryNode) {
  EXPECT_TRUE(SameExpressionTree(nullptr, nullptr));
  auto A = ParseText("MOD(x, y)");
  EXPECT_FALSE(SameExpressionTree(A.get(), nullptr));
  auto B = ParseText("MOD(X, Y)");
  EXPECT_TRUE(SameExpressionTree(A.get(), B.get()));
  B->Arguments[1].reset();
  EXPECT_FALSE(SameExpressionTree(A.get(), B.get()));
  EXPECT_FALSE(SameExpressionTree(ParseText("a + b").get(), ParseText("b + a").get()));
  EXPECT_FALSE(SameExpressionTree(ParseText("a + 1").get(), ParseText("a + 2").get()));
  EXPECT_FALSE(SameExpressionTree(ParseText("a IN (1, 2)").get(), ParseText("a IN (1)").get()));
}

TEST(ExpressionTree, TextOfCastNamesTheSizedType) {
  auto T = ParseText("CAST(x AS VARCHAR(20))");
  T->SetDataSize(21);  // as the verifier sizes it
  EXPECT_EQ(ExpressionToText(T.get()), "CAST(x,VARCHAR(20))");
  T = ParseText("CAST(x AS DECIMAL(10,2))");
  T->Scale = 2;
  EXPECT_EQ(ExpressionToText(T.get()), "CAST(x,DECIMAL(0,2))");
  EXPECT_EQ(ExpressionToText(nullptr), "");
}

TEST(ExpressionTree, FreeLeavesTheVariableEmpty) {
  std::unique_ptr<TExpToken> T;
  FreeExpressionTree(T);
  EXPECT_EQ(T, nullptr);
  T = ParseText("a = 1");
  FreeExpressionTree(T);
  EXPECT_EQ(T, nullptr);
}

TEST(ExpressionTree, KindsRenumberForOldPeersAndBack) {
  auto T = ParseText("a BETWEEN 1 AND UPPER(b) OR NOT c = 'x'");
  const std::string Before = Dump(T.get());
  T->Left->Kind = TExpKind::Extended;
  ConvertExpressionToOldKinds(T.get());
  EXPECT_EQ(ExpKindByte(T->Left->Kind), 12);
  EXPECT_EQ(ExpKindByte(T->Left->GetArgument(0)->Kind), 4);   // column
  EXPECT_EQ(ExpKindByte(T->Left->GetArgument(1)->Kind), 5);   // constant
  EXPECT_EQ(ExpKindByte(T->Left->GetArgument(2)->Kind), 10);  // function
  EXPECT_EQ(T->Kind, TExpKind::Binary);
  ConvertExpressionFromOldKinds(T.get());
  EXPECT_EQ(Dump(T.get()), Before);

  TExpToken Partial;
  Partial.Kind = TExpKind::PartialCompare;
  ConvertExpressionToOldKinds(&Partial);
  EXPECT_EQ(ExpKindByte(Partial.Kind), 3);
  ConvertExpressionFromOldKinds(&Partial);
  EXPECT_EQ(Partial.Kind, TExpKind::PartialCompare);
  ConvertExpressionToOldKinds(nullptr);
}

TEST(ExpressionTree, ArgumentRangesCoverEveryCode) {
  TArgumentRange Range{};
  for (int i = 0; i < 256; ++i) {
    const auto Code = static_cast<TExpCode>(i);
    const bool Function = (i >= 21 && i <= 27) || i == 31 || i == 32 || (i >= 38 && i <= 102) || (i >= 105 && i <= 109);
    const bool Extended = i == 28 || i == 29 || i == 30 || (i >= 33 && i <= 37);
    EXPECT_EQ(FunctionArgumentRange(Code, Range), Function) << i;
    EXPECT_EQ(ExtendedArgumentRange(Code, Range), Extended) << i;
  }
}

// Every byte a stream may hold for a kind or a code reads back as itself;
// every other byte is refused.
TEST(ExpressionTree, KindAndCodeBytesReadBackAsThemselves) {
  for (int i = 0; i < 256; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    const bool isCode = i == 0 || (i >= 3 && i <= 11) || (i >= 15 && i <= 102) || (i >= 105 && i <= 109);
    TExpCode code = TExpCode::Greater;
    EXPECT_EQ(ExpCodeFromByte(byte, code), isCode) << i;
    EXPECT_EQ(ExpCodeByte(code), isCode ? byte : 0) << i;

    TExpKind kind = TExpKind::Unary;
    EXPECT_EQ(ExpKindFromByte(byte, kind), i <= 8) << i;
    EXPECT_EQ(ExpKindByte(kind), i <= 8 ? byte : 0) << i;
    const bool isOldKind = i <= 6 || i == 10 || i == 12;
    EXPECT_EQ(ExpKindFromByte(byte, kind, TKindNumbering::Old), isOldKind) << i;
    if (isOldKind) {
      EXPECT_EQ(ExpKindByte(kind, TKindNumbering::Old), byte) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Stream form

std::vector<std::uint8_t> Hex(const std::string& Text) {
  std::vector<std::uint8_t> Out;
  int Digit = -1;
  for (char c : Text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (Digit < 0) {
      Digit = v;
    } else {
      Out.push_back(static_cast<std::uint8_t>(Digit * 16 + v));
      Digit = -1;
    }
  }
  return Out;
}

std::vector<std::uint8_t> Streamed(const std::string& Text, std::uint8_t Flags = SqlFlags) {
  return WriteExpressionTree(ParseText(Text, Flags).get());
}

TRaised CorruptRead(const std::vector<std::uint8_t>& Bytes, TKindNumbering numbering = TKindNumbering::Current) {
  return Raised([&] {
    std::unique_ptr<TExpToken> T;
    ReadExpressionTree(Bytes, T, numbering);
  });
}

// The stream of 1 = 'a': three nodes in pre-order, each nineteen pieces
// of a 32-bit little-endian length and that many bytes.
TEST(ExpressionStream, GoldenBytes) {
  const std::vector<std::uint8_t> Golden = Hex(
      // the root "=" at 0
      "01000000 3d"  // Text
      "01000000 02"  // Kind
      "01000000 03"  // Code
      "01000000 00"  // OptimizeLevel
      "00000000"  // ColumnName
      "02000000 0000"  // FieldNumber
      "04000000 00000000"  // DataSize
      "00000000"  // value
      "01000000 00"  // IsNull
      "04000000 00000000"  // CompareLength
      "01000000 00"  // CaseInsensitive
      "01000000 00"  // Reserved
      "01000000 04"  // DataType
      "01000000 00"  // SubType
      "01000000 00"  // Scale
      "04000000 70000000"  // LeftOffset
      "04000000 e4000000"  // RightOffset
      "04000000 00000000"  // ArgumentCount
      "04000000 00000000"  // ArgumentsOffset
      // its left operand 1 at 112
      "01000000 31"  // Text
      "01000000 06"  // Kind
      "01000000 00"  // Code
      "01000000 00"  // OptimizeLevel
      "00000000"  // ColumnName
      "02000000 0000"  // FieldNumber
      "04000000 04000000"  // DataSize
      "04000000 01000000"  // value
      "01000000 00"  // IsNull
      "04000000 00000000"  // CompareLength
      "01000000 00"  // CaseInsensitive
      "01000000 00"  // Reserved
      "01000000 06"  // DataType
      "01000000 00"  // SubType
      "01000000 00"  // Scale
      "04000000 00000000"  // LeftOffset
      "04000000 00000000"  // RightOffset
      "04000000 00000000"  // ArgumentCount
      "04000000 00000000"  // ArgumentsOffset
      // its right operand 'a' at 228
      "03000000 276127"  // Text
      "01000000 06"  // Kind
      "01000000 00"  // Code
      "01000000 00"  // OptimizeLevel
      "00000000"  // ColumnName
      "02000000 0000"  // FieldNumber
      "04000000 02000000"  // DataSize
      "02000000 6100"  // value
      "01000000 00"  // IsNull
      "04000000 00000000"  // CompareLength
      "01000000 00"  // CaseInsensitive
      "01000000 00"  // Reserved
      "01000000 01"  // DataType
      "01000000 00"  // SubType
      "01000000 00"  // Scale
      "04000000 00000000"  // LeftOffset
      "04000000 00000000"  // RightOffset
      "04000000 00000000"  // ArgumentCount
      "04000000 00000000"  // ArgumentsOffset
  );
  auto Tree = ParseText("1 = 'a'");
  EXPECT_EQ(WriteExpressionTree(Tree.get()), Golden);
  std::unique_ptr<TExpToken> Back;
  ASSERT_EQ(ReadExpressionTree(Golden, Back), Golden.size());
  EXPECT_TRUE(SameExpressionTree(Tree.get(), Back.get()));
  EXPECT_EQ(Back->Right->GetString(), "a");
  EXPECT_EQ(Back->Left->GetInt32(), 1);
}

TEST(ExpressionStream, RoundTripGivesTheSameTreeAndBytes) {
  const char* Texts[] = {
      "a + b * c = 'x' OR NOT d",
      "Name LIKE 'a%' ESCAPE '\\' AND x NOT IN (1, 2.5, 3000000000)",
      "CASE x WHEN 1 THEN LEFT(s, 2) ELSE NULL END || #65",
      "COUNT(*) > 1 AND SUM(Qty) < 10 AND MAX([Box Name]) IS NOT NULL",
      "CAST(x AS DECIMAL(10,2)) + ROUND(y, 2) - -PI",
      "TRIM(LEADING 'x' FROM s) = LTRIM(s) AND EXTRACT(DAY FROM d) BETWEEN 1 AND 31",
      "COALESCE(a, b, c, CURRENT_TIMESTAMP) AND IF(a THEN TRUE ELSE FALSE) AND RAND() > 0.5",
  };
  for (const char* Text : Texts) {
    auto T = ParseText(Text, SqlFlags);
    const auto Bytes = WriteExpressionTree(T.get());
    std::unique_ptr<TExpToken> Back;
    EXPECT_EQ(ReadExpressionTree(Bytes, Back), Bytes.size()) << Text;
    EXPECT_TRUE(SameExpressionTree(T.get(), Back.get())) << Text;
    EXPECT_EQ(Dump(Back.get()), Dump(T.get())) << Text;
    EXPECT_EQ(ExpressionToText(Back.get()), ExpressionToText(T.get())) << Text;
    EXPECT_EQ(WriteExpressionTree(Back.get()), Bytes) << Text;
  }
}

TEST(ExpressionStream, NothingForNothing) {
  EXPECT_TRUE(WriteExpressionTree(nullptr).empty());
  auto T = ParseText("a");
  EXPECT_EQ(ReadExpressionTree({}, T), 0u);
  EXPECT_EQ(T, nullptr);
}

TEST(ExpressionStream, EmptyArgumentsTravelWhereTheyAreOptional) {
  auto T = ParseText("SUBSTRING(s FROM 2 FOR 3)");
  T->Arguments[2].reset();
  const auto Bytes = WriteExpressionTree(T.get());
  std::unique_ptr<TExpToken> Back;
  ReadExpressionTree(Bytes, Back);
  EXPECT_TRUE(SameExpressionTree(T.get(), Back.get()));
  EXPECT_EQ(Back->ArgumentCount(), 3u);
  EXPECT_EQ(Back->GetArgument(2), nullptr);

  T->Arguments[1].reset();
  EXPECT_EQ(CorruptRead(WriteExpressionTree(T.get())).Detail, "Invalid expression stream: required argument missing");
}

TEST(ExpressionStream, OldKindsAreRenumberedWhileReading) {
  auto T = ParseText("a IN (1, UPPER(b))");
  auto Old = CloneExpression(T.get());
  ConvertExpressionToOldKinds(Old.get());
  const auto Bytes = WriteExpressionTree(Old.get());
  std::unique_ptr<TExpToken> Back;
  ReadExpressionTree(Bytes, Back, TKindNumbering::Old);
  EXPECT_TRUE(SameExpressionTree(T.get(), Back.get()));
  // Read without the renumbering, the old kinds are refused.
  EXPECT_EQ(CorruptRead(Bytes).Code, BRISEL_REMOTEINVREQUEST);
  // Kind 8 does not exist in the old numbering.
  EXPECT_EQ(CorruptRead(Streamed("UPPER(b)"), TKindNumbering::Old).Detail,
            "Invalid expression stream: unknown node kind");
}

TEST(ExpressionStream, EveryTruncationIsRefused) {
  const auto Bytes = Streamed("CASE x WHEN 1 THEN 'a' END = SUBSTRING(s, 1) AND y IN (1, 2)");
  for (std::size_t n = 1; n < Bytes.size(); ++n) {
    const std::vector<std::uint8_t> Cut(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(CorruptRead(Cut).Code, BRISEL_REMOTEINVREQUEST) << n;
  }
}

// Offsets of the pieces of a node written at 0 with Text of length t and
// ColumnName of length c and a value of v bytes.
struct TLayout {
  std::size_t t, c, v;
  std::size_t Piece(int Index) const {  // 1-based piece number -> offset of its length
    const std::size_t Widths[20] = {0, t, 1, 1, 1, c, 2, 4, v, 1, 4, 1, 1, 1, 1, 1, 4, 4, 4, 4};
    std::size_t At = 0;
    for (int i = 1; i < Index; ++i) At += 4 + Widths[i];
    return At;
  }
};

TEST(ExpressionStream, CorruptFieldsAreRefused) {
  // "a = 'b'": root "=" (t 1), then column a (t 1, c 1), then constant 'b'
  // (t 3, v 2).
  const auto Good = Streamed("a = 'b'");
  const TLayout Root{1, 0, 0};
  const std::size_t RootSize = 111 + 1;
  const TLayout Column{1, 1, 0};
  const std::size_t ColumnAt = RootSize;
  const std::size_t ConstantAt = RootSize + 111 + 2;
  const TLayout Constant{3, 0, 2};
  auto Patch32 = [&](std::size_t At, std::uint32_t V) {
    auto B = Good;
    StreamCodec::PutU32(&B[At], V);
    return B;
  };
  auto Patch8 = [&](std::size_t At, std::uint8_t V) {
    auto B = Good;
    B[At] = V;
    return B;
  };
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Bytes;
    const char* Detail;
  };
  const Case Cases[] = {
      {"text longer than the stream", Patch32(Root.Piece(1), 100000), "piece longer than the stream"},
      {"kind piece of two bytes", Patch32(Root.Piece(2), 2), "field of the wrong width"},
      {"unknown kind", Patch8(Root.Piece(2) + 4, 9), "unknown node kind"},
      {"unknown code", Patch8(Root.Piece(3) + 4, 12), "unknown code"},
      {"unknown optimisation level", Patch8(Root.Piece(4) + 4, 3), "unknown optimisation level"},
      {"code of another kind", Patch8(Root.Piece(3) + 4, ExpCodeByte(TExpCode::Like)),
       "code does not belong to the node kind"},
      {"unary with two operands", Patch8(Root.Piece(2) + 4, ExpKindByte(TExpKind::Unary)),
       "code does not belong to the node kind"},
      {"negative data size", Patch32(Root.Piece(7) + 4, 0xFFFFFFFF), "value size does not match"},
      {"value longer than its size", Patch32(Constant.Piece(7) + 4 + ConstantAt, 1), "value size does not match"},
      {"unknown data type", Patch8(Root.Piece(13) + 4, 13), "unknown data type"},
      {"unknown subtype", Patch8(Root.Piece(14) + 4, 77), "unknown subtype"},
      {"left offset elsewhere", Patch32(Root.Piece(16) + 4, 5), "sub-tree offset does not match the layout"},
      {"no right operand", Patch32(Root.Piece(17) + 4, 0), "operands do not match the node"},
      {"arguments on a binary node", Patch32(Root.Piece(18) + 4, 1), "argument count and offset disagree"},
      {"text without terminator", Patch8(ConstantAt + Constant.Piece(8) + 4 + 1, 'x'),
       "text value without terminator"},
      {"column with operands", Patch32(ColumnAt + Column.Piece(16) + 4, 7),
       "operands do not match the node"},
      {"column name too long", Patch32(ColumnAt + Column.Piece(5), 300), "piece longer than the stream"},
  };
  auto LongName = Streamed("a = '" + std::string(400, 'x') + "'");
  StreamCodec::PutU32(&LongName[ColumnAt + Column.Piece(5)], 300);
  const Case Long{"column name longer than 255", LongName, "name longer than its field"};
  for (const Case& c : Cases) {
    const TRaised E = CorruptRead(c.Bytes);
    EXPECT_EQ(E.Code, BRISEL_REMOTEINVREQUEST) << c.What;
    EXPECT_EQ(E.Detail, std::string("Invalid expression stream: ") + c.Detail) << c.What;
  }
  EXPECT_EQ(CorruptRead(Long.Bytes).Detail, std::string("Invalid expression stream: ") + Long.Detail);
}

TEST(ExpressionStream, CountsAndShapesOfArgumentsAreChecked) {
  auto Patched = [](const std::string& Text, const std::function<void(TExpToken&)>& Change) {
    auto T = ParseText(Text, SqlFlags);
    Change(*T);
    return WriteExpressionTree(T.get());
  };
  EXPECT_EQ(CorruptRead(Patched("UPPER(a)", [](TExpToken& T) { T.SetArgument(1, ParseText("b")); })).Detail,
            "Invalid expression stream: operands do not match the node");
  EXPECT_EQ(CorruptRead(Patched("a IN (1)", [](TExpToken& T) { T.Arguments.pop_back(); })).Detail,
            "Invalid expression stream: operands do not match the node");
  EXPECT_EQ(CorruptRead(Patched("a IN (1)", [](TExpToken& T) { T.Code = TExpCode::InSubSelect; })).Detail,
            "Invalid expression stream: operands do not match the node");
  EXPECT_EQ(CorruptRead(Patched("CASE WHEN a THEN 1 END",
                                [](TExpToken& T) { T.Arguments[0]->Arguments.push_back(ParseText("b")); }))
                .Detail,
            "Invalid expression stream: CASE lists do not match");
  EXPECT_EQ(CorruptRead(Patched("a", [](TExpToken& T) { T.Kind = TExpKind::None; })).Detail,
            "Invalid expression stream: empty node out of place");

  // An argument count that the rest of the stream cannot hold.
  auto Bytes = Streamed("COALESCE(a)");
  const TLayout Call{8, 0, 0};
  StreamCodec::PutU32(&Bytes[Call.Piece(18) + 4], 0x7FFFFFFF);
  EXPECT_EQ(CorruptRead(Bytes).Detail, "Invalid expression stream: argument count beyond the stream");
}

TEST(ExpressionStream, DepthIsBounded) {
  auto Chain = [](int Depth) {
    auto Root = std::make_unique<TExpToken>();
    Root->Kind = TExpKind::Column;
    for (int i = 1; i < Depth; ++i) {
      auto Node = std::make_unique<TExpToken>();
      Node->Kind = TExpKind::Unary;
      Node->Code = TExpCode::Not;
      Node->Left = std::move(Root);
      Root = std::move(Node);
    }
    return Root;
  };
  const auto Deepest = WriteExpressionTree(Chain(MaxExpressionDepth).get());
  std::unique_ptr<TExpToken> Back;
  EXPECT_EQ(ReadExpressionTree(Deepest, Back), Deepest.size());
  EXPECT_EQ(CorruptRead(WriteExpressionTree(Chain(MaxExpressionDepth + 1).get())).Detail,
            "Invalid expression stream: tree nested too deeply");
}

}  // namespace
