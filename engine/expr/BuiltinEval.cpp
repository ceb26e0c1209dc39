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

constexpr bool IsInteger(TDataType T) {
  return T == DT::SmallInt || T == DT::Integer || T == DT::Word || T == DT::LargeInt;
}

TExpToken& EvaluatedArgument(TExpToken& Node, std::size_t Index, const TEvaluationContext& Context) {
  TExpToken& Argument = RequiredArgument(Node, Index);
  EvaluateExpression(Argument, Context);
  return Argument;
}

// The text of T with a terminator right after it, for the zero-terminated
// string routines: a text that fills its buffer gets one more byte. A NULL
// value is the empty text.
char* TerminatedText(TExpToken& T) {
  if (T.GetBufferSize() == 0) T.SetBufferSize(1);
  auto* Chars = reinterpret_cast<char*>(T.GetValue());
  if (T.IsNull) {
    Chars[0] = 0;
    return Chars;
  }
  const auto Size = static_cast<std::size_t>(std::clamp(T.GetDataSize(), 0, T.GetBufferSize()));
  const std::size_t Length = strnlen(Chars, Size);
  if (Length == static_cast<std::size_t>(T.GetBufferSize())) {
    T.SetBufferSize(static_cast<std::int32_t>(Length + 1));
    Chars = reinterpret_cast<char*>(T.GetValue());
  }
  Chars[Length] = 0;
  return Chars;
}

// After an in-place edit of a text result: its size follows the text, and
// the empty text is NULL.
void FitTextResult(TExpToken& Node) {
  const std::size_t Length = std::strlen(TerminatedText(Node));
  Node.SetDataSize(static_cast<std::int32_t>(Length + 1));
  Node.IsNull = Length == 0;
}

// The text of Source into Node, to be edited in place: a String or BLOB
// keeps its type, an untyped NULL becomes a String, as text results do.
void CopyTextValue(TExpToken& Node, const TExpToken& Source) {
  Node.CopyValue(Source);
  if (Node.DataType != DT::String && Node.DataType != DT::Blob) Node.DataType = DT::String;
}

// Writes a text of Capacity bytes at most (terminator included) through
// Write, which answers the length written, and fits the result to it.
template <typename TWrite>
void WriteTextResult(TExpToken& Node, std::size_t Capacity, TWrite Write) {
  if (Node.DataType != DT::String && Node.DataType != DT::Blob) Node.DataType = DT::String;
  Node.SetDataSize(static_cast<std::int32_t>(Capacity));
  const std::size_t Length = Write(reinterpret_cast<char*>(Node.GetValue()), Capacity);
  Node.SetDataSize(static_cast<std::int32_t>(Length + 1));
  Node.IsNull = Length == 0;
}

// ---------------------------------------------------------------------------
// Floating-point functions

// Functions without a guard end the evaluation on a result that is no
// number, as the platform's floating-point exceptions would.
[[noreturn]] void RaiseFloatError(long double Value) {
  RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = std::isnan(Value) ? "Invalid floating point operation"
                                                                : "Floating point overflow"});
}

enum class TGuard : bool { NullOnError, RaiseOnError };

void PutFloatFunction(TExpToken& Node, long double Value, TGuard Guard) {
  if (!std::isfinite(static_cast<double>(Value)) && Guard == TGuard::RaiseOnError) RaiseFloatError(Value);
  SetFloatResult(Node, DT::Float, Value);
}

long double Cotangent(long double X) { return 1.0L / std::tan(X); }
long double Degrees(long double X) { return X * 180.0L / std::numbers::pi_v<long double>; }
long double Radians(long double X) { return X * std::numbers::pi_v<long double> / 180.0L; }

