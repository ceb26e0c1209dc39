/*
 * Evaluates one function node of an expression tree and leaves the result, with its type and NULL
 * flag, in that same node. EvaluateBuiltinFunction picks a helper by the node's code; the helper
 * evaluates the argument tokens it needs through EvaluatedArgument, reads their values and stores
 * its own. Arguments are evaluated in place, so a reference or text pointer into one is usable
 * only after its evaluation. Conditional functions evaluate just the branch they choose. Custom
 * functions pack their arguments into a flat record and pass it to the catalog. Failures end
 * either in NULL or in RaiseError, depending on the function.
 */
#include "engine/expr/BuiltinEval.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/OperatorEval.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/Calendar.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/Numeric.h"
#include "engine/lib/OsLayer.h"

namespace brisel {
namespace {

using DT = TDataType;
using C = TExpCode;

// The returned reference is the child token itself, now holding its value, and not a copy. Each
// call evaluates the child again, so callers keep the reference instead of asking twice. A missing
// argument raises an error in RequiredArgument.
TExpToken& EvaluatedArgument(TExpToken& node, std::size_t index, const TEvaluationContext& context) {
  TExpToken& argument = RequiredArgument(node, index);
  EvaluateExpression(argument, context);
  return argument;
}

// The text of t with a terminator right after it, for the zero-terminated
// string routines: a text that fills its buffer gets one more byte. A NULL
// value is the empty text.
char* TerminatedText(TExpToken& t) {
  // Even an empty text needs one byte for its terminator, so a token without a buffer gets one
  // before the pointer is taken.
  if (t.GetBufferSize() == 0) t.SetBufferSize(1);
  auto* chars = reinterpret_cast<char*>(t.GetValue());
  if (t.IsNull) {
    chars[0] = 0;
    return chars;
  }
  // The size is held between 0 and the buffer size, so strnlen stays inside the buffer whatever
  // the token reports.
  const auto size = static_cast<std::size_t>(std::clamp(t.GetDataSize(), 0, t.GetBufferSize()));
  const std::size_t length = strnlen(chars, size);
  // Example: "abc" in a 3-byte buffer has length 3, so the buffer grows to 4 and the terminator
  // goes to index 3. The pointer is read again afterwards because resizing may move the buffer.
  if (length == static_cast<std::size_t>(t.GetBufferSize())) {
    t.SetBufferSize(static_cast<std::int32_t>(length + 1));
    chars = reinterpret_cast<char*>(t.GetValue());
  }
  chars[length] = 0;
  return chars;
}

// After an in-place edit of a text result: its size follows the text, and
// the empty text is NULL.
void FitTextResult(TExpToken& node) {
  // The data size counts the terminator: "ab" is stored with size 3, and an emptied text with size
  // 1 and the NULL flag set.
  const std::size_t length = std::strlen(TerminatedText(node));
  node.SetDataSize(static_cast<std::int32_t>(length + 1));
  node.IsNull = length == 0;
}

// The text of source into node, to be edited in place: a String or BLOB
// keeps its type, an untyped NULL becomes a String, as text results do.
void CopyTextValue(TExpToken& node, const TExpToken& source) {
  node.CopyValue(source);
  if (node.DataType != DT::String && node.DataType != DT::Blob) node.DataType = DT::String;
}

// Writes a text of capacity bytes at most (terminator included) through
// write, which answers the length written, and fits the result to it.
template <typename TWrite>
void WriteTextResult(TExpToken& node, std::size_t capacity, TWrite write) {
  // The argument texts that write reads belong to other tokens, so resizing this node's value
  // leaves their pointers alone.
  if (node.DataType != DT::String && node.DataType != DT::Blob) node.DataType = DT::String;
  // The full capacity is set before the value pointer is taken, because write may fill that many
  // bytes. The size is cut down to the real length plus terminator once that is known.
  node.SetDataSize(static_cast<std::int32_t>(capacity));
  const std::size_t length = write(reinterpret_cast<char*>(node.GetValue()), capacity);
  node.SetDataSize(static_cast<std::int32_t>(length + 1));
  node.IsNull = length == 0;
}

// ---------------------------------------------------------------------------
// Floating-point functions

// Functions without a guard end the evaluation on a result that is no
// number, as the platform's floating-point exceptions would.
[[noreturn]] void RaiseFloatError(long double value) {
  // Callers come here with a value that is not finite as a double: a NaN is reported as an invalid
  // operation, anything else as an overflow.
  RaiseError(BRISEL_SQLEXEC,
             {.ErrorMessage = std::isnan(value) ? "Invalid floating point operation" : "Floating point overflow"});
}

// Chooses what happens to a result that is not finite: RaiseOnError ends the evaluation in
// PutFloatFunction, NullOnError hands the value on to SetFloatResult.
enum class TGuard : bool { NullOnError, RaiseOnError };

void PutFloatFunction(TExpToken& node, long double value, TGuard guard) {
  // The test is made on the value as a double, the width of the stored result. Where long double
  // has a wider range, 10 to the power 400 is still finite there but infinite as a double, and has
  // to count as an overflow.
  if (!std::isfinite(static_cast<double>(value)) && guard == TGuard::RaiseOnError) RaiseFloatError(value);
  SetFloatResult(node, DT::Float, value);
}

// At 0 the tangent is 0 and the quotient is infinite, which is why FloatFunction gives this one
// the NullOnError guard.
long double Cotangent(long double x) { return 1.0L / std::tan(x); }
long double Degrees(long double x) { return x * 180.0L / std::numbers::pi_v<long double>; }
long double Radians(long double x) { return x * std::numbers::pi_v<long double> / 180.0L; }

// One-argument float functions: NULL in, NULL out.
bool FloatFunction(TExpToken& node, const TEvaluationContext& context) {
  // The switch only chooses a function and its guard; the argument is evaluated after it. The
  // standard functions are wrapped in lambdas because they are overloaded and the pointer needs
  // the long double form.
  long double (*function)(long double) = nullptr;
  TGuard guard = TGuard::RaiseOnError;
  switch (node.Code) {
    case C::ACos:
      function = [](long double x) { return std::acos(x); };
      guard = TGuard::NullOnError;
      break;
    case C::ASin:
      function = [](long double x) { return std::asin(x); };
      guard = TGuard::NullOnError;
      break;
    case C::ATan: function = [](long double x) { return std::atan(x); }; break;
    case C::Cos: function = [](long double x) { return std::cos(x); }; break;
    case C::Sin: function = [](long double x) { return std::sin(x); }; break;
    case C::Tan: function = [](long double x) { return std::tan(x); }; break;
    case C::Cot:
      function = Cotangent;
      guard = TGuard::NullOnError;
      break;
    case C::Degrees: function = Degrees; break;
    case C::Radians: function = Radians; break;
    case C::Exp:
      function = [](long double x) { return std::exp(x); };
      guard = TGuard::NullOnError;
      break;
    case C::Log:
      function = [](long double x) { return std::log(x); };
      guard = TGuard::NullOnError;
      break;
    case C::Log10:
      function = [](long double x) { return std::log10(x); };
      guard = TGuard::NullOnError;
      break;
    // Keeps the default guard, so the square root of -1, a NaN, raises an error, while the
    // logarithm of -1 takes the NullOnError path.
    case C::Sqrt: function = [](long double x) { return std::sqrt(x); }; break;
    // Leaves before anything is evaluated, so the caller can try the other function groups on an
    // untouched node.
    default: return false;
  }
  const TExpToken& x = EvaluatedArgument(node, 0, context);
  if (x.IsNull) {
    SetNullValue(node);
  } else {
    PutFloatFunction(node, function(ReadFloatValue(x)), guard);
  }
  return true;
}

// Each thread has its own generator, seeded on its first use there, so drawing a number needs no
// lock.
std::mt19937_64& RandomGenerator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

// Without an argument, or with a NULL one, the result is a fraction from 0 up to but not including
// 1. With an argument n it is a whole number from 0 to n - 1, still stored as a Float: RAND(6)
// gives 0 to 5.
void Rand(TExpToken& node, const TEvaluationContext& context) {
  TExpToken* range = node.GetArgument(0);
  if (range != nullptr) EvaluateExpression(*range, context);
  if (range == nullptr || range->IsNull) {
    // The distribution may round up to its end; the result stays below 1.
    const double v = std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator());
    SetFloatResult(node, DT::Float, v < 1.0 ? v : std::nextafter(1.0, 0.0));
    return;
  }
  const std::int32_t n = ReadIntegerValue(*range);
  // The distribution requires its lower bound not to exceed its upper one, so n of zero or less is
  // answered with 0 and does not reach it.
  const std::int32_t value = n <= 0 ? 0 : std::uniform_int_distribution<std::int32_t>(0, n - 1)(RandomGenerator());
  SetFloatResult(node, DT::Float, value);
}

// CEILING and FLOOR over the whole 64-bit range: integers as they are, BCD
// exactly, floats within the range (NULL beyond it).
void CeilingOrFloor(TExpToken& node, const TEvaluationContext& context) {
  const TExpToken& x = EvaluatedArgument(node, 0, context);
  const bool up = node.Code == C::Ceiling;
  if (x.IsNull) {
    SetNullValue(node);
    return;
  }
  std::int64_t whole = 0;
  bool ok = true;
  if (IsIntegerType(x.DataType)) {
    // A LargeInt is taken directly at 64 bits, since ReadIntegerValue is the reader for the
    // narrower integer types.
    whole = x.DataType == DT::LargeInt ? x.GetInt64() : ReadIntegerValue(x);
  } else if (x.DataType == DT::Bcd) {
    Currency money = 0;
    ok = ReadCurrencyValue(x, money);
    // Integer division cuts toward zero and the remainder keeps the sign of the value, so only one
    // direction needs a correction. For -2.5 whole is -2 and rest is negative: FLOOR steps down to
    // -3, CEILING stays at -2. For 2.5 CEILING steps up to 3.
    whole = money / CurrencyScale;
    const Currency rest = money % CurrencyScale;
    if (up && rest > 0) ++whole;
    if (!up && rest < 0) --whole;
  } else {
    const double v = x.GetFloat();
    // Rounding comes first, so the range check in TruncateToInt64 applies to the rounded value.
    ok = TruncateToInt64(up ? std::ceil(v) : std::floor(v), whole);
  }
  if (ok) {
    SetInt64Result(node, whole);
  } else {
    SetNullValue(node);
  }
}

void Sign(TExpToken& node, const TEvaluationContext& context) {
  const TExpToken& x = EvaluatedArgument(node, 0, context);
  if (x.IsNull) {
    SetNullValue(node);
    return;
  }
  int sign = 0;
  // LargeInt and BCD are compared as integers, without a detour through floating point. The
  // difference of the two comparisons gives 1, 0 or -1.
  if (x.DataType == DT::LargeInt) {
    sign = (x.GetInt64() > 0) - (x.GetInt64() < 0);
  } else if (x.DataType == DT::Bcd) {
    Currency money = 0;
    // A BCD value that cannot be read as Currency leaves sign at its initial 0.
    if (ReadCurrencyValue(x, money)) sign = (money > 0) - (money < 0);
  } else {
    const long double v = ReadFloatValue(x);
    sign = (v > 0) - (v < 0);
  }
  SetInt32Result(node, DT::Integer, sign);
}

// ABS in the argument's own type; the one negative number without a
// positive counterpart in its width is NULL rather than itself.
void Abs(TExpToken& node, const TEvaluationContext& context) {
  const TExpToken& x = EvaluatedArgument(node, 0, context);
  // The copy gives the node the argument's type, value and NULL flag, so the cases below only have
  // to replace the number, and types without a case are already finished.
  node.CopyValue(x);
  if (x.IsNull) return;
  switch (x.DataType) {
    case DT::SmallInt: {
      const auto v = static_cast<std::int16_t>(x.GetWord());
      // -32768 is the value meant here: negated it is 32768, one more than 16 signed bits can
      // hold.
      if (v == std::numeric_limits<std::int16_t>::min()) {
        SetNullValue(node);
      } else {
        node.SetWord(static_cast<std::uint16_t>(v < 0 ? -v : v));
      }
      break;
    }
    // Widening to 64 bits before std::abs keeps the lowest Integer defined: -2147483648 becomes
    // 2147483648 and reaches SetInt32Result uncut.
    case DT::Integer: SetInt32Result(node, DT::Integer, std::abs(std::int64_t{x.GetInt32()})); break;
    case DT::LargeInt:
      if (x.GetInt64() == std::numeric_limits<std::int64_t>::min()) {
        SetNullValue(node);
      } else {
        node.SetInt64(x.GetInt64() < 0 ? -x.GetInt64() : x.GetInt64());
      }
      break;
    case DT::Float: node.SetFloat(std::fabs(x.GetFloat())); break;
    case DT::Bcd: {
      Currency money = 0;
      // The lowest Currency value is caught before the negation below, which would overflow on it.
      if (!ReadCurrencyValue(x, money) || money == std::numeric_limits<Currency>::min()) {
        SetNullValue(node);
      } else {
        SetCurrencyResult(node, money < 0 ? -money : money, x.Scale);
      }
      break;
    }
    default:  // a Word is never negative
      break;
  }
}

// ROUND and TRUNCATE to D decimals (0 without a second argument): floats to
// at most 20 places, BCD to at most 4 in the argument's scale; integers stay.
void RoundOrTruncate(TExpToken& node, const TEvaluationContext& context) {
  const TExpToken& x = EvaluatedArgument(node, 0, context);
  std::uint8_t places = 0;
  if (node.GetArgument(1) != nullptr) {
    // The clamp comes before the narrowing to 8 bits: -1 becomes 0 and 300 becomes 255, where a
    // bare cast would turn 300 into 44.
    places = static_cast<std::uint8_t>(std::clamp(ReadIntegerValue(EvaluatedArgument(node, 1, context)), 0, 255));
  }
  const bool round = node.Code == C::Round;
  // Integers are finished with this copy; only Float and BCD values are changed further down.
  node.CopyValue(x);
  if (x.IsNull) return;
  if (x.DataType == DT::Float) {
    const Extended v = x.GetFloat();
    SetFloatResult(node, DT::Float, round ? RoundToDecimals(places, v) : TruncToDecimals(places, v));
  } else if (x.DataType == DT::Bcd) {
    Currency money = 0;
    const auto currencyPlaces = static_cast<std::uint8_t>(std::min<int>(places, CurrencyDecimals));
    // The order of the tests matters: money must be read before RoundCurrencyToDecimals rounds it
    // in place. If either step fails, the result is NULL.
    if (!ReadCurrencyValue(x, money) || (round && !RoundCurrencyToDecimals(currencyPlaces, money, money))) {
      SetNullValue(node);
      return;
    }
    if (!round) money = TruncCurrencyToDecimals(currencyPlaces, money);
    SetCurrencyResult(node, money, x.Scale);
  }
}

// The argument is a number of milliseconds. Its fraction is dropped, and a count beyond 64 bits
// gives NULL just as a NULL argument does.
void IntervalPart(TExpToken& node, const TEvaluationContext& context) {
  const TExpToken& x = EvaluatedArgument(node, 0, context);
  std::int64_t milliseconds = 0;
  if (x.IsNull || !TruncateToInt64(ReadFloatValue(x), milliseconds)) {
    SetNullValue(node);
    return;
  }
  std::int64_t part = 0;
  switch (node.Code) {
    case C::YearsFromMSecs: part = IntervalYears(milliseconds); break;
    case C::DaysFromMSecs: part = IntervalDays(milliseconds); break;
    case C::HoursFromMSecs: part = IntervalHours(milliseconds); break;
    case C::MinsFromMSecs: part = IntervalMinutes(milliseconds); break;
    case C::SecsFromMSecs: part = IntervalSeconds(milliseconds); break;
    case C::MSecsFromMSecs: part = IntervalMilliseconds(milliseconds); break;
    default: break;
  }
  SetInt32Result(node, DT::Integer, part);
}

// ---------------------------------------------------------------------------
// String functions

void Substring(TExpToken& node, const TEvaluationContext& context) {
  const std::string_view text = ValueText(EvaluatedArgument(node, 0, context));
  // Positions count from 1, and a smaller start is read as 1. Without a third argument the count
  // is the whole rest of the text.
  const std::int64_t start = std::max(1, ReadIntegerValue(EvaluatedArgument(node, 1, context)));
  std::int64_t count = static_cast<std::int64_t>(text.size()) - start + 1;
  if (node.GetArgument(2) != nullptr)
    count = std::min<std::int64_t>(count, ReadIntegerValue(EvaluatedArgument(node, 2, context)));
  // Example with "abcdef": start 3 leaves 6 - 3 + 1 = 4 bytes, and a requested length of 2 cuts
  // that to "cd". Start 9 leaves -2, so this exit is taken before substr, which would throw on a
  // start past the end.
  if (count <= 0) {
    SetTextResult(node, {});
    return;
  }
  SetTextResult(node, text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

// REPLACE(old, new, text): the arguments are evaluated text first.
void Replace(TExpToken& node, const TEvaluationContext& context) {
  // All three arguments are evaluated before the first text pointer is taken, so no evaluation can
  // move a buffer that is already being read.
  TExpToken& source = EvaluatedArgument(node, 2, context);
  TExpToken& replacement = EvaluatedArgument(node, 1, context);
  TExpToken& old = EvaluatedArgument(node, 0, context);
  const char* text = TerminatedText(source);
  const char* oldText = TerminatedText(old);
  const std::size_t textLength = std::strlen(text);
  if (*oldText == 0) {
    // Nothing to look for: the text as it is, without a search.
    SetTextResult(node, {text, textLength});
    return;
  }
  const char* newText = TerminatedText(replacement);
  // A growing result stops at the computed-text limit; one that does not
  // grow always fits.
  const std::size_t limit = std::max<std::size_t>(MaxComputedTextSize, textLength + 1);
  const std::size_t capacity = std::min(StrReplacedLength(oldText, newText, text) + 1, limit);
  WriteTextResult(node, capacity,
                  [&](char* dest, std::size_t size) { return StrReplaceAll(oldText, newText, text, dest, size); });
}

void PositionOrOccurs(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& sub = EvaluatedArgument(node, 0, context);
  TExpToken& text = EvaluatedArgument(node, 1, context);
  // A NULL on either side leaves this at 0, so both functions answer 0 there and not NULL.
  std::size_t found = 0;
  if (!text.IsNull && !sub.IsNull) {
    const char* subText = TerminatedText(sub);
    const char* whole = TerminatedText(text);
    found = node.Code == C::Position ? StrPosition(subText, whole) : StrCountOccurrences(subText, whole);
  }
  SetInt32Result(node, DT::Integer, static_cast<std::int64_t>(found));
}

// TRIM forms: argument 0 holds the character, argument 1 the text.
void Trim(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& charNode = RequiredArgument(node, 0);
  // The parser reads the character as a primary; only a constant needs no
  // evaluation.
  if (charNode.Kind != TExpKind::Constant) EvaluateExpression(charNode, context);
  const std::string_view charText = ValueText(charNode);
  // Only the first character counts, and it may take several bytes in UTF-8. The empty text is
  // tested first because it has no character at position 0 to measure.
  const std::string_view ch = charText.substr(0, charText.empty() ? 0 : Utf8CharLength(charText, 0));
  // The trimming works on the node's own copy, so the argument token keeps its value.
  CopyTextValue(node, EvaluatedArgument(node, 1, context));
  char* text = TerminatedText(node);
  switch (node.Code) {
    case C::TrimLeading: StrTrimLeftChar(text, ch); break;
    case C::TrimTrailing: StrTrimRightChar(text, ch); break;
    default: StrTrimChar(text, ch); break;
  }
  // The trim may shorten the text, so the size is measured again; a text made up only of the
  // trimmed character ends as NULL.
  FitTextResult(node);
}

void LeftOrRight(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& source = EvaluatedArgument(node, 0, context);
  const std::int32_t count = std::max(0, ReadIntegerValue(EvaluatedArgument(node, 1, context)));
  const char* text = TerminatedText(source);
  // Room for the shorter of text and count, plus the terminator: LEFT('abcdef', 2) gets 3 bytes
  // and LEFT('abc', 10) gets 4. A negative count was raised to 0, which leaves the terminator
  // alone and so a NULL result.
  const std::size_t capacity = std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(count)) + 1;
  const bool left = node.Code == C::Left;
  WriteTextResult(node, capacity, [&](char* dest, std::size_t size) {
    return left ? StrLeftCopy(text, count, dest, size) : StrRightCopy(text, count, dest, size);
  });
}

// REPEAT: a count of zero or less gives the empty text (NULL); a huge count
// stops at the computed-text limit with whole copies.
void Repeat(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& source = EvaluatedArgument(node, 0, context);
  const std::int32_t count = ReadIntegerValue(EvaluatedArgument(node, 1, context));
  const char* text = TerminatedText(source);
  const std::size_t length = std::strlen(text);
  if (count <= 0 || length == 0) {
    SetTextResult(node, {});
    return;
  }
  // The product is formed in 64 bits, where a 32-bit one could wrap for a large count. Three bytes
  // repeated 4 times need 3 * 4 + 1 = 13.
  const std::size_t capacity = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{length} * static_cast<std::uint64_t>(count) + 1, MaxComputedTextSize));
  WriteTextResult(node, capacity, [&](char* dest, std::size_t size) { return StrRepeat(text, count, dest, size); });
}

