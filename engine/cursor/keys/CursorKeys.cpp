#include "engine/cursor/keys/CursorKeys.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/KeyEncoding.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

// The full-text index's key: a 3-byte head, the word (zero-terminated when
// shorter than its 61 bytes), a 4-byte tail.
constexpr std::int32_t TextKeyHead = 3;
constexpr std::int32_t TextKeyWord = 61;
constexpr std::int32_t TextKeyTail = 4;

// The text at key, at most limit bytes, up to its terminator.
std::string_view KeyText(const std::uint8_t* key, std::size_t limit) {
  const char* text = reinterpret_cast<const char*>(key);
  return {text, strnlen(text, limit)};
}

int Sign(int value) { return (value > 0) - (value < 0); }

// IntegerToKey's bytes, written here without a call: the sign bit turned
// round, most significant byte first.
inline void StoreNumberKey(std::uint8_t* out, std::int32_t value) {
  std::uint32_t bits = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap32(bits);
  std::memcpy(out, &bits, sizeof bits);
}

}  // namespace

// ---------------------------------------------------------------------------
// The active index

const TCursorKeys::TDescription& TCursorKeys::NoDescription() {
  static const TDescription none;
  return none;
}

void TCursorKeys::ClearIndexDescription() { D = &NoDescription(); }

void TCursorKeys::LoadIndexDescription(std::uint8_t n) {
  const TDataTable& table = *State.Table();
  const TIndexDefinition& index = table.GetIndexDef(n);
  std::unique_ptr<TDescription>& kept = Described.at(n);
  if (kept == nullptr)
    kept = std::make_unique<TDescription>();
  else
    *kept = TDescription{};
  TDescription& d = *kept;
  d.DefinitionStamp = table.DefinitionStamp();
  d.LoadedIndex = n;
  d.Name = index.IndexName;
  d.Size = index.KeySize;
  d.FieldCount = index.KeyFieldCount;
  d.Fields = index.KeyFields;
  d.Desc = index.DescFields;
  d.KeyCompression = index.Compression;
  d.IsDescending = index.Descending;
  d.IsUnique = index.Unique;
  d.IsCaseInsensitive = index.CaseInsensitive;
  d.NoStatistics = index.NoKeyStatistics;
  for (std::size_t i = 0; i < d.FieldCount && i < d.Fields.size(); ++i)
    d.FieldDefs[i] = table.FindFieldDef(d.Fields[i]);
  PrepareComparison(d);
  // The full-text index orders its keys by a rule of its own.
  if (n == TextIndexNumber) d.PlainByteOrder = false;
  d.Layout = State.Table()->IndexFile().PageLayout(n);
  D = &d;
}

bool TCursorKeys::Current(const TDescription& description, std::uint8_t n) const {
  // Every fact of the description comes from the definitions of index n
  // and of its key fields, and from the locale.
  return description.DefinitionStamp != 0 && description.LoadedIndex == n &&
         description.DefinitionStamp == State.Table()->DefinitionStamp() &&
         description.CompareLocale == FieldList.Locale();
}

bool TCursorKeys::DescribesIndex(std::uint8_t n) const { return Current(*D, n); }

TCursorKeys::TSegmentForm TCursorKeys::SegmentFormOf(const TFieldDefinition& field) {
  if (field.FieldNo == RecordIDFieldNo) return TSegmentForm::RecordID;
  if (field.FieldNo == RecordHashFieldNo) return TSegmentForm::RecordHash;
  // The encoder writes a number's key only where both the value and the
  // key hold its four bytes.
  const bool number =
      field.DataType == TDataType::Integer || field.DataType == TDataType::Date || field.DataType == TDataType::Time;
  if (number && field.PhysicalSize >= IntegerKeySize && FieldKeySize(field) >= IntegerKeySize)
    return TSegmentForm::Number;
  return TSegmentForm::Encoded;
}

void TCursorKeys::PrepareComparison(TDescription& d) const {
  const TLocaleId locale = FieldList.Locale();
  d.CompareLocale = locale;
  d.PlainByteOrder = true;
  for (std::size_t i = 0; i < d.FieldCount && i < d.FieldDefs.size(); ++i) {
    const TFieldDefinition* field = d.FieldDefs[i];
    if (field == nullptr) {
      d.SegmentSize[i] = 0;
      d.Collated[i] = false;
      d.Form[i] = TSegmentForm::Encoded;
      continue;
    }
    d.SegmentSize[i] = static_cast<std::uint16_t>(FieldKeySize(*field) + 1);
    // Two-byte character keys hold no UTF-8 text for the collation: they
    // keep their byte order.
    d.Collated[i] = locale != 0 && field->DataType == TDataType::String && field->SubType != TSubType::WideChar;
    d.Form[i] = SegmentFormOf(*field);
    if (d.Desc[i] || d.Collated[i]) d.PlainByteOrder = false;
  }
  const std::int32_t fieldsEnd = d.IsUnique ? d.Size : d.Size - KeySuffixSize;
  std::int32_t at = 0;
  d.BuiltFields = 0;
  for (std::size_t i = 0; i < d.FieldCount && i < d.FieldDefs.size(); ++i) {
    if (d.FieldDefs[i] == nullptr || d.SegmentSize[i] == 0 || at + d.SegmentSize[i] > fieldsEnd) break;
    at += d.SegmentSize[i];
    ++d.BuiltFields;
  }
}

