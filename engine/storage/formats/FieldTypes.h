// Field definitions and what follows from a field's data type: the bytes a
// value takes in a record, the bytes and byte form it takes inside an index
// key, and which texts may serve as its default, minimum or maximum value.
// Also the little-endian load and store helpers of the table file formats
// and the engine's small three-way comparators of its sorted lists.
//
// A field definition is a 768-byte record in the data file (and in streams,
// query results and remote parameter lists). In memory it is a
// TFieldDefinition; EncodeFieldDefinition and DecodeFieldDefinition convert
// between the two at the named offsets below.
//
//   TFieldDefinition f;
//   f.DataType = TDataType::Integer;
//   UpdateFieldPhysicalSize(f);                       // 4
//   std::array<std::uint8_t, MaxKeyLength> key{};     // zeroed first
//   key[0] = 1;                                       // presence byte
//   auto status = EncodeFieldKey(f, value, std::span(key).first(FieldKeySize(f) + 1), 0, false);
//
// Index keys are compared byte by byte, so every key form here is stored in
// index files: none may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/lib/DataTypes.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"

namespace brisel {

// A short string at offset of a stored record: a length byte, then the
// characters. A length beyond the field's capacity (a damaged record) is
// read as far as it goes, but never past the end of record, so that checks
// can still see that the text is too long.
std::string LoadShortString(std::span<const std::uint8_t> record, std::size_t offset);
// Writes text cut to capacity bytes (at a UTF-8 boundary) and zero-fills the
// rest of the capacity + 1 bytes.
void StoreShortString(std::span<std::uint8_t> record, std::size_t offset, std::size_t capacity, std::string_view text);

// ---------------------------------------------------------------------------
// Field definitions

inline constexpr std::size_t FieldDefinitionSize = 768;
// Field and index names hold at most this many bytes.
inline constexpr std::size_t MaxNameLength = 60;
// Descriptions and value texts.
inline constexpr std::size_t MaxFieldTextLength = 100;
// Index keys, and the buffers keys are built in.
inline constexpr std::size_t MaxKeyLength = 4106;

// Field numbers of the two built-in fields of every record.
inline constexpr std::int16_t RecordIDFieldNo = -1;
inline constexpr std::int16_t RecordHashFieldNo = -2;
inline constexpr std::uint16_t RecordHashSize = 16;

// Offsets inside a stored field definition.
namespace FieldDefOffsets {
inline constexpr std::size_t FieldNo = 0;       // int16
inline constexpr std::size_t FieldName = 2;     // short string, 60
inline constexpr std::size_t Description = 63;  // short string, 100
inline constexpr std::size_t DataType = 164;
inline constexpr std::size_t SubType = 165;
inline constexpr std::size_t Size = 166;  // uint16
inline constexpr std::size_t Scale = 168;
inline constexpr std::size_t PhysicalSize = 169;  // uint16
inline constexpr std::size_t PhysicalScale = 171;
inline constexpr std::size_t Offset = 172;  // uint16
inline constexpr std::size_t Required = 174;
inline constexpr std::size_t CharCase = 175;
inline constexpr std::size_t MinValue = 176;      // short string, 100
inline constexpr std::size_t MaxValue = 277;      // short string, 100
inline constexpr std::size_t DefaultValue = 378;  // short string, 100
inline constexpr std::size_t Compression = 479;
inline constexpr std::size_t Calculated = 480;
inline constexpr std::size_t ExpressionSlot = 481;  // uint32
inline constexpr std::size_t HiddenColumn = 485;
inline constexpr std::size_t Origin = 486;          // short string, 100
inline constexpr std::size_t SourceFieldNo = 587;   // int16
inline constexpr std::size_t FoundPosition = 589;   // uint16
inline constexpr std::size_t SourceDatabase = 591;  // short string, 100
}  // namespace FieldDefOffsets

// One field of a table, a cursor, a query result or a parameter list.
struct TFieldDefinition {
  // 1-based position in the table; RecordIDFieldNo and RecordHashFieldNo for
  // the built-in fields.
  std::int16_t FieldNo = 0;
  std::string FieldName{};
  std::string Description{};
  TDataType DataType = TDataType::None;
  TSubType SubType = TSubType::None;
  // Characters of a String, bytes of Bytes and VarBytes, else 0.
  std::uint16_t Size = 0;
  // Decimal places of a BCD field, else 0.
  std::uint8_t Scale = 0;
  // Bytes of the value in a record, presence byte excluded.
  std::uint16_t PhysicalSize = 0;
  std::uint8_t PhysicalScale = 0;
  // Offset of the presence byte in the record.
  std::uint16_t Offset = 0;
  bool Required = false;
  // 0 no change, 1 lower case, 2 upper case.
  std::uint8_t CharCase = 0;
  std::string MinValue{};
  std::string MaxValue{};
  std::string DefaultValue{};
  // BLOB fields: 0 stored plain, 1..9 the compression level.
  std::uint8_t Compression = 0;
  // The remaining members describe query-result columns; stored tables keep
  // them zero.
  bool Calculated = false;
  // The slot of the parsed expression of a calculated column in a table the
  // process owns, or 0; never an address.
  std::uint32_t ExpressionSlot = 0;
  bool HiddenColumn = false;
  std::string Origin{};
  std::int16_t SourceFieldNo = 0;
  // The position at which the definition was last found (a lookup cache).
  std::uint16_t FoundPosition = 0;
  std::string SourceDatabase{};