void ChangeCase(TExpToken& node, const TEvaluationContext& context) {
  CopyTextValue(node, EvaluatedArgument(node, 0, context));
  // For a NULL argument TerminatedText writes an empty text, so the case mapping has a valid
  // string to walk and the NULL flag stays as copied.
  char* text = TerminatedText(node);
  if (node.Code == C::Upper) {
    LocaleUpperCase(context.Locale, text);
  } else {
    LocaleLowerCase(context.Locale, text);
  }
}

void TextSearch(TExpToken& node, const TEvaluationContext& context) {
  const TExpToken& words = EvaluatedArgument(node, 0, context);
  const TExpToken& column = EvaluatedArgument(node, 1, context);
  // The search runs through the binding of the column argument, not that of the function node.
  // Without one, TextSearch answers false and TextOccurs answers 0.
  TExpressionBinding* const binding = column.Binding;
  if (node.Code == C::TextSearch) {
    SetBooleanResult(node, binding != nullptr && binding->TextSearch(column.FieldNumber, column.ColumnName,
                                                                     ValueText(words), ValueText(column)));
  } else {
    SetInt32Result(node, DT::Integer,
                   binding == nullptr ? 0
                                      : binding->TextOccurs(column.FieldNumber, column.ColumnName, ValueText(words),
                                                            ValueText(column)));
  }
}

