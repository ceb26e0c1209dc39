#include "engine/expr/ExpressionRewrite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpTypes.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/OperatorEval.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/Numeric.h"

namespace brisel {
namespace {

using DT = TDataType;
using C = TExpCode;

// Whether match holds for a node of the tree under token.
template <typename MatchFn>
bool AnyNode(const TExpToken* token, const MatchFn& match) {
  if (token == nullptr) return false;
  if (match(*token)) return true;
  if (AnyNode(token->Left.get(), match) || AnyNode(token->Right.get(), match)) return true;
  return std::any_of(token->Arguments.begin(), token->Arguments.end(),
                     [&](const auto& argument) { return AnyNode(argument.get(), match); });
}

bool Contains(const TExpToken& outer, const TExpToken& inner) {
  return AnyNode(&outer, [&](const TExpToken& t) { return &t == &inner; });
}

// What a constant sub-tree must not hold to be replaced by its value: a
// column reads a row; an aggregate call is a slot whose totals the SQL engine
// keeps; RAND and CURRENT_GUID answer anew on every row.
bool IsRowDependent(const TExpToken& t) {
  if (t.Kind == TExpKind::Column) return true;
  return t.Kind == TExpKind::Function && (IsAggregateCode(t.Code) || t.Code == C::Rand || t.Code == C::CurrentGuid);
}

// Whether the sub-tree can be evaluated once and replaced by a constant.
// The WHEN and result lists of CASE are no values of their own, and partial
// comparisons and reserved nodes are left as they stand.
bool Foldable(const TExpToken& t) {
  switch (t.Kind) {
    case TExpKind::Unary:
    case TExpKind::Binary:
    case TExpKind::Extended:
    case TExpKind::Constant: break;
    case TExpKind::Function:
      if (t.Code == C::CaseWhenList || t.Code == C::CaseResultList) return false;
      break;
    case TExpKind::None:
    case TExpKind::PartialCompare:
    case TExpKind::Column:
    case TExpKind::Reserved: return false;
  }
  return !AnyNode(&t, IsRowDependent);
}

std::unique_ptr<TExpToken> NewConstant(const TExpToken& at, std::string text) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = TExpKind::Constant;
  node->Text = std::move(text);
  node->Line = at.Line;
  node->Column = at.Column;
  node->Query = at.Query;
  return node;
}

std::unique_ptr<TExpToken> TrueConstant(const TExpToken& at) {
  auto node = NewConstant(at, "TRUE");
  node->DataType = DT::Boolean;
  node->SetWord(1);
  return node;
}

// The untyped NULL of the NULL keyword: "x = NULL" is IS NULL.
std::unique_ptr<TExpToken> NullConstant(const TExpToken& at) {
  auto node = NewConstant(at, "NULL");
  node->IsNull = true;
  return node;
}

// The node becomes a comparison of two TRUE constants that always answers
// outcome.
void MakeFixedComparison(TExpToken& node, bool outcome) {
  node.Kind = TExpKind::Binary;
  node.Code = outcome ? C::Equal : C::NotEqual;
  node.CompareLength = 0;
  node.CaseInsensitive = false;
  node.Left = TrueConstant(node);
  node.Right = TrueConstant(node);
  node.Arguments.clear();
}

// A String constant holding text.
void SetConstantText(TExpToken& node, std::string_view text) {
  node.SetString(text);
  node.IsNull = text.empty();
  std::string quoted = "'";
  for (const char ch : text) {
    quoted += ch;
    if (ch == '\'') quoted += '\'';
  }
  node.Text = quoted + "'";
}

// How many leading units of a text a partial comparison compares for
// prefix: LocaleCompareStr counts bytes for locale 0, characters otherwise.
std::int32_t CompareLengthOf(std::string_view prefix, TLocaleId locale) {
  std::size_t count = prefix.size();
  if (locale != DefaultLocale) {
    count = 0;
    for (std::size_t i = 0; i < prefix.size(); i += Utf8CharLength(prefix, i)) ++count;
  }
  return static_cast<std::int32_t>(std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
}

bool IsAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The UTF-8 character at pos, when it is a well-formed one; a stray byte
// would group differently in the pattern than in a text.
bool TakeCharacter(std::string_view text, std::size_t pos, std::string& out, std::size_t& length) {
  length = Utf8CharLength(text, pos);
  if (length == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
  out.append(text.substr(pos, length));
  return true;
}

// Reads a LIKE pattern as LikeMatch does and answers whether it is literal
// characters followed by a run of "%" (at least one): then every text it
// matches is one that begins with prefix, the characters unescaped. A "_",
// a "%" with characters after it, a lone escape at the end and a malformed
// UTF-8 sequence give False.
bool ReadLikePrefix(std::string_view pattern, char escape, std::string& prefix) {
  prefix.clear();
  bool wildcards = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const bool atEscape = escape != 0 && pattern[i] == escape;
    std::size_t length = 0;
    if (atEscape && pattern.size() - i > 1) {
      if (wildcards || !TakeCharacter(pattern, i + 1, prefix, length)) return false;
      i += 1 + length;
    } else if (atEscape && pattern[i] != '%') {
      return false;  // an escape with nothing after it matches nothing
    } else if (pattern[i] == '%') {
      wildcards = true;
      ++i;
    } else if (wildcards || pattern[i] == '_' || !TakeCharacter(pattern, i, prefix, length)) {
      return false;
    } else {
      i += length;
    }
  }
  return wildcards;
}

// ---------------------------------------------------------------------------
// Folding

// A constant holding the value of expression, evaluated on a copy.
std::unique_ptr<TExpToken> EvaluatedConstant(const TExpToken& expression, const TEvaluationContext& context) {
  auto node = NewConstant(expression, ExpressionToText(&expression));
  if (expression.Kind == TExpKind::Constant && !expression.Left && !expression.Right && expression.Arguments.empty()) {
    // A lone constant evaluates to its own value: no working copy.
    node->CopyValue(expression);
  } else {
    const auto work = CloneExpression(&expression);
    EvaluateExpression(*work, context);
    node->CopyValue(*work);
  }
  node->ValueChanged = false;
  if (expression.Kind == TExpKind::Constant) node->SourceExpression = expression.SourceExpression;
  return node;
}

void TakeType(TExpToken& node, const TExpToken& typeToken, std::int32_t dataSize) {
  node.DataType = typeToken.DataType;
  node.SubType = typeToken.SubType;
  node.Scale = typeToken.Scale;
  node.SetDataSize(dataSize);
}

// The NULL takes the type with zero bytes; a String, a value of the type
// already and a Boolean (which compares with numbers by being zero or not)
// stay. True when nothing is left to convert.
bool SettledWithoutConversion(TExpToken& node, const TExpToken& typeToken) {
  if (node.DataType == DT::String || node.DataType == typeToken.DataType) return true;
  if (node.IsNull) {
    TakeType(node, typeToken, typeToken.GetDataSize());
    SetNullValue(node);
    return true;
  }
  return node.DataType == DT::Boolean;
}

// value converted to typeToken's type into out; False for a pair that does
// not convert. exact tells whether out compares equal to value, which makes
// it stand for value in every comparison with a value of that type.
bool ConvertToType(const TExpToken& value, const TExpToken& typeToken, TExpToken& out, bool& exact) {
  std::array<std::uint8_t, 64> converted{};
  bool lossy = false;
  const std::span<const std::uint8_t> source(value.GetValue(), static_cast<std::size_t>(value.GetBufferSize()));
  if (!ConvertConstantValue(value.DataType, source, typeToken.DataType, lossy, converted, typeToken.Scale)) {
    return false;
  }
  const std::int32_t width = FixedValueWidth(typeToken.DataType);
  out.CopyValue(value);
  TakeType(out, typeToken, width);
  std::copy_n(converted.begin(), width, out.GetValue());
  out.IsNull = false;
  exact = !lossy && CompareValues(C::Equal, out, value, DefaultLocale);
  out.ValueChanged = !exact;
  return true;
}

// The whole numbers next to a value, among those of a type: the greatest
// not above it and the least not below it, where the type has them.
struct TWholeNeighbours {
  bool HasFloor = false;
  bool HasCeil = false;
  std::int64_t Floor = 0;
  std::int64_t Ceil = 0;
};

// The neighbours of value among the values of destType, for the pairs whose
// destination counts in whole steps: a number made SmallInt, Word, Integer
// or LargeInt, and a timestamp made a Date (whole days). False for other
// pairs and for a value that is not a number (NaN).
bool WholeNeighboursOf(const TExpToken& value, TDataType destType, TWholeNeighbours& out) {
  Extended min = 0;
  Extended max = 0;
  switch (destType) {
    case DT::SmallInt:
      min = std::numeric_limits<std::int16_t>::min();
      max = std::numeric_limits<std::int16_t>::max();
      break;
    case DT::Word:
      min = 0;
      max = std::numeric_limits<std::uint16_t>::max();
      break;
    case DT::Integer:
    case DT::Date:
      min = std::numeric_limits<std::int32_t>::min();
      max = std::numeric_limits<std::int32_t>::max();
      break;
    case DT::LargeInt:
      min = static_cast<Extended>(std::numeric_limits<std::int64_t>::min());
      max = static_cast<Extended>(std::numeric_limits<std::int64_t>::max());
      break;
    default: return false;
  }
  // below and above: the greatest whole number not above the value and the
  // least not below it, exact in 80-bit floats for every value that matters.
  Extended below = 0;
  Extended above = 0;
  const TDataType type = value.DataType;
  if (destType == DT::Date) {
    if (type != DT::Timestamp) return false;
    const Extended ms = value.GetFloat();
    if (std::isnan(ms)) return false;
    constexpr Extended day = MSecsPerDay;
    if (std::fabs(ms) > 1e18L) {
      // Far beyond the calendar; only the side matters.
      below = above = ms / day;
    } else {
      below = std::floor(ms / day);
      while (below * day > ms) below -= 1;
      while ((below + 1) * day <= ms) below += 1;
      above = below * day == ms ? below : below + 1;
    }
  } else if (IsIntegerType(type) || type == DT::Float) {
    const Extended v = ReadFloatValue(value);
    if (std::isnan(v)) return false;
    below = std::floor(v);
    above = std::ceil(v);
  } else if (type == DT::Bcd) {
    Currency money = 0;
    if (!ReadCurrencyValue(value, money)) return false;
    Currency whole = money / CurrencyScale;
    if (money % CurrencyScale != 0 && money < 0) --whole;
    below = static_cast<Extended>(whole);
    above = money % CurrencyScale == 0 ? below : below + 1;
  } else {
    return false;
  }
  out.HasFloor = below >= min;
  out.HasCeil = above <= max;
  if (out.HasFloor) out.Floor = static_cast<std::int64_t>(std::min(below, max));
  if (out.HasCeil) out.Ceil = static_cast<std::int64_t>(std::max(above, min));
  return true;
}

// node becomes the whole number v in typeToken's (fixed-width) type.
void SetWholeValue(TExpToken& node, const TExpToken& typeToken, std::int64_t v) {
  const std::int32_t width = FixedValueWidth(typeToken.DataType);
  TakeType(node, typeToken, width);
  node.IsNull = false;
  node.ValueChanged = false;
  StoreUIntN(node.GetValue(), static_cast<std::uint64_t>(v), static_cast<std::size_t>(width));
}

// The comparison code that reads code the other way round.
TExpCode MirroredCode(TExpCode code) {
  switch (code) {
    case C::Greater: return C::Less;
    case C::Less: return C::Greater;
    case C::GreaterEqual: return C::LessEqual;
    case C::LessEqual: return C::GreaterEqual;
    default: return code;
  }
}

// The code with which operand i of a value test (IN list, BETWEEN and
// their negations) is compared with argument 0.
TExpCode ValueTestCode(TExpCode code, std::size_t i) {
  const bool range = code == C::Between || code == C::NotBetween;
  return !range ? C::Equal : i == 1 ? C::GreaterEqual : i == 2 ? C::LessEqual : C::Equal;
}

// ---------------------------------------------------------------------------
// The rewrite

class TRewriter {
 public:
  TRewriter(const TEvaluationContext& context, const TOptimizeOptions& options)
      : FoldContext(context), Options(options) {
    FoldContext.RecordContext = nullptr;
  }

  std::unique_ptr<TExpToken> Optimize(const TExpToken& node) {
    switch (node.Kind) {
      case TExpKind::Unary: {
        if (Foldable(node)) return FoldSelf(node);
        auto copy = CopyOfNode(node);
        copy->Left = Operand(node.Left);
        return copy;
      }
      case TExpKind::Binary: {
        if (IsComparisonCode(node.Code)) return Comparison(node);
        auto copy = CopyOfNode(node);
        copy->Left = Operand(node.Left);
        copy->Right = Operand(node.Right);
        return copy;
      }
      case TExpKind::Extended:
        switch (node.Code) {
          case C::Like:
          case C::NotLike: return Like(node);
          case C::InSubSelect:
          case C::NotInSubSelect: {
            auto copy = CopyOfNode(node);
            for (const auto& argument : node.Arguments) copy->Arguments.push_back(OptimizeChild(argument));
            return copy;
          }
          default: return ValueTest(node);
        }
      case TExpKind::Column:
      case TExpKind::Constant: return CopyOfNode(node);
      case TExpKind::Function: {
        auto copy = CopyOfNode(node);
        for (const auto& argument : node.Arguments) copy->Arguments.push_back(Operand(argument));
        return copy;
      }
      case TExpKind::None:
      case TExpKind::PartialCompare:
      case TExpKind::Reserved: return CloneExpression(&node);
    }
    return CloneExpression(&node);
  }

 private:
  std::unique_ptr<TExpToken> OptimizeChild(const std::unique_ptr<TExpToken>& child) {
    return child ? Optimize(*child) : nullptr;
  }

  std::unique_ptr<TExpToken> FoldSelf(const TExpToken& node) { return FoldConstantExpression(node, node, FoldContext); }

  // An operand: its value when it can be folded, else its rewritten tree.
  std::unique_ptr<TExpToken> Operand(const std::unique_ptr<TExpToken>& child) {
    if (!child) return nullptr;
    return Foldable(*child) ? FoldSelf(*child) : Optimize(*child);
  }

  // An operand compared by code with typed: folded to typed's type where
  // that keeps the comparison's outcome.
  std::unique_ptr<TExpToken> ComparedOperand(TExpCode code, const TExpToken* typed,
                                             const std::unique_ptr<TExpToken>& child,
                                             TFoldedComparison* outcome = nullptr) {
    if (!child) return nullptr;
    if (typed == nullptr || !Foldable(*child)) return Optimize(*child);
    return FoldComparedConstant(code, *typed, *child, FoldContext, outcome);
  }

  std::unique_ptr<TExpToken> Comparison(const TExpToken& node) {
    auto copy = CopyOfNode(node);
    if (IsCaseFunctionOfColumn(node.Left.get()) && IsCaseFunction(node.Right.get()) &&
        node.Left->Code == node.Right->Code) {
      copy->CaseInsensitive = true;
    }
    copy->Left = OptimizeChild(node.Left);
    TFoldedComparison outcome = TFoldedComparison::Compare;
    copy->Right = ComparedOperand(node.Code, node.Left.get(), node.Right, &outcome);
    if (outcome != TFoldedComparison::Compare) {
      MakeFixedComparison(*copy, outcome == TFoldedComparison::AlwaysTrue);
      return copy;
    }
    if (node.Code == C::Equal || node.Code == C::NotEqual) FilterStringComparison(*copy);
    return copy;
  }

  // "=" and "<>" with a string constant under the filter's options: a
  // trailing "*" compares a prefix, and CaseInsensitive ignores case.
  void FilterStringComparison(TExpToken& node) {
    const TExpToken* right = node.Right.get();
    if (right == nullptr || right->Kind != TExpKind::Constant || right->DataType != DT::String) return;
    std::string text(ValueText(*right));
    const bool wildcard = HasTrailingWildcard(text, '*', 0);
    if (!Options.CaseInsensitive && !wildcard) return;
    node.Kind = TExpKind::PartialCompare;
    node.CaseInsensitive = Options.CaseInsensitive;
    node.CompareLength = 0;
    if (!wildcard || Options.LiteralAsterisk) return;
    text.erase(text.find_last_not_of('*') + 1);
    if (text.empty()) {
      // '*' matches every text: = '*' always holds, <> '*' never does.
      MakeFixedComparison(node, node.Code == C::Equal);
      return;
    }
    node.CompareLength = CompareLengthOf(text, FoldContext.Locale);
    SetConstantText(*node.Right, text);
  }

  std::unique_ptr<TExpToken> Like(const TExpToken& node) {
    auto copy = CopyOfNode(node);
    const TExpToken* value = node.GetArgument(0);
    const TExpToken* pattern = node.GetArgument(1);
    if (IsCaseFunctionOfColumn(value) && IsCaseFunction(pattern) && value->Code == pattern->Code) {
      copy->CaseInsensitive = true;
    }
    for (std::size_t i = 0; i < node.ArgumentCount(); ++i) {
      const auto& argument = node.Arguments[i];
      if (i == 1 && value != nullptr && argument && Foldable(*argument)) {
        copy->Arguments.push_back(FoldConstantExpression(*value, *argument, FoldContext));
      } else {
        copy->Arguments.push_back(i == 2 ? Operand(argument) : OptimizeChild(argument));
      }
    }
    // A prefix compares as LIKE matches only byte for byte; under a
    // collation, characters that match one by one can differ as a run.
    if (FoldContext.Locale != DefaultLocale || node.ArgumentCount() < 2 || node.ArgumentCount() > 3) return copy;
    const TExpToken* newPattern = copy->GetArgument(1);
    const TExpToken* escapeNode = copy->GetArgument(2);
    if (copy->GetArgument(0) == nullptr || newPattern == nullptr || newPattern->Kind != TExpKind::Constant ||
        newPattern->DataType != DT::String || newPattern->IsNull ||
        (escapeNode != nullptr && escapeNode->Kind != TExpKind::Constant)) {
      return copy;
    }
    char escape = 0;
    if (escapeNode != nullptr && !ValueText(*escapeNode).empty()) escape = ValueText(*escapeNode).front();
    std::string prefix;
    if (!ReadLikePrefix(ValueText(*newPattern), escape, prefix)) return copy;

    const bool negated = node.Code == C::NotLike;
    auto tested = std::move(copy->Arguments[0]);
    auto constant = std::move(copy->Arguments[1]);
    copy->Arguments.clear();
    copy->Left = std::move(tested);
    if (prefix.empty()) {
      // Every text matches '%'; a NULL matches nothing, so LIKE '%' is
      // IS NOT NULL and NOT LIKE '%' is IS NULL.
      copy->Kind = TExpKind::Binary;
      copy->Code = negated ? C::Equal : C::NotEqual;
      copy->CaseInsensitive = false;
      copy->Right = NullConstant(*constant);
      return copy;
    }
    copy->Kind = TExpKind::PartialCompare;
    copy->Code = negated ? C::NotEqual : C::Equal;
    copy->CompareLength = CompareLengthOf(prefix, FoldContext.Locale);
    // Both sides are already cased by the same call; comparing them without
    // case again is the same test only where casing cannot merge two
    // characters that the call kept apart (as it does for Greek sigmas).
    copy->CaseInsensitive = copy->CaseInsensitive && IsAsciiText(prefix);
    SetConstantText(*constant, prefix);
    copy->Right = std::move(constant);
    return copy;
  }

  // IN and NOT IN value lists, BETWEEN and NOT BETWEEN: each operand is
  // compared with argument 0.
  std::unique_ptr<TExpToken> ValueTest(const TExpToken& node) {
    auto copy = CopyOfNode(node);
    const TExpToken* value = node.GetArgument(0);
    bool allCased = IsCaseFunctionOfColumn(value) && node.ArgumentCount() > 1;
    for (std::size_t i = 1; allCased && i < node.ArgumentCount(); ++i) {
      const TExpToken* operand = node.GetArgument(i);
      allCased = IsCaseFunction(operand) && operand->Code == value->Code;
    }
    copy->CaseInsensitive = allCased;
    for (std::size_t i = 0; i < node.ArgumentCount(); ++i) {
      const auto& argument = node.Arguments[i];
      if (i == 0) {
        copy->Arguments.push_back(OptimizeChild(argument));
        continue;
      }
      copy->Arguments.push_back(ComparedOperand(ValueTestCode(node.Code, i), value, argument));
    }
    if (node.ListConstants && value != nullptr) copy->ListConstants = FoldedListConstants(node, *value);
    return copy;
  }

  // The list constants folded to the tested value's type as operand nodes
  // are; the list itself, shared, while no constant changes.
  std::shared_ptr<const TConstantList> FoldedListConstants(const TExpToken& node, const TExpToken& value) {
    std::unique_ptr<TExpToken> folded;
    return RewriteListConstants(node, [&](const TExpToken& operand, bool& differs) -> const TExpToken& {
      folded = FoldComparedConstant(C::Equal, value, operand, FoldContext);
      differs =
          !folded->IsSameNode(operand) || folded->ValueChanged != operand.ValueChanged || folded->Text != operand.Text;
      return *folded;
    });
  }

  TEvaluationContext FoldContext;
  const TOptimizeOptions& Options;
};

void LinkParents(TExpToken& node, TExpToken* parent) {
  node.Parent = parent;
  if (node.Left) LinkParents(*node.Left, &node);
  if (node.Right) LinkParents(*node.Right, &node);
  for (auto& argument : node.Arguments) {
    if (argument) LinkParents(*argument, &node);
  }
}

// The slot of node's parent that owns node.
std::unique_ptr<TExpToken>* OwningSlot(const TExpToken& node) {
  TExpToken* parent = node.Parent;
  if (parent == nullptr) return nullptr;
  if (parent->Left.get() == &node) return &parent->Left;
  if (parent->Right.get() == &node) return &parent->Right;
  for (auto& argument : parent->Arguments) {
    if (argument.get() == &node) return &argument;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TExpToken> OptimizeExpression(const TExpToken* token, const TEvaluationContext& context,
                                              const TOptimizeOptions& options) {
  if (token == nullptr || token->Kind == TExpKind::PartialCompare || token->Kind == TExpKind::Reserved ||
      token->Kind == TExpKind::None) {
    return nullptr;
  }
  auto result = TRewriter(context, options).Optimize(*token);
  LinkParents(*result, nullptr);
  return result;
}

std::unique_ptr<TExpToken> FoldConstantExpression(const TExpToken& typeToken, const TExpToken& expression,
                                                  const TEvaluationContext& context) {
  auto node = EvaluatedConstant(expression, context);
  if (SettledWithoutConversion(*node, typeToken)) return node;
  TExpToken converted;
  bool exact = false;
  if (ConvertToType(*node, typeToken, converted, exact)) node->CopyValue(converted);
  return node;
}

std::unique_ptr<TExpToken> FoldComparedConstant(TExpCode code, const TExpToken& typeToken, const TExpToken& expression,
                                                const TEvaluationContext& context, TFoldedComparison* outcome) {
  if (outcome != nullptr) *outcome = TFoldedComparison::Compare;
  auto node = EvaluatedConstant(expression, context);
  if (SettledWithoutConversion(*node, typeToken)) return node;
  TExpToken converted;
  bool exact = false;
  if (ConvertToType(*node, typeToken, converted, exact) && exact) {
    node->CopyValue(converted);
    return node;
  }
  // No value of the type equals the constant. Where the type counts in
  // whole steps, "=" and "<>" are settled and an order is kept by the
  // neighbour on the right side; elsewhere the constant keeps its type.
  TWholeNeighbours next;
  if (!WholeNeighboursOf(*node, typeToken.DataType, next)) return node;
  switch (code) {
    case C::Equal:
    case C::NotEqual:
      if (outcome != nullptr) {
        *outcome = code == C::Equal ? TFoldedComparison::AlwaysFalse : TFoldedComparison::AlwaysTrue;
      }
      break;
    case C::Greater:    // x > 2.5 is x > 2
    case C::LessEqual:  // x <= 2.5 is x <= 2
      if (next.HasFloor) SetWholeValue(*node, typeToken, next.Floor);
      break;
    case C::GreaterEqual:  // x >= 2.5 is x >= 3
    case C::Less:          // x < 2.5 is x < 3
      if (next.HasCeil) SetWholeValue(*node, typeToken, next.Ceil);
      break;
    default: break;
  }
  return node;
}

const TExpToken* ComparedOperandOf(const TExpToken& constant, const TExpToken* parent, TExpCode& code) {
  if (parent == nullptr) return nullptr;
  if (parent->Kind == TExpKind::Binary && IsComparisonCode(parent->Code)) {
    if (parent->Right.get() == &constant && parent->Left) {
      code = parent->Code;
      return parent->Left.get();
    }
    if (parent->Left.get() == &constant && parent->Right) {
      code = MirroredCode(parent->Code);
      return parent->Right.get();
    }
    return nullptr;
  }
  const bool valueTest =
      parent->Code == C::In || parent->Code == C::NotIn || parent->Code == C::Between || parent->Code == C::NotBetween;
  if (parent->Kind != TExpKind::Extended || !valueTest || parent->GetArgument(0) == nullptr) return nullptr;
  for (std::size_t i = 1; i < parent->ArgumentCount(); ++i) {
    if (parent->GetArgument(i) == &constant) {
      code = ValueTestCode(parent->Code, i);
      return parent->GetArgument(0);
    }
  }
  return nullptr;
}

std::unique_ptr<TExpToken> RefoldConstant(const TExpToken& constant, const TExpToken* parent,
                                          const TEvaluationContext& context) {
  TExpCode code = C::Equal;
  const TExpToken* operand = ComparedOperandOf(constant, parent, code);
  if (operand == nullptr) return FoldConstantExpression(constant, *constant.SourceExpression, context);
  return FoldComparedConstant(code, *operand, *constant.SourceExpression, context);
}

bool HasTrailingWildcard(std::string_view text, char wildcard, char escape) {
  const std::size_t size = text.size();
  if (size == 0) return false;
  if (text[0] == wildcard && escape != wildcard) {
    return text.find_first_not_of(wildcard) == std::string_view::npos;
  }
  std::size_t at = text.find(wildcard);
  if (at == std::string_view::npos) return false;
  if (at == size - 1) return size <= 2 || text[at - 1] != escape;
  // Positions are 0-based here: "third character or later" is at >= 2.
  while (true) {
    const bool doubled = at + 1 < size && text[at + 1] == wildcard;
    const bool escaped = at >= 2 && text[at - 1] == escape;
    if (!doubled && !escaped) return false;
    at = text.find(wildcard, at + 1);
    if (at == std::string_view::npos) return false;
    if (at == size - 1) return at >= 2 && text[at - 1] != escape;
  }
}

void MirrorComparison(TExpToken& token) {
  switch (token.Code) {
    case C::Greater: token.Code = C::Less; break;
    case C::Less: token.Code = C::Greater; break;
    case C::GreaterEqual: token.Code = C::LessEqual; break;
    case C::LessEqual: token.Code = C::GreaterEqual; break;
    default: break;
  }
}

TExpToken& SwapOperands(TExpToken& token) {
  std::swap(token.Left, token.Right);
  return token;
}

void SwapComparisonSides(TExpToken& token) {
  MirrorComparison(token);
  SwapOperands(token);
}

bool ExchangeSubtrees(TExpToken& a, TExpToken& b) {
  if (&a == &b) return true;
  std::unique_ptr<TExpToken>* slotA = OwningSlot(a);
  std::unique_ptr<TExpToken>* slotB = OwningSlot(b);
  if (slotA == nullptr || slotB == nullptr || Contains(a, b) || Contains(b, a)) return false;
  std::swap(*slotA, *slotB);
  return true;
}

void AppendAndCondition(std::unique_ptr<TExpToken>& condition, std::unique_ptr<TExpToken> token) {
  if (!condition) {
    condition = std::move(token);
    return;
  }
  auto conjunction = std::make_unique<TExpToken>();
  conjunction->Text = "AND";
  conjunction->Kind = TExpKind::Binary;
  conjunction->Code = C::And;
  conjunction->DataType = DT::Boolean;
  conjunction->SetDataSize(FixedValueWidth(DT::Boolean));
  conjunction->Left = std::move(condition);
  conjunction->Right = std::move(token);
  condition = std::move(conjunction);
}

}  // namespace brisel
