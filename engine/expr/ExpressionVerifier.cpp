/*
 * Gives every operator, and the functions it has a rule for, a result type, sub-type, size and
 * scale, and refuses operands that do not go together. VerifyNode works from the leaves up, so a
 * Type method finds its operands already typed; it checks them, derives the result and stores it
 * in the node. The tree is changed on the way: text constants next to dates become date values,
 * bare conditions become comparisons with TRUE, and NULLIF gets a work node. Errors leave through
 * Errors.Raise with a source position, and the code after such a call counts on its not returning.
 */
#include "engine/expr/ExpressionVerifier.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/TextValues.h"

namespace brisel {

namespace {

using T = TDataType;
using C = TExpCode;

// LargeInt is left out on purpose: two of these types combine to Integer, while a LargeInt on
// either side makes the result LargeInt. IsWhole covers both groups.
constexpr bool IsInt(TDataType type) { return type == T::SmallInt || type == T::Integer || type == T::Word; }
constexpr bool IsWhole(TDataType type) { return IsInt(type) || type == T::LargeInt; }
constexpr bool IsNum(TDataType type) { return TypeSet::Num.Contains(type); }
constexpr bool IsText(TDataType type) { return type == T::String || type == T::Blob; }
constexpr bool IsDateKind(TDataType type) { return TypeSet::Dtt.Contains(type); }

// True for a NULL written as a constant, not for a column or call that may yield NULL at run time.
bool IsNullConstant(const TExpToken& token) { return token.Kind == TExpKind::Constant && token.IsNull; }

// Value size of a computed result of a fixed-width type; 0 for the others.
constexpr std::int32_t ResultSizeOfType(TDataType type) {
  // String, Bytes and VarBytes give 0 because their size depends on the value; callers compute it
  // themselves or read 0 as "not fixed".
  switch (type) {
    case T::Boolean:
    case T::SmallInt:
    case T::Word: return 2;
    case T::Date:
    case T::Integer:
    case T::Time: return 4;
    case T::Blob:
    case T::Float:
    case T::Timestamp:
    case T::LargeInt: return 8;
    case T::Bcd: return 34;
    case T::None:
    case T::String:
    case T::Bytes:
    case T::VarBytes: return 0;
  }
  return 0;
}

// Two texts joined end to end: each size counts its terminator once. A
// size below 1 (an untyped NULL) counts as the empty text.
std::int64_t JoinedSize(std::int32_t a, std::int32_t b) {
  // Texts of sizes 4 ("abc") and 3 ("de") join to 4 + 3 - 1 = 6; a size of 0 joined to 4 stays 4.
  // The sum is made in 64 bits so that it cannot overflow before SetResult compares it with the
  // limit.
  return std::int64_t{std::max(a, 1)} + std::int64_t{std::max(b, 1)} - 1;
}

// The whole value of an integer constant; 0 for any other node. Sizes are
// range-checked on this value, so a large count cannot pass as its low bits.
std::int64_t IntegerConstantValue(const TExpToken& token) {
  if (token.Kind != TExpKind::Constant || token.IsNull) return 0;
  switch (token.DataType) {
    // GetWord gives the bits unsigned; the cast brings the sign back, so 65535 reads as -1.
    case T::SmallInt: return static_cast<std::int16_t>(token.GetWord());
    case T::Word: return token.GetWord();
    case T::Integer: return token.GetInt32();
    case T::LargeInt: return token.GetInt64();
    // Zero also stands for "not an integer constant". ApplyTypeSize refuses lengths below 1, so a
    // length that is no constant fails there too.
    default: return 0;
  }
}

// The names of the expected-types list, in the order it is written.
struct TTypeName {
  std::string_view Name;
  TDataType DataType;
  TSubType SubType;
};
// Several names share a data type and are told apart by sub-type. TypeListText prints a name when
// both of its parts are in the sets it is given.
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
    case TExpKind::None:
    case TExpKind::Reserved: return "";
  }
  return "";
}

// "A, B, or C": the last separator of two or more names reads ", or ".
void AppendListName(std::string& list, std::string_view name, std::size_t& lastSeparator, int& count) {
  // Remembers where this separator starts, so that CloseList can later rewrite the last one
  // without searching for it.
  lastSeparator = list.size();
  list += ", ";
  list += name;
  ++count;
}
void CloseList(std::string& list, std::size_t lastSeparator, int count) {
  // For "A, B, C" the last separator starts at position 4, and replacing its two characters gives
  // "A, B, or C".
  if (count >= 2) list.replace(lastSeparator, 2, ", or ");
}

std::string TypeListText(const TDataTypeSet& types, const TSubTypeSet& subTypeCodes) {
  // NULL opens the list but is not counted. One further type therefore reads "NULL, Boolean
  // expression", and "or" appears from two on: "NULL, SmallInt, or Integer expression".
  std::string list = "NULL";
  std::size_t lastSeparator = 0;
  int count = 0;
  for (const TTypeName& name : TypeNames) {
    if (types.Contains(name.DataType) && subTypeCodes.Contains(name.SubType)) {
      AppendListName(list, name.Name, lastSeparator, count);
    }
  }
  CloseList(list, lastSeparator, count);
  return list + " expression";
}

std::string KindListText(const TExpKindSet& kinds) {
  // In the order of the kinds' numbers.
  constexpr TExpKind order[] = {TExpKind::Unary,  TExpKind::Binary,   TExpKind::PartialCompare, TExpKind::Extended,
                                TExpKind::Column, TExpKind::Constant, TExpKind::Function};
  std::string list;
  std::size_t lastSeparator = 0;
  int count = 0;
  for (const TExpKind kind : order) {
    if (!kinds.Contains(kind)) continue;
    // The first name starts the list without a separator but is counted, so column and constant
    // together read "column name, or constant value".
    if (count == 0) {
      list = KindName(kind);
      ++count;
    } else {
      AppendListName(list, KindName(kind), lastSeparator, count);
    }
  }
  CloseList(list, lastSeparator, count);
  return list;
}

// What the right operand of a binary operator must be, given the left one.
struct TRightRule {
  // NoCheck accepts any right operand, StringRule asks for a String or a memo, and Sets goes by
  // the two sets that follow.
  enum : std::uint8_t { NoCheck, StringRule, Sets } Kind;
  TDataTypeSet Types;
  TSubTypeSet SubTypeCodes;
};
constexpr TRightRule NoRightCheck{TRightRule::NoCheck, {}, {}};
constexpr TRightRule TextRule{TRightRule::StringRule, {}, {}};
// Empty sets match no type, so every typed right operand is refused; an untyped one still passes
// where the caller allows it.
constexpr TRightRule NothingPasses{TRightRule::Sets, {}, {}};
constexpr TRightRule RightSets(TDataTypeSet types, TSubTypeSet subTypeCodes) {
  return {TRightRule::Sets, types, subTypeCodes};
}

// "=" and "<>"; with anyBlobPair (compatible results) any two BLOBs agree.
TRightRule EqualRule(const TExpToken& left, bool anyBlobPair) {
  switch (left.DataType) {
    case T::String: return TextRule;
    case T::Blob:
      // A memo compares like a String. Other BLOBs have no comparison with each other and pass
      // only where the caller merely needs two values of one type.
      if (left.SubType == TSubType::Memo) return TextRule;
      return anyBlobPair ? RightSets({T::Blob}, {TSubType::None, TSubType::Memo, TSubType::Graphic}) : NothingPasses;
    case T::Date:
    case T::Timestamp: return RightSets(TypeSet::Dts, SubTypeSet::S0);
    case T::Boolean: return RightSets(TypeSet::BInt, SubTypeSet::SInt);
    case T::SmallInt:
    case T::Integer:
    case T::Word:
    case T::LargeInt: return RightSets(TypeSet::BNum, SubTypeSet::SNum);
    case T::Float:
    case T::Bcd: return RightSets(TypeSet::Num, SubTypeSet::SNum);
    case T::Bytes:
    case T::VarBytes: return RightSets(TypeSet::Bytes, SubTypeSet::S0);
    case T::Time: return RightSets({T::Time}, SubTypeSet::S0);
    // An untyped NULL on the left says nothing about the right side, which is therefore left
    // alone.
    case T::None: return NoRightCheck;
  }
  return NoRightCheck;
}