void TCursorKeys::SelectIndex(std::uint8_t n) {
  // Choosing the described index again (an index choice put back after a
  // write went through the others) copies nothing.
  if (n == TCursorState::RecordOrder) {
    ClearIndexDescription();
  } else if (!DescribesIndex(n)) {
    const TDescription* kept = n < Described.size() ? Described[n].get() : nullptr;
    if (kept != nullptr && Current(*kept, n))
      D = kept;
    else
      LoadIndexDescription(n);
  }
  const bool changed = n != Active;
  Active = n;
  // The scratch page copies leaves of the active index: entries of another
  // key size would be read at the wrong places.
  TPage* scratch = Tree.ScratchPage();
  if (scratch == nullptr) return;
  const TPageKeyLayout layout = D->Layout;
  if (!changed && scratch->Layout() == layout) return;
  // A cleared page (as record order and a write's switches leave it, a
  // cursor's earlier leaf its block number) only takes the layout, which is
  // all a clear would change.
  if (scratch->Cleared()) {
    scratch->SetLayout(layout);
    return;
  }
  // Without entries (as navigation's empty position leaves it), so that
  // switching the index back and forth costs no clear of a whole page.
  scratch->SetBufferSize(0);
  scratch->Clear(static_cast<std::int8_t>(n));
}

// ---------------------------------------------------------------------------
// Keys

TFieldKeyStatus TCursorKeys::BuildKey(const std::uint8_t* record, std::uint8_t* key) const {
  const TDescription& d = *D;
  std::memset(key, 0, d.Size);
  TFieldKeyStatus result = TFieldKeyStatus::Exact;
  const std::int64_t recordSize = FieldList.GetRecordSize();
  std::uint8_t* out = key;
  for (std::size_t i = 0; i < d.BuiltFields; ++i) {
    const TFieldDefinition& field = *d.FieldDefs[i];
    const std::int32_t segment = d.SegmentSize[i];
    std::uint8_t* const at = out;
    out += segment;
    // The built-in fields have no presence byte in the record: they always
    // hold a value.
    const TSegmentForm form = d.Form[i];
    if (form == TSegmentForm::RecordID) {
      at[0] = 1;
      StoreNumberKey(at + 1, LoadInt32(record + RecordOffsets::RecordID));
      continue;
    }
    if (form == TSegmentForm::RecordHash) {
      at[0] = 1;
      std::memcpy(at + 1, record + RecordOffsets::RecordHash, RecordHashSize);
      continue;
    }
    // Only a damaged definition, read by a repair before it fixes it,
    // places a field outside the record: its bytes are no key.
    if (field.Offset < RecordOffsets::FirstField || field.Offset + std::int64_t{field.PhysicalSize} + 1 > recordSize)
      State.RaiseError(BRISEL_FILECORRUPT);
    const std::uint8_t* presence = record + field.Offset;
    if (*presence == 0) continue;
    at[0] = 1;
    if (form == TSegmentForm::Number) {
      StoreNumberKey(at + 1, LoadInt32(presence + 1));
      continue;
    }
    // The encoder upper-cases a case-insensitive string in its value: it
    // works on a copy, never on the record.
    std::array<std::uint8_t, MaxKeyLength> copy;
    const std::size_t valueSize = std::min<std::size_t>(field.PhysicalSize, copy.size());
    std::memcpy(copy.data(), presence + 1, valueSize);
    const TFieldKeyStatus status =
        EncodeFieldKey(field, std::span(copy.data(), valueSize), std::span(at, static_cast<std::size_t>(segment)),
                       FieldList.Locale(), d.IsCaseInsensitive);
    if (result == TFieldKeyStatus::Exact) result = status;
  }
  if (!d.IsUnique && d.Size >= KeySuffixSize)
    StoreNumberKey(key + d.Size - KeySuffixSize, LoadInt32(record + RecordOffsets::RecordID));
  return result;
}

int TCursorKeys::CompareKeyFields(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const {
  if (Active == TextIndexNumber) return CompareTextIndexKeys(a, b);
  const TDescription& d = *D;
  std::int32_t at = 0;
  for (std::size_t i = 0; i < d.FieldCount && at < length; ++i) {
    const std::int32_t segment = d.SegmentSize[i];
    if (segment == 0) break;
    const bool descending = d.Desc[i];
    if (d.Collated[i]) {
      const int presence = CompareBytes(a + at, b + at, 1, descending);
      if (presence != 0) return presence;
      // A partial key that ends inside the text compares only the
      // characters before its end.
      const std::int32_t textLength = std::min(segment - 1, length - at - 1);
      if (textLength > 0) {
        const auto limit = static_cast<std::size_t>(textLength);
        int c = LocaleCompareStr(d.CompareLocale, KeyText(a + at + 1, limit), KeyText(b + at + 1, limit), false, 0);
        if (descending) c = -c;
        if (c != 0) return c;
      }
      at += textLength + 1;
      continue;
    }
    const std::int32_t count = std::min(segment, length - at);
    const int c = CompareBytes(a + at, b + at, static_cast<std::uint16_t>(count), descending);
    if (c != 0) return c;
    at += count;
  }
  // What follows the fields is the RecordID suffix: ascending in every index.
  if (at < length) return CompareBytes(a + at, b + at, static_cast<std::uint16_t>(length - at), false);
  return 0;
}

int TCursorKeys::CompareTextIndexKeys(const std::uint8_t* a, const std::uint8_t* b) const {
  int c = CompareBytes(a, b, TextKeyHead, false);
  if (c != 0) return c;
  const std::uint8_t* wordA = a + TextKeyHead;
  const std::uint8_t* wordB = b + TextKeyHead;
  c = Sign(LocaleCompareStr(D->CompareLocale, KeyText(wordA, TextKeyWord), KeyText(wordB, TextKeyWord), false, 0));
  if (c != 0) return c;
  return CompareBytes(wordA + TextKeyWord, wordB + TextKeyWord, TextKeyTail, false);
}

}  // namespace brisel