// One-argument float functions: NULL in, NULL out.
bool FloatFunction(TExpToken& Node, const TEvaluationContext& Context) {
  long double (*Function)(long double) = nullptr;
  TGuard Guard = TGuard::RaiseOnError;
  switch (Node.Code) {
    case C::ACos: Function = [](long double X) { return std::acos(X); }; Guard = TGuard::NullOnError; break;
    case C::ASin: Function = [](long double X) { return std::asin(X); }; Guard = TGuard::NullOnError; break;
    case C::ATan: Function = [](long double X) { return std::atan(X); }; break;
    case C::Cos: Function = [](long double X) { return std::cos(X); }; break;
    case C::Sin: Function = [](long double X) { return std::sin(X); }; break;
    case C::Tan: Function = [](long double X) { return std::tan(X); }; break;
    case C::Cot: Function = Cotangent; Guard = TGuard::NullOnError; break;
    case C::Degrees: Function = Degrees; break;
    case C::Radians: Function = Radians; break;
    case C::Exp: Function = [](long double X) { return std::exp(X); }; Guard = TGuard::NullOnError; break;
    case C::Log: Function = [](long double X) { return std::log(X); }; Guard = TGuard::NullOnError; break;
    case C::Log10: Function = [](long double X) { return std::log10(X); }; Guard = TGuard::NullOnError; break;
    case C::Sqrt: Function = [](long double X) { return std::sqrt(X); }; break;
    default: return false;
  }
  const TExpToken& X = EvaluatedArgument(Node, 0, Context);
  if (X.IsNull) {
    SetNullValue(Node);
  } else {
    PutFloatFunction(Node, Function(ReadFloatValue(X)), Guard);
  }
  return true;
}

std::mt19937_64& RandomGenerator() {
  thread_local std::mt19937_64 Generator{std::random_device{}()};
  return Generator;
}

void Rand(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken* Range = Node.GetArgument(0);
  if (Range != nullptr) EvaluateExpression(*Range, Context);
  if (Range == nullptr || Range->IsNull) {
    // The distribution may round up to its end; the result stays below 1.
    const double V = std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator());
    SetFloatResult(Node, DT::Float, V < 1.0 ? V : std::nextafter(1.0, 0.0));
    return;
  }
  const std::int32_t N = ReadIntegerValue(*Range);
  const std::int32_t Value = N <= 0 ? 0 : std::uniform_int_distribution<std::int32_t>(0, N - 1)(RandomGenerator());
  SetFloatResult(Node, DT::Float, Value);
}

// CEILING and FLOOR over the whole 64-bit range: integers as they are, BCD
// exactly, floats within the range (NULL beyond it).
void CeilingOrFloor(TExpToken& Node, const TEvaluationContext& Context) {
  const TExpToken& X = EvaluatedArgument(Node, 0, Context);
  const bool Up = Node.Code == C::Ceiling;
  if (X.IsNull) {
    SetNullValue(Node);
    return;
  }
  std::int64_t Whole = 0;
  bool Ok = true;
  if (IsInteger(X.DataType)) {
    Whole = X.DataType == DT::LargeInt ? X.GetInt64() : ReadIntegerValue(X);
  } else if (X.DataType == DT::Bcd) {
    Currency Money = 0;
    Ok = ReadCurrencyValue(X, Money);
    Whole = Money / CurrencyScale;
    const Currency Rest = Money % CurrencyScale;
    if (Up && Rest > 0) ++Whole;
    if (!Up && Rest < 0) --Whole;
  } else {
    const double V = X.GetFloat();
    Ok = TruncateToInt64(Up ? std::ceil(V) : std::floor(V), Whole);
  }
  if (Ok) {
    SetInt64Result(Node, Whole);
  } else {
    SetNullValue(Node);
  }
}

void Sign(TExpToken& Node, const TEvaluationContext& Context) {
  const TExpToken& X = EvaluatedArgument(Node, 0, Context);
  if (X.IsNull) {
    SetNullValue(Node);
    return;
  }
  int Sign = 0;
  if (X.DataType == DT::LargeInt) {
    Sign = (X.GetInt64() > 0) - (X.GetInt64() < 0);
  } else if (X.DataType == DT::Bcd) {
    Currency Money = 0;
    if (ReadCurrencyValue(X, Money)) Sign = (Money > 0) - (Money < 0);
  } else {
    const long double V = ReadFloatValue(X);
    Sign = (V > 0) - (V < 0);
  }
  SetInt32Result(Node, DT::Integer, Sign);
}