// ">", "<", ">=", "<=": as "=", but numbers compare with any number. Bytes
// order only against bytes, as they compare for equality.
TRightRule OrderRule(const TExpToken& left) {
  // Taken before EqualRule, so that the whole-number types get the set for numbers here and not
  // the one "=" uses for them.
  if (IsNum(left.DataType)) return RightSets(TypeSet::Num, SubTypeSet::SNum);
  return EqualRule(left, false);
}

TRightRule AddRule(const TExpToken& left) {
  switch (left.DataType) {
    case T::String: return TextRule;
    case T::Blob: return left.SubType == TSubType::Memo ? TextRule : NothingPasses;
    case T::Date:
    case T::Time:
    // A whole number can be added to a date or time, but not another date or time.
    case T::Timestamp: return RightSets(TypeSet::Int, SubTypeSet::SInt);
    case T::SmallInt:
    case T::Integer:
    case T::Word:
    case T::LargeInt: return RightSets(TypeSet::DNum, SubTypeSet::SNum);
    case T::Float:
    case T::Bcd: return RightSets(TypeSet::Num, SubTypeSet::SNum);
    case T::None:
    case T::Boolean:
    case T::Bytes:
    case T::VarBytes:  // refused as left operands
      return NoRightCheck;
  }
  return NoRightCheck;
}

TRightRule SubtractRule(const TExpToken& left) {
  switch (left.DataType) {
    // Unlike addition, subtraction also takes a second date or time, which gives the distance
    // between the two.
    case T::Date: return RightSets({T::Date, T::SmallInt, T::Integer, T::Word, T::LargeInt}, SubTypeSet::SInt);
    case T::Time: return RightSets({T::SmallInt, T::Integer, T::Time, T::Word, T::LargeInt}, SubTypeSet::SInt);
    case T::Timestamp:
      return RightSets({T::Date, T::SmallInt, T::Integer, T::Time, T::Timestamp, T::Word, T::LargeInt},
                       SubTypeSet::SInt);
    default: return IsNum(left.DataType) ? RightSets(TypeSet::Num, SubTypeSet::SNum) : NoRightCheck;
  }
}

// The result of one ordered pair of operand types; None when the pair is not
// listed (the caller then tries the pair the other way round).
TDataType PairResultType(TExpCode code, TDataType a, TDataType b) {
  // Answers for the operands in the order given. The tests run from narrow to wide, and later ones
  // rely on what earlier ones have already caught.
  switch (code) {
    case C::Add:
      if (a == T::String && b == T::String) return T::String;
      // Two Strings were handled above, so at least one side is a BLOB here and the result is one
      // as well.
      if (IsText(a) && IsText(b)) return T::Blob;
      if (IsDateKind(a) && IsWhole(b)) return a;
      if (IsInt(a) && IsInt(b)) return T::Integer;
      // Covers just a LargeInt on the right. For LargeInt + Integer nothing in this list matches,
      // and the caller's second try with the types swapped lands here.
      if (IsWhole(a) && b == T::LargeInt) return T::LargeInt;
      // Float wins over Bcd: a Bcd on the left with a Float on the right finds no entry and is
      // matched the other way round.
      if (a == T::Float && IsNum(b)) return T::Float;
      if (a == T::Bcd && (IsWhole(b) || b == T::Bcd)) return T::Bcd;
      return T::None;
    case C::Subtract:
      // Two dates, like two times below, leave a count and not a date; taking off a whole number
      // keeps the type.
      if (a == T::Date && b == T::Date) return T::Integer;
      if (a == T::Date && IsWhole(b)) return T::Date;
      if (IsInt(a) && IsInt(b)) return T::Integer;
      if (IsWhole(a) && b == T::LargeInt) return T::LargeInt;
      if (a == T::Float && IsNum(b)) return T::Float;
      if (a == T::Bcd && (IsWhole(b) || b == T::Bcd)) return T::Bcd;
      if (a == T::Time && IsWhole(b)) return T::Time;
      if (a == T::Time && b == T::Time) return T::Integer;
      // A time of day taken from a time stamp leaves a time stamp, as the
      // evaluator computes it; the distance to a date or another stamp is a
      // count of milliseconds.
      if (a == T::Timestamp && (b == T::Time || IsWhole(b))) return T::Timestamp;
      if (a == T::Timestamp && (b == T::Date || b == T::Timestamp)) return T::Float;
      return T::None;
    case C::Multiply:
      if (IsInt(a) && IsInt(b)) return T::Integer;
      if ((IsInt(a) && b == T::LargeInt) || (a == T::LargeInt && IsWhole(b))) return T::LargeInt;
      if (a == T::Float) return T::Float;
      if (a == T::Bcd && (IsWhole(b) || b == T::Bcd)) return T::Bcd;
      return T::None;
    case C::Divide:
      // Dividing whole numbers gives Float, so the type of 7 / 2 has room for 3.5.
      if (IsWhole(a) && (IsWhole(b) || b == T::Float)) return T::Float;
      if (IsWhole(a) && b == T::Bcd) return T::Bcd;
      if (a == T::Float && IsNum(b)) return T::Float;
      if (a == T::Bcd && (IsWhole(b) || b == T::Bcd)) return T::Bcd;
      if (a == T::Bcd && b == T::Float) return T::Float;
      return T::None;
    case C::Mod:
      if (IsInt(a) && IsInt(b)) return T::Integer;
      if (IsWhole(a) && b == T::LargeInt) return T::LargeInt;
      return T::None;
    default: return T::None;
  }
}

bool IsLogicalParent(const TExpToken& parent) {
  // These are the places below the root where a value is used as a condition. WrapCondition leaves
  // values under other parents as they are.
  return (parent.Kind == TExpKind::Unary && parent.Code == C::Not) ||
         (parent.Kind == TExpKind::Binary && (parent.Code == C::And || parent.Code == C::Or));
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
  TDepthGuard(TExpressionVerifier& verifier, const TExpToken& token) : Verifier(verifier) {
    // The test comes before the count goes up: when a constructor fails, its destructor does not
    // run, and a level already added would not be taken off again. The 4096th nested level still
    // passes, the next is refused.
    if (verifier.Depth >= MaxExpressionDepth) verifier.RaiseErrorAt(token, "Expression nested too deeply");
    ++verifier.Depth;
  }
  ~TDepthGuard() { --Verifier.Depth; }
  // A copy would lower the depth a second time when it is destroyed.
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  TExpressionVerifier& Verifier;
};

// ---------------------------------------------------------------------------
// Errors

void TExpressionVerifier::RaiseErrorAt(const TExpToken& token, std::string_view message) {
  // Callers go on as if this did not return; Argument, for one, dereferences the pointer it has
  // just found to be null. An error sink that came back would break them.
  Errors.Raise(message, token.Line, token.Column);
}

void TExpressionVerifier::RaiseErrorAtToken(const TExpToken& token, std::string_view message) {
  // Puts the message at the operand that stands last in the source instead of at the operator.
  RaiseErrorAt(*LastPositionedNode(&token), message);
}

void TExpressionVerifier::RaiseExpectedTypes(const TExpToken& token, const TDataTypeSet& types,
                                             const TSubTypeSet& subTypeCodes) {
  RaiseErrorAt(token, "Expected " + TypeListText(types, subTypeCodes) + " but instead found " + FoundText(token));
}

void TExpressionVerifier::RaiseExpectedKind(const TExpToken& token, const TExpKindSet& kinds) {
  RaiseErrorAt(token, "Expected " + KindListText(kinds) + " but instead found " + FoundText(token));
}

// A tree that the parser cannot produce: an operator without its operands,
// a call without a required argument, CASE lists that do not match.
void TExpressionVerifier::RaiseMalformed(const TExpToken& token) {
  RaiseErrorAt(token, "Invalid expression " + FoundText(token) + " found ");
}