// ---------------------------------------------------------------------------
// Conditional functions

void If(TExpToken& node, const TEvaluationContext& context) {
  // A NULL condition does not hold, whatever its value bytes say.
  const bool holds = EvaluateCondition(RequiredArgument(node, 0), context);
  // Only the chosen branch is evaluated, so an error in the other one is not raised. The same
  // holds for IfNull, and for the results in Case.
  AssignConvertedValue(node, EvaluatedArgument(node, holds ? 1 : 2, context));
}

// This takes three arguments: the tested value, the result when it is NULL, and the result when it
// is not. The tested value itself is not returned.
void IfNull(TExpToken& node, const TEvaluationContext& context) {
  const bool isNull = EvaluatedArgument(node, 0, context).IsNull;
  AssignConvertedValue(node, EvaluatedArgument(node, isNull ? 1 : 2, context));
}

void Coalesce(TExpToken& node, const TEvaluationContext& context) {
  // Stops at the first argument that is not NULL and leaves the later ones unevaluated. With no
  // arguments, or only NULL ones, the result is NULL.
  for (std::size_t i = 0; i < node.ArgumentCount(); ++i) {
    const TExpToken& candidate = EvaluatedArgument(node, i, context);
    if (!candidate.IsNull) {
      AssignConvertedValue(node, candidate);
      return;
    }
  }
  SetNullValue(node);
}

