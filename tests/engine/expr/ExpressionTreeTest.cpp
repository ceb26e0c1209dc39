/*
 * Exercises expression trees in memory and in their byte stream form. The first tests parse short
 * texts and check name lookup, searches, cloning, comparison, rendering and the renumbering of
 * node kinds. The stream tests then write trees to bytes and read them back, first unchanged and
 * then damaged by patching bytes, cutting the end off or altering the tree before it is written.
 * The writer accepts such altered trees, so the refusals are expected from the reader, and
 * CorruptRead hands back the error it raises.
 */
#include <gtest/gtest.h>

#include <utility>

#include "ExprTestSupport.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/StreamCodec.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

// Names match in any letter case, and an unknown or empty name gives code 0 rather than an error.
// The numbers are pinned because a stream stores the code as this byte.
TEST(ExpressionTree, AggregateCodes) {
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("count")), 23);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("Sum")), 21);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("LIST")), 109);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("STDDEV")), 27);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("TOTAL")), 0);
  EXPECT_EQ(ExpCodeByte(AggregateCodeOfName("")), 0);
}

// Names that share a length or a first letter with others, the longest and
// shortest, in any letter case, and near misses of each.
TEST(ExpressionTree, FunctionsAreFoundByNameWithoutCase) {
  // Several names can share one code, as UPPER and UCASE do.
  const std::pair<const char*, TExpCode> found[] = {
      {"upper", TExpCode::Upper},
      {"Ucase", TExpCode::Upper},
      {"pi", TExpCode::Pi},
      {"POS", TExpCode::Position},
      {"position", TExpCode::Position},
      {"Power", TExpCode::Power},
      {"log", TExpCode::Log},
      {"LOG10", TExpCode::Log10},
      {"ceil", TExpCode::Ceiling},
      {"CEILING", TExpCode::Ceiling},
      {"trunc", TExpCode::Truncate},
      {"Ident_Current", TExpCode::IdentCurrent},
      {"current_timestamp", TExpCode::CurrentTimestamp},
      {"CURRENT_TIME", TExpCode::CurrentTime},
      {"msecsfrommsecs", TExpCode::MSecsFromMSecs},
  };
  for (const auto& [name, code] : found) {
    const TBuiltinFunction* function = FindBuiltinFunction(name);
    // Has to be an ASSERT, since the next lines dereference the result.
    ASSERT_NE(function, nullptr) << name;
    EXPECT_EQ(function->Code, code) << name;
    // The entry found carries the name that was asked for, so an alias such as UCASE has an entry
    // of its own instead of leading to the one for UPPER.
    EXPECT_TRUE(SameKeyword(function->Name, name)) << name;
  }
  // SUM and COUNT are missed on purpose, as aggregates are looked up through AggregateCodeOfName.
  // The escaped bytes spell accented letters in UTF-8, which must not match their plain forms.
  const char* const missed[] = {"",
                                "p",
                                "PIE",
                                "POSX",
                                "UPPE",
                                "UPPERS",
                                "1PI",
                                "_PI",
                                "LOG1",
                                "LOG11",
                                "SUM",
                                "COUNT",
                                "ceilings",
                                "CURRENT_TIMESTAMPS",
                                "YEAR",
                                "\xc3\x9cPPER",
                                "UPP\xc3\x89R",
                                "CURRENT TIME"};
  for (const char* name : missed) EXPECT_EQ(FindBuiltinFunction(name), nullptr) << name;
}