// ABS in the argument's own type; the one negative number without a
// positive counterpart in its width is NULL rather than itself.
void Abs(TExpToken& Node, const TEvaluationContext& Context) {
  const TExpToken& X = EvaluatedArgument(Node, 0, Context);
  Node.CopyValue(X);
  if (X.IsNull) return;
  switch (X.DataType) {
    case DT::SmallInt: {
      const auto V = static_cast<std::int16_t>(X.GetWord());
      if (V == std::numeric_limits<std::int16_t>::min()) {
        SetNullValue(Node);
      } else {
        Node.SetWord(static_cast<std::uint16_t>(V < 0 ? -V : V));
      }
      break;
    }
    case DT::Integer: SetInt32Result(Node, DT::Integer, std::abs(std::int64_t{X.GetInt32()})); break;
    case DT::LargeInt:
      if (X.GetInt64() == std::numeric_limits<std::int64_t>::min()) {
        SetNullValue(Node);
      } else {
        Node.SetInt64(X.GetInt64() < 0 ? -X.GetInt64() : X.GetInt64());
      }
      break;
    case DT::Float: Node.SetFloat(std::fabs(X.GetFloat())); break;
    case DT::Bcd: {
      Currency Money = 0;
      if (!ReadCurrencyValue(X, Money) || Money == std::numeric_limits<Currency>::min()) {
        SetNullValue(Node);
      } else {
        SetCurrencyResult(Node, Money < 0 ? -Money : Money, X.Scale);
      }
      break;
    }
    default:  // a Word is never negative
      break;
  }
}

// ROUND and TRUNCATE to D decimals (0 without a second argument): floats to
// at most 20 places, BCD to at most 4 in the argument's scale; integers stay.
void RoundOrTruncate(TExpToken& Node, const TEvaluationContext& Context) {
  const TExpToken& X = EvaluatedArgument(Node, 0, Context);
  std::uint8_t Places = 0;
  if (Node.GetArgument(1) != nullptr) {
    Places = static_cast<std::uint8_t>(std::clamp(ReadIntegerValue(EvaluatedArgument(Node, 1, Context)), 0, 255));
  }
  const bool Round = Node.Code == C::Round;
  Node.CopyValue(X);
  if (X.IsNull) return;
  if (X.DataType == DT::Float) {
    const Extended V = X.GetFloat();
    SetFloatResult(Node, DT::Float, Round ? RoundToDecimals(Places, V) : TruncToDecimals(Places, V));
  } else if (X.DataType == DT::Bcd) {
    Currency Money = 0;
    const auto CurrencyPlaces = static_cast<std::uint8_t>(std::min<int>(Places, CurrencyDecimals));
    if (!ReadCurrencyValue(X, Money) || (Round && !RoundCurrencyToDecimals(CurrencyPlaces, Money, Money))) {
      SetNullValue(Node);
      return;
    }
    if (!Round) Money = TruncCurrencyToDecimals(CurrencyPlaces, Money);
    SetCurrencyResult(Node, Money, X.Scale);
  }
}

void IntervalPart(TExpToken& Node, const TEvaluationContext& Context) {
  const TExpToken& X = EvaluatedArgument(Node, 0, Context);
  std::int64_t Milliseconds = 0;
  if (X.IsNull || !TruncateToInt64(ReadFloatValue(X), Milliseconds)) {
    SetNullValue(Node);
    return;
  }
  std::int64_t part = 0;
  switch (Node.Code) {
    case C::YearsFromMSecs: part = IntervalYears(Milliseconds); break;
    case C::DaysFromMSecs: part = IntervalDays(Milliseconds); break;
    case C::HoursFromMSecs: part = IntervalHours(Milliseconds); break;
    case C::MinsFromMSecs: part = IntervalMinutes(Milliseconds); break;
    case C::SecsFromMSecs: part = IntervalSeconds(Milliseconds); break;
    case C::MSecsFromMSecs: part = IntervalMilliseconds(Milliseconds); break;
    default: break;
  }
  SetInt32Result(Node, DT::Integer, part);
}