void NullIf(TExpToken& node, const TEvaluationContext& context) {
  const TExpToken& a = EvaluatedArgument(node, 0, context);
  const TExpToken& b = EvaluatedArgument(node, 1, context);
  if (CompareValues(C::Equal, a, b, context.Locale)) {
    SetNullValue(node);
  } else {
    AssignConvertedValue(node, a);  // NULLIF(NULL, x) stays NULL
  }
}

void Case(TExpToken& node, const TEvaluationContext& context) {
  // Argument 0 is a list node holding the conditions, argument 1 a list node holding the results,
  // paired by index. Their children are evaluated one by one from here and not through
  // EvaluateArguments, which would run every branch.
  TExpToken& conditions = RequiredArgument(node, 0);
  TExpToken& results = RequiredArgument(node, 1);
  const std::size_t count = conditions.ArgumentCount();
  for (std::size_t i = 0; i < count; ++i) {
    // Conditions are tried in order and the first that holds decides, so a later condition may
    // rely on the earlier ones having failed.
    if (EvaluateCondition(RequiredArgument(conditions, i), context)) {
      AssignConvertedValue(node, EvaluatedArgument(results, i, context));
      return;
    }
  }
  // The ELSE result (the parser's NULL constant when there was no ELSE).
  if (results.ArgumentCount() > count) {
    AssignConvertedValue(node, EvaluatedArgument(results, count, context));
  } else {
    SetNullValue(node);
  }
}