TEST(ExpressionTree, Searches) {
  struct Case {
    const char* Text;
    bool Column, Constant, Not, TextSearch, Aggregate, NonAggregated;
  };
  // A column inside an aggregate counts as a column but not as a non-aggregated one, so SUM(a) + 1
  // and SUM(a) + b differ only in the last flag among those about columns. The search for NOT
  // passes through AND but not through a unary minus, which is why -(NOT a) reports false.
  const Case cases[] = {
      {"CURRENT_DATE", false, false, false, false, false, false},
      {"UPPER(name)", true, false, false, false, false, true},
      {"SUM(a) + 1", true, true, false, false, true, false},
      {"SUM(a) + b", true, false, false, false, true, true},
      {"NOT a", true, false, true, false, false, true},
      {"-(NOT a)", true, false, false, false, false, true},
      {"a AND NOT TEXTSEARCH('x' IN b)", true, true, true, true, false, true},
      {"COUNT(*) > 2 OR x IN (1, 2)", true, true, false, false, true, true},
  };
  for (const Case& c : cases) {
    auto t = ParseText(c.Text, SqlFlags);
    EXPECT_EQ(ExpressionHasColumn(t.get()), c.Column) << c.Text;
    EXPECT_EQ(ExpressionHasConstant(t.get()), c.Constant) << c.Text;
    EXPECT_EQ(ExpressionHasNot(t.get()), c.Not) << c.Text;
    EXPECT_EQ(ExpressionHasTextSearch(t.get()), c.TextSearch) << c.Text;
    EXPECT_EQ(ExpressionHasAggregate(t.get()), c.Aggregate) << c.Text;
    EXPECT_EQ(ExpressionHasNonAggregatedColumn(t.get()), c.NonAggregated) << c.Text;
  }
  EXPECT_FALSE(ExpressionHasColumn(nullptr));
}

TEST(ExpressionTree, FirstColumnIsFoundDepthFirst) {
  // The search enters function arguments and goes left to right, so b inside LENGTH comes before a
  // and c.
  auto t = ParseText("1 + LENGTH(b) * a = c");
  EXPECT_EQ(FindFirstColumnToken(t.get())->ColumnName, "b");
  EXPECT_EQ(FindFirstColumnToken(ParseText("1 = 2").get()), nullptr);
}

TEST(ExpressionTree, CloneIsDeepAndSame) {
  auto t = ParseText("CASE x WHEN 1 THEN LEFT(s, 2) ELSE NULL END || 'z'");
  auto c = CloneExpression(t.get());
  // The same-tree test does not cover positions: a tree read from a stream, which carries none,
  // still counts as the same. Line and column are therefore compared separately below.
  EXPECT_TRUE(SameExpressionTree(t.get(), c.get()));
  EXPECT_EQ(Dump(c.get()), Dump(t.get()));
  EXPECT_NE(c->Left.get(), t->Left.get());
  EXPECT_EQ(c->Right->Line, t->Right->Line);
  EXPECT_EQ(c->Right->Column, t->Right->Column);
  // Changes only the copy. If the two trees shared this constant, both would change and still
  // compare as the same.
  c->Right->SetString("q");
  EXPECT_FALSE(SameExpressionTree(t.get(), c.get()));
  EXPECT_EQ(CloneExpression(nullptr), nullptr);
}

TEST(ExpressionTree, SameTreeLooksAtEveryNode) {
  EXPECT_TRUE(SameExpressionTree(nullptr, nullptr));
  auto a = ParseText("MOD(x, y)");
  EXPECT_FALSE(SameExpressionTree(a.get(), nullptr));
  // Function and column names compare without regard to case, so this tree equals the first.
  auto b = ParseText("MOD(X, Y)");
  EXPECT_TRUE(SameExpressionTree(a.get(), b.get()));
  // Empties the slot but keeps the argument count, so the comparison has to look into each slot
  // and cope with a null on one side.
  b->Arguments[1].reset();
  EXPECT_FALSE(SameExpressionTree(a.get(), b.get()));
  EXPECT_FALSE(SameExpressionTree(ParseText("a + b").get(), ParseText("b + a").get()));
  EXPECT_FALSE(SameExpressionTree(ParseText("a + 1").get(), ParseText("a + 2").get()));
  EXPECT_FALSE(SameExpressionTree(ParseText("a IN (1, 2)").get(), ParseText("a IN (1)").get()));
}