// ---------------------------------------------------------------------------
// String functions

void Substring(TExpToken& Node, const TEvaluationContext& Context) {
  const std::string_view Text = ValueText(EvaluatedArgument(Node, 0, Context));
  const std::int64_t Start = std::max(1, ReadIntegerValue(EvaluatedArgument(Node, 1, Context)));
  std::int64_t Count = static_cast<std::int64_t>(Text.size()) - Start + 1;
  if (Node.GetArgument(2) != nullptr) Count = std::min<std::int64_t>(Count, ReadIntegerValue(EvaluatedArgument(Node, 2, Context)));
  if (Count <= 0) {
    SetTextResult(Node, {});
    return;
  }
  SetTextResult(Node, Text.substr(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(Count)));
}

// REPLACE(old, new, text): the arguments are evaluated text first.
void Replace(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Source = EvaluatedArgument(Node, 2, Context);
  TExpToken& New = EvaluatedArgument(Node, 1, Context);
  TExpToken& Old = EvaluatedArgument(Node, 0, Context);
  const char* Text = TerminatedText(Source);
  const char* OldText = TerminatedText(Old);
  const std::size_t TextLength = std::strlen(Text);
  if (*OldText == 0) {
    // Nothing to look for: the text as it is, without a search.
    SetTextResult(Node, {Text, TextLength});
    return;
  }
  const char* NewText = TerminatedText(New);
  // A growing result stops at the computed-text limit; one that does not
  // grow always fits.
  const std::size_t Limit = std::max<std::size_t>(MaxComputedTextSize, TextLength + 1);
  const std::size_t Capacity = std::min(StrReplacedLength(OldText, NewText, Text) + 1, Limit);
  WriteTextResult(Node, Capacity,
                  [&](char* Dest, std::size_t Size) { return StrReplaceAll(OldText, NewText, Text, Dest, Size); });
}

void PositionOrOccurs(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Sub = EvaluatedArgument(Node, 0, Context);
  TExpToken& Text = EvaluatedArgument(Node, 1, Context);
  std::size_t Found = 0;
  if (!Text.IsNull && !Sub.IsNull) {
    const char* SubText = TerminatedText(Sub);
    const char* Whole = TerminatedText(Text);
    Found = Node.Code == C::Position ? StrPosition(SubText, Whole) : StrCountOccurrences(SubText, Whole);
  }
  SetInt32Result(Node, DT::Integer, static_cast<std::int64_t>(Found));
}

// TRIM forms: argument 0 holds the character, argument 1 the text.
void Trim(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& CharNode = RequiredArgument(Node, 0);
  // The parser reads the character as a primary; only a constant needs no
  // evaluation.
  if (CharNode.Kind != TExpKind::Constant) EvaluateExpression(CharNode, Context);
  const std::string_view CharText = ValueText(CharNode);
  const std::string_view Ch = CharText.substr(0, CharText.empty() ? 0 : Utf8CharLength(CharText, 0));
  CopyTextValue(Node, EvaluatedArgument(Node, 1, Context));
  char* Text = TerminatedText(Node);
  switch (Node.Code) {
    case C::TrimLeading: StrTrimLeftChar(Text, Ch); break;
    case C::TrimTrailing: StrTrimRightChar(Text, Ch); break;
    default: StrTrimChar(Text, Ch); break;
  }
  FitTextResult(Node);
}

void LeftOrRight(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Source = EvaluatedArgument(Node, 0, Context);
  const std::int32_t Count = std::max(0, ReadIntegerValue(EvaluatedArgument(Node, 1, Context)));
  const char* Text = TerminatedText(Source);
  const std::size_t Capacity = std::min<std::size_t>(std::strlen(Text), static_cast<std::size_t>(Count)) + 1;
  const bool Left = Node.Code == C::Left;
  WriteTextResult(Node, Capacity, [&](char* Dest, std::size_t Size) {
    return Left ? StrLeftCopy(Text, Count, Dest, Size) : StrRightCopy(Text, Count, Dest, Size);
  });
}

