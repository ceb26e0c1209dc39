#include "engine/expr/ExpressionVerifier.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/TextValues.h"

namespace brisel {

namespace {

using T = TDataType;
using C = TExpCode;

constexpr bool IsInt(TDataType Type) { return Type == T::SmallInt || Type == T::Integer || Type == T::Word; }
constexpr bool IsWhole(TDataType Type) { return IsInt(Type) || Type == T::LargeInt; }
constexpr bool IsNum(TDataType Type) { return TypeSet::Num.Contains(Type); }
constexpr bool IsText(TDataType Type) { return Type == T::String || Type == T::Blob; }
constexpr bool IsDateKind(TDataType Type) { return TypeSet::Dtt.Contains(Type); }

bool IsNullConstant(const TExpToken& Token) { return Token.Kind == TExpKind::Constant && Token.IsNull; }

// Value size of a computed result of a fixed-width type; 0 for the others.
constexpr std::int32_t ResultSizeOfType(TDataType Type) {
  switch (Type) {
    case T::Boolean: case T::SmallInt: case T::Word: return 2;
    case T::Date: case T::Integer: case T::Time: return 4;
    case T::Blob: case T::Float: case T::Timestamp: case T::LargeInt: return 8;
    case T::Bcd: return 34;
    case T::None: case T::String: case T::Bytes: case T::VarBytes: return 0;
  }
  return 0;
}

// Two texts joined end to end: each size counts its terminator once. A
// size below 1 (an untyped NULL) counts as the empty text.
std::int64_t JoinedSize(std::int32_t A, std::int32_t B) {
  return std::int64_t{std::max(A, 1)} + std::int64_t{std::max(B, 1)} - 1;
}

// The whole value of an integer constant; 0 for any other node. Sizes are
// range-checked on this value, so a large count cannot pass as its low bits.
std::int64_t IntegerConstantValue(const TExpToken& Token) {
  if (Token.Kind != TExpKind::Constant || Token.IsNull) return 0;
  switch (Token.DataType) {
    case T::SmallInt: return static_cast<std::int16_t>(Token.GetWord());
    case T::Word: return Token.GetWord();
    case T::Integer: return Token.GetInt32();
    case T::LargeInt: return Token.GetInt64();
    default: return 0;
  }
}

// The names of the expected-types list, in the order it is written.
struct TTypeName {
  std::string_view Name;
  TDataType DataType;
  TSubType SubType;
};
constexpr TTypeName TypeNames[] = {
    {"FixedChar", T::String, TSubType::FixedChar},
    {"GUID", T::String, TSubType::Guid},
    {"String", T::String, TSubType::None},
    {"Bytes", T::Bytes, TSubType::None},
    {"VarBytes", T::VarBytes, TSubType::None},
    {"Boolean", T::Boolean, TSubType::None},
    {"SmallInt", T::SmallInt, TSubType::None},
    {"Word", T::Word, TSubType::None},
    {"AutoInc", T::Integer, TSubType::AutoInc},
    {"Integer", T::Integer, TSubType::None},
    {"LargeInt", T::LargeInt, TSubType::None},
    {"Currency", T::Float, TSubType::Money},
    {"Float", T::Float, TSubType::None},
    {"BCD", T::Bcd, TSubType::None},
    {"Date", T::Date, TSubType::None},
    {"Time", T::Time, TSubType::None},
    {"Timestamp", T::Timestamp, TSubType::None},
    {"Memo", T::Blob, TSubType::Memo},
    {"Graphic", T::Blob, TSubType::Graphic},
    {"BLOB", T::Blob, TSubType::None},
};

// Node kinds as the expected-kind list names them; "" for those it never
// names.
constexpr std::string_view KindName(TExpKind kind) {
  switch (kind) {
    case TExpKind::Unary: return "unary operator";
    case TExpKind::Binary: return "binary operator";
    case TExpKind::PartialCompare: return "compare operator";
    case TExpKind::Extended: return "extended binary operator";
    case TExpKind::Column: return "column name";
    case TExpKind::Constant: return "constant value";
    case TExpKind::Function: return "function name";
    case TExpKind::None: case TExpKind::Reserved: return "";
  }
  return "";
}

// "A, B, or C": the last separator of two or more names reads ", or ".
void AppendListName(std::string& List, std::string_view Name, std::size_t& LastSeparator, int& Count) {
  LastSeparator = List.size();
  List += ", ";
  List += Name;
  ++Count;
}
void CloseList(std::string& List, std::size_t LastSeparator, int Count) {
  if (Count >= 2) List.replace(LastSeparator, 2, ", or ");
}

std::string TypeListText(const TDataTypeSet& Types, const TSubTypeSet& SubTypeCodes) {
  std::string List = "NULL";
  std::size_t LastSeparator = 0;
  int Count = 0;
  for (const TTypeName& Name : TypeNames) {
    if (Types.Contains(Name.DataType) && SubTypeCodes.Contains(Name.SubType)) {
      AppendListName(List, Name.Name, LastSeparator, Count);
    }
  }
  CloseList(List, LastSeparator, Count);
  return List + " expression";
}

std::string KindListText(const TExpKindSet& Kinds) {
  // In the order of the kinds' numbers.
  constexpr TExpKind order[] = {TExpKind::Unary,  TExpKind::Binary,   TExpKind::PartialCompare,
                                TExpKind::Extended, TExpKind::Column, TExpKind::Constant,
                                TExpKind::Function};
  std::string List;
  std::size_t LastSeparator = 0;
  int Count = 0;
  for (const TExpKind kind : order) {
    if (!Kinds.Contains(kind)) continue;
    if (Count == 0) {
      List = KindName(kind);
      ++Count;
    } else {
      AppendListName(List, KindName(kind), LastSeparator, Count);
    }
  }
  CloseList(List, LastSeparator, Count);
  return List;
}

// What the right operand of a binary operator must be, given the left one.
struct TRightRule {
  enum : std::uint8_t { NoCheck, StringRule, Sets } Kind;
  TDataTypeSet Types;
  TSubTypeSet SubTypeCodes;
};
constexpr TRightRule NoRightCheck{TRightRule::NoCheck, {}, {}};
constexpr TRightRule TextRule{TRightRule::StringRule, {}, {}};
constexpr TRightRule NothingPasses{TRightRule::Sets, {}, {}};
constexpr TRightRule RightSets(TDataTypeSet Types, TSubTypeSet SubTypeCodes) {
  return {TRightRule::Sets, Types, SubTypeCodes};
}

// "=" and "<>"; with AnyBlobPair (compatible results) any two BLOBs agree.
TRightRule EqualRule(const TExpToken& Left, bool AnyBlobPair) {
  switch (Left.DataType) {
    case T::String:
      return TextRule;
    case T::Blob:
      if (Left.SubType == TSubType::Memo) return TextRule;
      return AnyBlobPair ? RightSets({T::Blob}, {TSubType::None, TSubType::Memo, TSubType::Graphic}) : NothingPasses;
    case T::Date: case T::Timestamp:
      return RightSets(TypeSet::Dts, SubTypeSet::S0);
    case T::Boolean:
      return RightSets(TypeSet::BInt, SubTypeSet::SInt);
    case T::SmallInt: case T::Integer: case T::Word: case T::LargeInt:
      return RightSets(TypeSet::BNum, SubTypeSet::SNum);
    case T::Float: case T::Bcd:
      return RightSets(TypeSet::Num, SubTypeSet::SNum);
    case T::Bytes: case T::VarBytes:
      return RightSets(TypeSet::Bytes, SubTypeSet::S0);
    case T::Time:
      return RightSets({T::Time}, SubTypeSet::S0);
    case T::None:
      return NoRightCheck;
  }
  return NoRightCheck;
}

// ">", "<", ">=", "<=": as "=", but numbers compare with any number. Bytes
// order only against bytes, as they compare for equality.
TRightRule OrderRule(const TExpToken& Left) {
  if (IsNum(Left.DataType)) return RightSets(TypeSet::Num, SubTypeSet::SNum);
  return EqualRule(Left, false);
}

TRightRule AddRule(const TExpToken& Left) {
  switch (Left.DataType) {
    case T::String:
      return TextRule;
    case T::Blob:
      return Left.SubType == TSubType::Memo ? TextRule : NothingPasses;
    case T::Date: case T::Time: case T::Timestamp:
      return RightSets(TypeSet::Int, SubTypeSet::SInt);
    case T::SmallInt: case T::Integer: case T::Word: case T::LargeInt:
      return RightSets(TypeSet::DNum, SubTypeSet::SNum);
    case T::Float: case T::Bcd:
      return RightSets(TypeSet::Num, SubTypeSet::SNum);
    case T::None: case T::Boolean: case T::Bytes: case T::VarBytes:  // refused as left operands
      return NoRightCheck;
  }
  return NoRightCheck;
}

TRightRule SubtractRule(const TExpToken& Left) {
  switch (Left.DataType) {
    case T::Date:
      return RightSets({T::Date, T::SmallInt, T::Integer, T::Word, T::LargeInt}, SubTypeSet::SInt);
    case T::Time:
      return RightSets({T::SmallInt, T::Integer, T::Time, T::Word, T::LargeInt}, SubTypeSet::SInt);
    case T::Timestamp:
      return RightSets({T::Date, T::SmallInt, T::Integer, T::Time, T::Timestamp, T::Word, T::LargeInt},
                       SubTypeSet::SInt);
    default:
      return IsNum(Left.DataType) ? RightSets(TypeSet::Num, SubTypeSet::SNum) : NoRightCheck;
  }
}

// The result of one ordered pair of operand types; None when the pair is not
// listed (the caller then tries the pair the other way round).
TDataType PairResultType(TExpCode Code, TDataType A, TDataType B) {
  switch (Code) {
    case C::Add:
      if (A == T::String && B == T::String) return T::String;
      if (IsText(A) && IsText(B)) return T::Blob;
      if (IsDateKind(A) && IsWhole(B)) return A;
      if (IsInt(A) && IsInt(B)) return T::Integer;
      if (IsWhole(A) && B == T::LargeInt) return T::LargeInt;
      if (A == T::Float && IsNum(B)) return T::Float;
      if (A == T::Bcd && (IsWhole(B) || B == T::Bcd)) return T::Bcd;
      return T::None;
    case C::Subtract:
      if (A == T::Date && B == T::Date) return T::Integer;
      if (A == T::Date && IsWhole(B)) return T::Date;
      if (IsInt(A) && IsInt(B)) return T::Integer;
      if (IsWhole(A) && B == T::LargeInt) return T::LargeInt;
      if (A == T::Float && IsNum(B)) return T::Float;
      if (A == T::Bcd && (IsWhole(B) || B == T::Bcd)) return T::Bcd;
      if (A == T::Time && IsWhole(B)) return T::Time;
      if (A == T::Time && B == T::Time) return T::Integer;
      // A time of day taken from a time stamp leaves a time stamp, as the
      // evaluator computes it; the distance to a date or another stamp is a
      // count of milliseconds.
      if (A == T::Timestamp && (B == T::Time || IsWhole(B))) return T::Timestamp;
      if (A == T::Timestamp && (B == T::Date || B == T::Timestamp)) return T::Float;
      return T::None;
    case C::Multiply:
      if (IsInt(A) && IsInt(B)) return T::Integer;
      if ((IsInt(A) && B == T::LargeInt) || (A == T::LargeInt && IsWhole(B))) return T::LargeInt;
      if (A == T::Float) return T::Float;
      if (A == T::Bcd && (IsWhole(B) || B == T::Bcd)) return T::Bcd;
      return T::None;
    case C::Divide:
      if (IsWhole(A) && (IsWhole(B) || B == T::Float)) return T::Float;
      if (IsWhole(A) && B == T::Bcd) return T::Bcd;
      if (A == T::Float && IsNum(B)) return T::Float;
      if (A == T::Bcd && (IsWhole(B) || B == T::Bcd)) return T::Bcd;
      if (A == T::Bcd && B == T::Float) return T::Float;
      return T::None;
    case C::Mod:
      if (IsInt(A) && IsInt(B)) return T::Integer;
      if (IsWhole(A) && B == T::LargeInt) return T::LargeInt;
      return T::None;
    default:
      return T::None;
  }
}

bool IsLogicalParent(const TExpToken& Parent) {
  return (Parent.Kind == TExpKind::Unary && Parent.Code == C::Not) ||
         (Parent.Kind == TExpKind::Binary && (Parent.Code == C::And || Parent.Code == C::Or));
}

constexpr TCodeSet ConditionTypes = {T::Boolean, T::SmallInt, T::Integer, T::Word, T::LargeInt};
constexpr std::string_view LengthMessage = "Length argument must be greater than 0 and less than or equal to 512";
constexpr std::string_view ScaleMessage =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";

}  // namespace

// Bounds the recursion of the walk, so that a tree built elsewhere (a
// rewrite, a stream) cannot exhaust the stack.
class TExpressionVerifier::TDepthGuard {
 public:
  TDepthGuard(TExpressionVerifier& Verifier, const TExpToken& Token) : Verifier(Verifier) {
    if (Verifier.Depth >= MaxExpressionDepth) Verifier.RaiseErrorAt(Token, "Expression nested too deeply");
    ++Verifier.Depth;
  }
  ~TDepthGuard() { --Verifier.Depth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  TExpressionVerifier& Verifier;
};

// ---------------------------------------------------------------------------
// Errors

void TExpressionVerifier::RaiseErrorAt(const TExpToken& Token, std::string_view Message) {
  Errors.Raise(Message, Token.Line, Token.Column);
}

void TExpressionVerifier::RaiseErrorAtToken(const TExpToken& Token, std::string_view Message) {
  RaiseErrorAt(*LastPositionedNode(&Token), Message);
}

void TExpressionVerifier::RaiseExpectedTypes(const TExpToken& Token, const TDataTypeSet& Types,
                                             const TSubTypeSet& SubTypeCodes) {
  RaiseErrorAt(Token, "Expected " + TypeListText(Types, SubTypeCodes) + " but instead found " + Token.Text);
}

void TExpressionVerifier::RaiseExpectedKind(const TExpToken& Token, const TExpKindSet& Kinds) {
  RaiseErrorAt(Token, "Expected " + KindListText(Kinds) + " but instead found " + Token.Text);
}

// A tree that the parser cannot produce: an operator without its operands,
// a call without a required argument, CASE lists that do not match.
void TExpressionVerifier::RaiseMalformed(const TExpToken& Token) {
  RaiseErrorAt(Token, "Invalid expression " + Token.Text + " found ");
}

TExpToken& TExpressionVerifier::Argument(TExpToken& Token, std::size_t Index) {
  TExpToken* Found = Token.GetArgument(Index);
  if (Found == nullptr) RaiseMalformed(Token);
  return *Found;
}

// ---------------------------------------------------------------------------
// Checks

void TExpressionVerifier::CheckOperandType(const TExpToken& Token, const TDataTypeSet& Types, bool AllowUntyped,
                                           const TSubTypeSet& SubTypeCodes) {
  if (AllowUntyped && Token.DataType == T::None) return;
  if (Types.Contains(Token.DataType) && SubTypeCodes.Contains(Token.SubType)) return;
  RaiseExpectedTypes(Token, Types, SubTypeCodes);
}

void TExpressionVerifier::CheckStringOperand(const TExpToken& Token, bool AllowUntyped) {
  if (Token.DataType == T::String) {
    CheckOperandType(Token, {T::String}, AllowUntyped, SubTypeSet::SStr);
  } else {
    CheckOperandType(Token, {T::Blob}, AllowUntyped, {TSubType::Memo});
  }
}

void TExpressionVerifier::CheckBlobOperand(const TExpToken& Token, bool AllowUntyped) {
  CheckOperandType(Token, {T::Blob}, AllowUntyped, {TSubType::None, TSubType::Memo, TSubType::Graphic});
}

void TExpressionVerifier::CheckOrderableOperand(const TExpToken& Token, bool AllowUntyped) {
  CheckOperandType(
      Token,
      {T::String, T::Date, T::SmallInt, T::Integer, T::Float, T::Bcd, T::Time, T::Timestamp, T::Word, T::LargeInt},
      AllowUntyped, {TSubType::None, TSubType::Money, TSubType::AutoInc, TSubType::FixedChar, TSubType::Guid});
}

void TExpressionVerifier::CheckBooleanOperand(const TExpToken& Token, bool AllowUntyped) {
  CheckOperandType(Token, TypeSet::BInt, AllowUntyped, SubTypeSet::SInt);
}

void TExpressionVerifier::CheckNumericOperand(const TExpToken& Token, bool AllowUntyped) {
  CheckOperandType(Token, TypeSet::Num, AllowUntyped, SubTypeSet::SNum);
}

void TExpressionVerifier::CheckAverageOperand(const TExpToken& Token, bool AllowUntyped) {
  CheckOperandType(Token, TypeSet::DNum, AllowUntyped, SubTypeSet::SNum);
}

void TExpressionVerifier::CheckIntegerOperand(const TExpToken& Token, bool AllowUntyped) {
  CheckOperandType(Token, TypeSet::Int, AllowUntyped, SubTypeSet::SInt);
}

void TExpressionVerifier::CheckDateTimeOperand(const TExpToken& Token, bool AllowUntyped) {
  CheckOperandType(Token, TypeSet::Dtt, AllowUntyped, SubTypeSet::S0);
}

void TExpressionVerifier::CheckUnaryOperand(TExpCode Code, const TExpToken& Operand, bool AllowUntyped) {
  if (Code == C::Not) {
    CheckOperandType(Operand, {T::Boolean}, AllowUntyped, SubTypeSet::S0);
  } else if (Code == C::Negate || Code == C::Plus) {
    CheckNumericOperand(Operand, AllowUntyped);
  }
}

void TExpressionVerifier::CheckRightOperand(TExpCode Code, const TExpToken& Left, const TExpToken& Right,
                                            bool AllowUntyped, bool AnyBlobPair) {
  TRightRule Rule = NoRightCheck;
  switch (Code) {
    case C::Equal: case C::NotEqual: Rule = EqualRule(Left, AnyBlobPair); break;
    case C::Greater: case C::Less: case C::GreaterEqual: case C::LessEqual: Rule = OrderRule(Left); break;
    case C::Add: Rule = AddRule(Left); break;
    case C::Subtract: Rule = SubtractRule(Left); break;
    default: break;
  }
  switch (Rule.Kind) {
    case TRightRule::StringRule:
      if (Right.DataType == T::String) {
        CheckOperandType(Right, {T::String}, AllowUntyped, SubTypeSet::SStr);
      } else {
        CheckOperandType(Right, {T::String, T::Blob}, AllowUntyped, SubTypeSet::SStrM);
      }
      break;
    case TRightRule::Sets:
      CheckOperandType(Right, Rule.Types, AllowUntyped, Rule.SubTypeCodes);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::CheckBinaryOperands(TExpCode Code, const TExpToken& Left, bool AllowUntyped,
                                              const TExpToken& Right) {
  static constexpr TCodeSet AllButBoolean = {T::String, T::Date, T::Blob, T::SmallInt, T::Integer,
                                             T::Float,  T::Bcd,  T::Bytes, T::Time,    T::Timestamp,
                                             T::Word,   T::VarBytes, T::LargeInt};
  static constexpr TCodeSet AddLeft = {T::String, T::Date, T::Blob, T::SmallInt, T::Integer, T::Float,
                                       T::Bcd,    T::Time, T::Timestamp, T::Word, T::LargeInt};
  switch (Code) {
    case C::Equal: case C::NotEqual:
      CheckOperandType(Left, TypeSet::All, AllowUntyped, SubTypeSet::SAll);
      break;
    case C::Greater: case C::Less: case C::GreaterEqual: case C::LessEqual:
      CheckOperandType(Left, AllButBoolean, AllowUntyped, SubTypeSet::SOrd);
      break;
    case C::And: case C::Or:
      CheckOperandType(Left, {T::Boolean}, AllowUntyped, SubTypeSet::S0);
      if (Left.DataType != T::None) CheckOperandType(Right, {T::Boolean}, AllowUntyped, SubTypeSet::S0);
      return;
    case C::Add:
      CheckOperandType(Left, AddLeft, AllowUntyped, SubTypeSet::SOrd);
      break;
    case C::Subtract:
      CheckOperandType(Left, TypeSet::DNum, AllowUntyped, SubTypeSet::SNum);
      break;
    case C::Multiply: case C::Divide:
      CheckNumericOperand(Left, AllowUntyped);
      CheckNumericOperand(Right, AllowUntyped);
      return;
    case C::Mod:
      CheckIntegerOperand(Left, AllowUntyped);
      CheckIntegerOperand(Right, AllowUntyped);
      return;
    default:
      return;
  }
  CheckRightOperand(Code, Left, Right, AllowUntyped, false);
}

void TExpressionVerifier::CheckOperandsCompatible(const TExpToken& Left, const TExpToken& Right, bool AllowUntyped) {
  CheckOperandType(Left, TypeSet::All, AllowUntyped, SubTypeSet::SAll);
  CheckRightOperand(C::Equal, Left, Right, AllowUntyped, true);
}

void TExpressionVerifier::CheckCastSource(const TExpToken& Source, const TExpToken& Target, bool AllowUntyped) {
  // Wide strings are a cast target of their own, sized by ApplyTypeSize.
  CheckOperandType(Target, TypeSet::All, AllowUntyped, SubTypeSet::SAll | TCodeSet{TSubType::WideChar});
  switch (Target.DataType) {
    case T::Date:
      CheckOperandType(Source, {T::String, T::Date, T::Bytes, T::Timestamp, T::VarBytes}, AllowUntyped,
                       {TSubType::None, TSubType::FixedChar});
      break;
    case T::Boolean: case T::SmallInt: case T::Integer: case T::Float: case T::Bcd: case T::Word: case T::LargeInt:
      CheckOperandType(Source,
                       {T::String, T::Boolean, T::SmallInt, T::Integer, T::Float, T::Bcd, T::Bytes, T::Word,
                        T::VarBytes, T::LargeInt},
                       AllowUntyped, {TSubType::None, TSubType::Money, TSubType::AutoInc, TSubType::FixedChar});
      break;
    case T::Time:
      CheckOperandType(Source, {T::String, T::Bytes, T::Time, T::Timestamp, T::VarBytes}, AllowUntyped,
                       {TSubType::None, TSubType::FixedChar});
      break;
    case T::Timestamp:
      CheckOperandType(Source, {T::String, T::Date, T::Bytes, T::Time, T::Timestamp, T::VarBytes}, AllowUntyped,
                       {TSubType::None, TSubType::FixedChar});
      break;
    default:
      break;
  }
}

void TExpressionVerifier::RequireColumn(const TExpToken& Token) {
  if (Token.Kind != TExpKind::Column) RaiseExpectedKind(Token, {TExpKind::Column});
}

void TExpressionVerifier::RequireConstant(const TExpToken& Token) {
  if (Token.Kind != TExpKind::Constant) RaiseExpectedKind(Token, {TExpKind::Constant});
}

void TExpressionVerifier::RequireColumnOrConstant(const TExpToken& Token) {
  if (Token.Kind != TExpKind::Column && Token.Kind != TExpKind::Constant) {
    RaiseExpectedKind(Token, {TExpKind::Column, TExpKind::Constant});
  }
}

// ---------------------------------------------------------------------------
// Result types

TDataType TExpressionVerifier::UnaryResultType(TExpCode Code, TDataType OperandType) {
  return Code == C::Not ? T::Boolean : OperandType;
}

TSubType TExpressionVerifier::UnaryResultSubType(TExpCode Code, TSubType OperandSubType) {
  return Code == C::Not ? TSubType::None : OperandSubType;
}

TDataType TExpressionVerifier::BinaryResultType(TExpCode Code, TDataType LeftType, TDataType RightType) {
  if (IsComparisonCode(Code) || Code == C::And || Code == C::Or) return T::Boolean;
  const TDataType Type = PairResultType(Code, LeftType, RightType);
  return Type != T::None ? Type : PairResultType(Code, RightType, LeftType);
}

TSubType TExpressionVerifier::BinaryResultSubType(TExpCode Code, TDataType LeftType, TSubType RightSubType,
                                                  TDataType RightType, TSubType LeftSubType) {
  if (Code == C::Add && (LeftType == T::Blob || (LeftType == T::String && RightType == T::Blob))) {
    return TSubType::Memo;
  }
  if (Code >= C::Add && Code <= C::Divide) {
    if (LeftSubType == TSubType::Money && IsNum(RightType)) return TSubType::Money;
    if (RightSubType == TSubType::Money) return TSubType::Money;
  }
  return TSubType::None;
}

void TExpressionVerifier::SetResult(TExpToken& Token, TDataType DataType, TSubType SubType, std::int64_t DataSize,
                                    std::uint8_t Scale) {
  if (DataSize > MaxValueSize) {
    RaiseErrorAt(Token, "Maximum expression result size (" + std::to_string(MaxValueSize) + " bytes) exceeded");
  }
  Token.DataType = DataType;
  Token.SubType = SubType;
  Token.Scale = Scale;
  Token.SetDataSize(static_cast<std::int32_t>(std::max<std::int64_t>(DataSize, 0)));
}

void TExpressionVerifier::CopyResult(TExpToken& Token, const TExpToken& From) {
  SetResult(Token, From.DataType, From.SubType, From.GetDataSize(), From.Scale);
}

// A text function's result has its argument's type, a BLOB argument giving
// a memo and an untyped NULL the empty String.
void TExpressionVerifier::CopyStringResult(TExpToken& Token, const TExpToken& From) {
  if (From.DataType == T::Blob) {
    SetResult(Token, T::Blob, TSubType::Memo, From.GetDataSize(), From.Scale);
  } else if (From.DataType == T::None) {
    SetResult(Token, T::String, TSubType::None, 1, 0);
  } else {
    CopyResult(Token, From);
  }
}

// ---------------------------------------------------------------------------
// Rewrites

void TExpressionVerifier::InferConstantType(const TExpToken& Typed, TExpToken& Other) {
  if (!IsDateKind(Typed.DataType) || Other.Kind != TExpKind::Constant || Other.DataType != T::String) return;
  const std::span<std::uint8_t> Buffer(Other.GetValue(), static_cast<std::size_t>(Other.GetBufferSize()));
  if (!ConvertDateTimeTextInPlace(Buffer, Typed.DataType)) RaiseExpectedTypes(Other, TypeSet::Dtt, SubTypeSet::S0);
  Other.DataType = Typed.DataType;
  Other.Scale = Typed.Scale;
  Other.SetDataSize(Typed.GetDataSize());
}

void TExpressionVerifier::WrapCondition(TExpToken& Token, bool WrapConditions) {
  if (!WrapConditions || !ConditionTypes.Contains(Token.DataType)) return;
  if (Token.Parent != nullptr && !IsLogicalParent(*Token.Parent)) return;

  // The node keeps its place in the tree (its parent's link and the
  // caller's root stay valid); what it held moves one level down.
  auto Moved = CopyOfNode(Token);
  Moved->Left = std::move(Token.Left);
  Moved->Right = std::move(Token.Right);
  Moved->Arguments = std::move(Token.Arguments);
  Token.Arguments.clear();
  if (Moved->Left) Moved->Left->Parent = Moved.get();
  if (Moved->Right) Moved->Right->Parent = Moved.get();
  for (auto& Argument : Moved->Arguments) {
    if (Argument) Argument->Parent = Moved.get();
  }
  Moved->Parent = &Token;

  auto True = std::make_unique<TExpToken>();
  True->Kind = TExpKind::Constant;
  True->Text = "TRUE";
  True->DataType = T::Boolean;
  True->SetWord(1);
  True->Line = Token.Line;
  True->Column = Token.Column;
  True->Query = Token.Query;
  True->Parent = &Token;

  TExpToken* const Parent = Token.Parent;
  TExpressionQuery* const Query = Token.Query;
  Token.CopyFrom(TExpToken());
  Token.Parent = Parent;
  Token.Query = Query;
  Token.SourceExpression = nullptr;
  Token.CustomFunction = nullptr;
  Token.Text = "=";
  Token.Kind = TExpKind::Binary;
  Token.Code = C::Equal;
  Token.DataType = T::Boolean;
  Token.SetDataSize(2);
  Token.Left = std::move(Moved);
  Token.Right = std::move(True);
}

void TExpressionVerifier::UnifyTypes(std::string_view Name, std::size_t First, std::size_t End, TExpToken& Token) {
  if (First >= End) RaiseMalformed(Token);
  bool AllNull = true;
  for (std::size_t i = First; i < End; ++i) AllNull = AllNull && IsNullConstant(Argument(Token, i));
  if (AllNull) {
    RaiseErrorAt(Argument(Token, First),
                 "At least one of the " + std::string(Name) + " expression arguments must be a non-NULL value");
  }
  for (std::size_t i = First + 1; i < End; ++i) {
    TExpToken& Earlier = Argument(Token, i - 1);
    TExpToken& Later = Argument(Token, i);
    InferConstantType(Earlier, Later);
    InferConstantType(Later, Earlier);
    CheckOperandsCompatible(Earlier, Later, true);
  }
  const TExpToken* Chosen = &Argument(Token, First);
  for (std::size_t i = First + 1; i < End; ++i) {
    const TExpToken& Candidate = Argument(Token, i);
    if (Candidate.GetDataSize() > Chosen->GetDataSize() ||
        (Candidate.GetDataSize() == Chosen->GetDataSize() && Candidate.Scale > Chosen->Scale)) {
      Chosen = &Candidate;
    }
  }
  CopyResult(Token, *Chosen);
}

void TExpressionVerifier::UnifyResults(std::string_view Name, std::size_t First, bool WrapConditions,
                                       TExpToken& Token) {
  UnifyTypes(Name, First, Token.ArgumentCount(), Token);
  WrapCondition(Token, WrapConditions);
}

void TExpressionVerifier::ApplyTypeSize(TExpToken& Token) {
  const TExpToken* Source = Token.GetArgument(0);
  const TExpToken* Size = Token.GetArgument(1);
  const TExpToken* ScaleArgument = Token.GetArgument(2);
  const TDataType Type = Token.DataType;
  const TSubType SubType = Token.SubType;
  switch (Type) {
    case T::String: {
      std::int64_t DataSize = Source != nullptr ? Source->GetDataSize() : 10;
      if (SubType == TSubType::Guid) {
        DataSize = 39;
      } else if (Size != nullptr) {
        CheckIntegerOperand(*Size, false);
        const std::int64_t Length = IntegerConstantValue(*Size);
        if (Length < 1 || Length > (SubType == TSubType::WideChar ? 256 : 512)) RaiseErrorAt(Token, LengthMessage);
        DataSize = Length + 1;
      }
      SetResult(Token, Type, SubType, DataSize, 0);
      break;
    }
    case T::Bytes: case T::VarBytes: {
      const std::int64_t Length = Size != nullptr     ? IntegerConstantValue(*Size)
                                  : Source != nullptr ? Source->GetDataSize()
                                                      : 10;
      if (Length < 1 || Length > 512) RaiseErrorAt(Token, LengthMessage);
      SetResult(Token, Type, SubType, Length, 0);
      break;
    }
    case T::Bcd: {
      std::int64_t Scale = 0;
      if (Size != nullptr && ScaleArgument != nullptr) {
        CheckIntegerOperand(*ScaleArgument, false);
        Scale = IntegerConstantValue(*ScaleArgument);
        if (Scale < 0 || Scale > 4) RaiseErrorAt(*ScaleArgument, ScaleMessage);
      }
      SetResult(Token, Type, SubType, ResultSizeOfType(T::Bcd), static_cast<std::uint8_t>(Scale));
      break;
    }
    case T::Blob:
      SetResult(Token, Type, SubType, Source != nullptr ? Source->GetDataSize() : Token.GetDataSize(), 0);
      break;
    default:
      if (ResultSizeOfType(Type) != 0) SetResult(Token, Type, SubType, ResultSizeOfType(Type), 0);
      break;
  }
}

// ---------------------------------------------------------------------------
// The walk

void TExpressionVerifier::VerifyExpression(TExpToken* Token, bool WrapConditions, bool AllowUntyped) {
  if (Token == nullptr) return;
  VerifyNode(*Token, nullptr, AllowUntyped, WrapConditions);
}

void TExpressionVerifier::VerifyNode(TExpToken& Token, TExpToken* Parent, bool AllowUntyped, bool WrapConditions) {
  Token.Parent = Parent;
  const TDepthGuard Guard(*this, Token);
  if (Token.Left) VerifyNode(*Token.Left, &Token, AllowUntyped, WrapConditions);
  if (Token.Right) VerifyNode(*Token.Right, &Token, AllowUntyped, WrapConditions);
  for (auto& Argument : Token.Arguments) {
    if (Argument) VerifyNode(*Argument, &Token, AllowUntyped, WrapConditions);
  }
  TypeNode(Token, AllowUntyped, WrapConditions);
}

void TExpressionVerifier::TypeNode(TExpToken& Token, bool AllowUntyped, bool WrapConditions) {
  switch (Token.Kind) {
    case TExpKind::Unary: TypeUnary(Token, AllowUntyped); break;
    case TExpKind::Binary: TypeBinary(Token, AllowUntyped); break;
    case TExpKind::Extended: TypeExtended(Token, AllowUntyped); break;
    case TExpKind::Column: TypeColumn(Token, WrapConditions); break;
    case TExpKind::Constant: WrapCondition(Token, WrapConditions); break;
    case TExpKind::Function: TypeFunction(Token, AllowUntyped, WrapConditions); break;
    // Partial comparisons are made after verification; reserved nodes hold nothing.
    case TExpKind::PartialCompare: case TExpKind::Reserved: case TExpKind::None: break;
  }
}

void TExpressionVerifier::TypeUnary(TExpToken& Token, bool AllowUntyped) {
  if (!Token.Left) RaiseMalformed(Token);
  const TExpToken& Operand = *Token.Left;
  CheckUnaryOperand(Token.Code, Operand, AllowUntyped);
  // NOT yields a Boolean word whatever its operand's size (an untyped NULL
  // has none).
  const bool IsNot = Token.Code == C::Not;
  SetResult(Token, UnaryResultType(Token.Code, Operand.DataType), UnaryResultSubType(Token.Code, Operand.SubType),
            IsNot ? ResultSizeOfType(T::Boolean) : Operand.GetDataSize(), IsNot ? 0 : Operand.Scale);
}

void TExpressionVerifier::TypeBinary(TExpToken& Token, bool AllowUntyped) {
  if (!Token.Left || !Token.Right) RaiseMalformed(Token);
  TExpToken& Left = *Token.Left;
  TExpToken& Right = *Token.Right;
  InferConstantType(Left, Right);
  InferConstantType(Right, Left);
  CheckBinaryOperands(Token.Code, Left, AllowUntyped, Right);
  const TDataType Type = BinaryResultType(Token.Code, Left.DataType, Right.DataType);
  const TSubType SubType = BinaryResultSubType(Token.Code, Left.DataType, Right.SubType, Right.DataType, Left.SubType);
  if (Token.Code == C::Add && IsText(Left.DataType) && IsText(Right.DataType)) {
    SetResult(Token, Type, SubType, JoinedSize(Left.GetDataSize(), Right.GetDataSize()), 0);
  } else if (Type == T::Bcd) {
    SetResult(Token, Type, SubType, ResultSizeOfType(Type), std::max(Left.Scale, Right.Scale));
  } else {
    SetResult(Token, Type, SubType, ResultSizeOfType(Type), 0);
  }
}

void TExpressionVerifier::TypeExtended(TExpToken& Token, bool AllowUntyped) {
  TArgumentRange Range{};
  if (ExtendedArgumentRange(Token.Code, Range)) {
    if (Token.ArgumentCount() < Range.Min) RaiseMalformed(Token);
    switch (Token.Code) {
      case C::Like:
      case C::NotLike:
        CheckStringOperand(Argument(Token, 0), AllowUntyped);
        CheckStringOperand(Argument(Token, 1), AllowUntyped);
        if (const TExpToken* Escape = Token.GetArgument(2)) CheckStringOperand(*Escape, AllowUntyped);
        break;
      default: {  // IN lists and sub-selects, BETWEEN: each operand against the tested value
        TExpToken& Value = Argument(Token, 0);
        for (std::size_t i = 1; i < Token.ArgumentCount(); ++i) {
          TExpToken& Operand = Argument(Token, i);
          InferConstantType(Value, Operand);
          InferConstantType(Operand, Value);
          CheckBinaryOperands(C::Equal, Value, AllowUntyped, Operand);
        }
        break;
      }
    }
  }
  SetResult(Token, T::Boolean, TSubType::None, ResultSizeOfType(T::Boolean), 0);
}

void TExpressionVerifier::TypeColumn(TExpToken& Token, bool WrapConditions) {
  if (Token.ColumnName != "*" && ColumnCallback && !ColumnCallback(Token)) {
    RaiseExpectedKind(Token, {TExpKind::Column});
  }
  WrapCondition(Token, WrapConditions);
}

void TExpressionVerifier::TypeFunction(TExpToken& Token, bool AllowUntyped, bool WrapConditions) {
  TArgumentRange Range{};
  if (!FunctionArgumentRange(Token.Code, Range)) return;
  if (Token.ArgumentCount() < Range.Min || Token.ArgumentCount() > Range.Max) RaiseMalformed(Token);
  // Required arguments, and every entry of an open list, must be there.
  const std::size_t Required = Range.Max == UINT32_MAX ? Token.ArgumentCount() : Range.Min;
  for (std::size_t i = 0; i < Required; ++i) Argument(Token, i);

  const TExpCode Code = Token.Code;
  if (IsAggregateCode(Code)) {
    TypeAggregate(Token, AllowUntyped);
    return;
  }
  if (IsExtractCode(Code)) {
    TypeExtract(Token, AllowUntyped);
    return;
  }
  switch (Code) {
    case C::Upper: case C::Lower: case C::Substring: case C::Replace: case C::Position: case C::Occurs:
    case C::TrimLeading: case C::TrimTrailing: case C::TrimBoth: case C::Length: case C::Left: case C::Right:
    case C::Concat:
      TypeStringFunction(Token, AllowUntyped);
      break;
    case C::Repeat:
      TypeRepeat(Token, AllowUntyped);
      break;
    case C::Cast: {
      const TExpToken& Source = Argument(Token, 0);
      if (!IsNullConstant(Source)) CheckCastSource(Source, Token, AllowUntyped);
      ApplyTypeSize(Token);
      WrapCondition(Token, WrapConditions);
      break;
    }
    case C::If:
      CheckBooleanOperand(Argument(Token, 0), AllowUntyped);
      UnifyResults("IF", 1, WrapConditions, Token);
      break;
    case C::Coalesce:
      UnifyResults("COALESCE", 0, WrapConditions, Token);
      break;
    case C::IfNull:
      UnifyResults("IFNULL", 1, WrapConditions, Token);
      break;
    case C::TextSearch: case C::TextOccurs:
      CheckStringOperand(Argument(Token, 0), AllowUntyped);
      CheckStringOperand(Argument(Token, 1), AllowUntyped);
      RequireColumn(Argument(Token, 1));
      if (Code == C::TextSearch) {
        SetResult(Token, T::Boolean, TSubType::None, 2, 0);
        WrapCondition(Token, WrapConditions);
      } else {
        SetResult(Token, T::Integer, TSubType::None, 4, 0);
      }
      break;
    case C::LastAutoInc: case C::IdentCurrent:
      TypeTableFunction(Token, AllowUntyped);
      break;
    case C::CustomFunction:
      TypeCustomFunction(Token, AllowUntyped, WrapConditions);
      break;
    // The clock and GUID functions: fixed types, kept whatever a stream said.
    case C::CurrentDate:
      SetResult(Token, T::Date, TSubType::None, 4, 0);
      break;
    case C::CurrentTime:
      SetResult(Token, T::Time, TSubType::None, 4, 0);
      break;
    case C::CurrentTimestamp:
      SetResult(Token, T::Timestamp, TSubType::None, 8, 0);
      break;
    case C::CurrentGuid:
      SetResult(Token, T::String, TSubType::None, 39, 0);
      break;
    case C::NullIf:
      TypeNullIf(Token, WrapConditions);
      break;
    case C::Case:
      TypeCase(Token);
      break;
    case C::CaseWhenList:
      for (const auto& Condition : Token.Arguments) CheckBooleanOperand(*Condition, AllowUntyped);
      break;
    case C::CaseResultList:
      UnifyResults("CASE..THEN", 0, WrapConditions, Token);
      break;
    default:
      TypeNumericFunction(Token, AllowUntyped);
      break;
  }
}

void TExpressionVerifier::TypeAggregate(TExpToken& Token, bool AllowUntyped) {
  const TExpToken& Value = Argument(Token, 0);
  switch (Token.Code) {
    case C::Sum: case C::RunSum: case C::Avg:
      if (Token.Code == C::Avg) {
        CheckAverageOperand(Value, AllowUntyped);
      } else {
        CheckNumericOperand(Value, AllowUntyped);
      }
      // Totals get room to grow: small integers sum as Integer, Integers as
      // LargeInt.
      if (Value.DataType == T::SmallInt || Value.DataType == T::Word) {
        SetResult(Token, T::Integer, TSubType::None, 4, 0);
      } else if (Value.DataType == T::Integer) {
        SetResult(Token, T::LargeInt, TSubType::None, 8, 0);
      } else if (Value.DataType == T::None) {
        SetResult(Token, T::Float, TSubType::None, 8, 0);
      } else {
        CopyResult(Token, Value);
      }
      break;
    case C::Count:
      SetResult(Token, T::Integer, TSubType::None, 4, 0);
      break;
    case C::Min: case C::Max:
      CheckOrderableOperand(Value, AllowUntyped);
      if (Value.DataType == T::None) {
        SetResult(Token, T::Float, TSubType::None, 8, 0);
      } else {
        CopyResult(Token, Value);
        if (Token.SubType == TSubType::AutoInc) Token.SubType = TSubType::None;
      }
      break;
    case C::StdDev:
      CheckNumericOperand(Value, AllowUntyped);
      SetResult(Token, T::Float, TSubType::None, 8, 0);
      break;
    default:  // LIST
      CheckStringOperand(Value, AllowUntyped);
      if (const TExpToken* Separator = Token.GetArgument(1)) CheckStringOperand(*Separator, AllowUntyped);
      SetResult(Token, T::Blob, TSubType::Memo, ResultSizeOfType(T::Blob), 0);
      break;
  }
}

void TExpressionVerifier::TypeNumericFunction(TExpToken& Token, bool AllowUntyped) {
  const TExpCode Code = Token.Code;
  if (IsIntervalCode(Code)) {
    CheckNumericOperand(Argument(Token, 0), AllowUntyped);
    SetResult(Token, T::Integer, TSubType::None, 4, 0);
    return;
  }
  switch (Code) {
    case C::Abs:
      CheckNumericOperand(Argument(Token, 0), AllowUntyped);
      CopyResult(Token, Argument(Token, 0));
      break;
    case C::Round: case C::Truncate:
      CheckNumericOperand(Argument(Token, 0), AllowUntyped);
      if (const TExpToken* Places = Token.GetArgument(1)) CheckIntegerOperand(*Places, AllowUntyped);
      CopyResult(Token, Argument(Token, 0));
      break;
    case C::Mod: {
      const TExpToken& Left = Argument(Token, 0);
      const TExpToken& Right = Argument(Token, 1);
      CheckIntegerOperand(Left, AllowUntyped);
      CheckIntegerOperand(Right, AllowUntyped);
      const TDataType Type = BinaryResultType(C::Mod, Left.DataType, Right.DataType);
      SetResult(Token, Type, TSubType::None, ResultSizeOfType(Type), 0);
      break;
    }
    case C::ACos: case C::ASin: case C::ATan: case C::Cos: case C::Cot: case C::Degrees: case C::Exp: case C::Log:
    case C::Log10: case C::Radians: case C::Sin: case C::Sqrt: case C::Tan:
      CheckNumericOperand(Argument(Token, 0), AllowUntyped);
      SetResult(Token, T::Float, TSubType::None, 8, 0);
      break;
    case C::ATan2: case C::Power:
      CheckNumericOperand(Argument(Token, 0), AllowUntyped);
      CheckNumericOperand(Argument(Token, 1), AllowUntyped);
      SetResult(Token, T::Float, TSubType::None, 8, 0);
      break;
    case C::Ceiling: case C::Floor:
      CheckNumericOperand(Argument(Token, 0), AllowUntyped);
      SetResult(Token, T::LargeInt, TSubType::None, 8, 0);
      break;
    case C::Pi:
      SetResult(Token, T::Float, TSubType::None, 8, 0);
      break;
    case C::Rand:
      if (const TExpToken* Limit = Token.GetArgument(0)) CheckIntegerOperand(*Limit, AllowUntyped);
      SetResult(Token, T::Float, TSubType::None, 8, 0);
      break;
    case C::Sign:
      CheckNumericOperand(Argument(Token, 0), AllowUntyped);
      SetResult(Token, T::Integer, TSubType::None, 4, 0);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::TypeStringFunction(TExpToken& Token, bool AllowUntyped) {
  TExpToken& First = Argument(Token, 0);
  CheckStringOperand(First, AllowUntyped);
  switch (Token.Code) {
    case C::Upper: case C::Lower:
      CopyStringResult(Token, First);
      break;
    case C::Substring:
      CheckIntegerOperand(Argument(Token, 1), AllowUntyped);
      if (const TExpToken* Count = Token.GetArgument(2)) CheckIntegerOperand(*Count, AllowUntyped);
      CopyStringResult(Token, First);
      break;
    case C::Replace:
      CheckStringOperand(Argument(Token, 1), AllowUntyped);
      CheckStringOperand(Argument(Token, 2), AllowUntyped);
      CopyStringResult(Token, Argument(Token, 2));
      Token.Scale = 0;
      break;
    case C::Position: case C::Occurs:
      CheckStringOperand(Argument(Token, 1), AllowUntyped);
      SetResult(Token, T::Integer, TSubType::None, 4, 0);
      break;
    case C::TrimLeading: case C::TrimTrailing: case C::TrimBoth:
      CheckStringOperand(Argument(Token, 1), AllowUntyped);
      CopyStringResult(Token, Argument(Token, 1));
      break;
    case C::Length:
      SetResult(Token, T::Integer, TSubType::None, 4, 0);
      break;
    case C::Left: case C::Right:
      CheckIntegerOperand(Argument(Token, 1), AllowUntyped);
      CopyStringResult(Token, First);
      break;
    case C::Concat: {
      const TExpToken& Second = Argument(Token, 1);
      CheckStringOperand(Second, AllowUntyped);
      SetResult(Token, BinaryResultType(C::Add, First.DataType, Second.DataType),
                BinaryResultSubType(C::Add, First.DataType, Second.SubType, Second.DataType, First.SubType),
                JoinedSize(First.GetDataSize(), Second.GetDataSize()), 0);
      break;
    }
    default:
      break;
  }
}

void TExpressionVerifier::TypeRepeat(TExpToken& Token, bool AllowUntyped) {
  const TExpToken& Text = Argument(Token, 0);
  const TExpToken& Count = Argument(Token, 1);
  CheckStringOperand(Text, AllowUntyped);
  CheckIntegerOperand(Count, AllowUntyped);
  std::int64_t DataSize = Text.GetDataSize();
  if (Count.Kind == TExpKind::Constant) {
    // The evaluator reads the count as a 32-bit integer (the low bits of a
    // LargeInt); a negative count repeats nothing.
    const std::int64_t Times = std::max(static_cast<std::int32_t>(IntegerConstantValue(Count)), 0);
    DataSize = std::int64_t{std::max(Text.GetDataSize() - 1, 0)} * Times + 1;
  }
  const bool Blob = Text.DataType == T::Blob;
  if (Text.DataType == T::None) {
    SetResult(Token, T::String, TSubType::None, 1, 0);
    return;
  }
  SetResult(Token, Text.DataType, Blob ? TSubType::Memo : Text.SubType, DataSize, Text.Scale);
}

void TExpressionVerifier::TypeExtract(TExpToken& Token, bool AllowUntyped) {
  TExpToken& Source = Argument(Token, 0);
  if (Source.Kind == TExpKind::Constant && Source.DataType == T::String) {
    // The first of date, time and time stamp that the text reads as.
    struct TTry {
      TDataType DataType;
      std::int32_t DataSize;
    };
    static constexpr TTry Tries[] = {{T::Date, 4}, {T::Time, 4}, {T::Timestamp, 8}};
    const std::string Text = Source.GetString();
    bool Converted = false;
    for (const TTry& Try : Tries) {
      std::vector<std::uint8_t> Scratch(std::max<std::size_t>(Text.size() + 1, 8), 0);
      std::memcpy(Scratch.data(), Text.data(), Text.size());
      if (!ConvertDateTimeTextInPlace(Scratch, Try.DataType)) continue;
      Source.DataType = Try.DataType;
      Source.SetDataSize(Try.DataSize);
      std::memcpy(Source.GetValue(), Scratch.data(), static_cast<std::size_t>(Try.DataSize));
      Converted = true;
      break;
    }
    if (!Converted) RaiseExpectedTypes(Source, TypeSet::Dtt, SubTypeSet::S0);
  }
  CheckDateTimeOperand(Source, AllowUntyped);
  SetResult(Token, T::Integer, TSubType::None, 4, 0);
}

void TExpressionVerifier::TypeTableFunction(TExpToken& Token, bool AllowUntyped) {
  const TExpToken& Table = Argument(Token, 0);
  CheckStringOperand(Table, AllowUntyped);
  RequireConstant(Table);
  SetResult(Token, T::Integer, TSubType::None, 4, 0);
  if (Token.Binding == nullptr && TableFunctionCallback) TableFunctionCallback(Token, Table.GetString());
}

void TExpressionVerifier::TypeCustomFunction(TExpToken& Token, bool AllowUntyped, bool WrapConditions) {
  const TCustomFunctionDecl* Decl = Token.CustomFunction;
  if (Decl == nullptr && CustomFunctions != nullptr) {
    Decl = CustomFunctions->FindCustomFunction(Token.Text);
    if (Decl == nullptr) RaiseExpectedKind(Token, {TExpKind::Function});
  }
  if (Decl != nullptr) {
    for (std::size_t i = 0; i < Decl->Params.size(); ++i) {
      const TExpToken& Actual = Argument(Token, i);
      // The declared parameter stands on the left, where the argument is.
      TExpToken Declared;
      Declared.Text = Actual.Text;
      Declared.Line = Actual.Line;
      Declared.Column = Actual.Column;
      Declared.DataType = Decl->Params[i].DataType;
      Declared.SubType = Decl->Params[i].SubType;
      CheckOperandsCompatible(Declared, Actual, AllowUntyped);
    }
  }
  WrapCondition(Token, WrapConditions);
}

void TExpressionVerifier::TypeNullIf(TExpToken& Token, bool WrapConditions) {
  UnifyTypes("NULLIF", 0, 2, Token);
  // The evaluator compares the two arguments into this node.
  auto Work = std::make_unique<TExpToken>();
  Work->Kind = TExpKind::Constant;
  Work->DataType = T::Boolean;
  Work->SetDataSize(2);
  Work->Line = Token.Line;
  Work->Column = Token.Column;
  Work->Query = Token.Query;
  Work->Parent = &Token;
  Token.SetArgument(2, std::move(Work));
  WrapCondition(Token, WrapConditions);
}

void TExpressionVerifier::TypeCase(TExpToken& Token) {
  const TExpToken& Conditions = Argument(Token, 0);
  const TExpToken& Results = Argument(Token, 1);
  if (Conditions.Kind != TExpKind::Function || Conditions.Code != C::CaseWhenList ||
      Results.Kind != TExpKind::Function || Results.Code != C::CaseResultList ||
      Results.ArgumentCount() != Conditions.ArgumentCount() + 1) {
    RaiseMalformed(Token);
  }
  CopyResult(Token, Results);
}

// ---------------------------------------------------------------------------
// Tree helpers

std::unique_ptr<TExpToken> CopyOfNode(const TExpToken& Token) {
  auto Copy = std::make_unique<TExpToken>();
  Copy->CopyFrom(Token);
  Copy->Line = Token.Line;
  Copy->Column = Token.Column;
  Copy->SourceExpression = Token.SourceExpression;
  Copy->CustomFunction = Token.CustomFunction;
  return Copy;
}

bool IsCaseFunction(const TExpToken* Token) {
  return Token != nullptr && Token->Kind == TExpKind::Function &&
         (Token->Code == TExpCode::Upper || Token->Code == TExpCode::Lower);
}

bool IsCaseFunctionOfColumn(const TExpToken* Token) {
  if (!IsCaseFunction(Token) || Token->ArgumentCount() != 1) return false;
  const TExpToken* Argument = Token->GetArgument(0);
  return Argument != nullptr && Argument->Kind == TExpKind::Column;
}

bool IsTextSearchCall(const TExpToken* Token) {
  return Token != nullptr && Token->Kind == TExpKind::Function && Token->Code == TExpCode::TextSearch;
}

}  // namespace brisel
