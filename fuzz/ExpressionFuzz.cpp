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
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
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
  void ParseSubSelect(TExpressionParser& parser, TExpressionQuery*) override {
    while (!parser.IsTokenType(')') && !parser.IsTokenType(TokenKinds::End)) parser.NextToken();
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
  const TCustomFunctionDecl* FindCustomFunction(std::string_view name) const override {
    static const TCustomFunctionDecl decl{
        "Twice", TDataType::Integer, TSubType::None, {{TDataType::Integer, TSubType::None}}};
    return SameKeyword(name, decl.Name) ? &decl : nullptr;
  }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

// Walks every operation over a tree and checks that its stream reads back
// into a tree that streams to the same bytes.
void Exercise(const TExpToken* tree) {
  (void)ExpressionToText(tree);
  (void)ExpressionHasColumn(tree);
  (void)ExpressionHasNonAggregatedColumn(tree);
  (void)ExpressionHasNot(tree);
  (void)LastPositionedNode(tree);
  auto copy = CloneExpression(tree);
  Check(SameExpressionTree(tree, copy.get()));
  const auto bytes = WriteExpressionTree(tree);
  std::unique_ptr<TExpToken> back;
  Check(ReadExpressionTree(bytes, back) == bytes.size());
  Check(WriteExpressionTree(back.get()) == bytes);
}

// Columns take their type from the first letter of their name, so that
// every operator meets every type; names starting with "z" do not exist.
bool BindColumn(TExpToken& column) {
  struct TColumnType {
    TDataType DataType;
    TSubType SubType;
    std::int32_t DataSize;
    std::uint8_t Scale;
  };
  static constexpr TColumnType types[] = {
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
  const auto first = static_cast<unsigned char>(column.ColumnName.empty() ? 0 : column.ColumnName[0]);
  if (first == 'z' || first == 'Z') return false;
  const TColumnType& type = types[first % std::size(types)];
  column.DataType = type.DataType;
  column.SubType = type.SubType;
  column.Scale = type.Scale;
  column.SetDataSize(type.DataSize);
  return true;
}

void ParseTarget(std::string_view text, std::uint8_t flags) {
  TFuzzOwner owner;
  TFuzzQuery query;
  TFuzzCatalog catalog;
  TExpressionParser parser(&owner);
  parser.CurrentQuery = &query;
  parser.CustomFunctions = &catalog;
  try {
    parser.SetText(text, 1, 1);
    parser.NextToken();
    auto tree = parser.ParseExpression(flags);
    (void)parser.GetExpressionText();
    Exercise(tree.get());
    // Filters verify with conditions wrapped, SQL without.
    TExpressionVerifier verifier;
    verifier.CustomFunctions = &catalog;
    verifier.SetColumnCallback(BindColumn);
    verifier.VerifyExpression(tree.get(), flags == ParseFlags::Predicates, true);
    Exercise(tree.get());
    // Rewriting evaluates every column-free sub-tree; a tree without columns
    // is evaluated whole as well.
    const TEvaluationContext context{};
    auto rewritten = OptimizeExpression(tree.get(), context, {});
    if (rewritten) Exercise(rewritten.get());
    if (!ExpressionHasColumn(tree.get())) EvaluateExpression(*tree, context);
  } catch (const EBriselEngineError&) {}
}

void StreamTarget(const std::uint8_t* data, std::size_t size, TKindNumbering numbering) {
  try {
    std::unique_ptr<TExpToken> tree;
    const std::size_t read = ReadExpressionTree({data, size}, tree, numbering);
    Check(read <= size);
    Exercise(tree.get());
  } catch (const EBriselEngineError&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  switch (mode % 4) {
    case 0: ParseTarget(text, ParseFlags::Predicates); break;
    case 1: ParseTarget(text, 0x3F); break;
    case 2: StreamTarget(data, size, TKindNumbering::Current); break;
    default: StreamTarget(data, size, TKindNumbering::Old); break;
  }
  return 0;
}