  friend bool operator==(const TFieldDefinition&, const TFieldDefinition&) = default;
};

void EncodeFieldDefinition(const TFieldDefinition& field, std::span<std::uint8_t, FieldDefinitionSize> dest);
TFieldDefinition DecodeFieldDefinition(std::span<const std::uint8_t, FieldDefinitionSize> source);

// The built-in fields every record carries at fixed places.
const TFieldDefinition& RecordIDFieldDefinition();
const TFieldDefinition& RecordHashFieldDefinition();

// ---------------------------------------------------------------------------
// Sizes

// PhysicalSize from the type, subtype and declared size: String size + 1
// (two-byte characters 2 x size + 1), Date, Integer and Time 4, BLOB,
// Float, Timestamp and LargeInt 8, Boolean, SmallInt and Word 2, BCD 34,
// anything else the declared size.
void UpdateFieldPhysicalSize(TFieldDefinition& field);
// PhysicalScale := Scale.
void UpdateFieldPhysicalScale(TFieldDefinition& field);
// A field of that name and type as table creation normalises it, with its
// physical size and scale.
TFieldDefinition MakeFieldDefinition(std::string_view name, TDataType type, TSubType subType = TSubType::None,
                                     std::uint16_t size = 0, std::uint8_t scale = 0);
// The bytes a field takes in a key after its presence byte: 8 for BCD,
// otherwise the physical size.
std::uint16_t FieldKeySize(const TFieldDefinition& field);

// DataTypeValueSize (engine/lib/DataTypes.h) gives the value-buffer size.

// ---------------------------------------------------------------------------
// Key form

// How a value became its key bytes. Only BCD values can fail: their key is
// the value in ten-thousandths as a 64-bit integer, which neither holds more
// than four decimals nor reaches beyond the currency range.
enum class TFieldKeyStatus : std::uint8_t {
  Exact,       // the key stands for exactly this value
  Inexact,     // decimals beyond the fourth were rounded away
  BelowRange,  // below the smallest currency value; the lowest key was written
  AboveRange,  // above the largest currency value; the highest key was written
  Malformed,   // not a well-formed BCD record; a zero key was written
};

// Writes the key bytes of value (the field's record form, PhysicalSize
// bytes, presence byte excluded) into keyField, which starts at the field's
// presence byte inside a zero-filled key: the key bytes go from keyField[1]
// on, at most FieldKeySize bytes. Strings are copied up to and including
// their terminator; with caseInsensitive they are upper-cased in value
// first, so callers pass a working copy, never the record. Two-byte
// character strings are copied up to their first zero character (not their
// first zero byte), so that two different texts never share a key.
// Anything beyond the end of value or keyField is neither read nor written.
[[nodiscard]] TFieldKeyStatus EncodeFieldKey(const TFieldDefinition& field, std::span<std::uint8_t> value,
                                             std::span<std::uint8_t> keyField, TLocaleId locale, bool caseInsensitive);

// For keys that are stored in an index: a key that is not exact would give
// two different values one key (false duplicates, wrong order), so it is
// refused. Raises 9730 below the range, 9731 above it, 12292 (invalid field
// for the index) for more than four decimals or a malformed value, with
// names as the context; nothing for Exact.
void CheckStoredFieldKey(TFieldKeyStatus status, const TErrorNames& names);

// True when text may serve as default, minimum or maximum value of a field
// of dataType.
bool IsValidFieldValueText(std::string_view text, TDataType dataType);

// ---------------------------------------------------------------------------
// Comparators of the engine's sorted lists: -1 when the first operand orders
// first, 0 when equal, else 1.

template <class T>
constexpr int CompareOrdered(const T& a, const T& b) noexcept {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The character order of a locale.
int CompareCollationChars(TLocaleId locale, std::string_view c1, std::string_view c2);
// The engine's locale list, sorted by name in English collation, letter
// case counting.
int CompareLocaleNames(std::string_view a, std::string_view b);
// The registry's lists of open files and a directory's list of open tables:
// trimmed names without regard to letter case.
int CompareRegisteredFileName(std::string_view searchName, std::string_view fileName);
int CompareDirectoryTableName(std::string_view searchName, std::string_view tableName);
// A file's held byte ranges by start offset; a buffer list by block number;
// record IDs and BLOB blocks met by verify and repair.
inline int CompareLockRangeStart(std::int64_t a, std::int64_t b) noexcept { return CompareOrdered(a, b); }
inline int CompareBufferBlockNumber(std::int32_t a, std::int32_t b) noexcept { return CompareOrdered(a, b); }
inline int CompareSeenRecordID(std::int32_t a, std::int32_t b) noexcept { return CompareOrdered(a, b); }
inline int CompareSeenBlobBlock(std::int32_t a, std::int32_t b) noexcept { return CompareOrdered(a, b); }
// A filter's sorted key list, through the cursor's key comparison.
using TKeyComparison = std::function<int(const std::uint8_t* a, const std::uint8_t* b)>;
inline int CompareFilterKeyEntry(const TKeyComparison& compareKeys, const std::uint8_t* entry,
                                 const std::uint8_t* key) {
  return compareKeys(entry, key);
}
// A transaction's tables in lock order: by slot in the lock file, a table
// without a slot first.
int CompareTableSlotOrder(std::optional<std::int32_t> a, std::optional<std::int32_t> b) noexcept;

}  // namespace brisel