TEST(ExpressionTree, TextOfCastNamesTheSizedType) {
  auto t = ParseText("CAST(x AS VARCHAR(20))");
  // The data size of a text includes its terminator, so 21 is printed as VARCHAR(20).
  t->SetDataSize(21);  // as the verifier sizes it
  EXPECT_EQ(ExpressionToText(t.get()), "CAST(x,VARCHAR(20))");
  t = ParseText("CAST(x AS DECIMAL(10,2))");
  t->Scale = 2;
  EXPECT_EQ(ExpressionToText(t.get()), "CAST(x,DECIMAL(0,2))");
  EXPECT_EQ(ExpressionToText(nullptr), "");
}

TEST(ExpressionTree, FreeLeavesTheVariableEmpty) {
  std::unique_ptr<TExpToken> t;
  // Freeing an empty variable is allowed. The function takes the pointer by reference, so it can
  // leave it null after freeing a real tree too.
  FreeExpressionTree(t);
  EXPECT_EQ(t, nullptr);
  t = ParseText("a = 1");
  FreeExpressionTree(t);
  EXPECT_EQ(t, nullptr);
}

TEST(ExpressionTree, KindsRenumberForOldPeersAndBack) {
  // The root is the OR node and its left operand is the BETWEEN node, whose three arguments are
  // the tested value and the two bounds. Together they cover a column, a constant and a function.
  auto t = ParseText("a BETWEEN 1 AND UPPER(b) OR NOT c = 'x'");
  const std::string before = Dump(t.get());
  t->Left->Kind = TExpKind::Extended;
  // Renumbers the nodes in place, so until the conversion back the Kind values must be read as old
  // numbers. A constant, for example, goes from 6 to 5.
  ConvertExpressionToOldKinds(t.get());
  EXPECT_EQ(ExpKindByte(t->Left->Kind), 12);
  EXPECT_EQ(ExpKindByte(t->Left->GetArgument(0)->Kind), 4);   // column
  EXPECT_EQ(ExpKindByte(t->Left->GetArgument(1)->Kind), 5);   // constant
  EXPECT_EQ(ExpKindByte(t->Left->GetArgument(2)->Kind), 10);  // function
  // Binary has the same number in both numberings, so the root does not change.
  EXPECT_EQ(t->Kind, TExpKind::Binary);
  ConvertExpressionFromOldKinds(t.get());
  EXPECT_EQ(Dump(t.get()), before);

  TExpToken partial;
  partial.Kind = TExpKind::PartialCompare;
  ConvertExpressionToOldKinds(&partial);
  EXPECT_EQ(ExpKindByte(partial.Kind), 3);
  ConvertExpressionFromOldKinds(&partial);
  EXPECT_EQ(partial.Kind, TExpKind::PartialCompare);
  // An empty tree is accepted and nothing happens.
  ConvertExpressionToOldKinds(nullptr);
}

TEST(ExpressionTree, ArgumentRangesCoverEveryCode) {
  TArgumentRange range{};
  for (int i = 0; i < 256; ++i) {
    const auto code = static_cast<TExpCode>(i);
    // Lists the codes that take function arguments. Together with the next list it has no overlap,
    // and some codes, such as 103 and 104, are in neither, so both lookups must refuse them.
    const bool function = (i >= 21 && i <= 27) || i == 31 || i == 32 || (i >= 38 && i <= 102) || (i >= 105 && i <= 109);
    const bool extended = i == 28 || i == 29 || i == 30 || (i >= 33 && i <= 37);
    EXPECT_EQ(FunctionArgumentRange(code, range), function) << i;
    EXPECT_EQ(ExtendedArgumentRange(code, range), extended) << i;
  }
}