std::string FoundText(const TExpToken& token) {
  // Goes from the most exact description to the least: source text, NULL, column name, kind, and
  // finally a general word, so a message has something to show in each case.
  if (!token.Text.empty()) return token.Text;
  if (token.Kind == TExpKind::Constant && token.IsNull) return "NULL";
  if (token.Kind == TExpKind::Column && !token.ColumnName.empty()) return token.ColumnName;
  const std::string_view kind = KindName(token.Kind);
  return kind.empty() ? "expression" : std::string(kind);
}

// For arguments a call cannot do without: a missing one becomes an error about the call. Optional
// arguments are fetched with GetArgument and tested by the caller.
TExpToken& TExpressionVerifier::Argument(TExpToken& token, std::size_t index) {
  TExpToken* found = token.GetArgument(index);
  if (found == nullptr) RaiseMalformed(token);
  return *found;
}

// ---------------------------------------------------------------------------
// Checks

void TExpressionVerifier::CheckOperandType(const TExpToken& token, const TDataTypeSet& types, bool allowUntyped,
                                           const TSubTypeSet& subTypeCodes) {
  // Tested first, because an untyped NULL has a type that the sets need not hold.
  if (allowUntyped && token.DataType == T::None) return;
  // Type and sub-type are tested independently, so any pairing of the two sets passes. Where just
  // certain pairs are right, as for text, the caller has to split the check.
  if (types.Contains(token.DataType) && subTypeCodes.Contains(token.SubType)) return;
  RaiseExpectedTypes(token, types, subTypeCodes);
}

void TExpressionVerifier::CheckStringOperand(const TExpToken& token, bool allowUntyped) {
  // Split in two so that a BLOB passes solely as a memo; with merged sets a String sub-type would
  // be accepted on a BLOB. An untyped operand takes the second branch, where allowUntyped decides.
  if (token.DataType == T::String) {
    CheckOperandType(token, {T::String}, allowUntyped, SubTypeSet::SStr);
  } else {
    CheckOperandType(token, {T::Blob}, allowUntyped, {TSubType::Memo});
  }
}

void TExpressionVerifier::CheckBlobOperand(const TExpToken& token, bool allowUntyped) {
  CheckOperandType(token, {T::Blob}, allowUntyped, {TSubType::None, TSubType::Memo, TSubType::Graphic});
}

void TExpressionVerifier::CheckOrderableOperand(const TExpToken& token, bool allowUntyped) {
  // The operand rule of MIN and MAX: Booleans, BLOBs and byte values are not in the set and are
  // refused.
  CheckOperandType(
      token,
      {T::String, T::Date, T::SmallInt, T::Integer, T::Float, T::Bcd, T::Time, T::Timestamp, T::Word, T::LargeInt},
      allowUntyped, {TSubType::None, TSubType::Money, TSubType::AutoInc, TSubType::FixedChar, TSubType::Guid});
}

void TExpressionVerifier::CheckBooleanOperand(const TExpToken& token, bool allowUntyped) {
  CheckOperandType(token, TypeSet::BInt, allowUntyped, SubTypeSet::SInt);
}

void TExpressionVerifier::CheckNumericOperand(const TExpToken& token, bool allowUntyped) {
  CheckOperandType(token, TypeSet::Num, allowUntyped, SubTypeSet::SNum);
}

void TExpressionVerifier::CheckAverageOperand(const TExpToken& token, bool allowUntyped) {
  CheckOperandType(token, TypeSet::DNum, allowUntyped, SubTypeSet::SNum);
}

void TExpressionVerifier::CheckIntegerOperand(const TExpToken& token, bool allowUntyped) {
  CheckOperandType(token, TypeSet::Int, allowUntyped, SubTypeSet::SInt);
}

void TExpressionVerifier::CheckDateTimeOperand(const TExpToken& token, bool allowUntyped) {
  CheckOperandType(token, TypeSet::Dtt, allowUntyped, SubTypeSet::S0);
}

void TExpressionVerifier::CheckUnaryOperand(TExpCode code, const TExpToken& operand, bool allowUntyped) {
  // NOT insists on Boolean even where conditions may be whole numbers. With wrapping on, an
  // Integer column below NOT has already become a comparison with TRUE when this runs, because
  // operands are typed first.
  if (code == C::Not) {
    CheckOperandType(operand, {T::Boolean}, allowUntyped, SubTypeSet::S0);
  } else if (code == C::Negate || code == C::Plus) {
    CheckNumericOperand(operand, allowUntyped);
  }
}

// Chooses the rule from the operator and the left operand's type and applies it to the right one,
// so an error names the right operand as the one that does not fit.
void TExpressionVerifier::CheckRightOperand(TExpCode code, const TExpToken& left, const TExpToken& right,
                                            bool allowUntyped, bool anyBlobPair) {
  TRightRule rule = NoRightCheck;
  switch (code) {
    case C::Equal:
    case C::NotEqual: rule = EqualRule(left, anyBlobPair); break;
    case C::Greater:
    case C::Less:
    case C::GreaterEqual:
    case C::LessEqual: rule = OrderRule(left); break;
    case C::Add: rule = AddRule(left); break;
    case C::Subtract: rule = SubtractRule(left); break;
    default: break;
  }
  switch (rule.Kind) {
    case TRightRule::StringRule:
      if (right.DataType == T::String) {
        CheckOperandType(right, {T::String}, allowUntyped, SubTypeSet::SStr);
      } else {
        // A right operand that is a String took the branch above. It stays in this set so that the
        // error message offers String next to memo.
        CheckOperandType(right, {T::String, T::Blob}, allowUntyped, SubTypeSet::SStrM);
      }
      break;
    case TRightRule::Sets: CheckOperandType(right, rule.Types, allowUntyped, rule.SubTypeCodes); break;
    default: break;
  }
}

// Tests the left operand against what the operator accepts in general, then the right one against
// what goes with that left type. AND, OR, *, / and MOD deal with both sides in their own case and
// return early.
void TExpressionVerifier::CheckBinaryOperands(TExpCode code, const TExpToken& left, bool allowUntyped,
                                              const TExpToken& right) {
  static constexpr TCodeSet allButBoolean = {T::String, T::Date,     T::Blob,    T::SmallInt, T::Integer,
                                             T::Float,  T::Bcd,      T::Bytes,   T::Time,     T::Timestamp,
                                             T::Word,   T::VarBytes, T::LargeInt};
  static constexpr TCodeSet addLeft = {T::String, T::Date, T::Blob,      T::SmallInt, T::Integer, T::Float,
                                       T::Bcd,    T::Time, T::Timestamp, T::Word,     T::LargeInt};
  switch (code) {
    case C::Equal:
    case C::NotEqual: CheckOperandType(left, TypeSet::All, allowUntyped, SubTypeSet::SAll); break;
    case C::Greater:
    case C::Less:
    case C::GreaterEqual:
    case C::LessEqual: CheckOperandType(left, allButBoolean, allowUntyped, SubTypeSet::SOrd); break;
    case C::And:
    case C::Or:
      CheckOperandType(left, {T::Boolean}, allowUntyped, SubTypeSet::S0);
      if (left.DataType != T::None) CheckOperandType(right, {T::Boolean}, allowUntyped, SubTypeSet::S0);
      return;
    case C::Add: CheckOperandType(left, addLeft, allowUntyped, SubTypeSet::SOrd); break;
    case C::Subtract: CheckOperandType(left, TypeSet::DNum, allowUntyped, SubTypeSet::SNum); break;
    case C::Multiply:
    case C::Divide:
      // Which numbers meet does not matter here, so each side is tested alone and no right-hand
      // rule is needed.
      CheckNumericOperand(left, allowUntyped);
      CheckNumericOperand(right, allowUntyped);
      return;
    case C::Mod:
      CheckIntegerOperand(left, allowUntyped);
      CheckIntegerOperand(right, allowUntyped);
      return;
    default: return;
  }
  CheckRightOperand(code, left, right, allowUntyped, false);
}

// Asks whether two values can share one result or parameter rather than whether they can be
// compared. The rule is that of "=", except that any two BLOBs agree.
void TExpressionVerifier::CheckOperandsCompatible(const TExpToken& left, const TExpToken& right, bool allowUntyped) {
  CheckOperandType(left, TypeSet::All, allowUntyped, SubTypeSet::SAll);
  CheckRightOperand(C::Equal, left, right, allowUntyped, true);
}

