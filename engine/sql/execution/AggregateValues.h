// The arithmetic of SQL aggregates on raw field values: how a source value
// is prepared before it is stored in a group row, how a further value is
// combined into the group's value, and how averages, standard deviations
// and running sums are finished. The result builders call these once per
// candidate row and column; they work on value bytes in the layout of
// their type (ValueConversion.h) and allocate nothing.
//
//   std::array<std::uint8_t, 8> v = ...;     // an Integer source value
//   PrepareAggregateValue(AggregateStepSum, TDataType::Integer, v);   // now 64-bit
//   CombineAggregateValue(AggregateStepSum, TDataType::LargeInt, false, total, v, 0, 0);
//
// Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "engine/lib/DataTypes.h"
#include "engine/lib/LocaleText.h"

namespace brisel {

// The steps of PrepareAggregateValue and CombineAggregateValue. SUM,
// RUNSUM, MIN, MAX, AVG and COUNT keep their aggregate kind's number; the
// standard deviation works through the square and the float conversion.
inline constexpr std::uint8_t AggregateStepSum = 1;
inline constexpr std::uint8_t AggregateStepRunSum = 2;
inline constexpr std::uint8_t AggregateStepMin = 3;
inline constexpr std::uint8_t AggregateStepMax = 4;
inline constexpr std::uint8_t AggregateStepAvg = 5;
// Prepare: the float value times itself. Combine: a float addition.
inline constexpr std::uint8_t AggregateStepSquare = 6;
inline constexpr std::uint8_t AggregateStepToFloat = 7;
inline constexpr std::uint8_t AggregateStepCount = 8;

// The bytes a value buffer of the aggregates must hold: the widest fixed
// value (a BCD record); strings take their field's size.
inline constexpr std::size_t AggregateValueBytes = 34;

// Prepares value (of sourceType) in place for storing under kind:
//   SUM, RUNSUM, AVG: SmallInt and Word widened to 32 bits, Integer to 64;
//   square: the 64-bit float multiplied by itself;
//   to float: SmallInt, Integer, Word and LargeInt as a 64-bit float, BCD
//   as its currency value;
//   COUNT: the 32-bit value 1;
//   anything else unchanged.
void PrepareAggregateValue(std::uint8_t kind, TDataType sourceType, std::span<std::uint8_t> value);

// Combines source into target (both of dataType): the sums add (32-bit,
// float, 64-bit or currency re-encoded with scale), MIN and MAX keep the
// smaller or larger value (strings compared in locale, case-sensitive; a
// NULL target takes source), the float step adds floats and COUNT adds 1.
// Boolean and byte values are left as they are by MIN and MAX.
void CombineAggregateValue(std::uint8_t kind, TDataType dataType, bool targetIsNull, std::span<std::uint8_t> target,
                           std::span<const std::uint8_t> source, std::uint8_t scale, TLocaleId locale);

// The average of count values whose sum (of dataType) stands in sum,
// written back in place: integers divide without remainder, floats exactly,
// BCD rounded to 1/10000 and stored with scale. A count of 0 gives 0.
void FinishAverageValue(TDataType dataType, std::span<std::uint8_t> sum, std::int32_t count, std::uint8_t scale);

// The sample standard deviation of count values with that sum and sum of
// squares: 0 for one value (and for none), never NaN. A variance within the
// rounding of the sums (equal values leave one a little above or below 0)
// counts as 0.
double StandardDeviation(double sum, double sumOfSquares, std::int32_t count);

// carry := carry + value for a running sum of dataType (Integer 32-bit,
// Float, BCD as currency re-encoded with scale, LargeInt 64-bit).
void AddRunningSumValue(TDataType dataType, std::span<std::uint8_t> carry, std::span<const std::uint8_t> value,
                        std::uint8_t scale);

}  // namespace brisel
