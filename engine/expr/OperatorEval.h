// What the operators of the expression language compute: NOT and the signs,
// comparisons with their NULL rules, AND and OR, arithmetic on integers,
// floats, BCD, dates and times, and string joining.
//
// The evaluator (ExpressionEvaluator.h) calls these after it has evaluated
// the operands, with the operator node itself as the result holder. Each
// writes the result's value, IsNull, DataType and DataSize in the layout of
// the operand pair; the verifier gives every node the same type beforehand,
// so that a verified tree keeps its types. The evaluator clears the result's
// IsNull before the call.
//
// NULL logic is two-valued: comparisons, AND and OR give TRUE or FALSE,
// never NULL, and NULL = NULL is TRUE. Arithmetic gives NULL for a NULL
// operand and for a result it cannot represent: division or MOD by zero,
// integer and currency overflow, a float result that is not finite. Nothing
// here raises, wraps or reads beyond a value.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/ExpTypes.h"
#include "engine/lib/DataTypes.h"
#include "engine/lib/LocaleText.h"

namespace brisel {

class TExpToken;

// The longest text (bytes, terminator included) that joining, REPEAT and
// REPLACE compute; longer results are cut at a character boundary, so that
// nested calls cannot grow a value without bound.
inline constexpr std::int32_t MaxComputedTextSize = 16 * 1024 * 1024;

// Whether a value counts as TRUE where a condition is expected: not NULL and
// not zero in its own width (a Boolean or integer of any size, a float, a
// BCD; other types by their first 16-bit word).
bool IsTrueValue(const TExpToken& token);

// The outcome of comparison code ("=", "<>", ">", "<", ">=", "<=") of left
// with right under the NULL rules; FALSE for a pair of types that do not
// compare. Texts compare whole and case-sensitively by locale.
bool CompareValues(TExpCode code, const TExpToken& left, const TExpToken& right, TLocaleId locale);

// Not, Negate (unary minus) and Plus (unary plus).
void EvaluateUnaryOperator(TExpCode code, const TExpToken& operand, TExpToken& result);

// The comparisons, And, Or, Add ("+" and joining), Subtract, Multiply,
// Divide and Mod.
void EvaluateBinaryOperator(TExpCode code, const TExpToken& left, const TExpToken& right, TLocaleId locale,
                            TExpToken& result);

// "=" and "<>" of a partial comparison: texts compare over their
// first compareLength characters (0: whole), ignoring case when
// caseInsensitive is set; other operands as CompareValues does.
void EvaluatePartialComparison(TExpCode code, const TExpToken& left, const TExpToken& right, std::int32_t compareLength,
                               bool caseInsensitive, TLocaleId locale, TExpToken& result);

// Result writers shared by the operators and the built-in functions. Each
// sets the result's DataType and DataSize with the value; a value that does
// not fit the type (a 32-bit result beyond 32 bits, a float that is not
// finite, a currency value that does not fit Scale decimals) makes the
// result NULL instead.
void SetBooleanResult(TExpToken& result, bool value);
// type: Integer, Date or Time.
void SetInt32Result(TExpToken& result, TDataType type, std::int64_t value);
void SetInt64Result(TExpToken& result, std::int64_t value);
// type: Float or Timestamp.
void SetFloatResult(TExpToken& result, TDataType type, long double value);
void SetCurrencyResult(TExpToken& result, std::int64_t money, std::uint8_t scale);
// A text result sized to the text: DataSize = length + 1, NULL when empty.
// A String or BLOB result keeps its type; any other becomes a String.
void SetTextResult(TExpToken& result, std::string_view text);

}  // namespace brisel