void TExpressionVerifier::CheckCastSource(const TExpToken& source, const TExpToken& target, bool allowUntyped) {
  // Wide strings are a cast target of their own, sized by ApplyTypeSize.
  CheckOperandType(target, TypeSet::All, allowUntyped, SubTypeSet::SAll | TCodeSet{TSubType::WideChar});
  // target is the CAST node itself, which already carries the type to convert to; that type
  // selects the sources allowed. A date can come from a time stamp but not from a time, whereas a
  // time stamp takes either.
  switch (target.DataType) {
    case T::Date:
      CheckOperandType(source, {T::String, T::Date, T::Bytes, T::Timestamp, T::VarBytes}, allowUntyped,
                       {TSubType::None, TSubType::FixedChar});
      break;
    case T::Boolean:
    case T::SmallInt:
    case T::Integer:
    case T::Float:
    case T::Bcd:
    case T::Word:
    case T::LargeInt:
      CheckOperandType(source,
                       {T::String, T::Boolean, T::SmallInt, T::Integer, T::Float, T::Bcd, T::Bytes, T::Word,
                        T::VarBytes, T::LargeInt},
                       allowUntyped, {TSubType::None, TSubType::Money, TSubType::AutoInc, TSubType::FixedChar});
      break;
    case T::Time:
      CheckOperandType(source, {T::String, T::Bytes, T::Time, T::Timestamp, T::VarBytes}, allowUntyped,
                       {TSubType::None, TSubType::FixedChar});
      break;
    case T::Timestamp:
      CheckOperandType(source, {T::String, T::Date, T::Bytes, T::Time, T::Timestamp, T::VarBytes}, allowUntyped,
                       {TSubType::None, TSubType::FixedChar});
      break;
    // Text, byte and BLOB targets put no limit on the source's type.
    default: break;
  }
}

void TExpressionVerifier::RequireColumn(const TExpToken& token) {
  if (token.Kind != TExpKind::Column) RaiseExpectedKind(token, {TExpKind::Column});
}

void TExpressionVerifier::RequireConstant(const TExpToken& token) {
  if (token.Kind != TExpKind::Constant) RaiseExpectedKind(token, {TExpKind::Constant});
}

void TExpressionVerifier::RequireColumnOrConstant(const TExpToken& token) {
  if (token.Kind != TExpKind::Column && token.Kind != TExpKind::Constant) {
    RaiseExpectedKind(token, {TExpKind::Column, TExpKind::Constant});
  }
}

// ---------------------------------------------------------------------------
// Result types

TDataType TExpressionVerifier::UnaryResultType(TExpCode code, TDataType operandType) {
  // A sign leaves the type of its operand unchanged.
  return code == C::Not ? T::Boolean : operandType;
}

TSubType TExpressionVerifier::UnaryResultSubType(TExpCode code, TSubType operandSubType) {
  return code == C::Not ? TSubType::None : operandSubType;
}

TDataType TExpressionVerifier::BinaryResultType(TExpCode code, TDataType leftType, TDataType rightType) {
  if (IsComparisonCode(code) || code == C::And || code == C::Or) return T::Boolean;
  const TDataType type = PairResultType(code, leftType, rightType);
  // The table lists many pairs in one order only. Integer + Date finds nothing at first and gets
  // Date from the second try; Integer - Float becomes Float in the same way.
  return type != T::None ? type : PairResultType(code, rightType, leftType);
}

// Mind the parameter order: the right sub-type comes before the right type, and the left sub-type
// comes last. Several neighbours have the same type, so two swapped arguments can compile without
// complaint.
TSubType TExpressionVerifier::BinaryResultSubType(TExpCode code, TDataType leftType, TSubType rightSubType,
                                                  TDataType rightType, TSubType leftSubType) {
  // Joining texts gives a memo as soon as one side is a BLOB; two Strings go on to the tests
  // below.
  if (code == C::Add && (leftType == T::Blob || (leftType == T::String && rightType == T::Blob))) {
    return TSubType::Memo;
  }
  // Money survives arithmetic: an amount times a plain number is still an amount. The range test
  // counts on the codes from Add to Divide lying together.
  if (code >= C::Add && code <= C::Divide) {
    if (leftSubType == TSubType::Money && IsNum(rightType)) return TSubType::Money;
    if (rightSubType == TSubType::Money) return TSubType::Money;
  }
  return TSubType::None;
}

// The size arrives as 64 bits so that joined and repeated texts can be held against the limit
// before it is narrowed. The check comes ahead of the assignments, so a refused result leaves the
// node as it was; a negative size is stored as 0.
void TExpressionVerifier::SetResult(TExpToken& token, TDataType dataType, TSubType subType, std::int64_t dataSize,
                                    std::uint8_t scale) {
  if (dataSize > MaxValueSize) {
    RaiseErrorAt(token, "Maximum expression result size (" + std::to_string(MaxValueSize) + " bytes) exceeded");
  }
  token.DataType = dataType;
  token.SubType = subType;
  token.Scale = scale;
  token.SetDataSize(static_cast<std::int32_t>(std::max<std::int64_t>(dataSize, 0)));
}

void TExpressionVerifier::CopyResult(TExpToken& token, const TExpToken& from) {
  SetResult(token, from.DataType, from.SubType, from.GetDataSize(), from.Scale);
}

// A text function's result has its argument's type, a BLOB argument giving
// a memo and an untyped NULL the empty String.
void TExpressionVerifier::CopyStringResult(TExpToken& token, const TExpToken& from) {
  if (from.DataType == T::Blob) {
    SetResult(token, T::Blob, TSubType::Memo, from.GetDataSize(), from.Scale);
  } else if (from.DataType == T::None) {
    // Size 1 is the terminator alone.
    SetResult(token, T::String, TSubType::None, 1, 0);
  } else {
    CopyResult(token, from);
  }
}

// ---------------------------------------------------------------------------
// Rewrites

void TExpressionVerifier::InferConstantType(const TExpToken& typed, TExpToken& other) {
  // Acts when a date, time or time stamp meets a text constant and does nothing otherwise. Callers
  // run it in both directions, since either operand may be the constant; at most one of the two
  // calls has an effect, as the converted side is no longer text.
  if (!IsDateKind(typed.DataType) || other.Kind != TExpKind::Constant || other.DataType != T::String) return;
  // Spans the constant's whole buffer, not just the bytes in use, because the converted value is
  // written over the text in the same memory.
  const std::span<std::uint8_t> buffer(other.GetValue(), static_cast<std::size_t>(other.GetBufferSize()));
  if (!ConvertDateTimeTextInPlace(buffer, typed.DataType)) RaiseExpectedTypes(other, TypeSet::Dtt, SubTypeSet::S0);
  // The constant takes on its new type once the conversion has succeeded; size and scale come from
  // the operand it is matched with.
  other.DataType = typed.DataType;
  other.Scale = typed.Scale;
  other.SetDataSize(typed.GetDataSize());
}

// Turns a bare condition into "condition = TRUE", so that "active AND n = 1" becomes "active =
// TRUE AND n = 1". Call it after the node has its type, since the type decides whether there is
// anything to do.
void TExpressionVerifier::WrapCondition(TExpToken& token, bool wrapConditions) {
  if (!wrapConditions || !ConditionTypes.Contains(token.DataType)) return;
  // A node without a parent is the root and counts as a condition. In "active = flag" the parent
  // is a comparison, so both columns stay as they are.
  if (token.Parent != nullptr && !IsLogicalParent(*token.Parent)) return;

  // The node keeps its place in the tree (its parent's link and the
  // caller's root stay valid); what it held moves one level down.
  auto moved = CopyOfNode(token);
  // The operands are moved and not cloned: they keep their addresses, and only their Parent links
  // have to be pointed at the new node.
  moved->Left = std::move(token.Left);
  moved->Right = std::move(token.Right);
  moved->Arguments = std::move(token.Arguments);
  // A vector that was moved from may hold anything, so it is emptied explicitly.
  token.Arguments.clear();
  if (moved->Left) moved->Left->Parent = moved.get();
  if (moved->Right) moved->Right->Parent = moved.get();
  for (auto& argument : moved->Arguments) {
    if (argument) argument->Parent = moved.get();
  }
  moved->Parent = &token;

  auto trueConstant = std::make_unique<TExpToken>();
  trueConstant->Kind = TExpKind::Constant;
  trueConstant->Text = "TRUE";
  trueConstant->DataType = T::Boolean;
  trueConstant->SetWord(1);
  trueConstant->Line = token.Line;
  trueConstant->Column = token.Column;
  trueConstant->Query = token.Query;
  trueConstant->Parent = &token;

  // The parent and the query belong to the node's place in the tree, not to its contents. They are
  // set aside while a blank node clears the rest, and put back afterwards.
  TExpToken* const parent = token.Parent;
  TExpressionQuery* const query = token.Query;
  token.CopyFrom(TExpToken());
  token.Parent = parent;
  token.Query = query;
  token.SourceExpression = nullptr;
  token.CustomFunction = nullptr;
  token.Text = "=";
  token.Kind = TExpKind::Binary;
  token.Code = C::Equal;
  token.DataType = T::Boolean;
  token.SetDataSize(2);
  token.Left = std::move(moved);
  token.Right = std::move(trueConstant);
}