// ---------------------------------------------------------------------------
// Dispatch

void EvaluateArguments(TExpToken& node, const TEvaluationContext& context) {
  for (std::size_t i = 0; i < node.ArgumentCount(); ++i) EvaluatedArgument(node, i, context);
}

}  // namespace

// The reference points into the child, which stays owned by its parent. The dereference after the
// check relies on RaiseError not returning.
TExpToken& RequiredNode(const std::unique_ptr<TExpToken>& child, const TExpToken& node) {
  if (!child) {
    RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "Internal error: Expression \"" + node.Text + "\" lacks an operand"});
  }
  return *child;
}

TExpToken& RequiredArgument(const TExpToken& node, std::size_t index) {
  TExpToken* const argument = node.GetArgument(index);
  if (argument == nullptr) {
    RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "Internal error: Expression \"" + node.Text + "\" lacks an operand"});
  }
  return *argument;
}

void EvaluateBuiltinFunction(TExpToken& node, const TEvaluationContext& context) {
  // FloatFunction reports whether the code was one of its own; on false nothing has been evaluated
  // yet. The aggregate, extract and interval groups are recognised next by their predicates, and
  // the switch handles the single codes that remain.
  if (FloatFunction(node, context)) return;
  const TExpCode code = node.Code;
  if (IsAggregateCode(code)) {
    // Only the current row's value, in the aggregate's own type (a SUM of
    // SmallInt counts in Integer); the running totals are the SQL engine's.
    // A row adds 1 to a COUNT when its value is not NULL.
    const TExpToken& value = EvaluatedArgument(node, 0, context);
    // Evaluated for its own token only; the node's result is taken from argument 0.
    if (code == C::List && node.GetArgument(1) != nullptr) EvaluatedArgument(node, 1, context);
    if (code == C::Count) {
      // The 1 is stored first and turned into NULL afterwards for a NULL value, so such a row adds
      // nothing.
      SetInt32Result(node, DT::Integer, 1);
      if (value.IsNull) SetNullValue(node);
    } else {
      AssignConvertedValue(node, value);
    }
    return;
  }
  if (IsExtractCode(code)) {
    // The node serves both as the place for the result and as the choice of part, through its
    // code.
    ExtractDatePart(EvaluatedArgument(node, 0, context), node);
    return;
  }
  if (IsIntervalCode(code)) {
    IntervalPart(node, context);
    return;
  }
  switch (code) {
    case C::Upper:
    case C::Lower: ChangeCase(node, context); break;
    case C::Substring: Substring(node, context); break;
    case C::Replace: Replace(node, context); break;
    case C::Position:
    case C::Occurs: PositionOrOccurs(node, context); break;
    case C::TrimLeading:
    case C::TrimTrailing:
    case C::TrimBoth: Trim(node, context); break;
    case C::Length: {
      const TExpToken& text = EvaluatedArgument(node, 0, context);
      // The length is the number of bytes in the text, so a character that takes two bytes in
      // UTF-8 counts as 2.
      SetInt32Result(node, DT::Integer, static_cast<std::int64_t>(ValueText(text).size()));
      break;
    }
    case C::Left:
    case C::Right: LeftOrRight(node, context); break;
    case C::Repeat: Repeat(node, context); break;
    case C::Concat: {
      const TExpToken& a = EvaluatedArgument(node, 0, context);
      const TExpToken& b = EvaluatedArgument(node, 1, context);
      // Concatenation is left to the Add operator, so text and NULL operands follow the same rules
      // as in a written addition.
      EvaluateBinaryOperator(C::Add, a, b, context.Locale, node);
      break;
    }
    // Only the node and the value are passed, so the type to convert to is the one the node
    // already carries.
    case C::Cast: AssignConvertedValue(node, EvaluatedArgument(node, 0, context)); break;
    case C::If: If(node, context); break;
    case C::Coalesce: Coalesce(node, context); break;
    case C::IfNull: IfNull(node, context); break;
    case C::NullIf: NullIf(node, context); break;
    case C::Case: Case(node, context); break;
    case C::CaseWhenList:
    case C::CaseResultList: EvaluateArguments(node, context); break;
    case C::Abs: Abs(node, context); break;
    case C::Round:
    case C::Truncate: RoundOrTruncate(node, context); break;
    case C::Mod: {
      const TExpToken& a = EvaluatedArgument(node, 0, context);
      const TExpToken& b = EvaluatedArgument(node, 1, context);
      EvaluateBinaryOperator(C::Mod, a, b, context.Locale, node);
      break;
    }
    case C::ATan2:
    case C::Power: {
      const TExpToken& a = EvaluatedArgument(node, 0, context);
      const TExpToken& b = EvaluatedArgument(node, 1, context);
      // Either operand being NULL gives NULL before any calculation. After that a result that is
      // not finite raises an error: POWER(-8, 0.5) is a NaN and POWER(0, -1) is infinite.
      if (a.IsNull || b.IsNull) {
        SetNullValue(node);
      } else if (code == C::ATan2) {
        PutFloatFunction(node, std::atan2(ReadFloatValue(a), ReadFloatValue(b)), TGuard::RaiseOnError);
      } else {
        PutFloatFunction(node, std::pow(ReadFloatValue(a), ReadFloatValue(b)), TGuard::RaiseOnError);
      }
      break;
    }
    case C::Ceiling:
    case C::Floor: CeilingOrFloor(node, context); break;
    case C::Pi: SetFloatResult(node, DT::Float, 3.141592653589793); break;
    case C::Rand: Rand(node, context); break;
    case C::Sign: Sign(node, context); break;
    case C::TextSearch:
    case C::TextOccurs: TextSearch(node, context); break;
    case C::LastAutoInc:
    case C::IdentCurrent:
      // Both codes read the same value from the node's own binding, and give 0 when the node has
      // none.
      SetInt32Result(node, DT::Integer, node.Binding != nullptr ? node.Binding->LastAutoIncValue() : 0);
      break;
    case C::CustomFunction: CallCustomFunction(node, context); break;
    // LocalNow is called at each evaluation of this node, and likewise for the time and timestamp
    // below.
    case C::CurrentDate: SetInt32Result(node, DT::Date, DateTimeToEngineDate(LocalNow())); break;
    case C::CurrentTime: SetInt32Result(node, DT::Time, DateTimeToEngineTime(LocalNow())); break;
    case C::CurrentTimestamp: SetFloatResult(node, DT::Timestamp, DateTimeToEngineTimestamp(LocalNow())); break;
    case C::CurrentGuid: SetTextResult(node, NewGuidText()); break;
    // A code without a case leaves the node as it was.
    default: break;
  }
}