// Every byte a stream may hold for a kind or a code reads back as itself;
// every other byte is refused.
TEST(ExpressionTree, KindAndCodeBytesReadBackAsThemselves) {
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    const bool isCode = i == 0 || (i >= 3 && i <= 11) || (i >= 15 && i <= 102) || (i >= 105 && i <= 109);
    // Starts from a real code so that the check after the call can tell whether a refused byte
    // resets the variable to 0 or leaves the old value behind.
    TExpCode code = TExpCode::Greater;
    EXPECT_EQ(ExpCodeFromByte(byte, code), isCode) << i;
    EXPECT_EQ(ExpCodeByte(code), isCode ? byte : 0) << i;

    TExpKind kind = TExpKind::Unary;
    EXPECT_EQ(ExpKindFromByte(byte, kind), i <= 8) << i;
    EXPECT_EQ(ExpKindByte(kind), i <= 8 ? byte : 0) << i;
    // The old numbering has gaps at 7, 8, 9 and 11, and some bytes are valid in both with
    // different meanings. A byte alone does not tell which numbering it uses, so the caller has to
    // say.
    const bool isOldKind = i <= 6 || i == 10 || i == 12;
    EXPECT_EQ(ExpKindFromByte(byte, kind, TKindNumbering::Old), isOldKind) << i;
    if (isOldKind) {
      // Reading turns the old number into the current kind, and writing it with the old numbering
      // must give the same byte again.
      EXPECT_EQ(ExpKindByte(kind, TKindNumbering::Old), byte) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Stream form

std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  // Holds the first digit of a pair until its partner comes, with -1 for none pending. For "3d" it
  // keeps 3 and then pushes 3 * 16 + 13 = 61.
  int digit = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      // Blanks between the pieces are skipped, but so is any other character, including capital A
      // to F, so the hex text must be in lower case.
      continue;
    }
    if (digit < 0) {
      digit = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(digit * 16 + v));
      digit = -1;
    }
  }
  return out;
}

std::vector<std::uint8_t> Streamed(const std::string& text, std::uint8_t flags = SqlFlags) {
  // The temporary tree lives until the end of the full expression, so the pointer stays valid
  // while the writer uses it.
  return WriteExpressionTree(ParseText(text, flags).get());
}

TRaised CorruptRead(const std::vector<std::uint8_t>& bytes, TKindNumbering numbering = TKindNumbering::Current) {
  // The tree being read is local to the lambda, so whatever was built before the error is dropped
  // with it and only the error comes back.
  return Raised([&] {
    std::unique_ptr<TExpToken> t;
    ReadExpressionTree(bytes, t, numbering);
  });
}

