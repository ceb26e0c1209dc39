#include "engine/expr/ExpressionRewrite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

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

constexpr bool IsWholeType(TDataType T) {
  return T == DT::SmallInt || T == DT::Word || T == DT::Integer || T == DT::LargeInt;
}

// Whether Match holds for a node of the tree under Token.
template <typename MatchFn>
bool AnyNode(const TExpToken* Token, const MatchFn& Match) {
  if (Token == nullptr) return false;
  if (Match(*Token)) return true;
  if (AnyNode(Token->Left.get(), Match) || AnyNode(Token->Right.get(), Match)) return true;
  return std::any_of(Token->Arguments.begin(), Token->Arguments.end(),
                     [&](const auto& Argument) { return AnyNode(Argument.get(), Match); });
}

bool Contains(const TExpToken& Outer, const TExpToken& Inner) {
  return AnyNode(&Outer, [&](const TExpToken& T) { return &T == &Inner; });
}

// What a constant sub-tree must not hold to be replaced by its value: a
// column reads a row; an aggregate call is a slot whose totals the SQL engine
// keeps; RAND and CURRENT_GUID answer anew on every row.
bool IsRowDependent(const TExpToken& T) {
  if (T.Kind == TExpKind::Column) return true;
  return T.Kind == TExpKind::Function && (IsAggregateCode(T.Code) || T.Code == C::Rand || T.Code == C::CurrentGuid);
}

// Whether the sub-tree can be evaluated once and replaced by a constant.
// The WHEN and result lists of CASE are no values of their own, and partial
// comparisons and reserved nodes are left as they stand.
bool Foldable(const TExpToken& T) {
  switch (T.Kind) {
    case TExpKind::Unary:
    case TExpKind::Binary:
    case TExpKind::Extended:
    case TExpKind::Constant:
      break;
    case TExpKind::Function:
      if (T.Code == C::CaseWhenList || T.Code == C::CaseResultList) return false;
      break;
    case TExpKind::None:
    case TExpKind::PartialCompare:
    case TExpKind::Column:
    case TExpKind::Reserved:
      return false;
  }
  return !AnyNode(&T, IsRowDependent);
}

std::unique_ptr<TExpToken> NewConstant(const TExpToken& At, std::string Text) {
  auto Node = std::make_unique<TExpToken>();
  Node->Kind = TExpKind::Constant;
  Node->Text = std::move(Text);
  Node->Line = At.Line;
  Node->Column = At.Column;
  Node->Query = At.Query;
  return Node;
}

std::unique_ptr<TExpToken> TrueConstant(const TExpToken& At) {
  auto Node = NewConstant(At, "TRUE");
  Node->DataType = DT::Boolean;
  Node->SetWord(1);
  return Node;
}

// The untyped NULL of the NULL keyword: "x = NULL" is IS NULL.
std::unique_ptr<TExpToken> NullConstant(const TExpToken& At) {
  auto Node = NewConstant(At, "NULL");
  Node->IsNull = true;
  return Node;
}

// The node becomes a comparison of two TRUE constants that always answers
// Outcome.
void MakeFixedComparison(TExpToken& Node, bool Outcome) {
  Node.Kind = TExpKind::Binary;
  Node.Code = Outcome ? C::Equal : C::NotEqual;
  Node.CompareLength = 0;
  Node.CaseInsensitive = false;
  Node.Left = TrueConstant(Node);
  Node.Right = TrueConstant(Node);
  Node.Arguments.clear();
}

// A String constant holding Text.
void SetConstantText(TExpToken& Node, std::string_view Text) {
  Node.SetString(Text);
  Node.IsNull = Text.empty();
  std::string Quoted = "'";
  for (const char Ch : Text) {
    Quoted += Ch;
    if (Ch == '\'') Quoted += '\'';
  }
  Node.Text = Quoted + "'";
}