// ---------------------------------------------------------------------------

void ExtractDatePart(const TExpToken& source, TExpToken& target) {
  // The source is split into a day number and milliseconds of the day, with a flag for each half
  // that is present. A half the type does not have yields 0 and not NULL, so the hour of a Date is
  // 0.
  TTimeStamp stamp;
  bool hasDate = false;
  bool hasTime = false;
  switch (source.DataType) {
    case DT::Date:
      stamp.Date = source.GetInt32();
      hasDate = true;
      break;
    case DT::Time:
      stamp.Time = source.GetInt32();
      hasTime = true;
      break;
    // Both flags follow the conversion, so a timestamp that cannot be converted has neither and is
    // caught as NULL below.
    case DT::Timestamp: hasDate = hasTime = TryEngineTimestampToTimeStamp(source.GetFloat(), stamp); break;
    default: break;
  }
  // The day number is checked before DecodeDayNumber and the calendar functions see it. The last
  // condition separates a failed timestamp from a plain Time, which also has no date but is valid.
  if (source.IsNull || (hasDate && (stamp.Date < MinDayNumber || stamp.Date > MaxDayNumber)) ||
      (source.DataType == DT::Timestamp && !hasDate)) {
    SetNullValue(target);
    return;
  }
  const TDateTime day = hasDate ? EngineDateToDateTime(stamp.Date) : 0;
  int year = 0, month = 0, dayOfMonth = 0;
  if (hasDate) DecodeDayNumber(stamp.Date, year, month, dayOfMonth);
  std::int64_t part = 0;
  switch (target.Code) {
    case C::ExtractYear: part = year; break;
    case C::ExtractMonth: part = month; break;
    case C::ExtractWeek: part = hasDate ? IsoWeekNumber(day) : 0; break;
    case C::ExtractDay: part = dayOfMonth; break;
    case C::ExtractDayOfWeek: part = hasDate ? IsoDayOfWeek(day) : 0; break;
    case C::ExtractDayOfYear: part = hasDate ? DayOfYearNumber(day) : 0; break;
    // Example for 12:34:56.789, stored as 45296789: divided by 3600000 it gives 12; divided by
    // 60000 it gives 754, and 754 % 60 is 34; divided by 1000 it gives 45296, and 45296 % 60 is
    // 56; the remainder by 1000 is 789.
    case C::ExtractHour: part = hasTime ? stamp.Time / 3'600'000 : 0; break;
    case C::ExtractMinute: part = hasTime ? stamp.Time / 60'000 % 60 : 0; break;
    case C::ExtractSecond: part = hasTime ? stamp.Time / 1000 % 60 : 0; break;
    case C::ExtractMSecond: part = hasTime ? stamp.Time % 1000 : 0; break;
    default: break;
  }
  SetInt32Result(target, DT::Integer, part);
}