// The stream of 1 = 'a': three nodes in pre-order, each nineteen pieces
// of a 32-bit little-endian length and that many bytes.
TEST(ExpressionStream, GoldenBytes) {
  // A node takes 76 bytes for its nineteen lengths, 35 for its fixed fields, and then its text,
  // column name and value. The root has one byte of text, so it is 112 long and the left operand
  // starts at 112 (0x70). That operand takes 111 + 1 + 4 = 116, which puts the right one at 228
  // (0xe4). An offset of 0 means there is no such sub-tree. The value of 'a' is two bytes because
  // its terminator is stored.
  const std::vector<std::uint8_t> golden = Hex(
      // the root "=" at 0
      "01000000 3d"        // Text
      "01000000 02"        // Kind
      "01000000 03"        // Code
      "01000000 00"        // OptimizeLevel
      "00000000"           // ColumnName
      "02000000 0000"      // FieldNumber
      "04000000 00000000"  // DataSize
      "00000000"           // value
      "01000000 00"        // IsNull
      "04000000 00000000"  // CompareLength
      "01000000 00"        // CaseInsensitive
      "01000000 00"        // Reserved
      "01000000 04"        // DataType
      "01000000 00"        // SubType
      "01000000 00"        // Scale
      "04000000 70000000"  // LeftOffset
      "04000000 e4000000"  // RightOffset
      "04000000 00000000"  // ArgumentCount
      "04000000 00000000"  // ArgumentsOffset
      // its left operand 1 at 112
      "01000000 31"        // Text
      "01000000 06"        // Kind
      "01000000 00"        // Code
      "01000000 00"        // OptimizeLevel
      "00000000"           // ColumnName
      "02000000 0000"      // FieldNumber
      "04000000 04000000"  // DataSize
      "04000000 01000000"  // value
      "01000000 00"        // IsNull
      "04000000 00000000"  // CompareLength
      "01000000 00"        // CaseInsensitive
      "01000000 00"        // Reserved
      "01000000 06"        // DataType
      "01000000 00"        // SubType
      "01000000 00"        // Scale
      "04000000 00000000"  // LeftOffset
      "04000000 00000000"  // RightOffset
      "04000000 00000000"  // ArgumentCount
      "04000000 00000000"  // ArgumentsOffset
      // its right operand 'a' at 228
      "03000000 276127"    // Text
      "01000000 06"        // Kind
      "01000000 00"        // Code
      "01000000 00"        // OptimizeLevel
      "00000000"           // ColumnName
      "02000000 0000"      // FieldNumber
      "04000000 02000000"  // DataSize
      "02000000 6100"      // value
      "01000000 00"        // IsNull
      "04000000 00000000"  // CompareLength
      "01000000 00"        // CaseInsensitive
      "01000000 00"        // Reserved
      "01000000 01"        // DataType
      "01000000 00"        // SubType
      "01000000 00"        // Scale
      "04000000 00000000"  // LeftOffset
      "04000000 00000000"  // RightOffset
      "04000000 00000000"  // ArgumentCount
      "04000000 00000000"  // ArgumentsOffset
  );
  auto tree = ParseText("1 = 'a'");
  EXPECT_EQ(WriteExpressionTree(tree.get()), golden);
  std::unique_ptr<TExpToken> back;
  // The return value is the number of bytes consumed. The ASSERT stops the test before an empty
  // tree could be dereferenced.
  ASSERT_EQ(ReadExpressionTree(golden, back), golden.size());
  EXPECT_TRUE(SameExpressionTree(tree.get(), back.get()));
  EXPECT_EQ(back->Right->GetString(), "a");
  EXPECT_EQ(back->Left->GetInt32(), 1);
}

TEST(ExpressionStream, RoundTripGivesTheSameTreeAndBytes) {
  // The texts spread over operators, lists, CASE, aggregates, casts and calls with varying
  // argument counts. 3000000000 does not fit a signed 32-bit integer, so its list mixes number
  // types.
  const char* texts[] = {
      "a + b * c = 'x' OR NOT d",
      "Name LIKE 'a%' ESCAPE '\\' AND x NOT IN (1, 2.5, 3000000000)",
      "CASE x WHEN 1 THEN LEFT(s, 2) ELSE NULL END || #65",
      "COUNT(*) > 1 AND SUM(Qty) < 10 AND MAX([Box Name]) IS NOT NULL",
      "CAST(x AS DECIMAL(10,2)) + ROUND(y, 2) - -PI",
      "TRIM(LEADING 'x' FROM s) = LTRIM(s) AND EXTRACT(DAY FROM d) BETWEEN 1 AND 31",
      "COALESCE(a, b, c, CURRENT_TIMESTAMP) AND IF(a THEN TRUE ELSE FALSE) AND RAND() > 0.5",
  };
  for (const char* text : texts) {
    auto t = ParseText(text, SqlFlags);
    const auto bytes = WriteExpressionTree(t.get());
    std::unique_ptr<TExpToken> back;
    EXPECT_EQ(ReadExpressionTree(bytes, back), bytes.size()) << text;
    EXPECT_TRUE(SameExpressionTree(t.get(), back.get())) << text;
    EXPECT_EQ(Dump(back.get()), Dump(t.get())) << text;
    EXPECT_EQ(ExpressionToText(back.get()), ExpressionToText(t.get())) << text;
    // Writing the tree again and comparing bytes also catches a streamed field that the tree
    // comparison or the dump might pass over.
    EXPECT_EQ(WriteExpressionTree(back.get()), bytes) << text;
  }
}

