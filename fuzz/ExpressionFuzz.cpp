// Feeds hostile input to the expression engine: text to the tokenizer, the
// grammar (filter and SQL flags) and the verifier, and bytes to the tree
// stream reader. The first input byte chooses the target. Whatever is
// accepted must survive the tree walks, before and after verification, and a
// tree must come back from its stream unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/lib/EngineError.h"

namespace {

using namespace brisel;

// Sub-selects read tokens up to the closing parenthesis.
class TFuzzQuery : public TExpressionQuery {
 public:
  TExpressionQuery* CreateSubSelect() override {
    SubQueries.push_back(std::make_unique<TFuzzQuery>());
    return SubQueries.back().get();
  }
  void ParseSubSelect(TExpressionParser& Parser, TExpressionQuery*) override {
    while (!Parser.IsTokenType(')') && !Parser.IsTokenType(TokenKinds::End)) Parser.NextToken();
  }
  std::vector<std::unique_ptr<TFuzzQuery>> SubQueries;
};

class TFuzzOwner : public TExpressionOwner {
 public:
  void AddParameter(TExpToken&) override { ++Parameters; }
  int Parameters = 0;
};

class TFuzzCatalog : public TCustomFunctionCatalog {
 public:
  const TCustomFunctionDecl* FindCustomFunction(std::string_view Name) const override {
    static const TCustomFunctionDecl Decl{
        "Twice", TDataType::Integer, TSubType::None, {{TDataType::Integer, TSubType::None}}};
    return SameKeyword(Name, Decl.Name) ? &Decl : nullptr;
  }
};

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// Walks every operation over a tree and checks that its stream reads back
// into a tree that streams to the same bytes.
void Exercise(const TExpToken* Tree) {
  (void)ExpressionToText(Tree);
  (void)ExpressionHasColumn(Tree);
  (void)ExpressionHasNonAggregatedColumn(Tree);
  (void)ExpressionHasNot(Tree);
  (void)LastPositionedNode(Tree);
  auto Copy = CloneExpression(Tree);
  Check(SameExpressionTree(Tree, Copy.get()));
  const auto Bytes = WriteExpressionTree(Tree);
  std::unique_ptr<TExpToken> Back;
  Check(ReadExpressionTree(Bytes, Back) == Bytes.size());
  Check(WriteExpressionTree(Back.get()) == Bytes);
}

// Columns take their type from the first letter of their name, so that
// every operator meets every type; names starting with "z" do not exist.
bool BindColumn(TExpToken& Column) {
  struct TColumnType {
    TDataType DataType;
    TSubType SubType;
    std::int32_t DataSize;
    std::uint8_t Scale;
  };
  static constexpr TColumnType Types[] = {
      {TDataType::String, TSubType::None, 31, 0}, {TDataType::String, TSubType::FixedChar, 11, 0},
      {TDataType::Blob, TSubType::Memo, 9, 0},    {TDataType::Blob, TSubType::None, 9, 0},
      {TDataType::Boolean, TSubType::None, 2, 0}, {TDataType::SmallInt, TSubType::None, 2, 0},
      {TDataType::Integer, TSubType::None, 4, 0}, {TDataType::Integer, TSubType::AutoInc, 4, 0},
      {TDataType::Word, TSubType::None, 2, 0},    {TDataType::LargeInt, TSubType::None, 8, 0},
      {TDataType::Float, TSubType::None, 8, 0},   {TDataType::Float, TSubType::Money, 8, 0},
      {TDataType::Bcd, TSubType::None, 34, 2},    {TDataType::Date, TSubType::None, 4, 0},
      {TDataType::Time, TSubType::None, 4, 0},    {TDataType::Timestamp, TSubType::None, 8, 0},
      {TDataType::Bytes, TSubType::None, 16, 0},  {TDataType::VarBytes, TSubType::None, 16, 0},
  };
  const auto First = static_cast<unsigned char>(Column.ColumnName.empty() ? 0 : Column.ColumnName[0]);
  if (First == 'z' || First == 'Z') return false;
  const TColumnType& Type = Types[First % std::size(Types)];
  Column.DataType = Type.DataType;
  Column.SubType = Type.SubType;
  Column.Scale = Type.Scale;
  Column.SetDataSize(Type.DataSize);
  return true;
}

void ParseTarget(std::string_view Text, std::uint8_t Flags) {
  TFuzzOwner Owner;
  TFuzzQuery Query;
  TFuzzCatalog Catalog;
  TExpressionParser Parser(&Owner);
  Parser.CurrentQuery = &Query;
  Parser.CustomFunctions = &Catalog;
  try {
    Parser.SetText(Text, 1, 1);
    Parser.NextToken();
    auto Tree = Parser.ParseExpression(Flags);
    (void)Parser.GetExpressionText();
    Exercise(Tree.get());
    // Filters verify with conditions wrapped, SQL without.
    TExpressionVerifier Verifier;
    Verifier.CustomFunctions = &Catalog;
    Verifier.SetColumnCallback(BindColumn);
    Verifier.VerifyExpression(Tree.get(), Flags == ParseFlags::Predicates, true);
    Exercise(Tree.get());
    // Rewriting evaluates every column-free sub-tree; a tree without columns
    // is evaluated whole as well.
    const TEvaluationContext Context{};
    auto Rewritten = OptimizeExpression(Tree.get(), Context, {});
    if (Rewritten) Exercise(Rewritten.get());
    if (!ExpressionHasColumn(Tree.get())) EvaluateExpression(*Tree, Context);
  } catch (const EBriselEngineError&) {
  }
}

void StreamTarget(const std::uint8_t* Data, std::size_t Size, TKindNumbering numbering) {
  try {
    std::unique_ptr<TExpToken> Tree;
    const std::size_t Read = ReadExpressionTree({Data, Size}, Tree, numbering);
    Check(Read <= Size);
    Exercise(Tree.get());
  } catch (const EBriselEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const std::uint8_t Mode = Data[0];
  ++Data;
  --Size;
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  switch (Mode % 4) {
    case 0:
      ParseTarget(Text, ParseFlags::Predicates);
      break;
    case 1:
      ParseTarget(Text, 0x3F);
      break;
    case 2:
      StreamTarget(Data, Size, TKindNumbering::Current);
      break;
    default:
      StreamTarget(Data, Size, TKindNumbering::Old);
      break;
  }
  return 0;
}
