/*
 * Computes SQL aggregates over raw field buffers, with the state held in the caller's spans and
 * nothing kept here between calls. A source value is first converted in place to the form its step
 * accumulates, then folded into the group's running value; an average is divided by its count at
 * the end, and a standard deviation comes from a sum, a sum of squares and a count. The type given
 * when combining must be the one the preparation left in the buffer, not the column's own. Buffers
 * too short for their type, and types without a case, leave the target as it was.
 */
#include "engine/sql/execution/AggregateValues.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"

namespace brisel {

namespace {

bool Fits(std::span<const std::uint8_t> value, std::size_t bytes) { return value.size() >= bytes; }

// Ends at the first zero byte or at the end of the span, so text without a terminator is not read
// past its buffer.
std::string_view TextOf(std::span<const std::uint8_t> value) {
  const auto* text = reinterpret_cast<const char*>(value.data());
  return {text, strnlen(text, value.size())};
}

// The sign of a compared with b for MIN and MAX of a numeric or string
// type; nullopt-like false in known when the type is not ordered here.
int CompareValues(TDataType dataType, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                  TLocaleId locale, bool& ordered) {
  ordered = true;
  // Compares rather than subtracts, since a difference of two large integers could overflow. A NaN
  // gives 0 against any number, which MIN and MAX take as no change.
  const auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (dataType) {
    case TDataType::String: return LocaleCompareStr(locale, TextOf(a), TextOf(b), false, 0);
    case TDataType::Date:
    case TDataType::Integer:
    case TDataType::Time: return order(LoadInt32(a.data()), LoadInt32(b.data()));
    case TDataType::SmallInt: return order(LoadInt16(a.data()), LoadInt16(b.data()));
    case TDataType::Word: return order(LoadUInt16(a.data()), LoadUInt16(b.data()));
    case TDataType::Float:
    case TDataType::Timestamp: return order(LoadDouble(a.data()), LoadDouble(b.data()));
    case TDataType::LargeInt: return order(LoadInt64(a.data()), LoadInt64(b.data()));
    case TDataType::Bcd: {
      Currency x = 0;
      Currency y = 0;
      // An unreadable Bcd leaves the switch and is reported as not ordered, so the 0 returned is
      // not mistaken for equality.
      if (!LoadBcdValue(a.data(), x) || !LoadBcdValue(b.data(), y)) break;
      return order(x, y);
    }
    default: break;
  }
  ordered = false;
  return 0;
}

// Text is copied with its terminator and cut to the smaller span; the last byte copied is then
// forced to zero. Nine letters and their terminator going into an 8-byte target leave seven
// letters and a zero.
void CopyValue(TDataType dataType, std::span<std::uint8_t> target, std::span<const std::uint8_t> source) {
  std::size_t bytes = static_cast<std::size_t>(FixedValueWidth(dataType));
  if (dataType == TDataType::String) bytes = strnlen(reinterpret_cast<const char*>(source.data()), source.size()) + 1;
  bytes = std::min({bytes, target.size(), source.size()});
  std::memcpy(target.data(), source.data(), bytes);
  if (dataType == TDataType::String && bytes > 0) target[bytes - 1] = 0;
}

// Adds source to target in place. SmallInt and Word have no case because PrepareAggregateValue
// widens them to 32 bits before they are summed.
void AddValues(TDataType dataType, std::span<std::uint8_t> target, std::span<const std::uint8_t> source,
               std::uint8_t scale) {
  switch (dataType) {
    case TDataType::Date:
    case TDataType::Integer:
    case TDataType::Time:
      // Wraps as the 32-bit sum does rather than being undefined.
      StoreInt32(target.data(), static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadInt32(target.data())) +
                                                          static_cast<std::uint32_t>(LoadInt32(source.data()))));
      break;
    case TDataType::Float:
    case TDataType::Timestamp: StoreDouble(target.data(), LoadDouble(target.data()) + LoadDouble(source.data())); break;
    case TDataType::LargeInt:
      StoreInt64(target.data(), static_cast<std::int64_t>(static_cast<std::uint64_t>(LoadInt64(target.data())) +
                                                          static_cast<std::uint64_t>(LoadInt64(source.data()))));
      break;
    case TDataType::Bcd: {
      Currency a = 0;
      Currency b = 0;
      Currency sum = 0;
      // If either operand can't be read or the Currency sum overflows, the target keeps its
      // previous total.
      if (!LoadBcdValue(target.data(), a) || !LoadBcdValue(source.data(), b) || __builtin_add_overflow(a, b, &sum)) {
        break;
      }
      static_cast<void>(StoreBcdValue(sum, scale, target.data()));
      break;
    }
    default: break;
  }
}

}  // namespace