TEST(ExpressionStream, NothingForNothing) {
  EXPECT_TRUE(WriteExpressionTree(nullptr).empty());
  auto t = ParseText("a");
  // An empty stream is valid and means no tree. The variable held a tree before, which must be
  // cleared instead of left in place.
  EXPECT_EQ(ReadExpressionTree({}, t), 0u);
  EXPECT_EQ(t, nullptr);
}

TEST(ExpressionStream, EmptyArgumentsTravelWhereTheyAreOptional) {
  auto t = ParseText("SUBSTRING(s FROM 2 FOR 3)");
  // Drops the FOR length but keeps its slot, so the count stays 3 and the reader must give back a
  // null third argument, not a shorter list.
  t->Arguments[2].reset();
  const auto bytes = WriteExpressionTree(t.get());
  std::unique_ptr<TExpToken> back;
  ReadExpressionTree(bytes, back);
  EXPECT_TRUE(SameExpressionTree(t.get(), back.get()));
  EXPECT_EQ(back->ArgumentCount(), 3u);
  EXPECT_EQ(back->GetArgument(2), nullptr);

  // The second argument is not optional. The writer still streams the gap, and the reader refuses
  // it.
  t->Arguments[1].reset();
  EXPECT_EQ(CorruptRead(WriteExpressionTree(t.get())).Detail, "Invalid expression stream: required argument missing");
}

TEST(ExpressionStream, OldKindsAreRenumberedWhileReading) {
  auto t = ParseText("a IN (1, UPPER(b))");
  // Converts a clone because the renumbering works in place, and the original is needed for the
  // comparison after reading.
  auto old = CloneExpression(t.get());
  ConvertExpressionToOldKinds(old.get());
  const auto bytes = WriteExpressionTree(old.get());
  std::unique_ptr<TExpToken> back;
  ReadExpressionTree(bytes, back, TKindNumbering::Old);
  EXPECT_TRUE(SameExpressionTree(t.get(), back.get()));
  // Read without the renumbering, the old kinds are refused.
  EXPECT_EQ(CorruptRead(bytes).Code, BRISEL_REMOTEINVREQUEST);
  // Kind 8 does not exist in the old numbering.
  EXPECT_EQ(CorruptRead(Streamed("UPPER(b)"), TKindNumbering::Old).Detail,
            "Invalid expression stream: unknown node kind");
}

TEST(ExpressionStream, EveryTruncationIsRefused) {
  const auto bytes = Streamed("CASE x WHEN 1 THEN 'a' END = SUBSTRING(s, 1) AND y IN (1, 2)");
  // Starts at 1 because zero bytes are a valid empty stream, and stops short of the full size,
  // which is valid as well.
  for (std::size_t n = 1; n < bytes.size(); ++n) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(CorruptRead(cut).Code, BRISEL_REMOTEINVREQUEST) << n;
  }
}

// Offsets of the pieces of a node written at 0 with Text of length t and
// ColumnName of length c and a value of v bytes.
struct TLayout {
  // Lengths of the three pieces whose width varies from node to node; the others are fixed.
  std::size_t t, c, v;
  std::size_t Piece(int index) const {  // 1-based piece number -> offset of its length
    // Index 0 only fills the slot so that pieces count from 1. Each piece before the wanted one
    // adds its width plus 4 for its length. For the root, piece 2 starts at 4 + 1 = 5, and its
    // data byte, the kind, is at 9.
    const std::size_t widths[20] = {0, t, 1, 1, 1, c, 2, 4, v, 1, 4, 1, 1, 1, 1, 1, 4, 4, 4, 4};
    std::size_t at = 0;
    for (int i = 1; i < index; ++i) at += 4 + widths[i];
    return at;
  }
};

