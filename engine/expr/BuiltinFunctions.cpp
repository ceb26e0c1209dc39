/*
 * Keeps the table of the expression language's built-in functions and answers look-ups on it by
 * name and by code. An index over the table is built at compile time by name length and first
 * letter, so a look-up by name goes straight to a short run of candidates. Aggregates and the
 * parts of EXTRACT have small lists of their own, searched from the start. Separate switches give
 * the number of arguments a node of a given code may have, one for functions and one for operators
 * such as LIKE and IN. All the data is constant, so the calls share no changing state and need no
 * particular order.
 */
#include "engine/expr/BuiltinFunctions.h"

#include <array>
#include <iterator>
#include <limits>
#include <span>

#include "engine/expr/ExpTypes.h"

namespace brisel {

namespace {

using S = TFunctionSyntax;
using C = TExpCode;
using T = TDataType;

constexpr TDataType Str = T::String;
constexpr TDataType Int = T::Integer;
constexpr TDataType Flt = T::Float;
constexpr TDataType Big = T::LargeInt;
constexpr TDataType Open = T::None;  // the verifier types the call
constexpr TSubType Plain = TSubType::None;

// Synonyms are separate rows with the same code: UPPER and UCASE, or TRUNCATE and TRUNC. The same
// code can also come with a different syntax, as with TRIM and ALLTRIM. EXTRACT has a single row,
// which carries the code of its first part; ExtractCodeOfName maps a part's name to its own code.
// Rows may stand in any order, since the index is computed from them.
constexpr TBuiltinFunction Functions[] = {
    {"UPPER", C::Upper, S::One, "", Str, Plain, 0},
    {"UCASE", C::Upper, S::One, "", Str, Plain, 0},
    {"LOWER", C::Lower, S::One, "", Str, Plain, 0},
    {"LCASE", C::Lower, S::One, "", Str, Plain, 0},
    {"LENGTH", C::Length, S::One, "", Int, Plain, 4},
    {"LEFT", C::Left, S::Pair, "FOR", Str, Plain, 0},
    {"RIGHT", C::Right, S::Pair, "FOR", Str, Plain, 0},
    {"REPEAT", C::Repeat, S::Pair, "FOR", Str, Plain, 0},
    {"CONCAT", C::Concat, S::Pair, "WITH", Str, Plain, 0},
    {"SUBSTRING", C::Substring, S::Substring, "", Str, Plain, 0},
    {"REPLACE", C::Replace, S::Replace, "", Str, Plain, 0},
    {"POS", C::Position, S::Pair, "IN", Int, Plain, 4},
    {"POSITION", C::Position, S::Pair, "IN", Int, Plain, 4},
    {"OCCURS", C::Occurs, S::Pair, "IN", Int, Plain, 4},
    {"CAST", C::Cast, S::Cast, "", Open, Plain, 0},
    {"TRIM", C::TrimBoth, S::Trim, "", Str, Plain, 0},
    {"LTRIM", C::TrimLeading, S::BlankTrim, "", Str, Plain, 0},
    {"RTRIM", C::TrimTrailing, S::BlankTrim, "", Str, Plain, 0},
    {"ALLTRIM", C::TrimBoth, S::BlankTrim, "", Str, Plain, 0},
    {"EXTRACT", C::ExtractYear, S::Extract, "", Int, Plain, 4},
    {"YEARSFROMMSECS", C::YearsFromMSecs, S::One, "", Int, Plain, 4},
    {"DAYSFROMMSECS", C::DaysFromMSecs, S::One, "", Int, Plain, 4},
    {"HOURSFROMMSECS", C::HoursFromMSecs, S::One, "", Int, Plain, 4},
    {"MINSFROMMSECS", C::MinsFromMSecs, S::One, "", Int, Plain, 4},
    {"SECSFROMMSECS", C::SecsFromMSecs, S::One, "", Int, Plain, 4},
    {"MSECSFROMMSECS", C::MSecsFromMSecs, S::One, "", Int, Plain, 4},
    {"ABS", C::Abs, S::One, "", Open, Plain, 0},
    {"ROUND", C::Round, S::Rounding, "", Open, Plain, 0},
    {"TRUNCATE", C::Truncate, S::Rounding, "", Open, Plain, 0},
    {"TRUNC", C::Truncate, S::Rounding, "", Open, Plain, 0},
    {"MOD", C::Mod, S::CommaPair, "", Open, Plain, 0},
    {"ACOS", C::ACos, S::One, "", Flt, Plain, 8},
    {"ASIN", C::ASin, S::One, "", Flt, Plain, 8},
    {"ATAN", C::ATan, S::One, "", Flt, Plain, 8},
    {"COS", C::Cos, S::One, "", Flt, Plain, 8},
    {"COT", C::Cot, S::One, "", Flt, Plain, 8},
    {"DEGREES", C::Degrees, S::One, "", Flt, Plain, 8},
    {"EXP", C::Exp, S::One, "", Flt, Plain, 8},
    {"LOG", C::Log, S::One, "", Flt, Plain, 8},
    {"LOG10", C::Log10, S::One, "", Flt, Plain, 8},
    {"RADIANS", C::Radians, S::One, "", Flt, Plain, 8},
    {"SIN", C::Sin, S::One, "", Flt, Plain, 8},
    {"SQRT", C::Sqrt, S::One, "", Flt, Plain, 8},
    {"TAN", C::Tan, S::One, "", Flt, Plain, 8},
    {"ATAN2", C::ATan2, S::CommaPair, "", Flt, Plain, 8},
    {"POWER", C::Power, S::Pair, "TO", Flt, Plain, 8},
    {"CEILING", C::Ceiling, S::One, "", Big, Plain, 8},
    {"CEIL", C::Ceiling, S::One, "", Big, Plain, 8},
    {"FLOOR", C::Floor, S::One, "", Big, Plain, 8},
    {"SIGN", C::Sign, S::One, "", Int, Plain, 4},
    {"PI", C::Pi, S::NoArguments, "", Flt, Plain, 8},
    {"RAND", C::Rand, S::Rand, "", Flt, Plain, 8},
    {"IF", C::If, S::Conditional, "", Open, Plain, 0},
    {"IFNULL", C::IfNull, S::Conditional, "", Open, Plain, 0},
    {"NULLIF", C::NullIf, S::ExprPair, "", Open, Plain, 0},
    {"COALESCE", C::Coalesce, S::Coalesce, "", Open, Plain, 0},
    {"CASE", C::Case, S::Case, "", Open, Plain, 0},
    {"TEXTSEARCH", C::TextSearch, S::WordsIn, "", T::Boolean, Plain, 2},
    {"TEXTOCCURS", C::TextOccurs, S::WordsIn, "", T::Word, Plain, 2},
    {"LASTAUTOINC", C::LastAutoInc, S::TableName, "", Int, Plain, 4},
    {"IDENT_CURRENT", C::IdentCurrent, S::TableName, "", Int, Plain, 4},
    {"CURRENT_DATE", C::CurrentDate, S::NoArguments, "", T::Date, Plain, 4},
    {"CURRENT_TIME", C::CurrentTime, S::NoArguments, "", T::Time, Plain, 4},
    {"CURRENT_TIMESTAMP", C::CurrentTimestamp, S::NoArguments, "", T::Timestamp, Plain, 8},
    {"CURRENT_GUID", C::CurrentGuid, S::NoArguments, "", Str, Plain, 39},
};

// Functions by name length and first letter: a bucket per pair, so that a
// look-up compares a name with the one or two entries that could match.
// Every name starts with a letter.
constexpr std::size_t FunctionCount = std::size(Functions);
// The length of CURRENT_TIMESTAMP, the longest name in the table. A longer name needs this raised,
// or the build stops.
constexpr std::size_t MaxFunctionNameLength = 17;
// 17 * 26 = 442 buckets, numbered 0 to 441, which leaves 442 itself free to mean "no bucket".
constexpr std::size_t BucketCount = MaxFunctionNameLength * 26;

// Folds ASCII letters only and ignores the locale, so it can run at compile time; other characters
// come back unchanged.
constexpr char UpperAsciiOf(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The bucket of a name, or BucketCount for a name no function has.
constexpr std::size_t BucketOf(std::string_view name) {
  // The empty test must come first: front() needs a character, and size() - 1 below would wrap
  // around.
  if (name.empty() || name.size() > MaxFunctionNameLength) return BucketCount;
  const char first = UpperAsciiOf(name.front());
  if (first < 'A' || first > 'Z') return BucketCount;
  // POS gives (3 - 1) * 26 + 15 = 67, and so does "pos", because the first letter is folded.
  return (name.size() - 1) * 26 + static_cast<std::size_t>(first - 'A');
}

// The table's row numbers grouped by bucket in one flat array, with the bounds of each group
// beside it.
struct TFunctionBuckets {
  // Bucket b holds Order[Start[b]] up to Order[Start[b + 1]], in table
  // order.
  std::array<std::uint8_t, FunctionCount> Order{};
  // One entry more than there are buckets, so that Start[b + 1] also exists for the last one. An
  // empty bucket has two equal bounds.
  std::array<std::uint8_t, BucketCount + 1> Start{};
};

// A counting sort in three passes: count the names of each bucket, turn the counts into start
// positions, then place the row numbers.
constexpr TFunctionBuckets MakeFunctionBuckets() {
  TFunctionBuckets buckets;
  // Each count goes one slot too far on purpose, so that the running sum leaves in Start[b] the
  // number of names in the buckets before b. Start[0] stays 0.
  for (const TBuiltinFunction& f : Functions) ++buckets.Start[BucketOf(f.Name) + 1];
  // Counts of 2, 0 and 3 for the first three buckets, stored as 0, 2, 0, 3, become the bounds 0,
  // 2, 2, 5.
  for (std::size_t b = 0; b < BucketCount; ++b) buckets.Start[b + 1] += buckets.Start[b];
  std::array<std::uint8_t, BucketCount> filled{};
  for (std::size_t i = 0; i < FunctionCount; ++i) {
    const std::size_t b = BucketOf(Functions[i].Name);
    // filled[b] counts the rows already placed in bucket b. Taking the rows in ascending order
    // keeps table order within a bucket.
    buckets.Order[buckets.Start[b] + filled[b]++] = static_cast<std::uint8_t>(i);
  }
  return buckets;
}

// Computed by the compiler, so it is ready before any code runs, static initialisers included.
constexpr TFunctionBuckets FunctionBuckets = MakeFunctionBuckets();

constexpr bool EveryFunctionHasABucket() {
  for (const TBuiltinFunction& f : Functions) {
    if (BucketOf(f.Name) == BucketCount) return false;
  }
  // Row numbers and bounds are stored as std::uint8_t, and the last bound equals FunctionCount, so
  // 255 is the highest count that fits.
  return FunctionCount < 256;
}
static_assert(EveryFunctionHasABucket(), "a function name too long, not starting with a letter, or too many names");

struct TNamedCode {
  std::string_view Name;
  TExpCode Code;
};
// None of these names is in Functions, so FindBuiltinFunction returns null for them and
// AggregateCodeOfName has to be asked separately.
constexpr TNamedCode Aggregates[] = {
    {"SUM", C::Sum}, {"RUNSUM", C::RunSum}, {"COUNT", C::Count},   {"MIN", C::Min},
    {"MAX", C::Max}, {"AVG", C::Avg},       {"STDDEV", C::StdDev}, {"LIST", C::List},
};

// Read in both directions: from name to code by ExtractCodeOfName, and from code to name by
// ExtractPartName.
constexpr TNamedCode ExtractParts[] = {
    {"YEAR", C::ExtractYear},       {"MONTH", C::ExtractMonth},         {"WEEK", C::ExtractWeek},
    {"DAY", C::ExtractDay},         {"DAYOFWEEK", C::ExtractDayOfWeek}, {"DAYOFYEAR", C::ExtractDayOfYear},
    {"HOUR", C::ExtractHour},       {"MINUTE", C::ExtractMinute},       {"SECOND", C::ExtractSecond},
    {"MSECOND", C::ExtractMSecond},
};

// A plain scan that returns the first match. C::None means the name is not in the list, so no
// entry may carry that code.
TExpCode CodeOfName(std::span<const TNamedCode> names, std::string_view name) {
  for (const TNamedCode& named : names) {
    if (SameKeyword(named.Name, name)) return named.Code;
  }
  return C::None;
}

// The largest value a std::uint32_t holds, so a function without an upper limit can be checked
// like any other.
constexpr std::uint32_t Unlimited = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// The result points into the constant table: it stays valid for the whole run and the caller must
// not free it. Null means that no built-in function has this name.
const TBuiltinFunction* FindBuiltinFunction(std::string_view name) {
  // Every identifier of an expression is looked up here: most find an
  // empty bucket.
  const std::size_t bucket = BucketOf(name);
  // Without this return, the loop would read Start one past its end.
  if (bucket == BucketCount) return nullptr;
  // LTRIM falls in bucket (5 - 1) * 26 + 11 = 115 together with LOWER and LCASE, and matches at
  // the third comparison.
  for (std::size_t at = FunctionBuckets.Start[bucket]; at < FunctionBuckets.Start[bucket + 1]; ++at) {
    const TBuiltinFunction& f = Functions[FunctionBuckets.Order[at]];
    if (SameKeyword(f.Name, name)) return &f;
  }
  return nullptr;
}

TExpCode AggregateCodeOfName(std::string_view name) {
  // Asked of every identifier of an expression; the aggregates' names are
  // 3 to 6 characters long.
  if (name.size() < 3 || name.size() > 6) return C::None;
  // An aggregate with a shorter or longer name needs the length test above widened too, or it is
  // never found.
  return CodeOfName(Aggregates, name);
}

TExpCode ExtractCodeOfName(std::string_view name) { return CodeOfName(ExtractParts, name); }

// Gives an empty view for a code that is not a part of EXTRACT.
std::string_view ExtractPartName(TExpCode code) {
  for (const TNamedCode& part : ExtractParts) {
    if (part.Code == code) return part.Name;
  }
  return {};
}

// Sets range to the lowest and highest argument count, both inclusive, and returns true. On false,
// range keeps what the caller had in it. The switch has no default, so a compiler that checks enum
// switches can point out a code that is not listed.
bool FunctionArgumentRange(TExpCode code, TArgumentRange& range) {
  switch (code) {
    case C::ExtractYear:
    case C::ExtractMonth:
    case C::ExtractWeek:
    case C::ExtractDay:
    case C::ExtractDayOfWeek:
    case C::ExtractDayOfYear:
    case C::ExtractHour:
    case C::ExtractMinute:
    case C::ExtractSecond:
    case C::ExtractMSecond:
    case C::YearsFromMSecs:
    case C::DaysFromMSecs:
    case C::HoursFromMSecs:
    case C::MinsFromMSecs:
    case C::SecsFromMSecs:
    case C::MSecsFromMSecs:
    case C::Sum:
    case C::RunSum:
    case C::Count:
    case C::Min:
    case C::Max:
    case C::Avg:
    case C::StdDev:
    case C::Upper:
    case C::Lower:
    case C::Length:
    case C::Abs:
    case C::ACos:
    case C::ASin:
    case C::ATan:
    case C::Ceiling:
    case C::Cos:
    case C::Cot:
    case C::Degrees:
    case C::Exp:
    case C::Floor:
    case C::Log:
    case C::Log10:
    case C::Radians:
    case C::Sign:
    case C::Sin:
    case C::Sqrt:
    case C::Tan:
    case C::LastAutoInc:
    // The extract codes take one argument because the code itself already says which part is
    // wanted.
    case C::IdentCurrent: range = {1, 1}; return true;
    case C::List:
    case C::Round:
    case C::Truncate: range = {1, 2}; return true;
    case C::Left:
    case C::Right:
    case C::Repeat:
    case C::Concat:
    case C::Position:
    case C::Occurs:
    // LTRIM, RTRIM and ALLTRIM use these codes as well, so their nodes must also have two
    // arguments.
    case C::TrimLeading:
    case C::TrimTrailing:
    case C::TrimBoth:
    case C::Mod:
    case C::ATan2:
    case C::Power:
    case C::TextSearch:
    case C::TextOccurs: range = {2, 2}; return true;
    case C::Substring: range = {2, 3}; return true;
    case C::Replace:
    case C::If:
    case C::IfNull: range = {3, 3}; return true;
    case C::Cast:  // the source, then the size and scale of the type named
      range = {1, 3};
      return true;
    case C::NullIf:  // the verifier adds a third node for the comparison
      range = {2, 3};
      return true;
    case C::Pi:
    case C::CurrentDate:
    case C::CurrentTime:
    case C::CurrentTimestamp:
    case C::CurrentGuid: range = {0, 0}; return true;
    case C::Rand: range = {0, 1}; return true;
    case C::Coalesce:
    case C::CaseWhenList: range = {1, Unlimited}; return true;
    case C::CaseResultList: range = {2, Unlimited}; return true;
    // A CASE node has exactly two arguments however many branches it has; the open-ended counts
    // belong to the two list codes above, which no name in Functions yields.
    case C::Case: range = {2, 2}; return true;
    case C::CustomFunction: range = {0, Unlimited}; return true;
    // Operators: no function node carries them.
    case C::None:
    case C::Equal:
    case C::NotEqual:
    case C::Greater:
    case C::Less:
    case C::GreaterEqual:
    case C::LessEqual:
    case C::Not:
    case C::And:
    case C::Or:
    case C::Negate:
    case C::Plus:
    case C::Add:
    case C::Subtract:
    case C::Multiply:
    case C::Divide:
    case C::Like:
    case C::In:
    case C::InSubSelect:
    case C::Between:
    case C::NotBetween:
    case C::NotLike:
    case C::NotIn:
    case C::NotInSubSelect: return false;
  }
  return false;
}

// The counterpart of FunctionArgumentRange for operators that are not limited to two plain
// operands. A negated form has the same range as its positive one, and no code gets a range from
// both functions.
bool ExtendedArgumentRange(TExpCode code, TArgumentRange& range) {
  switch (code) {
    case C::Like:
    case C::NotLike: range = {2, 3}; return true;
    case C::In:
    // At least two: the value tested and one list entry, with no upper limit on entries.
    case C::NotIn: range = {2, Unlimited}; return true;
    case C::InSubSelect:
    case C::NotInSubSelect: range = {2, 2}; return true;
    case C::Between:
    case C::NotBetween: range = {3, 3}; return true;
    // Function codes and the remaining operators end here, with range left untouched.
    default: return false;
  }
}

}  // namespace brisel