// How many leading units of a text a partial comparison compares for
// Prefix: LocaleCompareStr counts bytes for locale 0, characters otherwise.
std::int32_t CompareLengthOf(std::string_view Prefix, TLocaleId Locale) {
  std::size_t Count = Prefix.size();
  if (Locale != DefaultLocale) {
    Count = 0;
    for (std::size_t i = 0; i < Prefix.size(); i += Utf8CharLength(Prefix, i)) ++Count;
  }
  return static_cast<std::int32_t>(std::min<std::size_t>(Count, std::numeric_limits<std::int32_t>::max()));
}

bool IsAsciiText(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(), [](char Ch) { return static_cast<unsigned char>(Ch) < 0x80; });
}

// The UTF-8 character at Pos, when it is a well-formed one; a stray byte
// would group differently in the pattern than in a text.
bool TakeCharacter(std::string_view Text, std::size_t Pos, std::string& Out, std::size_t& Length) {
  Length = Utf8CharLength(Text, Pos);
  if (Length == 1 && static_cast<unsigned char>(Text[Pos]) >= 0x80) return false;
  Out.append(Text.substr(Pos, Length));
  return true;
}

// Reads a LIKE pattern as LikeMatch does and answers whether it is literal
// characters followed by a run of "%" (at least one): then every text it
// matches is one that begins with Prefix, the characters unescaped. A "_",
// a "%" with characters after it, a lone escape at the end and a malformed
// UTF-8 sequence give False.
bool ReadLikePrefix(std::string_view Pattern, char Escape, std::string& Prefix) {
  Prefix.clear();
  bool Wildcards = false;
  for (std::size_t i = 0; i < Pattern.size();) {
    const bool AtEscape = Escape != 0 && Pattern[i] == Escape;
    std::size_t Length = 0;
    if (AtEscape && Pattern.size() - i > 1) {
      if (Wildcards || !TakeCharacter(Pattern, i + 1, Prefix, Length)) return false;
      i += 1 + Length;
    } else if (AtEscape && Pattern[i] != '%') {
      return false;  // an escape with nothing after it matches nothing
    } else if (Pattern[i] == '%') {
      Wildcards = true;
      ++i;
    } else if (Wildcards || Pattern[i] == '_' || !TakeCharacter(Pattern, i, Prefix, Length)) {
      return false;
    } else {
      i += Length;
    }
  }
  return Wildcards;
}

// ---------------------------------------------------------------------------
// Folding

// A constant holding the value of Expression, evaluated on a copy.
std::unique_ptr<TExpToken> EvaluatedConstant(const TExpToken& Expression, const TEvaluationContext& Context) {
  const auto Work = CloneExpression(&Expression);
  EvaluateExpression(*Work, Context);
  auto Node = NewConstant(Expression, ExpressionToText(&Expression));
  Node->CopyValue(*Work);
  Node->ValueChanged = false;
  if (Expression.Kind == TExpKind::Constant) Node->SourceExpression = Expression.SourceExpression;
  return Node;
}

void TakeType(TExpToken& Node, const TExpToken& TypeToken, std::int32_t DataSize) {
  Node.DataType = TypeToken.DataType;
  Node.SubType = TypeToken.SubType;
  Node.Scale = TypeToken.Scale;
  Node.SetDataSize(DataSize);
}

// The NULL takes the type with zero bytes; a String, a value of the type
// already and a Boolean (which compares with numbers by being zero or not)
// stay. True when nothing is left to convert.
bool SettledWithoutConversion(TExpToken& Node, const TExpToken& TypeToken) {
  if (Node.DataType == DT::String || Node.DataType == TypeToken.DataType) return true;
  if (Node.IsNull) {
    TakeType(Node, TypeToken, TypeToken.GetDataSize());
    SetNullValue(Node);
    return true;
  }
  return Node.DataType == DT::Boolean;
}

