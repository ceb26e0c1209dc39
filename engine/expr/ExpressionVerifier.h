// TExpressionVerifier: the type checker between the parser and the
// evaluator. It walks a parsed expression tree once, children before their
// parent, checks that every operator and function gets operands of types it
// accepts, asks its owner to bind each column, and fixes every node's result
// DataType, SubType, DataSize and Scale. The evaluator trusts those fields
// and checks nothing itself, so every tree must pass here before it runs.
//
// A filter is verified as
//   TExpressionVerifier Verifier;
//   Verifier.Errors = Parser.Errors;
//   Verifier.SetColumnCallback([&](TExpToken& Column) { return Cursor.BindColumn(Column); });
//   Verifier.VerifyExpression(Tree.get(), true, true);
// Every failure raises the engine error Errors.ErrorCode (BRISEL_INVALIDFILTER
// for filters, BRISEL_SQLPARSE for SQL) with the message, line and column of
// the offending node in its context, as the parser does. A verifier is not
// safe for concurrent use: one thread verifies one tree at a time.
//
// Besides typing, the walk rewrites in place: string constants that stand
// against a date, time or timestamp become values of that type, NULLIF gets
// a work node for its comparison, and with WrapConditions a Boolean or
// integer leaf that stands as a condition becomes "leaf = TRUE". The
// rewrite keeps the node object (so the parent's link stays valid) and
// moves the leaf's content into a new node below it; callbacks must not
// keep pointers to column nodes across the verification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/expr/ExpTypes.h"
#include "engine/expr/ExpressionErrors.h"
#include "engine/lib/DataTypes.h"

namespace brisel {

class TExpToken;
class TCustomFunctionCatalog;

// A set of codes of one kind (data types, subtypes or node kinds), written
// with the codes' names: TCodeSet<TDataType>{TDataType::Date, TDataType::Time}.
template <typename TCode>
class TCodeSet {
  static_assert(sizeof(TCode) == 1, "a set holds byte codes");

 public:
  constexpr TCodeSet() = default;
  constexpr TCodeSet(std::initializer_list<TCode> Codes) {
    for (const TCode Code : Codes) {
      const auto bit = static_cast<std::uint8_t>(Code);
      Bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
  }
  constexpr bool Contains(TCode Code) const {
    const auto bit = static_cast<std::uint8_t>(Code);
    return ((Bits[bit >> 6] >> (bit & 63)) & 1) != 0;
  }
  constexpr TCodeSet operator|(const TCodeSet& Other) const {
    TCodeSet Union;
    for (int i = 0; i < 4; ++i) Union.Bits[i] = Bits[i] | Other.Bits[i];
    return Union;
  }
  constexpr bool operator==(const TCodeSet&) const = default;

 private:
  std::uint64_t Bits[4] = {};
};

using TDataTypeSet = TCodeSet<TDataType>;
using TSubTypeSet = TCodeSet<TSubType>;
using TExpKindSet = TCodeSet<TExpKind>;

// The type sets the checks are written in.
namespace TypeSet {
inline constexpr TDataTypeSet Num = {TDataType::SmallInt, TDataType::Integer, TDataType::Float,
                                     TDataType::Bcd,      TDataType::Word,    TDataType::LargeInt};
inline constexpr TDataTypeSet Int = {TDataType::SmallInt, TDataType::Integer, TDataType::Word, TDataType::LargeInt};
inline constexpr TDataTypeSet BInt = Int | TDataTypeSet{TDataType::Boolean};
inline constexpr TDataTypeSet BNum = Num | TDataTypeSet{TDataType::Boolean};
inline constexpr TDataTypeSet Dts = {TDataType::Date, TDataType::Timestamp};
inline constexpr TDataTypeSet Dtt = {TDataType::Date, TDataType::Time, TDataType::Timestamp};
inline constexpr TDataTypeSet DNum = Num | Dtt;
inline constexpr TDataTypeSet Bytes = {TDataType::Bytes, TDataType::VarBytes};
inline constexpr TDataTypeSet All = BNum | Dtt | Bytes | TDataTypeSet{TDataType::String, TDataType::Blob};
}  // namespace TypeSet

// The subtype sets of the checks.
namespace SubTypeSet {
inline constexpr TSubTypeSet S0 = {TSubType::None};
inline constexpr TSubTypeSet SInt = {TSubType::None, TSubType::AutoInc};
inline constexpr TSubTypeSet SNum = SInt | TSubTypeSet{TSubType::Money};
inline constexpr TSubTypeSet SStr = {TSubType::None, TSubType::FixedChar, TSubType::Guid};
inline constexpr TSubTypeSet SStrM = SStr | TSubTypeSet{TSubType::Memo};
inline constexpr TSubTypeSet SOrd = SNum | SStrM;
inline constexpr TSubTypeSet SAll = SOrd | TSubTypeSet{TSubType::Graphic};
}  // namespace SubTypeSet

class TExpressionVerifier {
 public:
  // Binds one column node: False when no such column exists; otherwise
  // fills the node's FieldNumber, DataType, SubType, DataSize (through
  // SetDataSize), Scale and Binding, and answers True.
  using TColumnCallback = std::function<bool(TExpToken& Column)>;
  // Called for a LASTAUTOINC or IDENT_CURRENT call that has no binding yet,
  // with the table name its argument gives; the SQL engine creates the
  // source table of that name and binds the call to it.
  using TTableFunctionCallback = std::function<void(TExpToken& Call, const std::string& TableName)>;