void TExpressionVerifier::UnifyTypes(std::string_view name, std::size_t first, std::size_t end, TExpToken& token) {
  // Brings the arguments from first up to, but not including, end to one type and gives it to
  // token. An empty range has no type to offer and counts as a malformed call.
  if (first >= end) RaiseMalformed(token);
  bool allNull = true;
  // If every argument is a NULL constant there is nothing to take a type from, which the message
  // below reports at the first of them.
  for (std::size_t i = first; i < end; ++i) allNull = allNull && IsNullConstant(Argument(token, i));
  if (allNull) {
    RaiseErrorAt(Argument(token, first),
                 "At least one of the " + std::string(name) + " expression arguments must be a non-NULL value");
  }
  for (std::size_t i = first + 1; i < end; ++i) {
    TExpToken& earlier = Argument(token, i - 1);
    TExpToken& later = Argument(token, i);
    // Neighbours settle each other's type before they are compared, so in COALESCE(d,
    // '2024-01-31') the text becomes a date when d is one.
    InferConstantType(earlier, later);
    InferConstantType(later, earlier);
    // Untyped operands are allowed here whatever the caller's own setting, so that a NULL may
    // stand among the arguments.
    CheckOperandsCompatible(earlier, later, true);
  }
  const TExpToken* chosen = &Argument(token, first);
  // The largest value decides: of Strings sized 11 and 31 the second is taken, of SmallInt and
  // Integer the Integer. Equal sizes go to the larger scale, and a full tie keeps the earlier
  // argument.
  for (std::size_t i = first + 1; i < end; ++i) {
    const TExpToken& candidate = Argument(token, i);
    if (candidate.GetDataSize() > chosen->GetDataSize() ||
        (candidate.GetDataSize() == chosen->GetDataSize() && candidate.Scale > chosen->Scale)) {
      chosen = &candidate;
    }
  }
  CopyResult(token, *chosen);
}

void TExpressionVerifier::UnifyResults(std::string_view name, std::size_t first, bool wrapConditions,
                                       TExpToken& token) {
  // UnifyTypes has to come first, because the wrapping goes by the type it sets.
  UnifyTypes(name, first, token.ArgumentCount(), token);
  WrapCondition(token, wrapConditions);
}

// Works out the stored size of a CAST result from the node's type and its arguments: 0 is the
// value, 1 an optional length, 2 an optional scale.
void TExpressionVerifier::ApplyTypeSize(TExpToken& token) {
  const TExpToken* source = token.GetArgument(0);
  const TExpToken* size = token.GetArgument(1);
  const TExpToken* scaleArgument = token.GetArgument(2);
  const TDataType type = token.DataType;
  const TSubType subType = token.SubType;
  switch (type) {
    case T::String: {
      // Without a length the result is as large as the source value.
      std::int64_t dataSize = source != nullptr ? source->GetDataSize() : 10;
      if (subType == TSubType::Guid) {
        // A GUID has a fixed size, so a length argument is not even read.
        dataSize = 39;
      } else if (size != nullptr) {
        CheckIntegerOperand(*size, false);
        const std::int64_t length = IntegerConstantValue(*size);
        // The limit depends on the sub-type: 256 for wide characters, 512 for the others. A length
        // of 20 is then stored as 21, with the terminator.
        if (length < 1 || length > (subType == TSubType::WideChar ? 256 : 512)) RaiseErrorAt(token, LengthMessage);
        dataSize = length + 1;
      }
      SetResult(token, type, subType, dataSize, 0);
      break;
    }
    case T::Bytes:
    case T::VarBytes: {
      const std::int64_t length = size != nullptr     ? IntegerConstantValue(*size)
                                  : source != nullptr ? source->GetDataSize()
                                                      : 10;
      // Bytes have no terminator, so a length of 20 stays 20. The limits also hold for a length
      // taken over from the source, not just for a written one.
      if (length < 1 || length > 512) RaiseErrorAt(token, LengthMessage);
      SetResult(token, type, subType, length, 0);
      break;
    }
    case T::Bcd: {
      std::int64_t scale = 0;
      // A scale counts when a length stands before it; otherwise it is 0.
      if (size != nullptr && scaleArgument != nullptr) {
        CheckIntegerOperand(*scaleArgument, false);
        scale = IntegerConstantValue(*scaleArgument);
        if (scale < 0 || scale > 4) RaiseErrorAt(*scaleArgument, ScaleMessage);
      }
      SetResult(token, type, subType, ResultSizeOfType(T::Bcd), static_cast<std::uint8_t>(scale));
      break;
    }
    case T::Blob:
      SetResult(token, type, subType, source != nullptr ? source->GetDataSize() : token.GetDataSize(), 0);
      break;
    default:
      // Types without a fixed size keep what the node already holds.
      if (ResultSizeOfType(type) != 0) SetResult(token, type, subType, ResultSizeOfType(type), 0);
      break;
  }
}

// ---------------------------------------------------------------------------
// The walk

void TExpressionVerifier::VerifyExpression(TExpToken* token, bool wrapConditions, bool allowUntyped) {
  if (token == nullptr) return;
  // The null parent marks the root, which WrapCondition treats as a place for a condition.
  VerifyNode(*token, nullptr, allowUntyped, wrapConditions);
}

void TExpressionVerifier::VerifyNode(TExpToken& token, TExpToken* parent, bool allowUntyped, bool wrapConditions) {
  // Set before anything below is visited, because WrapCondition asks a node for its parent to
  // decide whether it stands as a condition.
  token.Parent = parent;
  const TDepthGuard guard(*this, token);
  // Operands come before their operator: TypeNode reads their types and sizes and sees them after
  // any wrapping or conversion.
  if (token.Left) VerifyNode(*token.Left, &token, allowUntyped, wrapConditions);
  if (token.Right) VerifyNode(*token.Right, &token, allowUntyped, wrapConditions);
  for (auto& argument : token.Arguments) {
    // Empty entries are passed over here. Whether one may be empty is decided when the call itself
    // is typed.
    if (argument) VerifyNode(*argument, &token, allowUntyped, wrapConditions);
  }
  TypeNode(token, allowUntyped, wrapConditions);
}

void TExpressionVerifier::TypeNode(TExpToken& token, bool allowUntyped, bool wrapConditions) {
  switch (token.Kind) {
    case TExpKind::Unary: TypeUnary(token, allowUntyped); break;
    case TExpKind::Binary: TypeBinary(token, allowUntyped); break;
    case TExpKind::Extended: TypeExtended(token, allowUntyped); break;
    case TExpKind::Column: TypeColumn(token, wrapConditions); break;
    // A constant brings its type along, so the one thing left to settle is whether it stands as a
    // condition.
    case TExpKind::Constant: WrapCondition(token, wrapConditions); break;
    case TExpKind::Function: TypeFunction(token, allowUntyped, wrapConditions); break;
    // Partial comparisons are made after verification; reserved nodes hold nothing.
    case TExpKind::PartialCompare:
    case TExpKind::Reserved:
    case TExpKind::None: break;
  }
}