// Rewrites the value in place, so the buffer needs 8 bytes even for a 2-byte source: the widest
// results are a 64-bit integer and a double.
void PrepareAggregateValue(std::uint8_t kind, TDataType sourceType, std::span<std::uint8_t> value) {
  if (!Fits(value, 8)) return;
  switch (kind) {
    case AggregateStepSum:
    case AggregateStepRunSum:
    case AggregateStepAvg:
      // The sum gets a wider type than the column: two SmallInt values of 30000 make 60000, which
      // 16 bits can't hold. The old value is loaded before the store overwrites its bytes.
      if (sourceType == TDataType::SmallInt) StoreInt32(value.data(), LoadInt16(value.data()));
      if (sourceType == TDataType::Word) StoreInt32(value.data(), LoadUInt16(value.data()));
      if (sourceType == TDataType::Integer) StoreInt64(value.data(), LoadInt32(value.data()));
      break;
    // The buffer must already hold a double, as sourceType is not looked at here.
    case AggregateStepSquare: {
      const double x = LoadDouble(value.data());
      StoreDouble(value.data(), x * x);
      break;
    }
    case AggregateStepToFloat:
      switch (sourceType) {
        case TDataType::SmallInt:
        case TDataType::Integer:
        case TDataType::Word:
        case TDataType::LargeInt:
          StoreDouble(value.data(), static_cast<double>(ReadFloatValue(sourceType, value)));
          break;
        case TDataType::Bcd: {
          // The 8 bytes checked at the top are not taken as enough for a Bcd, which is read from
          // the full aggregate buffer.
          if (!Fits(value, AggregateValueBytes)) break;
          Currency money = 0;
          // Currency counts ten-thousandths, so 12.5 is held as 125000 and divided back.
          if (LoadBcdValue(value.data(), money)) StoreDouble(value.data(), static_cast<double>(money) / 10000.0);
          break;
        }
        default: break;
      }
      break;
    case AggregateStepCount: StoreInt32(value.data(), 1); break;
    default: break;
  }
}

// Only MIN and MAX look at targetIsNull. The other steps add to what the target already holds, so
// it must contain a valid starting value.
void CombineAggregateValue(std::uint8_t kind, TDataType dataType, bool targetIsNull, std::span<std::uint8_t> target,
                           std::span<const std::uint8_t> source, std::uint8_t scale, TLocaleId locale) {
  const std::size_t width = dataType == TDataType::String ? 1 : static_cast<std::size_t>(FixedValueWidth(dataType));
  // At least 8 bytes whatever dataType is, because the square step stores a double without
  // consulting it.
  if (!Fits(target, std::max<std::size_t>(width, 8))) return;
  // A count only needs to know that a value came.
  if (kind != AggregateStepCount && !Fits(source, width)) return;
  switch (kind) {
    case AggregateStepSum:
    case AggregateStepRunSum:
    case AggregateStepAvg: AddValues(dataType, target, source, scale); break;
    case AggregateStepMin:
    case AggregateStepMax: {
      bool ordered = false;
      if (targetIsNull) {
        // Compares the source with itself only to set ordered, so that a first value is not taken
        // if later ones could not be compared with it.
        CompareValues(dataType, source, source, locale, ordered);
        if (ordered) CopyValue(dataType, target, source);
        break;
      }
      const int sign = CompareValues(dataType, source, target, locale, ordered);
      // The comparison is strict, so on a tie the value already held stays.
      if (ordered && (kind == AggregateStepMin ? sign < 0 : sign > 0)) CopyValue(dataType, target, source);
      break;
    }
    case AggregateStepSquare:
      StoreDouble(target.data(), LoadDouble(target.data()) + LoadDouble(source.data()));
      break;
    case AggregateStepCount: StoreInt32(target.data(), LoadInt32(target.data()) + 1); break;
    default: break;
  }
}

// Here dataType is the type of the sum, after any widening. A count of 0 gives 0 instead of a
// division by zero, and integer averages drop the fraction: -7 over 2 gives -3.
void FinishAverageValue(TDataType dataType, std::span<std::uint8_t> sum, std::int32_t count, std::uint8_t scale) {
  if (!Fits(sum, 8)) return;
  switch (dataType) {
    case TDataType::Date:
    case TDataType::Integer:
    case TDataType::Time: StoreInt32(sum.data(), count == 0 ? 0 : LoadInt32(sum.data()) / count); break;
    case TDataType::Float:
    case TDataType::Timestamp: StoreDouble(sum.data(), count == 0 ? 0.0 : LoadDouble(sum.data()) / count); break;
    case TDataType::LargeInt: StoreInt64(sum.data(), count == 0 ? 0 : LoadInt64(sum.data()) / count); break;
    case TDataType::Bcd: {
      if (!Fits(sum, AggregateValueBytes)) break;
      Currency money = 0;
      if (!LoadBcdValue(sum.data(), money)) break;
      // Rounds to the nearest ten-thousandth: 2.0000 over 3 is 20000 / 3, stored as 6667, or
      // 0.6667.
      const Currency average =
          count == 0 ? 0 : static_cast<Currency>(std::llround(static_cast<double>(money) / static_cast<double>(count)));
      static_cast<void>(StoreBcdValue(average, scale, sum.data()));
      break;
    }
    default: break;
  }
}

// The sample deviation, dividing by count - 1, hence 0 for fewer than two values. For 2, 4 and 6
// the sums are 12 and 56: 56 - 144 / 3 = 8, 8 / 2 = 4, and the result is 2.
double StandardDeviation(double sum, double sumOfSquares, std::int32_t count) {
  if (count <= 1) return 0;
  const double variance = sumOfSquares - sum * sum / count;
  // The difference of two nearly equal sums keeps only the rounding of the
  // summing: for equal values it lands a little above or below 0 (below, its
  // square root would be NaN). What lies within that rounding is 0.
  const double rounding = 4.0 * count * std::numeric_limits<double>::epsilon() * std::fabs(sumOfSquares);
  // Written as a negation so that a NaN variance also gives 0.
  if (!(variance > rounding)) return 0;
  return std::sqrt(variance / (count - 1));
}

void AddRunningSumValue(TDataType dataType, std::span<std::uint8_t> carry, std::span<const std::uint8_t> value,
                        std::uint8_t scale) {
  const std::size_t width = static_cast<std::size_t>(FixedValueWidth(dataType));
  // A width of 0 means no fixed-size value to add. Unlike CombineAggregateValue, the carry needs
  // only its own type's width, not 8 bytes.
  if (width == 0 || !Fits(carry, width) || !Fits(value, width)) return;
  AddValues(dataType, carry, value, scale);
}

}  // namespace brisel