  // The largest value size the verifier gives a node. Sizes are computed
  // in 64 bits and a result above this raises an error instead of wrapping
  // or allocating without bound.
  static constexpr std::int32_t MaxValueSize = 1 << 20;

  // How errors are reported; the owner gives its parser the same settings.
  TExpressionErrorSettings Errors;
  // Declarations of the custom functions; without a catalog their
  // arguments are not checked.
  const TCustomFunctionCatalog* CustomFunctions = nullptr;

  void SetColumnCallback(TColumnCallback Callback) { ColumnCallback = std::move(Callback); }
  void SetTableFunctionCallback(TTableFunctionCallback Callback) { TableFunctionCallback = std::move(Callback); }

  // Verifies the tree under Token (nothing for nullptr). Filters pass True,
  // True; the SQL checks choose per clause. With AllowUntyped a node without
  // a type (a NULL constant, a "?" parameter) passes every check.
  void VerifyExpression(TExpToken* Token, bool WrapConditions, bool AllowUntyped);
  // Sets Token's Parent, verifies its operands and arguments, then types it.
  void VerifyNode(TExpToken& Token, TExpToken* Parent, bool AllowUntyped, bool WrapConditions);

  // --- Checks; each raises the expected-types error on failure -------------

  void CheckOperandType(const TExpToken& Token, const TDataTypeSet& Types, bool AllowUntyped,
                        const TSubTypeSet& SubTypes);
  // A String must pass String / SStr; anything else must be a memo.
  void CheckStringOperand(const TExpToken& Token, bool AllowUntyped);
  void CheckBlobOperand(const TExpToken& Token, bool AllowUntyped);
  void CheckOrderableOperand(const TExpToken& Token, bool AllowUntyped);
  void CheckBooleanOperand(const TExpToken& Token, bool AllowUntyped);
  void CheckNumericOperand(const TExpToken& Token, bool AllowUntyped);
  void CheckAverageOperand(const TExpToken& Token, bool AllowUntyped);
  void CheckIntegerOperand(const TExpToken& Token, bool AllowUntyped);
  void CheckDateTimeOperand(const TExpToken& Token, bool AllowUntyped);
  void CheckUnaryOperand(TExpCode Code, const TExpToken& Operand, bool AllowUntyped);
  // Left is checked first; what Right must be depends on Left's type.
  void CheckBinaryOperands(TExpCode Code, const TExpToken& Left, bool AllowUntyped, const TExpToken& Right);
  // Whether two values may share one result (IF, COALESCE, CASE, UNION
  // columns): as for "=", except that any two BLOBs agree.
  void CheckOperandsCompatible(const TExpToken& Left, const TExpToken& Right, bool AllowUntyped);
  // Whether CAST may turn Source into Target's type.
  void CheckCastSource(const TExpToken& Source, const TExpToken& Target, bool AllowUntyped);
  // The node's kind must be a column / a constant / either; else the
  // expected-kind error.
  void RequireColumn(const TExpToken& Token);
  void RequireConstant(const TExpToken& Token);
  void RequireColumnOrConstant(const TExpToken& Token);

  // --- Typing ---------------------------------------------------------------