// REPEAT: a count of zero or less gives the empty text (NULL); a huge count
// stops at the computed-text limit with whole copies.
void Repeat(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Source = EvaluatedArgument(Node, 0, Context);
  const std::int32_t Count = ReadIntegerValue(EvaluatedArgument(Node, 1, Context));
  const char* Text = TerminatedText(Source);
  const std::size_t Length = std::strlen(Text);
  if (Count <= 0 || Length == 0) {
    SetTextResult(Node, {});
    return;
  }
  const std::size_t Capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{Length} * static_cast<std::uint64_t>(Count) + 1,
                                                       MaxComputedTextSize));
  WriteTextResult(Node, Capacity, [&](char* Dest, std::size_t Size) { return StrRepeat(Text, Count, Dest, Size); });
}

void ChangeCase(TExpToken& Node, const TEvaluationContext& Context) {
  CopyTextValue(Node, EvaluatedArgument(Node, 0, Context));
  char* Text = TerminatedText(Node);
  if (Node.Code == C::Upper) {
    LocaleUpperCase(Context.Locale, Text);
  } else {
    LocaleLowerCase(Context.Locale, Text);
  }
}

void TextSearch(TExpToken& Node, const TEvaluationContext& Context) {
  const TExpToken& Words = EvaluatedArgument(Node, 0, Context);
  const TExpToken& Column = EvaluatedArgument(Node, 1, Context);
  TExpressionBinding* const Binding = Column.Binding;
  if (Node.Code == C::TextSearch) {
    SetBooleanResult(Node, Binding != nullptr && Binding->TextSearch(Column.FieldNumber, Column.ColumnName,
                                                                     ValueText(Words), ValueText(Column)));
  } else {
    SetInt32Result(Node, DT::Integer,
                   Binding == nullptr ? 0
                                      : Binding->TextOccurs(Column.FieldNumber, Column.ColumnName, ValueText(Words),
                                                            ValueText(Column)));
  }
}

// ---------------------------------------------------------------------------
// Conditional functions

void If(TExpToken& Node, const TEvaluationContext& Context) {
  // A NULL condition does not hold, whatever its value bytes say.
  const bool Holds = EvaluateCondition(RequiredArgument(Node, 0), Context);
  AssignConvertedValue(Node, EvaluatedArgument(Node, Holds ? 1 : 2, Context));
}

void IfNull(TExpToken& Node, const TEvaluationContext& Context) {
  const bool IsNull = EvaluatedArgument(Node, 0, Context).IsNull;
  AssignConvertedValue(Node, EvaluatedArgument(Node, IsNull ? 1 : 2, Context));
}

void Coalesce(TExpToken& Node, const TEvaluationContext& Context) {
  for (std::size_t i = 0; i < Node.ArgumentCount(); ++i) {
    const TExpToken& Candidate = EvaluatedArgument(Node, i, Context);
    if (!Candidate.IsNull) {
      AssignConvertedValue(Node, Candidate);
      return;
    }
  }
  SetNullValue(Node);
}

void NullIf(TExpToken& Node, const TEvaluationContext& Context) {
  const TExpToken& A = EvaluatedArgument(Node, 0, Context);
  const TExpToken& B = EvaluatedArgument(Node, 1, Context);
  if (CompareValues(C::Equal, A, B, Context.Locale)) {
    SetNullValue(Node);
  } else {
    AssignConvertedValue(Node, A);  // NULLIF(NULL, x) stays NULL
  }
}

void Case(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Conditions = RequiredArgument(Node, 0);
  TExpToken& Results = RequiredArgument(Node, 1);
  const std::size_t Count = Conditions.ArgumentCount();
  for (std::size_t i = 0; i < Count; ++i) {
    if (EvaluateCondition(RequiredArgument(Conditions, i), Context)) {
      AssignConvertedValue(Node, EvaluatedArgument(Results, i, Context));
      return;
    }
  }
  // The ELSE result (the parser's NULL constant when there was no ELSE).
  if (Results.ArgumentCount() > Count) {
    AssignConvertedValue(Node, EvaluatedArgument(Results, Count, Context));
  } else {
    SetNullValue(Node);
  }
}