// ---------------------------------------------------------------------------
// Custom functions

namespace {

// Gives the lent value buffers of a parameter record back in every case.
class TLentSlots {
 public:
  TLentSlots() = default;
  // Copying is ruled out because two holders of the same slots would both return them.
  TLentSlots(const TLentSlots&) = delete;
  TLentSlots& operator=(const TLentSlots&) = delete;
  // Runs on every way out of the scope that holds the object, an exception included.
  ~TLentSlots() {
    for (std::uint32_t slot : Slots) ReturnLentValue(slot);
  }
  void Add(std::uint32_t slot) {
    // Slot 0 stands for a value that borrowed nothing, so there is nothing to give back.
    if (slot != 0) Slots.push_back(slot);
  }

 private:
  std::vector<std::uint32_t> Slots;
};

// The number at the end keeps names distinct when the same column is passed twice. Column City of
// table Orders as argument 2 becomes Orders_City_2, and an argument that is not a column becomes
// Param_3 in third place. A non-empty bound table name replaces the token's own when both bindings
// exist.
std::string ParameterName(const TExpToken& function, const TExpToken& argument, std::size_t number) {
  if (argument.Kind != TExpKind::Column) return "Param_" + std::to_string(number);
  std::string table = argument.TableName;
  if (function.Binding != nullptr && argument.Binding != nullptr) {
    if (std::string bound = argument.Binding->BoundTableName(); !bound.empty()) table = std::move(bound);
  }
  return table + "_" + argument.ColumnName + "_" + std::to_string(number);
}

}  // namespace