  // When Typed is a Date, Time or Timestamp and Other a String constant,
  // Other's text becomes that type's value (text that is no such value
  // raises the expected-types error on Other) and Other takes Typed's type,
  // size and scale.
  void InferConstantType(const TExpToken& Typed, TExpToken& Other);
  // The common result type of the arguments of Token from First on (IF,
  // COALESCE, IFNULL, NULLIF, the results of CASE); Name goes into the
  // message when all of them are NULL constants.
  void UnifyResults(std::string_view Name, std::size_t First, bool WrapConditions, TExpToken& Token);
  // With WrapConditions, turns a Boolean or integer Token that stands as a
  // condition (no parent, or NOT, AND or OR above it) into Token = TRUE.
  void WrapCondition(TExpToken& Token, bool WrapConditions);
  // Sizes a node whose DataType and SubType a type name gave (CAST, column
  // definitions): argument 1 is the size or precision, argument 2 the scale,
  // argument 0 the CAST source.
  void ApplyTypeSize(TExpToken& Token);

  static TDataType UnaryResultType(TExpCode Code, TDataType OperandType);
  static TSubType UnaryResultSubType(TExpCode Code, TSubType OperandSubType);
  // None when the operator does not combine the two types.
  static TDataType BinaryResultType(TExpCode Code, TDataType LeftType, TDataType RightType);
  static TSubType BinaryResultSubType(TExpCode Code, TDataType LeftType, TSubType RightSubType,
                                          TDataType RightType, TSubType LeftSubType);

  // --- Errors (never return) -------------------------------------------------

  // "Expected NULL, <type names> expression but instead found <Text>".
  [[noreturn]] void RaiseExpectedTypes(const TExpToken& Token, const TDataTypeSet& Types,
                                       const TSubTypeSet& SubTypes);
  // "Expected <kind names> but instead found <Text>".
  [[noreturn]] void RaiseExpectedKind(const TExpToken& Token, const TExpKindSet& Kinds);
  // Message + " in " + ContextText at Token's place.
  [[noreturn]] void RaiseErrorAt(const TExpToken& Token, std::string_view Message);
  // The same at the node of Token's expression that stands last in the text.
  [[noreturn]] void RaiseErrorAtToken(const TExpToken& Token, std::string_view Message);

 private:
  class TDepthGuard;

  void TypeNode(TExpToken& Token, bool AllowUntyped, bool WrapConditions);
  void TypeUnary(TExpToken& Token, bool AllowUntyped);
  void TypeBinary(TExpToken& Token, bool AllowUntyped);
  void TypeExtended(TExpToken& Token, bool AllowUntyped);
  void TypeColumn(TExpToken& Token, bool WrapConditions);
  void TypeFunction(TExpToken& Token, bool AllowUntyped, bool WrapConditions);
  void TypeAggregate(TExpToken& Token, bool AllowUntyped);
  void TypeNumericFunction(TExpToken& Token, bool AllowUntyped);
  void TypeStringFunction(TExpToken& Token, bool AllowUntyped);
  void TypeCustomFunction(TExpToken& Token, bool AllowUntyped, bool WrapConditions);
  void TypeExtract(TExpToken& Token, bool AllowUntyped);
  void TypeRepeat(TExpToken& Token, bool AllowUntyped);
  void TypeCase(TExpToken& Token);
  void TypeNullIf(TExpToken& Token, bool WrapConditions);
  void TypeTableFunction(TExpToken& Token, bool AllowUntyped);
  void UnifyTypes(std::string_view Name, std::size_t First, std::size_t End, TExpToken& Token);
  void CheckRightOperand(TExpCode Code, const TExpToken& Left, const TExpToken& Right, bool AllowUntyped,
                         bool AnyBlobPair);
  void SetResult(TExpToken& Token, TDataType DataType, TSubType SubType, std::int64_t DataSize,
                 std::uint8_t Scale);
  void CopyResult(TExpToken& Token, const TExpToken& From);
  void CopyStringResult(TExpToken& Token, const TExpToken& From);
  TExpToken& Argument(TExpToken& Token, std::size_t Index);
  [[noreturn]] void RaiseMalformed(const TExpToken& Token);

  TColumnCallback ColumnCallback;
  TTableFunctionCallback TableFunctionCallback;
  int Depth = 0;
};

// A new node with Token's own fields, its place in the text and its
// references (SourceExpression, CustomFunction), without operands and
// arguments: what a rewrite that rebuilds the links below starts from.
std::unique_ptr<TExpToken> CopyOfNode(const TExpToken& Token);

// Tree tests of the cursor and SQL optimisers.
// An UPPER or LOWER call.
bool IsCaseFunction(const TExpToken* Token);
// Such a call whose one argument is a column.
bool IsCaseFunctionOfColumn(const TExpToken* Token);
// A TEXTSEARCH call.
bool IsTextSearchCall(const TExpToken* Token);

}  // namespace brisel