void TExpressionVerifier::TypeUnary(TExpToken& token, bool allowUntyped) {
  if (!token.Left) RaiseMalformed(token);
  const TExpToken& operand = *token.Left;
  CheckUnaryOperand(token.Code, operand, allowUntyped);
  // NOT yields a Boolean word whatever its operand's size (an untyped NULL
  // has none).
  const bool isNot = token.Code == C::Not;
  // A sign hands on its operand's type, size and scale, so -x is stored just as x is.
  SetResult(token, UnaryResultType(token.Code, operand.DataType), UnaryResultSubType(token.Code, operand.SubType),
            isNot ? ResultSizeOfType(T::Boolean) : operand.GetDataSize(), isNot ? 0 : operand.Scale);
}

void TExpressionVerifier::TypeBinary(TExpToken& token, bool allowUntyped) {
  // Both links are dereferenced from here on, so a missing operand has to be reported first.
  if (!token.Left || !token.Right) RaiseMalformed(token);
  TExpToken& left = *token.Left;
  TExpToken& right = *token.Right;
  // Runs ahead of the checks, which would otherwise refuse a date compared with a text constant.
  // The result type below is also taken from the converted operands.
  InferConstantType(left, right);
  InferConstantType(right, left);
  CheckBinaryOperands(token.Code, left, allowUntyped, right);
  const TDataType type = BinaryResultType(token.Code, left.DataType, right.DataType);
  const TSubType subType = BinaryResultSubType(token.Code, left.DataType, right.SubType, right.DataType, left.SubType);
  if (token.Code == C::Add && IsText(left.DataType) && IsText(right.DataType)) {
    // Joined texts are the one binary result whose size depends on the operands: columns sized 11
    // and 21 give 31.
    SetResult(token, type, subType, JoinedSize(left.GetDataSize(), right.GetDataSize()), 0);
  } else if (type == T::Bcd) {
    // The larger scale is kept, so adding values of scale 2 and 4 gives scale 4 and no decimals
    // are lost.
    SetResult(token, type, subType, ResultSizeOfType(type), std::max(left.Scale, right.Scale));
  } else {
    SetResult(token, type, subType, ResultSizeOfType(type), 0);
  }
}

void TExpressionVerifier::TypeExtended(TExpToken& token, bool allowUntyped) {
  TArgumentRange range{};
  if (ExtendedArgumentRange(token.Code, range)) {
    const std::size_t listConstants = token.ListConstants ? token.ListConstants->Size() : 0;
    // List constants count as arguments: IN with one tested value, no further nodes and two list
    // constants has three.
    if (token.ArgumentCount() + listConstants < range.Min) RaiseMalformed(token);
    switch (token.Code) {
      case C::Like:
      case C::NotLike:
        CheckStringOperand(Argument(token, 0), allowUntyped);
        CheckStringOperand(Argument(token, 1), allowUntyped);
        // The third operand, the escape character, may be left out.
        if (const TExpToken* escape = token.GetArgument(2)) CheckStringOperand(*escape, allowUntyped);
        break;
      default: {  // IN lists and sub-selects, BETWEEN: each operand against the tested value
        TExpToken& value = Argument(token, 0);
        for (std::size_t i = 1; i < token.ArgumentCount(); ++i) {
          TExpToken& operand = Argument(token, i);
          InferConstantType(value, operand);
          // The tested value can be the constant itself. In '2024-01-31' BETWEEN d1 AND d2 it
          // becomes a date at the first operand, and the second is then checked against a date.
          InferConstantType(operand, value);
          CheckBinaryOperands(C::Equal, value, allowUntyped, operand);
        }
        // Comes after the argument nodes, which may have changed the type of the tested value that
        // the constants are measured against.
        if (listConstants > 0) TypeListConstants(token, value, allowUntyped);
        break;
      }
    }
  }
  SetResult(token, T::Boolean, TSubType::None, ResultSizeOfType(T::Boolean), 0);
}

// The list constants are checked as operand nodes are. A constant whose
// type the tested value settles (a text made a date) changes in a new list:
// the one the node holds may be shared with its copies.
void TExpressionVerifier::TypeListConstants(TExpToken& token, TExpToken& value, bool allowUntyped) {
  token.ListConstants = RewriteListConstants(token, [&](TExpToken& operand, bool& differs) -> const TExpToken& {
    const TDataType before = operand.DataType;
    InferConstantType(value, operand);
    InferConstantType(operand, value);
    CheckBinaryOperands(C::Equal, value, allowUntyped, operand);
    // Comparing the type is enough, because InferConstantType changes value, size and scale
    // together with the type or not at all.
    differs = operand.DataType != before;
    return operand;
  });
}

void TExpressionVerifier::TypeColumn(TExpToken& token, bool wrapConditions) {
  // "*" names no single column and is not looked up. Without a callback a column keeps the type it
  // came with; a callback that returns false makes the name an error.
  if (token.ColumnName != "*" && ColumnCallback && !ColumnCallback(token)) {
    RaiseExpectedKind(token, {TExpKind::Column});
  }
  // Follows the callback, which receives the node itself and may have changed its type.
  WrapCondition(token, wrapConditions);
}

void TExpressionVerifier::TypeFunction(TExpToken& token, bool allowUntyped, bool wrapConditions) {
  TArgumentRange range{};
  // A code without an argument range is left exactly as it came.
  if (!FunctionArgumentRange(token.Code, range)) return;
  if (token.ArgumentCount() < range.Min || token.ArgumentCount() > range.Max) RaiseMalformed(token);
  // Required arguments, and every entry of an open list, must be there.
  const std::size_t required = range.Max == UINT32_MAX ? token.ArgumentCount() : range.Min;
  // Called just for the error it raises. The result is dropped, but later code can then
  // dereference required entries without testing them.
  for (std::size_t i = 0; i < required; ++i) Argument(token, i);

  const TExpCode code = token.Code;
  // Aggregates and EXTRACT parts are recognized as groups and handled before the switch, which
  // therefore does not list them.
  if (IsAggregateCode(code)) {
    TypeAggregate(token, allowUntyped);
    return;
  }
  if (IsExtractCode(code)) {
    TypeExtract(token, allowUntyped);
    return;
  }
  switch (code) {
    case C::Upper:
    case C::Lower:
    case C::Substring:
    case C::Replace:
    case C::Position:
    case C::Occurs:
    case C::TrimLeading:
    case C::TrimTrailing:
    case C::TrimBoth:
    case C::Length:
    case C::Left:
    case C::Right:
    case C::Concat: TypeStringFunction(token, allowUntyped); break;
    case C::Repeat: TypeRepeat(token, allowUntyped); break;
    case C::Cast: {
      const TExpToken& source = Argument(token, 0);
      // A NULL constant can be cast to any type, so its missing type is not held against it.
      if (!IsNullConstant(source)) CheckCastSource(source, token, allowUntyped);
      ApplyTypeSize(token);
      WrapCondition(token, wrapConditions);
      break;
    }
    case C::If:
      CheckBooleanOperand(Argument(token, 0), allowUntyped);
      // Starts at 1: the condition in argument 0 has no part in the type of the result.
      UnifyResults("IF", 1, wrapConditions, token);
      break;
    case C::Coalesce: UnifyResults("COALESCE", 0, wrapConditions, token); break;
    // Argument 0 is likewise left out, so the type comes from the arguments after it.
    case C::IfNull: UnifyResults("IFNULL", 1, wrapConditions, token); break;
    case C::TextSearch:
    case C::TextOccurs:
      CheckStringOperand(Argument(token, 0), allowUntyped);
      CheckStringOperand(Argument(token, 1), allowUntyped);
      // The second argument has to be a bare column, not an expression of the right type.
      RequireColumn(Argument(token, 1));
      if (code == C::TextSearch) {
        SetResult(token, T::Boolean, TSubType::None, 2, 0);
        WrapCondition(token, wrapConditions);
      } else {
        SetResult(token, T::Integer, TSubType::None, 4, 0);
      }
      break;
    case C::LastAutoInc:
    case C::IdentCurrent: TypeTableFunction(token, allowUntyped); break;
    case C::CustomFunction: TypeCustomFunction(token, allowUntyped, wrapConditions); break;
    // The clock and GUID functions: fixed types, kept whatever a stream said.
    case C::CurrentDate: SetResult(token, T::Date, TSubType::None, 4, 0); break;
    case C::CurrentTime: SetResult(token, T::Time, TSubType::None, 4, 0); break;
    case C::CurrentTimestamp: SetResult(token, T::Timestamp, TSubType::None, 8, 0); break;
    case C::CurrentGuid: SetResult(token, T::String, TSubType::None, 39, 0); break;
    case C::NullIf: TypeNullIf(token, wrapConditions); break;
    case C::Case: TypeCase(token); break;
    case C::CaseWhenList:
      // The list of conditions gets no type of its own; TypeCase takes the type of the whole CASE
      // from the list of results.
      for (const auto& condition : token.Arguments) CheckBooleanOperand(*condition, allowUntyped);
      break;
    case C::CaseResultList: UnifyResults("CASE..THEN", 0, wrapConditions, token); break;
    // The numeric functions come last, and a code unknown there too keeps the type it has.
    default: TypeNumericFunction(token, allowUntyped); break;
  }
}