void CallCustomFunction(TExpToken& token, const TEvaluationContext& context) {
  const TCustomFunctionCatalog* const catalog = context.CustomFunctions;
  // A declaration that was found is kept in the token, so later evaluations skip the lookup; one
  // not found is looked up again the next time. Without a catalog the result is NULL even if the
  // token already holds a declaration, since the catalog is also needed for the call.
  if (token.CustomFunction == nullptr && catalog != nullptr)
    token.CustomFunction = catalog->FindCustomFunction(token.Text);
  if (token.CustomFunction == nullptr || catalog == nullptr) {
    SetNullValue(token);
    return;
  }
  const TCustomFunctionDecl& declaration = *token.CustomFunction;
  const std::size_t count = declaration.Params.size();
  // Evaluation comes before the layout because types, sizes and NULL flags are read from the
  // evaluated tokens. It also raises on a missing argument, so the loops below may dereference
  // GetArgument without a check.
  for (std::size_t i = 0; i < count; ++i) EvaluatedArgument(token, i, context);

  std::vector<TCustomFunctionParamDef> params(count);
  std::size_t recordSize = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TExpToken& argument = *token.GetArgument(i);
    TCustomFunctionParamDef& param = params[i];
    param.FieldNumber = static_cast<std::uint16_t>(i + 1);
    param.Name = ParameterName(token, argument, i + 1);
    param.DataType = argument.GetRecordDataType();
    param.SubType = argument.GetRecordSubType();
    param.Size = std::max(argument.GetRecordDataSize(), 0);
    param.Scale = argument.Scale;
    // Each value is preceded by one presence byte, and Offset points at that byte. Sizes 4 and 11
    // give offsets 0 and 5 and a record of 17 bytes.
    param.Offset = static_cast<std::uint32_t>(recordSize);
    recordSize += static_cast<std::size_t>(param.Size) + 1;
  }
  // The record is allocated at full size before any value is copied, since the spans below point
  // into it and growing it would leave them dangling. It starts zeroed.
  std::vector<std::uint8_t> record(recordSize);
  // Holds the borrowed buffers until the function is left, so they outlast the handler call that
  // reads the record.
  TLentSlots lent;
  for (std::size_t i = 0; i < count; ++i) {
    const TExpToken& argument = *token.GetArgument(i);
    const TCustomFunctionParamDef& param = params[i];
    const std::span<std::uint8_t> value(record.data() + param.Offset + 1, static_cast<std::size_t>(param.Size));
    lent.Add(argument.CopyRecordValue(value));
    bool present = !argument.IsNull;
    if (present && param.DataType == DT::String) {
      // Trailing blanks do not count, except in a fixed CHAR; what is left
      // must not be empty.
      auto* text = reinterpret_cast<char*>(value.data());
      // The search for a terminator is bounded by the field size, as a text that fills the field
      // may have none.
      std::size_t length = strnlen(text, value.size());
      // A text of three blanks shrinks to length 0 and is passed as NULL, while in a fixed CHAR it
      // keeps length 3 and counts as present.
      if (param.SubType != TSubType::FixedChar) {
        while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
      }
      present = length > 0;
    }
    // 1 marks a value and 0 a NULL; the handler gets the NULL state through this byte and not
    // through the parameter definition.
    record[param.Offset] = present ? 1 : 0;
  }

  std::vector<std::uint8_t> result;
  bool hasResult = false;
  try {
    // The name is passed in upper case, whatever case the expression used, while the lookup above
    // uses the text as written.
    hasResult = catalog->CallCustomFunction(Utf8UpperCase(token.Text), token.DataType, params, record, result);
  } catch (const std::exception&) {
    hasResult = false;  // a failing handler gives NULL
  }
  if (!hasResult) {
    SetNullValue(token);
    return;
  }
  // The NULL flag is cleared here because the bytes are copied in directly, without a Set
  // function. The size is set before GetValue so that the pointer belongs to a value of the right
  // length.
  token.IsNull = false;
  token.SetDataSize(static_cast<std::int32_t>(result.size()));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!result.empty()) std::memcpy(token.GetValue(), result.data(), result.size());
}

}  // namespace brisel