TEST(ExpressionStream, CorruptFieldsAreRefused) {
  // "a = 'b'": root "=" (t 1), then column a (t 1, c 1), then constant 'b'
  // (t 3, v 2).
  const auto good = Streamed("a = 'b'");
  // Piece offsets are relative to their own node, so patches to the column or the constant must
  // add that node's start. The root is 111 + 1 = 112 bytes and the column 111 + 2 = 113, which
  // puts the constant at 225.
  const TLayout root{1, 0, 0};
  const std::size_t rootSize = 111 + 1;
  const TLayout column{1, 1, 0};
  const std::size_t columnAt = rootSize;
  const std::size_t constantAt = rootSize + 111 + 2;
  const TLayout constant{3, 0, 2};
  // Both patch helpers change a copy of the good stream, so each case has exactly one thing wrong.
  // A patch at a piece's offset alters its length; 4 further on it alters the data.
  auto patch32 = [&](std::size_t at, std::uint32_t v) {
    auto b = good;
    StreamCodec::PutU32(&b[at], v);
    return b;
  };
  auto patch8 = [&](std::size_t at, std::uint8_t v) {
    auto b = good;
    b[at] = v;
    return b;
  };
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Bytes;
    const char* Detail;
  };
  // The expected detail also pins which check fires first. The root turned into a unary node still
  // has two operands, but is refused earlier because the code of "=" does not belong to that kind.
  // Code 12 falls in a gap of the numbering, and kind 9 is the first above the valid range.
  const Case cases[] = {
      {"text longer than the stream", patch32(root.Piece(1), 100000), "piece longer than the stream"},
      {"kind piece of two bytes", patch32(root.Piece(2), 2), "field of the wrong width"},
      {"unknown kind", patch8(root.Piece(2) + 4, 9), "unknown node kind"},
      {"unknown code", patch8(root.Piece(3) + 4, 12), "unknown code"},
      {"unknown optimisation level", patch8(root.Piece(4) + 4, 3), "unknown optimisation level"},
      {"code of another kind", patch8(root.Piece(3) + 4, ExpCodeByte(TExpCode::Like)),
       "code does not belong to the node kind"},
      {"unary with two operands", patch8(root.Piece(2) + 4, ExpKindByte(TExpKind::Unary)),
       "code does not belong to the node kind"},
      {"negative data size", patch32(root.Piece(7) + 4, 0xFFFFFFFF), "value size does not match"},
      {"value longer than its size", patch32(constant.Piece(7) + 4 + constantAt, 1), "value size does not match"},
      {"unknown data type", patch8(root.Piece(13) + 4, 13), "unknown data type"},
      {"unknown subtype", patch8(root.Piece(14) + 4, 77), "unknown subtype"},
      {"left offset elsewhere", patch32(root.Piece(16) + 4, 5), "sub-tree offset does not match the layout"},
      {"no right operand", patch32(root.Piece(17) + 4, 0), "operands do not match the node"},
      {"arguments on a binary node", patch32(root.Piece(18) + 4, 1), "argument count and offset disagree"},
      {"text without terminator", patch8(constantAt + constant.Piece(8) + 4 + 1, 'x'), "text value without terminator"},
      {"column with operands", patch32(columnAt + column.Piece(16) + 4, 7), "operands do not match the node"},
      {"column name too long", patch32(columnAt + column.Piece(5), 300), "piece longer than the stream"},
  };
  // In the short stream a name length of 300 runs past the end, so that error hides the limit of
  // the name field. The 400-character literal makes the stream long enough for 300 bytes to fit,
  // and the limit of 255 is what refuses it.
  auto longName = Streamed("a = '" + std::string(400, 'x') + "'");
  StreamCodec::PutU32(&longName[columnAt + column.Piece(5)], 300);
  const Case tooLong{"column name longer than 255", longName, "name longer than its field"};
  for (const Case& c : cases) {
    const TRaised e = CorruptRead(c.Bytes);
    EXPECT_EQ(e.Code, BRISEL_REMOTEINVREQUEST) << c.What;
    EXPECT_EQ(e.Detail, std::string("Invalid expression stream: ") + c.Detail) << c.What;
  }
  EXPECT_EQ(CorruptRead(tooLong.Bytes).Detail, std::string("Invalid expression stream: ") + tooLong.Detail);
}

