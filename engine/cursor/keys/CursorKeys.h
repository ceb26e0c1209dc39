// The cursor's active index: which one it is, the description copied from
// its definition, and the two things every search, insert and delete on it
// needs: building a record's key and comparing two keys in index order.
//
// A key is, per key field in definition order, a presence byte (1 value, 0
// null) and the value in key form (EncodeFieldKey), then, in an index that
// is not unique, the record's RecordID in key form, which keeps equal
// field values apart. Keys compare field by field: bytes unsigned, or a
// string field of a table with a locale by the locale's collation, each
// turned round for a descending field; the RecordID suffix always
// ascending. The full-text index (31) has a three-part order of its own.
//
//   cursor.Keys().SelectIndex(2);
//   std::array<std::uint8_t, MaxIndexKeySize> key{};
//   cursor.Keys().BuildKey(record, key.data());
//   if (cursor.Keys().CompareKeys(key.data(), other, cursor.Keys().KeySize()) < 0) ...
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

class TCursorBTree;
class TCursorFields;
class TCursorState;

// The longest key an index holds: the key fields' limit plus the RecordID
// suffix of an index that is not unique. Key buffers take this size.
inline constexpr std::size_t MaxIndexKeySize = MaxKeyLength + KeySuffixSize;

// -1, 0 or 1 by the first differing byte of a and b, unsigned. Eight bytes
// at a time, then four: keys are short, and a library call per comparison
// costs more than the comparison.
inline int CompareByteRuns(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
  for (; length >= 8; a += 8, b += 8, length -= 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  }
  // A key's tail (a 5-byte integer key, a 4-byte record number suffix)
  // takes one more word before its last bytes.
  if (length >= 4) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap32(x);
        y = __builtin_bswap32(y);
      }
      return x < y ? -1 : 1;
    }
    a += 4;
    b += 4;
    length -= 4;
  }
  for (; length > 0; ++a, ++b, --length)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

class TCursorKeys {
 public:
  // btree: the active index's scratch page follows the choice.
  TCursorKeys(const TCursorState& state, const TCursorFields& fields, TCursorBTree& btree)
      : State(state), FieldList(fields), Tree(btree) {}
  TCursorKeys(const TCursorKeys&) = delete;
  TCursorKeys& operator=(const TCursorKeys&) = delete;

  // 0 primary, 1..30 secondary, 31 full-text, 255 record order, 128 before
  // the first choice.
  std::uint8_t ActiveIndex() const { return Active; }
  const std::string& IndexName() const { return D->Name; }
  // The active index's key length; 0 in record order.
  std::uint16_t KeySize() const { return D->Size; }
  std::uint8_t KeyFieldCount() const { return D->FieldCount; }
  const std::array<std::int16_t, MaxKeyFields>& KeyFields() const { return D->Fields; }
  // The table's definitions of the key fields, in key order.
  const std::array<const TFieldDefinition*, MaxKeyFields>& KeyFieldDefs() const { return D->FieldDefs; }
  const std::array<bool, MaxKeyFields>& DescFields() const { return D->Desc; }
  std::uint8_t Compression() const { return D->KeyCompression; }
  bool Descending() const { return D->IsDescending; }
  bool Unique() const { return D->IsUnique; }
  bool CaseInsensitive() const { return D->IsCaseInsensitive; }
  bool NoKeyStatistics() const { return D->NoStatistics; }

  // Makes index n (or record order, 255) the active one with its
  // description, the one kept from its last choice while that is current
  // (see DescribesIndex); the cursor's scratch page takes the new index's
  // layout.
  void SelectIndex(std::uint8_t n);
  // Copies the description of index n from the table's definition anew.
  void LoadIndexDescription(std::uint8_t n);
  // Whether the description held is what LoadIndexDescription(n) would
  // copy and work out now, from the open table's definitions: a caller
  // that chooses the same index again and again (a filter's key range
  // scans) copies nothing while it is. It is while it was loaded for n,
  // the table's definitions keep the stamp they had then, and the fields'
  // locale is the one its comparison took.
  bool DescribesIndex(std::uint8_t n) const;
  // Record order, and nothing chosen (closed cursor).
  void ClearIndexDescription();
  void ResetActiveIndex() {
    ClearIndexDescription();
    Active = 128;
  }

