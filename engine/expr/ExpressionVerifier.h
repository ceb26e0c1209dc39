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
  constexpr TCodeSet(std::initializer_list<TCode> codes) {
    for (const TCode code : codes) {
      const auto bit = static_cast<std::uint8_t>(code);
      Bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
  }
  constexpr bool Contains(TCode code) const {
    const auto bit = static_cast<std::uint8_t>(code);
    return ((Bits[bit >> 6] >> (bit & 63)) & 1) != 0;
  }
  constexpr TCodeSet operator|(const TCodeSet& other) const {
    TCodeSet combined;
    for (int i = 0; i < 4; ++i) combined.Bits[i] = Bits[i] | other.Bits[i];
    return combined;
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
  using TColumnCallback = std::function<bool(TExpToken& column)>;
  // Called for a LASTAUTOINC or IDENT_CURRENT call that has no binding yet,
  // with the table name its argument gives; the SQL engine creates the
  // source table of that name and binds the call to it.
  using TTableFunctionCallback = std::function<void(TExpToken& call, const std::string& tableName)>;

  // The largest value size the verifier gives a node. Sizes are computed
  // in 64 bits and a result above this raises an error instead of wrapping
  // or allocating without bound.
  static constexpr std::int32_t MaxValueSize = 1 << 20;

  // How errors are reported; the owner gives its parser the same settings.
  TExpressionErrorSettings Errors;
  // Declarations of the custom functions; without a catalog their
  // arguments are not checked.
  const TCustomFunctionCatalog* CustomFunctions = nullptr;

  void SetColumnCallback(TColumnCallback callback) { ColumnCallback = std::move(callback); }
  void SetTableFunctionCallback(TTableFunctionCallback callback) { TableFunctionCallback = std::move(callback); }

  // Verifies the tree under token (nothing for nullptr). Filters pass True,
  // True; the SQL checks choose per clause. With allowUntyped a node without
  // a type (a NULL constant, a "?" parameter) passes every check.
  void VerifyExpression(TExpToken* token, bool wrapConditions, bool allowUntyped);
  // Sets token's Parent, verifies its operands and arguments, then types it.
  void VerifyNode(TExpToken& token, TExpToken* parent, bool allowUntyped, bool wrapConditions);

  // --- Checks; each raises the expected-types error on failure -------------

  void CheckOperandType(const TExpToken& token, const TDataTypeSet& types, bool allowUntyped,
                        const TSubTypeSet& subTypes);
  // A String must pass String / SStr; anything else must be a memo.
  void CheckStringOperand(const TExpToken& token, bool allowUntyped);
  void CheckBlobOperand(const TExpToken& token, bool allowUntyped);
  void CheckOrderableOperand(const TExpToken& token, bool allowUntyped);
  void CheckBooleanOperand(const TExpToken& token, bool allowUntyped);
  void CheckNumericOperand(const TExpToken& token, bool allowUntyped);
  void CheckAverageOperand(const TExpToken& token, bool allowUntyped);
  void CheckIntegerOperand(const TExpToken& token, bool allowUntyped);
  void CheckDateTimeOperand(const TExpToken& token, bool allowUntyped);
  void CheckUnaryOperand(TExpCode code, const TExpToken& operand, bool allowUntyped);
  // left is checked first; what right must be depends on left's type.
  void CheckBinaryOperands(TExpCode code, const TExpToken& left, bool allowUntyped, const TExpToken& right);
  // Whether two values may share one result (IF, COALESCE, CASE, UNION
  // columns): as for "=", except that any two BLOBs agree.
  void CheckOperandsCompatible(const TExpToken& left, const TExpToken& right, bool allowUntyped);
  // Whether CAST may turn source into target's type.
  void CheckCastSource(const TExpToken& source, const TExpToken& target, bool allowUntyped);
  // The node's kind must be a column / a constant / either; else the
  // expected-kind error.
  void RequireColumn(const TExpToken& token);
  void RequireConstant(const TExpToken& token);
  void RequireColumnOrConstant(const TExpToken& token);

  // --- Typing ---------------------------------------------------------------

  // When typed is a Date, Time or Timestamp and other a String constant,
  // other's text becomes that type's value (text that is no such value
  // raises the expected-types error on other) and other takes typed's type,
  // size and scale.
  void InferConstantType(const TExpToken& typed, TExpToken& other);
  // The common result type of the arguments of token from first on (IF,
  // COALESCE, IFNULL, NULLIF, the results of CASE); name goes into the
  // message when all of them are NULL constants.
  void UnifyResults(std::string_view name, std::size_t first, bool wrapConditions, TExpToken& token);
  // With wrapConditions, turns a Boolean or integer token that stands as a
  // condition (no parent, or NOT, AND or OR above it) into token = TRUE.
  void WrapCondition(TExpToken& token, bool wrapConditions);
  // Sizes a node whose DataType and SubType a type name gave (CAST, column
  // definitions): argument 1 is the size or precision, argument 2 the scale,
  // argument 0 the CAST source.
  void ApplyTypeSize(TExpToken& token);

  static TDataType UnaryResultType(TExpCode code, TDataType operandType);
  static TSubType UnaryResultSubType(TExpCode code, TSubType operandSubType);
  // None when the operator does not combine the two types.
  static TDataType BinaryResultType(TExpCode code, TDataType leftType, TDataType rightType);
  static TSubType BinaryResultSubType(TExpCode code, TDataType leftType, TSubType rightSubType, TDataType rightType,
                                      TSubType leftSubType);

  // --- Errors (never return) -------------------------------------------------

  // "Expected NULL, <type names> expression but instead found <FoundText>".
  [[noreturn]] void RaiseExpectedTypes(const TExpToken& token, const TDataTypeSet& types, const TSubTypeSet& subTypes);
  // "Expected <kind names> but instead found <FoundText>".
  [[noreturn]] void RaiseExpectedKind(const TExpToken& token, const TExpKindSet& kinds);
  // message + " in " + ContextText at token's place.
  [[noreturn]] void RaiseErrorAt(const TExpToken& token, std::string_view message);
  // The same at the node of token's expression that stands last in the text.
  [[noreturn]] void RaiseErrorAtToken(const TExpToken& token, std::string_view message);

 private:
  class TDepthGuard;

  void TypeNode(TExpToken& token, bool allowUntyped, bool wrapConditions);
  void TypeUnary(TExpToken& token, bool allowUntyped);
  void TypeBinary(TExpToken& token, bool allowUntyped);
  void TypeExtended(TExpToken& token, bool allowUntyped);
  void TypeListConstants(TExpToken& token, TExpToken& value, bool allowUntyped);
  void TypeColumn(TExpToken& token, bool wrapConditions);
  void TypeFunction(TExpToken& token, bool allowUntyped, bool wrapConditions);
  void TypeAggregate(TExpToken& token, bool allowUntyped);
  void TypeNumericFunction(TExpToken& token, bool allowUntyped);
  void TypeStringFunction(TExpToken& token, bool allowUntyped);
  void TypeCustomFunction(TExpToken& token, bool allowUntyped, bool wrapConditions);
  void TypeExtract(TExpToken& token, bool allowUntyped);
  void TypeRepeat(TExpToken& token, bool allowUntyped);
  void TypeCase(TExpToken& token);
  void TypeNullIf(TExpToken& token, bool wrapConditions);
  void TypeTableFunction(TExpToken& token, bool allowUntyped);
  void UnifyTypes(std::string_view name, std::size_t first, std::size_t end, TExpToken& token);
  void CheckRightOperand(TExpCode code, const TExpToken& left, const TExpToken& right, bool allowUntyped,
                         bool anyBlobPair);
  void SetResult(TExpToken& token, TDataType dataType, TSubType subType, std::int64_t dataSize, std::uint8_t scale);
  void CopyResult(TExpToken& token, const TExpToken& from);
  void CopyStringResult(TExpToken& token, const TExpToken& from);
  TExpToken& Argument(TExpToken& token, std::size_t index);
  [[noreturn]] void RaiseMalformed(const TExpToken& token);

  TColumnCallback ColumnCallback;
  TTableFunctionCallback TableFunctionCallback;
  int Depth = 0;
};

// A new node with token's own fields, its place in the text and its
// references (SourceExpression, CustomFunction), without operands and
// arguments: what a rewrite that rebuilds the links below starts from.
std::unique_ptr<TExpToken> CopyOfNode(const TExpToken& token);

// What an error names as found at token: the text it was written as. The
// NULL of "IS NULL" keeps no text, so that the comparison reads back as
// written, and is named by its keyword; a node without text (one read from
// a stream) by its column name or its kind.
std::string FoundText(const TExpToken& token);

// Tree tests of the cursor and SQL optimisers.
// An UPPER or LOWER call.
bool IsCaseFunction(const TExpToken* token);
// Such a call whose one argument is a column.
bool IsCaseFunctionOfColumn(const TExpToken* token);
// A TEXTSEARCH call.
bool IsTextSearchCall(const TExpToken* token);

}  // namespace brisel