// ---------------------------------------------------------------------------
// Dispatch

void EvaluateArguments(TExpToken& Node, const TEvaluationContext& Context) {
  for (std::size_t i = 0; i < Node.ArgumentCount(); ++i) EvaluatedArgument(Node, i, Context);
}

}  // namespace

TExpToken& RequiredNode(const std::unique_ptr<TExpToken>& Child, const TExpToken& Node) {
  if (!Child) {
    RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "Internal error: Expression \"" + Node.Text + "\" lacks an operand"});
  }
  return *Child;
}

TExpToken& RequiredArgument(const TExpToken& Node, std::size_t Index) {
  TExpToken* const Argument = Node.GetArgument(Index);
  if (Argument == nullptr) {
    RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "Internal error: Expression \"" + Node.Text + "\" lacks an operand"});
  }
  return *Argument;
}

void EvaluateBuiltinFunction(TExpToken& Node, const TEvaluationContext& Context) {
  if (FloatFunction(Node, Context)) return;
  const TExpCode Code = Node.Code;
  if (IsAggregateCode(Code)) {
    // Only the current row's value, in the aggregate's own type (a SUM of
    // SmallInt counts in Integer); the running totals are the SQL engine's.
    // A row adds 1 to a COUNT when its value is not NULL.
    const TExpToken& Value = EvaluatedArgument(Node, 0, Context);
    if (Code == C::List && Node.GetArgument(1) != nullptr) EvaluatedArgument(Node, 1, Context);
    if (Code == C::Count) {
      SetInt32Result(Node, DT::Integer, 1);
      if (Value.IsNull) SetNullValue(Node);
    } else {
      AssignConvertedValue(Node, Value);
    }
    return;
  }
  if (IsExtractCode(Code)) {
    ExtractDatePart(EvaluatedArgument(Node, 0, Context), Node);
    return;
  }
  if (IsIntervalCode(Code)) {
    IntervalPart(Node, Context);
    return;
  }
  switch (Code) {
    case C::Upper:
    case C::Lower: ChangeCase(Node, Context); break;
    case C::Substring: Substring(Node, Context); break;
    case C::Replace: Replace(Node, Context); break;
    case C::Position:
    case C::Occurs: PositionOrOccurs(Node, Context); break;
    case C::TrimLeading:
    case C::TrimTrailing:
    case C::TrimBoth: Trim(Node, Context); break;
    case C::Length: {
      const TExpToken& Text = EvaluatedArgument(Node, 0, Context);
      SetInt32Result(Node, DT::Integer, static_cast<std::int64_t>(ValueText(Text).size()));
      break;
    }
    case C::Left:
    case C::Right: LeftOrRight(Node, Context); break;
    case C::Repeat: Repeat(Node, Context); break;
    case C::Concat: {
      const TExpToken& A = EvaluatedArgument(Node, 0, Context);
      const TExpToken& B = EvaluatedArgument(Node, 1, Context);
      EvaluateBinaryOperator(C::Add, A, B, Context.Locale, Node);
      break;
    }
    case C::Cast: AssignConvertedValue(Node, EvaluatedArgument(Node, 0, Context)); break;
    case C::If: If(Node, Context); break;
    case C::Coalesce: Coalesce(Node, Context); break;
    case C::IfNull: IfNull(Node, Context); break;
    case C::NullIf: NullIf(Node, Context); break;
    case C::Case: Case(Node, Context); break;
    case C::CaseWhenList:
    case C::CaseResultList: EvaluateArguments(Node, Context); break;
    case C::Abs: Abs(Node, Context); break;
    case C::Round:
    case C::Truncate: RoundOrTruncate(Node, Context); break;
    case C::Mod: {
      const TExpToken& A = EvaluatedArgument(Node, 0, Context);
      const TExpToken& B = EvaluatedArgument(Node, 1, Context);
      EvaluateBinaryOperator(C::Mod, A, B, Context.Locale, Node);
      break;
    }
    case C::ATan2:
    case C::Power: {
      const TExpToken& A = EvaluatedArgument(Node, 0, Context);
      const TExpToken& B = EvaluatedArgument(Node, 1, Context);
      if (A.IsNull || B.IsNull) {
        SetNullValue(Node);
      } else if (Code == C::ATan2) {
        PutFloatFunction(Node, std::atan2(ReadFloatValue(A), ReadFloatValue(B)), TGuard::RaiseOnError);
      } else {
        PutFloatFunction(Node, std::pow(ReadFloatValue(A), ReadFloatValue(B)), TGuard::RaiseOnError);
      }
      break;
    }
    case C::Ceiling:
    case C::Floor: CeilingOrFloor(Node, Context); break;
    case C::Pi: SetFloatResult(Node, DT::Float, 3.141592653589793); break;
    case C::Rand: Rand(Node, Context); break;
    case C::Sign: Sign(Node, Context); break;
    case C::TextSearch:
    case C::TextOccurs: TextSearch(Node, Context); break;
    case C::LastAutoInc:
    case C::IdentCurrent:
      SetInt32Result(Node, DT::Integer, Node.Binding != nullptr ? Node.Binding->LastAutoIncValue() : 0);
      break;
    case C::CustomFunction: CallCustomFunction(Node, Context); break;
    case C::CurrentDate: SetInt32Result(Node, DT::Date, DateTimeToEngineDate(LocalNow())); break;
    case C::CurrentTime: SetInt32Result(Node, DT::Time, DateTimeToEngineTime(LocalNow())); break;
    case C::CurrentTimestamp: SetFloatResult(Node, DT::Timestamp, DateTimeToEngineTimestamp(LocalNow())); break;
    case C::CurrentGuid: SetTextResult(Node, NewGuidText()); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------

void ExtractDatePart(const TExpToken& Source, TExpToken& Target) {
  TTimeStamp Stamp;
  bool HasDate = false;
  bool HasTime = false;
  switch (Source.DataType) {
    case DT::Date:
      Stamp.Date = Source.GetInt32();
      HasDate = true;
      break;
    case DT::Time:
      Stamp.Time = Source.GetInt32();
      HasTime = true;
      break;
    case DT::Timestamp:
      HasDate = HasTime = TryEngineTimestampToTimeStamp(Source.GetFloat(), Stamp);
      break;
    default: break;
  }
  if (Source.IsNull || (HasDate && (Stamp.Date < MinDayNumber || Stamp.Date > MaxDayNumber)) ||
      (Source.DataType == DT::Timestamp && !HasDate)) {
    SetNullValue(Target);
    return;
  }
  const TDateTime Day = HasDate ? EngineDateToDateTime(Stamp.Date) : 0;
  int Year = 0, Month = 0, DayOfMonth = 0;
  if (HasDate) DecodeDayNumber(Stamp.Date, Year, Month, DayOfMonth);
  std::int64_t Part = 0;
  switch (Target.Code) {
    case C::ExtractYear: Part = Year; break;
    case C::ExtractMonth: Part = Month; break;
    case C::ExtractWeek: Part = HasDate ? IsoWeekNumber(Day) : 0; break;
    case C::ExtractDay: Part = DayOfMonth; break;
    case C::ExtractDayOfWeek: Part = HasDate ? IsoDayOfWeek(Day) : 0; break;
    case C::ExtractDayOfYear: Part = HasDate ? DayOfYearNumber(Day) : 0; break;
    case C::ExtractHour: Part = HasTime ? Stamp.Time / 3'600'000 : 0; break;
    case C::ExtractMinute: Part = HasTime ? Stamp.Time / 60'000 % 60 : 0; break;
    case C::ExtractSecond: Part = HasTime ? Stamp.Time / 1000 % 60 : 0; break;
    case C::ExtractMSecond: Part = HasTime ? Stamp.Time % 1000 : 0; break;
    default: break;
  }
  SetInt32Result(Target, DT::Integer, Part);
}

// ---------------------------------------------------------------------------
// Custom functions

namespace {

// Gives the lent value buffers of a parameter record back in every case.
class TLentSlots {
 public:
  TLentSlots() = default;
  TLentSlots(const TLentSlots&) = delete;
  TLentSlots& operator=(const TLentSlots&) = delete;
  ~TLentSlots() {
    for (std::uint32_t Slot : Slots) ReturnLentValue(Slot);
  }
  void Add(std::uint32_t Slot) {
    if (Slot != 0) Slots.push_back(Slot);
  }

 private:
  std::vector<std::uint32_t> Slots;
};

std::string ParameterName(const TExpToken& Function, const TExpToken& Argument, std::size_t Number) {
  if (Argument.Kind != TExpKind::Column) return "Param_" + std::to_string(Number);
  std::string Table = Argument.TableName;
  if (Function.Binding != nullptr && Argument.Binding != nullptr) {
    if (std::string Bound = Argument.Binding->BoundTableName(); !Bound.empty()) Table = std::move(Bound);
  }
  return Table + "_" + Argument.ColumnName + "_" + std::to_string(Number);
}

}  // namespace

void CallCustomFunction(TExpToken& Token, const TEvaluationContext& Context) {
  const TCustomFunctionCatalog* const Catalog = Context.CustomFunctions;
  if (Token.CustomFunction == nullptr && Catalog != nullptr) Token.CustomFunction = Catalog->FindCustomFunction(Token.Text);
  if (Token.CustomFunction == nullptr || Catalog == nullptr) {
    SetNullValue(Token);
    return;
  }
  const TCustomFunctionDecl& Declaration = *Token.CustomFunction;
  const std::size_t Count = Declaration.Params.size();
  for (std::size_t i = 0; i < Count; ++i) EvaluatedArgument(Token, i, Context);

  std::vector<TCustomFunctionParamDef> Params(Count);
  std::size_t RecordSize = 0;
  for (std::size_t i = 0; i < Count; ++i) {
    const TExpToken& Argument = *Token.GetArgument(i);
    TCustomFunctionParamDef& Param = Params[i];
    Param.FieldNumber = static_cast<std::uint16_t>(i + 1);
    Param.Name = ParameterName(Token, Argument, i + 1);
    Param.DataType = Argument.GetRecordDataType();
    Param.SubType = Argument.GetRecordSubType();
    Param.Size = std::max(Argument.GetRecordDataSize(), 0);
    Param.Scale = Argument.Scale;
    Param.Offset = static_cast<std::uint32_t>(RecordSize);
    RecordSize += static_cast<std::size_t>(Param.Size) + 1;
  }
  std::vector<std::uint8_t> Record(RecordSize);
  TLentSlots Lent;
  for (std::size_t i = 0; i < Count; ++i) {
    const TExpToken& Argument = *Token.GetArgument(i);
    const TCustomFunctionParamDef& Param = Params[i];
    const std::span<std::uint8_t> Value(Record.data() + Param.Offset + 1, static_cast<std::size_t>(Param.Size));
    Lent.Add(Argument.CopyRecordValue(Value));
    bool Present = !Argument.IsNull;
    if (Present && Param.DataType == DT::String) {
      // Trailing blanks do not count, except in a fixed CHAR; what is left
      // must not be empty.
      auto* Text = reinterpret_cast<char*>(Value.data());
      std::size_t Length = strnlen(Text, Value.size());
      if (Param.SubType != TSubType::FixedChar) {
        while (Length > 0 && Text[Length - 1] == ' ') Text[--Length] = 0;
      }
      Present = Length > 0;
    }
    Record[Param.Offset] = Present ? 1 : 0;
  }

  std::vector<std::uint8_t> Result;
  bool HasResult = false;
  try {
    HasResult = Catalog->CallCustomFunction(Utf8UpperCase(Token.Text), Token.DataType, Params, Record, Result);
  } catch (const std::exception&) {
    HasResult = false;  // a failing handler gives NULL
  }
  if (!HasResult) {
    SetNullValue(Token);
    return;
  }
  Token.IsNull = false;
  Token.SetDataSize(static_cast<std::int32_t>(Result.size()));
  if (!Result.empty()) std::memcpy(Token.GetValue(), Result.data(), Result.size());
}

}  // namespace brisel