  // --- keys

  // Writes the active index's key of record (a record buffer of the
  // table's layout) into key, KeySize() bytes, zero-filled first. Returns
  // the first key form that is not exact (a BCD value beyond four decimals
  // or the currency range), Exact otherwise: a caller that stores the key
  // refuses it with CheckStoredFieldKey.
  TFieldKeyStatus BuildKey(const std::uint8_t* record, std::uint8_t* key) const;

  // -1, 0 or 1 for key a against key b over their first length bytes, in
  // the active index's order. Allocates nothing; only string fields of a
  // table with a locale go through the collation.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const {
    if (D->PlainByteOrder) return CompareByteRuns(a, b, static_cast<std::size_t>(length));
    return CompareKeyFields(a, b, length);
  }
  // -1, 0 or 1 as signed numbers.
  static int CompareRecordNumbers(std::int32_t a, std::int32_t b) { return (a > b) - (a < b); }

 private:
  int CompareKeyFields(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const;
  int CompareTextIndexKeys(const std::uint8_t* a, const std::uint8_t* b) const;
  // How BuildKey makes a key field's segment: the RecordID and RecordHash
  // from the record's header, a 4-byte number (Integer, Date, Time) turned
  // round in place, anything else through the field's encoder.
  enum class TSegmentForm : std::uint8_t { RecordID, RecordHash, Number, Encoded };
  static TSegmentForm SegmentFormOf(const TFieldDefinition& field);

  // What LoadIndexDescription copies and works out for one index.
  struct TDescription {
    // The table's definition stamp when the description was loaded; 0 for
    // none loaded (no stamp is 0).
    std::uint64_t DefinitionStamp = 0;
    std::uint8_t LoadedIndex = 0;
    std::string Name;
    std::uint16_t Size = 0;
    std::uint8_t FieldCount = 0;
    std::array<std::int16_t, MaxKeyFields> Fields{};
    std::array<const TFieldDefinition*, MaxKeyFields> FieldDefs{};
    std::array<bool, MaxKeyFields> Desc{};
    std::uint8_t KeyCompression = 0;
    bool IsDescending = false;
    bool IsUnique = false;
    bool IsCaseInsensitive = false;
    bool NoStatistics = false;
    // Per key field: presence byte plus key bytes, whether the field's
    // value compares by the locale's collation, and how its segment is
    // made.
    std::array<std::uint16_t, MaxKeyFields> SegmentSize{};
    std::array<bool, MaxKeyFields> Collated{};
    std::array<TSegmentForm, MaxKeyFields> Form{};
    // The leading key fields whose segments BuildKey writes: up to the
    // first without a definition or a size, or whose segment would pass
    // the key's field bytes.
    std::uint8_t BuiltFields = 0;
    // The table's locale when the comparison needs it.
    TLocaleId CompareLocale = 0;
    // Every field ascending and none collated: the whole key is one run of
    // unsigned bytes, the common case that searches take without a walk.
    bool PlainByteOrder = true;
    // The layout of the index's pages, which the scratch page takes.
    TPageKeyLayout Layout;
  };
  // Record order's description: no key.
  static const TDescription& NoDescription();
  // Whether description holds what LoadIndexDescription(n) would work out
  // now (see DescribesIndex).
  bool Current(const TDescription& description, std::uint8_t n) const;
  // Works out the per-field facts the comparison reads, once per load.
  void PrepareComparison(TDescription& description) const;

  const TCursorState& State;
  const TCursorFields& FieldList;
  TCursorBTree& Tree;
  std::uint8_t Active = 128;
  // The active index's description: one of Described, or NoDescription.
  const TDescription* D = &NoDescription();
  // The description of each index chosen since the cursor was made, by
  // index number, kept while its table's definitions keep their stamp: a
  // write goes through every index of its table and back to the one
  // chosen, and a join switches its cursor's index twice per driving row.
  std::array<std::unique_ptr<TDescription>, IndexSlotCount> Described;
};

}  // namespace brisel