TEST(ExpressionStream, CountsAndShapesOfArgumentsAreChecked) {
  // Parses a valid text, lets the caller spoil the root node, and writes the result. This gives
  // streams whose lengths and offsets are consistent and only the shape of the tree is wrong.
  auto patched = [](const std::string& text, const std::function<void(TExpToken&)>& change) {
    auto t = ParseText(text, SqlFlags);
    change(*t);
    return WriteExpressionTree(t.get());
  };
  EXPECT_EQ(CorruptRead(patched("UPPER(a)", [](TExpToken& T) { T.SetArgument(1, ParseText("b")); })).Detail,
            "Invalid expression stream: operands do not match the node");
  EXPECT_EQ(CorruptRead(patched("a IN (1)",
                                [](TExpToken& T) {
                                  ExpandListConstants(T);
                                  T.Arguments.pop_back();
                                }))
                .Detail,
            "Invalid expression stream: operands do not match the node");
  EXPECT_EQ(CorruptRead(patched("a IN (1)", [](TExpToken& T) { T.Code = TExpCode::InSubSelect; })).Detail,
            "Invalid expression stream: operands do not match the node");
  // Adds an entry to one of the CASE lists only, so conditions and results no longer pair up.
  EXPECT_EQ(CorruptRead(patched("CASE WHEN a THEN 1 END",
                                [](TExpToken& T) { T.Arguments[0]->Arguments.push_back(ParseText("b")); }))
                .Detail,
            "Invalid expression stream: CASE lists do not match");
  EXPECT_EQ(CorruptRead(patched("a", [](TExpToken& T) { T.Kind = TExpKind::None; })).Detail,
            "Invalid expression stream: empty node out of place");

  // An argument count that the rest of the stream cannot hold.
  auto bytes = Streamed("COALESCE(a)");
  // The text of the node is the function name, COALESCE, which has 8 letters, and there is no
  // column name or value.
  const TLayout call{8, 0, 0};
  // Puts the largest signed 32-bit number in place of the argument count. The count must be
  // refused against the bytes left, before any argument is read.
  StreamCodec::PutU32(&bytes[call.Piece(18) + 4], 0x7FFFFFFF);
  EXPECT_EQ(CorruptRead(bytes).Detail, "Invalid expression stream: argument count beyond the stream");
}

TEST(ExpressionStream, DepthIsBounded) {
  // Builds a column under depth - 1 NOT nodes, so depth counts the column too and chain(1) is the
  // column alone. The nodes are linked directly, without going through the parser.
  auto chain = [](int depth) {
    auto root = std::make_unique<TExpToken>();
    root->Kind = TExpKind::Column;
    for (int i = 1; i < depth; ++i) {
      auto node = std::make_unique<TExpToken>();
      node->Kind = TExpKind::Unary;
      node->Code = TExpCode::Not;
      // The tree so far has to move under the new node before root is reassigned, because the
      // assignment would otherwise destroy it.
      node->Left = std::move(root);
      root = std::move(node);
    }
    return root;
  };
  // The limit itself is still accepted and one level more is refused. The writer streams both
  // trees, so the bound is enforced on reading.
  const auto deepest = WriteExpressionTree(chain(MaxExpressionDepth).get());
  std::unique_ptr<TExpToken> back;
  EXPECT_EQ(ReadExpressionTree(deepest, back), deepest.size());
  EXPECT_EQ(CorruptRead(WriteExpressionTree(chain(MaxExpressionDepth + 1).get())).Detail,
            "Invalid expression stream: tree nested too deeply");
}

}  // namespace