void TExpressionVerifier::TypeAggregate(TExpToken& token, bool allowUntyped) {
  const TExpToken& value = Argument(token, 0);
  switch (token.Code) {
    case C::Sum:
    case C::RunSum:
    case C::Avg:
      if (token.Code == C::Avg) {
        CheckAverageOperand(value, allowUntyped);
      } else {
        CheckNumericOperand(value, allowUntyped);
      }
      // Totals get room to grow: small integers sum as Integer, Integers as
      // LargeInt.
      if (value.DataType == T::SmallInt || value.DataType == T::Word) {
        SetResult(token, T::Integer, TSubType::None, 4, 0);
      } else if (value.DataType == T::Integer) {
        SetResult(token, T::LargeInt, TSubType::None, 8, 0);
      } else if (value.DataType == T::None) {
        // A total over an untyped NULL still needs a type, and Float is used; MIN and MAX do the
        // same.
        SetResult(token, T::Float, TSubType::None, 8, 0);
      } else {
        CopyResult(token, value);
      }
      break;
    case C::Count: SetResult(token, T::Integer, TSubType::None, 4, 0); break;
    case C::Min:
    case C::Max:
      CheckOrderableOperand(value, allowUntyped);
      if (value.DataType == T::None) {
        SetResult(token, T::Float, TSubType::None, 8, 0);
      } else {
        CopyResult(token, value);
        // The smallest or largest value of an auto-increment column is an ordinary number, so that
        // mark is taken off again.
        if (token.SubType == TSubType::AutoInc) token.SubType = TSubType::None;
      }
      break;
    case C::StdDev:
      CheckNumericOperand(value, allowUntyped);
      SetResult(token, T::Float, TSubType::None, 8, 0);
      break;
    default:  // LIST
      // LIST joins many rows, so its size cannot be known here; the result is a memo, whatever
      // kind of text goes in.
      CheckStringOperand(value, allowUntyped);
      if (const TExpToken* separator = token.GetArgument(1)) CheckStringOperand(*separator, allowUntyped);
      SetResult(token, T::Blob, TSubType::Memo, ResultSizeOfType(T::Blob), 0);
      break;
  }
}

void TExpressionVerifier::TypeNumericFunction(TExpToken& token, bool allowUntyped) {
  const TExpCode code = token.Code;
  if (IsIntervalCode(code)) {
    CheckNumericOperand(Argument(token, 0), allowUntyped);
    SetResult(token, T::Integer, TSubType::None, 4, 0);
    return;
  }
  switch (code) {
    case C::Abs:
      CheckNumericOperand(Argument(token, 0), allowUntyped);
      CopyResult(token, Argument(token, 0));
      break;
    case C::Round:
    case C::Truncate:
      CheckNumericOperand(Argument(token, 0), allowUntyped);
      if (const TExpToken* places = token.GetArgument(1)) CheckIntegerOperand(*places, allowUntyped);
      CopyResult(token, Argument(token, 0));
      break;
    case C::Mod: {
      const TExpToken& left = Argument(token, 0);
      const TExpToken& right = Argument(token, 1);
      CheckIntegerOperand(left, allowUntyped);
      CheckIntegerOperand(right, allowUntyped);
      // Uses the table of the binary MOD operator, so both spellings agree: SmallInt with LargeInt
      // gives LargeInt in either.
      const TDataType type = BinaryResultType(C::Mod, left.DataType, right.DataType);
      SetResult(token, type, TSubType::None, ResultSizeOfType(type), 0);
      break;
    }
    case C::ACos:
    case C::ASin:
    case C::ATan:
    case C::Cos:
    case C::Cot:
    case C::Degrees:
    case C::Exp:
    case C::Log:
    case C::Log10:
    case C::Radians:
    case C::Sin:
    case C::Sqrt:
    case C::Tan:
      CheckNumericOperand(Argument(token, 0), allowUntyped);
      SetResult(token, T::Float, TSubType::None, 8, 0);
      break;
    case C::ATan2:
    case C::Power:
      CheckNumericOperand(Argument(token, 0), allowUntyped);
      CheckNumericOperand(Argument(token, 1), allowUntyped);
      SetResult(token, T::Float, TSubType::None, 8, 0);
      break;
    case C::Ceiling:
    case C::Floor:
      CheckNumericOperand(Argument(token, 0), allowUntyped);
      // LargeInt whatever the argument is, Integer and Float alike.
      SetResult(token, T::LargeInt, TSubType::None, 8, 0);
      break;
    case C::Pi: SetResult(token, T::Float, TSubType::None, 8, 0); break;
    case C::Rand:
      if (const TExpToken* limit = token.GetArgument(0)) CheckIntegerOperand(*limit, allowUntyped);
      SetResult(token, T::Float, TSubType::None, 8, 0);
      break;
    case C::Sign:
      CheckNumericOperand(Argument(token, 0), allowUntyped);
      SetResult(token, T::Integer, TSubType::None, 4, 0);
      break;
    default: break;
  }
}

void TExpressionVerifier::TypeStringFunction(TExpToken& token, bool allowUntyped) {
  TExpToken& first = Argument(token, 0);
  // Argument 0 is text for every function handled here, though it is not the main text for all of
  // them: TRIM has the characters to remove there.
  CheckStringOperand(first, allowUntyped);
  switch (token.Code) {
    case C::Upper:
    case C::Lower: CopyStringResult(token, first); break;
    case C::Substring:
      CheckIntegerOperand(Argument(token, 1), allowUntyped);
      if (const TExpToken* count = token.GetArgument(2)) CheckIntegerOperand(*count, allowUntyped);
      CopyStringResult(token, first);
      break;
    case C::Replace:
      CheckStringOperand(Argument(token, 1), allowUntyped);
      CheckStringOperand(Argument(token, 2), allowUntyped);
      // The result follows the third argument, the text that is worked on. The first two just have
      // to be text.
      CopyStringResult(token, Argument(token, 2));
      token.Scale = 0;
      break;
    case C::Position:
    case C::Occurs:
      CheckStringOperand(Argument(token, 1), allowUntyped);
      SetResult(token, T::Integer, TSubType::None, 4, 0);
      break;
    case C::TrimLeading:
    case C::TrimTrailing:
    case C::TrimBoth:
      CheckStringOperand(Argument(token, 1), allowUntyped);
      // The text being trimmed is argument 1, so the result takes its type and size.
      CopyStringResult(token, Argument(token, 1));
      break;
    case C::Length: SetResult(token, T::Integer, TSubType::None, 4, 0); break;
    case C::Left:
    case C::Right:
      CheckIntegerOperand(Argument(token, 1), allowUntyped);
      CopyStringResult(token, first);
      break;
    case C::Concat: {
      const TExpToken& second = Argument(token, 1);
      CheckStringOperand(second, allowUntyped);
      // Typed exactly as "+" between two texts, so both ways of joining give the same type and
      // size.
      SetResult(token, BinaryResultType(C::Add, first.DataType, second.DataType),
                BinaryResultSubType(C::Add, first.DataType, second.SubType, second.DataType, first.SubType),
                JoinedSize(first.GetDataSize(), second.GetDataSize()), 0);
      break;
    }
    default: break;
  }
}