// Value converted to TypeToken's type into Out; False for a pair that does
// not convert. Exact tells whether Out compares equal to Value, which makes
// it stand for Value in every comparison with a value of that type.
bool ConvertToType(const TExpToken& Value, const TExpToken& TypeToken, TExpToken& Out, bool& Exact) {
  std::array<std::uint8_t, 64> Converted{};
  bool Lossy = false;
  const std::span<const std::uint8_t> Source(Value.GetValue(), static_cast<std::size_t>(Value.GetBufferSize()));
  if (!ConvertConstantValue(Value.DataType, Source, TypeToken.DataType, Lossy, Converted, TypeToken.Scale)) {
    return false;
  }
  const std::int32_t Width = FixedValueWidth(TypeToken.DataType);
  Out.CopyValue(Value);
  TakeType(Out, TypeToken, Width);
  std::copy_n(Converted.begin(), Width, Out.GetValue());
  Out.IsNull = false;
  Exact = !Lossy && CompareValues(C::Equal, Out, Value, DefaultLocale);
  Out.ValueChanged = !Exact;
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

// The neighbours of Value among the values of DestType, for the pairs whose
// destination counts in whole steps: a number made SmallInt, Word, Integer
// or LargeInt, and a timestamp made a Date (whole days). False for other
// pairs and for a value that is not a number (NaN).
bool WholeNeighboursOf(const TExpToken& Value, TDataType DestType, TWholeNeighbours& Out) {
  Extended Min = 0;
  Extended Max = 0;
  switch (DestType) {
    case DT::SmallInt:
      Min = std::numeric_limits<std::int16_t>::min();
      Max = std::numeric_limits<std::int16_t>::max();
      break;
    case DT::Word:
      Min = 0;
      Max = std::numeric_limits<std::uint16_t>::max();
      break;
    case DT::Integer:
    case DT::Date:
      Min = std::numeric_limits<std::int32_t>::min();
      Max = std::numeric_limits<std::int32_t>::max();
      break;
    case DT::LargeInt:
      Min = static_cast<Extended>(std::numeric_limits<std::int64_t>::min());
      Max = static_cast<Extended>(std::numeric_limits<std::int64_t>::max());
      break;
    default: return false;
  }
  // Below and Above: the greatest whole number not above the value and the
  // least not below it, exact in 80-bit floats for every value that matters.
  Extended Below = 0;
  Extended Above = 0;
  const TDataType Type = Value.DataType;
  if (DestType == DT::Date) {
    if (Type != DT::Timestamp) return false;
    const Extended Ms = Value.GetFloat();
    if (std::isnan(Ms)) return false;
    constexpr Extended Day = MSecsPerDay;
    if (std::fabs(Ms) > 1e18L) {
      // Far beyond the calendar; only the side matters.
      Below = Above = Ms / Day;
    } else {
      Below = std::floor(Ms / Day);
      while (Below * Day > Ms) Below -= 1;
      while ((Below + 1) * Day <= Ms) Below += 1;
      Above = Below * Day == Ms ? Below : Below + 1;
    }
  } else if (IsWholeType(Type) || Type == DT::Float) {
    const Extended V = ReadFloatValue(Value);
    if (std::isnan(V)) return false;
    Below = std::floor(V);
    Above = std::ceil(V);
  } else if (Type == DT::Bcd) {
    Currency Money = 0;
    if (!ReadCurrencyValue(Value, Money)) return false;
    Currency Whole = Money / CurrencyScale;
    if (Money % CurrencyScale != 0 && Money < 0) --Whole;
    Below = static_cast<Extended>(Whole);
    Above = Money % CurrencyScale == 0 ? Below : Below + 1;
  } else {
    return false;
  }
  Out.HasFloor = Below >= Min;
  Out.HasCeil = Above <= Max;
  if (Out.HasFloor) Out.Floor = static_cast<std::int64_t>(std::min(Below, Max));
  if (Out.HasCeil) Out.Ceil = static_cast<std::int64_t>(std::max(Above, Min));
  return true;
}

// Node becomes the whole number V in TypeToken's (fixed-width) type.
void SetWholeValue(TExpToken& Node, const TExpToken& TypeToken, std::int64_t V) {
  const std::int32_t Width = FixedValueWidth(TypeToken.DataType);
  TakeType(Node, TypeToken, Width);
  Node.IsNull = false;
  Node.ValueChanged = false;
  StoreUIntN(Node.GetValue(), static_cast<std::uint64_t>(V), static_cast<std::size_t>(Width));
}

// ---------------------------------------------------------------------------
// The rewrite

class TRewriter {
 public:
  TRewriter(const TEvaluationContext& Context, const TOptimizeOptions& Options)
      : FoldContext(Context), Options(Options) {
    FoldContext.RecordContext = nullptr;
  }

  std::unique_ptr<TExpToken> Optimize(const TExpToken& Node) {
    switch (Node.Kind) {
      case TExpKind::Unary: {
        if (Foldable(Node)) return FoldSelf(Node);
        auto Copy = CopyOfNode(Node);
        Copy->Left = Operand(Node.Left);
        return Copy;
      }
      case TExpKind::Binary: {
        if (IsComparisonCode(Node.Code)) return Comparison(Node);
        auto Copy = CopyOfNode(Node);
        Copy->Left = Operand(Node.Left);
        Copy->Right = Operand(Node.Right);
        return Copy;
      }
      case TExpKind::Extended:
        switch (Node.Code) {
          case C::Like:
          case C::NotLike: return Like(Node);
          case C::InSubSelect:
          case C::NotInSubSelect: {
            auto Copy = CopyOfNode(Node);
            for (const auto& Argument : Node.Arguments) Copy->Arguments.push_back(OptimizeChild(Argument));
            return Copy;
          }
          default: return ValueTest(Node);
        }
      case TExpKind::Column:
      case TExpKind::Constant:
        return CopyOfNode(Node);
      case TExpKind::Function: {
        auto Copy = CopyOfNode(Node);
        for (const auto& Argument : Node.Arguments) Copy->Arguments.push_back(Operand(Argument));
        return Copy;
      }
      case TExpKind::None:
      case TExpKind::PartialCompare:
      case TExpKind::Reserved:
        return CloneExpression(&Node);
    }
    return CloneExpression(&Node);
  }

 private:
  std::unique_ptr<TExpToken> OptimizeChild(const std::unique_ptr<TExpToken>& Child) {
    return Child ? Optimize(*Child) : nullptr;
  }

  std::unique_ptr<TExpToken> FoldSelf(const TExpToken& Node) { return FoldConstantExpression(Node, Node, FoldContext); }

  // An operand: its value when it can be folded, else its rewritten tree.
  std::unique_ptr<TExpToken> Operand(const std::unique_ptr<TExpToken>& Child) {
    if (!Child) return nullptr;
    return Foldable(*Child) ? FoldSelf(*Child) : Optimize(*Child);
  }

  // An operand compared by Code with Typed: folded to Typed's type where
  // that keeps the comparison's outcome.
  std::unique_ptr<TExpToken> ComparedOperand(TExpCode Code, const TExpToken* Typed,
                                             const std::unique_ptr<TExpToken>& Child,
                                             TFoldedComparison* Outcome = nullptr) {
    if (!Child) return nullptr;
    if (Typed == nullptr || !Foldable(*Child)) return Optimize(*Child);
    return FoldComparedConstant(Code, *Typed, *Child, FoldContext, Outcome);
  }

  std::unique_ptr<TExpToken> Comparison(const TExpToken& Node) {
    auto Copy = CopyOfNode(Node);
    if (IsCaseFunctionOfColumn(Node.Left.get()) && IsCaseFunction(Node.Right.get()) &&
        Node.Left->Code == Node.Right->Code) {
      Copy->CaseInsensitive = true;
    }
    Copy->Left = OptimizeChild(Node.Left);
    TFoldedComparison Outcome = TFoldedComparison::Compare;
    Copy->Right = ComparedOperand(Node.Code, Node.Left.get(), Node.Right, &Outcome);
    if (Outcome != TFoldedComparison::Compare) {
      MakeFixedComparison(*Copy, Outcome == TFoldedComparison::AlwaysTrue);
      return Copy;
    }
    if (Node.Code == C::Equal || Node.Code == C::NotEqual) FilterStringComparison(*Copy);
    return Copy;
  }

  // "=" and "<>" with a string constant under the filter's options: a
  // trailing "*" compares a prefix, and CaseInsensitive ignores case.
  void FilterStringComparison(TExpToken& Node) {
    const TExpToken* Right = Node.Right.get();
    if (Right == nullptr || Right->Kind != TExpKind::Constant || Right->DataType != DT::String) return;
    std::string Text(ValueText(*Right));
    const bool Wildcard = HasTrailingWildcard(Text, '*', 0);
    if (!Options.CaseInsensitive && !Wildcard) return;
    Node.Kind = TExpKind::PartialCompare;
    Node.CaseInsensitive = Options.CaseInsensitive;
    Node.CompareLength = 0;
    if (!Wildcard || Options.LiteralAsterisk) return;
    Text.erase(Text.find_last_not_of('*') + 1);
    if (Text.empty()) {
      // '*' matches every text: = '*' always holds, <> '*' never does.
      MakeFixedComparison(Node, Node.Code == C::Equal);
      return;
    }
    Node.CompareLength = CompareLengthOf(Text, FoldContext.Locale);
    SetConstantText(*Node.Right, Text);
  }

  std::unique_ptr<TExpToken> Like(const TExpToken& Node) {
    auto Copy = CopyOfNode(Node);
    const TExpToken* Value = Node.GetArgument(0);
    const TExpToken* Pattern = Node.GetArgument(1);
    if (IsCaseFunctionOfColumn(Value) && IsCaseFunction(Pattern) && Value->Code == Pattern->Code) {
      Copy->CaseInsensitive = true;
    }
    for (std::size_t i = 0; i < Node.ArgumentCount(); ++i) {
      const auto& Argument = Node.Arguments[i];
      if (i == 1 && Value != nullptr && Argument && Foldable(*Argument)) {
        Copy->Arguments.push_back(FoldConstantExpression(*Value, *Argument, FoldContext));
      } else {
        Copy->Arguments.push_back(i == 2 ? Operand(Argument) : OptimizeChild(Argument));
      }
    }
    // A prefix compares as LIKE matches only byte for byte; under a
    // collation, characters that match one by one can differ as a run.
    if (FoldContext.Locale != DefaultLocale || Node.ArgumentCount() < 2 || Node.ArgumentCount() > 3) return Copy;
    const TExpToken* NewPattern = Copy->GetArgument(1);
    const TExpToken* EscapeNode = Copy->GetArgument(2);
    if (Copy->GetArgument(0) == nullptr || NewPattern == nullptr || NewPattern->Kind != TExpKind::Constant ||
        NewPattern->DataType != DT::String || NewPattern->IsNull ||
        (EscapeNode != nullptr && EscapeNode->Kind != TExpKind::Constant)) {
      return Copy;
    }
    char Escape = 0;
    if (EscapeNode != nullptr && !ValueText(*EscapeNode).empty()) Escape = ValueText(*EscapeNode).front();
    std::string Prefix;
    if (!ReadLikePrefix(ValueText(*NewPattern), Escape, Prefix)) return Copy;

    const bool Negated = Node.Code == C::NotLike;
    auto Tested = std::move(Copy->Arguments[0]);
    auto Constant = std::move(Copy->Arguments[1]);
    Copy->Arguments.clear();
    Copy->Left = std::move(Tested);
    if (Prefix.empty()) {
      // Every text matches '%'; a NULL matches nothing, so LIKE '%' is
      // IS NOT NULL and NOT LIKE '%' is IS NULL.
      Copy->Kind = TExpKind::Binary;
      Copy->Code = Negated ? C::Equal : C::NotEqual;
      Copy->CaseInsensitive = false;
      Copy->Right = NullConstant(*Constant);
      return Copy;
    }
    Copy->Kind = TExpKind::PartialCompare;
    Copy->Code = Negated ? C::NotEqual : C::Equal;
    Copy->CompareLength = CompareLengthOf(Prefix, FoldContext.Locale);
    // Both sides are already cased by the same call; comparing them without
    // case again is the same test only where casing cannot merge two
    // characters that the call kept apart (as it does for Greek sigmas).
    Copy->CaseInsensitive = Copy->CaseInsensitive && IsAsciiText(Prefix);
    SetConstantText(*Constant, Prefix);
    Copy->Right = std::move(Constant);
    return Copy;
  }

  // IN and NOT IN value lists, BETWEEN and NOT BETWEEN: each operand is
  // compared with argument 0.
  std::unique_ptr<TExpToken> ValueTest(const TExpToken& Node) {
    auto Copy = CopyOfNode(Node);
    const TExpToken* Value = Node.GetArgument(0);
    bool AllCased = IsCaseFunctionOfColumn(Value) && Node.ArgumentCount() > 1;
    for (std::size_t i = 1; AllCased && i < Node.ArgumentCount(); ++i) {
      const TExpToken* Operand = Node.GetArgument(i);
      AllCased = IsCaseFunction(Operand) && Operand->Code == Value->Code;
    }
    Copy->CaseInsensitive = AllCased;
    const bool Range = Node.Code == C::Between || Node.Code == C::NotBetween;
    for (std::size_t i = 0; i < Node.ArgumentCount(); ++i) {
      const auto& Argument = Node.Arguments[i];
      if (i == 0) {
        Copy->Arguments.push_back(OptimizeChild(Argument));
        continue;
      }
      const TExpCode Code = !Range ? C::Equal : i == 1 ? C::GreaterEqual : i == 2 ? C::LessEqual : C::Equal;
      Copy->Arguments.push_back(ComparedOperand(Code, Value, Argument));
    }
    return Copy;
  }

  TEvaluationContext FoldContext;
  const TOptimizeOptions& Options;
};

void LinkParents(TExpToken& Node, TExpToken* Parent) {
  Node.Parent = Parent;
  if (Node.Left) LinkParents(*Node.Left, &Node);
  if (Node.Right) LinkParents(*Node.Right, &Node);
  for (auto& Argument : Node.Arguments) {
    if (Argument) LinkParents(*Argument, &Node);
  }
}

// The slot of Node's parent that owns Node.
std::unique_ptr<TExpToken>* OwningSlot(const TExpToken& Node) {
  TExpToken* Parent = Node.Parent;
  if (Parent == nullptr) return nullptr;
  if (Parent->Left.get() == &Node) return &Parent->Left;
  if (Parent->Right.get() == &Node) return &Parent->Right;
  for (auto& Argument : Parent->Arguments) {
    if (Argument.get() == &Node) return &Argument;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TExpToken> OptimizeExpression(const TExpToken* Token, const TEvaluationContext& Context,
                                              const TOptimizeOptions& Options) {
  if (Token == nullptr || Token->Kind == TExpKind::PartialCompare || Token->Kind == TExpKind::Reserved ||
      Token->Kind == TExpKind::None) {
    return nullptr;
  }
  auto Result = TRewriter(Context, Options).Optimize(*Token);
  LinkParents(*Result, nullptr);
  return Result;
}

std::unique_ptr<TExpToken> FoldConstantExpression(const TExpToken& TypeToken, const TExpToken& Expression,
                                                  const TEvaluationContext& Context) {
  auto Node = EvaluatedConstant(Expression, Context);
  if (SettledWithoutConversion(*Node, TypeToken)) return Node;
  TExpToken Converted;
  bool Exact = false;
  if (ConvertToType(*Node, TypeToken, Converted, Exact)) Node->CopyValue(Converted);
  return Node;
}

std::unique_ptr<TExpToken> FoldComparedConstant(TExpCode Code, const TExpToken& TypeToken,
                                                const TExpToken& Expression, const TEvaluationContext& Context,
                                                TFoldedComparison* Outcome) {
  if (Outcome != nullptr) *Outcome = TFoldedComparison::Compare;
  auto Node = EvaluatedConstant(Expression, Context);
  if (SettledWithoutConversion(*Node, TypeToken)) return Node;
  TExpToken Converted;
  bool Exact = false;
  if (ConvertToType(*Node, TypeToken, Converted, Exact) && Exact) {
    Node->CopyValue(Converted);
    return Node;
  }
  // No value of the type equals the constant. Where the type counts in
  // whole steps, "=" and "<>" are settled and an order is kept by the
  // neighbour on the right side; elsewhere the constant keeps its type.
  TWholeNeighbours Next;
  if (!WholeNeighboursOf(*Node, TypeToken.DataType, Next)) return Node;
  switch (Code) {
    case C::Equal:
    case C::NotEqual:
      if (Outcome != nullptr) {
        *Outcome = Code == C::Equal ? TFoldedComparison::AlwaysFalse : TFoldedComparison::AlwaysTrue;
      }
      break;
    case C::Greater:    // x > 2.5 is x > 2
    case C::LessEqual:  // x <= 2.5 is x <= 2
      if (Next.HasFloor) SetWholeValue(*Node, TypeToken, Next.Floor);
      break;
    case C::GreaterEqual:  // x >= 2.5 is x >= 3
    case C::Less:          // x < 2.5 is x < 3
      if (Next.HasCeil) SetWholeValue(*Node, TypeToken, Next.Ceil);
      break;
    default:
      break;
  }
  return Node;
}

bool HasTrailingWildcard(std::string_view Text, char Wildcard, char Escape) {
  const std::size_t Size = Text.size();
  if (Size == 0) return false;
  if (Text[0] == Wildcard && Escape != Wildcard) {
    return Text.find_first_not_of(Wildcard) == std::string_view::npos;
  }
  std::size_t At = Text.find(Wildcard);
  if (At == std::string_view::npos) return false;
  if (At == Size - 1) return Size <= 2 || Text[At - 1] != Escape;
  // Positions are 0-based here: "third character or later" is At >= 2.
  while (true) {
    const bool Doubled = At + 1 < Size && Text[At + 1] == Wildcard;
    const bool Escaped = At >= 2 && Text[At - 1] == Escape;
    if (!Doubled && !Escaped) return false;
    At = Text.find(Wildcard, At + 1);
    if (At == std::string_view::npos) return false;
    if (At == Size - 1) return At >= 2 && Text[At - 1] != Escape;
  }
}

void MirrorComparison(TExpToken& Token) {
  switch (Token.Code) {
    case C::Greater: Token.Code = C::Less; break;
    case C::Less: Token.Code = C::Greater; break;
    case C::GreaterEqual: Token.Code = C::LessEqual; break;
    case C::LessEqual: Token.Code = C::GreaterEqual; break;
    default: break;
  }
}

TExpToken& SwapOperands(TExpToken& Token) {
  std::swap(Token.Left, Token.Right);
  return Token;
}

void SwapComparisonSides(TExpToken& Token) {
  MirrorComparison(Token);
  SwapOperands(Token);
}

bool ExchangeSubtrees(TExpToken& A, TExpToken& B) {
  if (&A == &B) return true;
  std::unique_ptr<TExpToken>* SlotA = OwningSlot(A);
  std::unique_ptr<TExpToken>* SlotB = OwningSlot(B);
  if (SlotA == nullptr || SlotB == nullptr || Contains(A, B) || Contains(B, A)) return false;
  std::swap(*SlotA, *SlotB);
  return true;
}

void AppendAndCondition(std::unique_ptr<TExpToken>& Condition, std::unique_ptr<TExpToken> Token) {
  if (!Condition) {
    Condition = std::move(Token);
    return;
  }
  auto And = std::make_unique<TExpToken>();
  And->Text = "AND";
  And->Kind = TExpKind::Binary;
  And->Code = C::And;
  And->DataType = DT::Boolean;
  And->SetDataSize(FixedValueWidth(DT::Boolean));
  And->Left = std::move(Condition);
  And->Right = std::move(Token);
  Condition = std::move(And);
}

}  // namespace brisel