void TExpressionVerifier::TypeRepeat(TExpToken& token, bool allowUntyped) {
  const TExpToken& text = Argument(token, 0);
  const TExpToken& count = Argument(token, 1);
  CheckStringOperand(text, allowUntyped);
  CheckIntegerOperand(count, allowUntyped);
  std::int64_t dataSize = text.GetDataSize();
  // With a constant count the size can be worked out: 'ab' has size 3, and repeated three times it
  // needs (3 - 1) * 3 + 1 = 7. Any other count leaves the size of the text itself. The product is
  // made in 64 bits, and SetResult refuses it when it is too large.
  if (count.Kind == TExpKind::Constant) {
    // The evaluator reads the count as a 32-bit integer (the low bits of a
    // LargeInt); a negative count repeats nothing.
    const std::int64_t times = std::max(static_cast<std::int32_t>(IntegerConstantValue(count)), 0);
    dataSize = std::int64_t{std::max(text.GetDataSize() - 1, 0)} * times + 1;
  }
  const bool blob = text.DataType == T::Blob;
  // An untyped NULL gives the empty String, whatever size was worked out above.
  if (text.DataType == T::None) {
    SetResult(token, T::String, TSubType::None, 1, 0);
    return;
  }
  SetResult(token, text.DataType, blob ? TSubType::Memo : text.SubType, dataSize, text.Scale);
}

void TExpressionVerifier::TypeExtract(TExpToken& token, bool allowUntyped) {
  TExpToken& source = Argument(token, 0);
  // A text constant in EXTRACT has no second operand to settle its type, so the text itself has to
  // tell what it is.
  if (source.Kind == TExpKind::Constant && source.DataType == T::String) {
    // The first of date, time and time stamp that the text reads as.
    struct TTry {
      TDataType DataType;
      std::int32_t DataSize;
    };
    // The order matters, since the first type that the text converts to is kept.
    static constexpr TTry tries[] = {{T::Date, 4}, {T::Time, 4}, {T::Timestamp, 8}};
    const std::string text = source.GetString();
    bool converted = false;
    for (const TTry& attempt : tries) {
      // A fresh copy per attempt, because the conversion writes over its input and a failed one
      // must not spoil the text for the next. At least 8 bytes, so that a time stamp fits even
      // when the text is shorter, and zero-filled, which supplies the terminator.
      std::vector<std::uint8_t> scratch(std::max<std::size_t>(text.size() + 1, 8), 0);
      std::memcpy(scratch.data(), text.data(), text.size());
      if (!ConvertDateTimeTextInPlace(scratch, attempt.DataType)) continue;
      source.DataType = attempt.DataType;
      source.SetDataSize(attempt.DataSize);
      // The value's address is asked for after the size has been set, so that the copy goes to a
      // buffer of the new size.
      std::memcpy(source.GetValue(), scratch.data(), static_cast<std::size_t>(attempt.DataSize));
      converted = true;
      break;
    }
    if (!converted) RaiseExpectedTypes(source, TypeSet::Dtt, SubTypeSet::S0);
  }
  // A converted constant passes here as well; other sources must already be a date, time or time
  // stamp.
  CheckDateTimeOperand(source, allowUntyped);
  SetResult(token, T::Integer, TSubType::None, 4, 0);
}

void TExpressionVerifier::TypeTableFunction(TExpToken& token, bool allowUntyped) {
  const TExpToken& table = Argument(token, 0);
  CheckStringOperand(table, allowUntyped);
  // The name has to be known now, since it is handed to the callback below while the tree is being
  // verified.
  RequireConstant(table);
  SetResult(token, T::Integer, TSubType::None, 4, 0);
  // A node that already has its binding is not looked up again.
  if (token.Binding == nullptr && TableFunctionCallback) TableFunctionCallback(token, table.GetString());
}

void TExpressionVerifier::TypeCustomFunction(TExpToken& token, bool allowUntyped, bool wrapConditions) {
  const TCustomFunctionDecl* decl = token.CustomFunction;
  // A declaration already attached to the node is preferred. Otherwise the function is looked up
  // by name, and a name the registry does not know is an error; without a registry the arguments
  // go unchecked.
  if (decl == nullptr && CustomFunctions != nullptr) {
    decl = CustomFunctions->FindCustomFunction(token.Text);
    if (decl == nullptr) RaiseExpectedKind(token, {TExpKind::Function});
  }
  if (decl != nullptr) {
    for (std::size_t i = 0; i < decl->Params.size(); ++i) {
      // A call with fewer arguments than declared parameters is refused here as malformed.
      const TExpToken& actual = Argument(token, i);
      // The declared parameter stands on the left, where the argument is.
      TExpToken declared;
      declared.Text = actual.Text;
      declared.Line = actual.Line;
      declared.Column = actual.Column;
      declared.DataType = decl->Params[i].DataType;
      declared.SubType = decl->Params[i].SubType;
      CheckOperandsCompatible(declared, actual, allowUntyped);
    }
  }
  // No result type is set for the call itself: it keeps the one the node carries, and the wrapping
  // goes by that.
  WrapCondition(token, wrapConditions);
}

void TExpressionVerifier::TypeNullIf(TExpToken& token, bool wrapConditions) {
  // Calls UnifyTypes and not UnifyResults, because the wrapping has to wait for the work node:
  // WrapCondition moves the arguments one level down, and this one must go with them.
  UnifyTypes("NULLIF", 0, 2, token);
  // The evaluator compares the two arguments into this node.
  auto work = std::make_unique<TExpToken>();
  work->Kind = TExpKind::Constant;
  work->DataType = T::Boolean;
  work->SetDataSize(2);
  work->Line = token.Line;
  work->Column = token.Column;
  work->Query = token.Query;
  work->Parent = &token;
  token.SetArgument(2, std::move(work));
  WrapCondition(token, wrapConditions);
}

void TExpressionVerifier::TypeCase(TExpToken& token) {
  const TExpToken& conditions = Argument(token, 0);
  const TExpToken& results = Argument(token, 1);
  // The condition and result lists are matched by position, with one extra result for the case
  // that no condition holds. The stream reader enforces the same rule, but a tree can reach this
  // point without passing through a stream.
  if (conditions.Kind != TExpKind::Function || conditions.Code != C::CaseWhenList ||
      results.Kind != TExpKind::Function || results.Code != C::CaseResultList ||
      results.ArgumentCount() != conditions.ArgumentCount() + 1) {
    RaiseMalformed(token);
  }
  // The result list was typed before its parent and holds the type common to all results. Its
  // parent is the CASE node and no logical operator, so wrapping has left it a plain list.
  CopyResult(token, results);
}

// ---------------------------------------------------------------------------
// Tree helpers

std::unique_ptr<TExpToken> CopyOfNode(const TExpToken& token) {
  // Copies the node without its operands, which WrapCondition then moves over. The source
  // expression and custom function are set as well, so the copy can take the original's place in
  // the tree.
  auto copy = std::make_unique<TExpToken>();
  copy->CopyFrom(token);
  copy->Line = token.Line;
  copy->Column = token.Column;
  copy->SourceExpression = token.SourceExpression;
  copy->CustomFunction = token.CustomFunction;
  return copy;
}

bool IsCaseFunction(const TExpToken* token) {
  return token != nullptr && token->Kind == TExpKind::Function &&
         (token->Code == TExpCode::Upper || token->Code == TExpCode::Lower);
}

bool IsCaseFunctionOfColumn(const TExpToken* token) {
  // The argument must be the bare column: UPPER(name) qualifies, UPPER(a + b) does not.
  if (!IsCaseFunction(token) || token->ArgumentCount() != 1) return false;
  const TExpToken* argument = token->GetArgument(0);
  return argument != nullptr && argument->Kind == TExpKind::Column;
}

bool IsTextSearchCall(const TExpToken* token) {
  return token != nullptr && token->Kind == TExpKind::Function && token->Code == TExpCode::TextSearch;
}

}  // namespace brisel
