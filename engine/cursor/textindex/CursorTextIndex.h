// The table's full-text index through the cursor: its word parameters (stop
// words, space and include characters), the entries of index 31 kept in
// step with the records, and the two text functions evaluated on a text.
//
// The parameters live in a chain of parameter pages of the index file that
// hangs from index 31's data root page; a cursor loads them on first use
// and writes them back at close when they were set:
//
//   cursor.TextIndex().SetTextIndexParams(&stopWords, space, include);   // saved at close
//   const TLocaleStringList& words = cursor.GetTextIndexStopWords();
//
// An entry of index 31 is a 68-byte key: 1 (not null), the field number
// (16-bit big-endian), the word upper-cased and padded with zeros to 61
// bytes, the record's RecordID in key form; it links the record's number.
// Record writing calls AddTextIndexWords, UpdateTextIndexWords and
// RemoveTextIndexWords inside its change, so a failed change undoes the
// entries with the rest; they leave index 31 active and the caller puts its
// own index back.
//
//   if (cursor.TextSearch("Notes", text, "storage box*")) ...
//
// Memo fields: on record changes their words come from the cursor's open,
// modified BLOBs of the record written, which the cursor hands over
// through SetMemoTextSource (a memo left closed keeps its words). The
// stored texts that verify and repair need come through
// SetStoredMemoSource, which the cursor points at its BLOB part; a part
// without one raises 10753 for a record with an indexed memo rather than
// answer without its words.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/CharClasses.h"
#include "engine/lib/LocaleStringList.h"

namespace brisel {

class TCursorBTree;
struct TKeyTally;
class TCursorDefinitions;
class TCursorFields;
class TCursorKeys;
class TCursorState;
class TCursorWriting;
class TPage;
class TRecord;

// The layout of a full-text index key.
namespace TextKeyOffsets {
inline constexpr std::size_t Present = 0;
inline constexpr std::size_t FieldNo = 1;
inline constexpr std::size_t Word = 3;
inline constexpr std::size_t RecordID = 64;
inline constexpr std::size_t End = 68;
}  // namespace TextKeyOffsets

// A stored stop word keeps at most this many bytes.
inline constexpr std::size_t MaxStopWordLength = 255;

// The texts of one memo field of the record being changed: what each open,
// modified BLOB held when it was opened and what it holds now.
struct TMemoTexts {
  std::string Loaded;
  std::string Current;
};
using TMemoTextSource = std::function<std::vector<TMemoTexts>(std::int32_t fieldNo, const TRecord& record)>;
// The stored text of a memo field of a record read from the table;
// nothing for a null memo.
using TStoredMemoSource = std::function<std::optional<std::string>(std::int32_t fieldNo, const TRecord& record)>;

// The parameters as stored: the stop words in list order and the two sets.
struct TTextIndexParamData {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

// Loads the parameters once per open: the cursor's own load, which a cursor
// without a local table refuses.
using TTextParamsLoader = std::function<void()>;

// Moves payload on to the chain's next page; false when the chain ends there
// or the next page is no parameter page.
using TParamPageSource = std::function<bool(std::span<const std::uint8_t>& payload)>;

// The parameters from a page chain whose pages have dataSize bytes of
// payload, first being the first page's, reading at most maxPages pages.
// False for damage: a negative count, a length below 0 or above the data
// size, a stop word above 255 bytes, or a chain that ends too soon.
bool DecodeTextIndexParams(std::span<const std::uint8_t> first, const TParamPageSource& nextPage, std::int32_t dataSize,
                           std::int32_t maxPages, TTextIndexParamData& params);
// The payloads of the chain's pages, dataSize bytes each. A stop word is
// cut to 255 bytes and to the data size; no item straddles two pages.
std::vector<std::vector<std::uint8_t>> EncodeTextIndexParams(const TTextIndexParamData& params, std::int32_t dataSize);

class TCursorTextIndex {
 public:
  TCursorTextIndex(TCursorState& state, TTextParamsLoader loadParams, TCursorFields& fields, TCursorKeys& keys,
                   TCursorBTree& btree, TCursorWriting& writing, TCursorDefinitions& definitions);
  TCursorTextIndex(const TCursorTextIndex&) = delete;
  TCursorTextIndex& operator=(const TCursorTextIndex&) = delete;

  // --- parameters

  // Once per open: from the parameter pages, or the engine's defaults for
  // a table that never stored any. 8965 for damaged parameter pages.
  void LoadTextIndexParams();
  const TLocaleStringList& GetTextIndexStopWords();
  TCharSet GetTextIndexSpaceChars();
  TCharSet GetTextIndexIncludeChars();
  // stopWords nullptr: none. Written into the index file at close.
  void SetTextIndexParams(const TLocaleStringList* stopWords, const TCharSet& spaceChars, const TCharSet& includeChars);
  // The local load, whatever was loaded before.
  void ReadTextIndexParams();
  // Parameters read elsewhere (a remote cursor's server) as this open's
  // loaded ones, not to be written back; stopWords nullptr: none.
  void TakeTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                           const TCharSet& includeChars);
  bool TextIndexParamsLoaded() const { return TextParamsLoaded; }
  // Writes the parameters when they were set since the load, under the
  // table's write lock; called at close.
  void SaveTextIndexParams();
  // Forgets the loaded parameters (a closed cursor loads again).
  void Reset();

  // --- words

  // The words of text under the table's parameters, in a list sorted with
  // the table's locale that merges equal words. wildcards keeps a trailing
  // "*"; counts makes each entry carry its number of occurrences, else its
  // byte offset.
  void SplitTextWords(std::string_view fieldName, bool wildcards, bool counts, TLocaleStringList& list,
                      std::string_view text);
  bool IsStopWord(std::string_view word);
  // Whether fieldNo is among the key fields of index 31's definition.
  bool IsTextIndexField(std::int32_t fieldNo) const;
  // The key fields of index 31 in definition order.
  std::vector<std::int16_t> TextIndexFields() const;
  // Writes the entry key of word (cut to 61 bytes, upper-cased) for fieldNo
  // and recordID into key (68 bytes, zeroed first).
  void BuildWordKey(std::uint8_t* key, std::int32_t fieldNo, std::string_view word, std::int32_t recordID) const;

  // --- entries of one field

  void InsertFieldWords(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordNo, std::int32_t recordID,
                        std::string_view text);
  void DeleteFieldWords(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordID, std::string_view text);
  // Only the words that left or entered the text change (all of them when
  // the RecordID changed); 8965 when an old word's entry is missing. True
  // when an entry was removed or added.
  bool ReplaceFieldWords(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordNo,
                         std::int32_t oldRecordID, std::int32_t newRecordID, std::string_view oldText,
                         std::string_view newText);
  // True when every word that is no stop word has its entry for recordNo.
  bool CheckFieldWords(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordNo, std::int32_t recordID,
                       std::string_view text);

  // --- entries of one record (index 31 left active)

  void AddTextIndexWords(const TRecord& record);
  bool UpdateTextIndexWords(const TRecord& newRecord, const TRecord& oldRecord);
  void RemoveTextIndexWords(const TRecord& record);

  // For verify: true when every word of every indexed field of the record
  // has its entry, checking the fields in order up to the first failure.
  bool VerifyTextIndexWords(const TRecord& record);
  // For verify: adds to tally the entries that AddStoredTextIndexWords
  // would put in the index for the record, without looking at the index.
  void TallyTextIndexWords(const TRecord& record, TKeyTally& tally);
  // For repair and record loads: adds the entries of every indexed field.
  void AddStoredTextIndexWords(const TRecord& record);

  // Where memo texts come from; nothing set: no BLOB is open, so a memo
  // contributes no words.
  void SetMemoTextSource(TMemoTextSource source) { MemoTexts = std::move(source); }
  // Where the stored text of a memo comes from; without it, verifying or
  // re-adding the words of a table with an indexed memo raises 10753
  // naming the field rather than answer without its words.
  void SetStoredMemoSource(TStoredMemoSource source) { StoredMemo = std::move(source); }

  // --- text functions on a text (no index involved)

  bool TextSearch(std::string_view fieldName, std::string_view text, std::string_view searchText);
  std::int32_t TextOccurs(std::string_view fieldName, std::string_view text, std::string_view searchText);

 private:
  struct TIndexedField {
    std::int32_t FieldNo = 0;
    // The number the keys carry (the found position during a restructure).
    std::int32_t KeyFieldNo = 0;
    std::string FieldName;
    bool IsMemo = false;
  };

  std::vector<TIndexedField> IndexedFields() const;
  // The same list without choosing index 31, kept while the table's
  // definitions stay as they were (every change of a record asks for it).
  const std::vector<TIndexedField>& KeptIndexedFields() const;
  // The field's stored bytes (presence byte and value) are the same in
  // both records.
  bool SameFieldBytes(const TIndexedField& field, const TRecord& first, const TRecord& second) const;
  // The field's text when it is not null.
  bool FieldText(const TIndexedField& field, const TRecord& record, std::string& text) const;
  std::vector<TMemoTexts> MemoTextsOf(const TIndexedField& field, const TRecord& record) const;
  // The field's stored text (memo or string) when it is not null.
  bool StoredText(const TIndexedField& field, const TRecord& record, std::string& text) const;
  // The words of a field's text after the application's text filter.
  void FieldWords(std::string_view fieldName, std::string_view text, TLocaleStringList& list);
  // Calls visit with the key of each word of text in field fieldNo of the
  // record recordID (stop words too when withStopWords) until it answers
  // false; false then.
  template <class TVisit>
  bool VisitWordKeys(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordID, std::string_view text,
                     bool withStopWords, TVisit&& visit);
  std::uint32_t PrefixLength(std::string_view prefix) const;
  void WriteParams();
  // The page after page in the chain for writing: the next one linked, or
  // a new one linked in.
  TPage* NextPageForWrite(TPage* page);

  TCursorState& State;
  TTextParamsLoader LoadParams;
  TCursorFields& Fields;
  TCursorKeys& Keys;
  TCursorBTree& BTree;
  TCursorWriting& Writing;
  TCursorDefinitions& Definitions;
  TLocaleStringList StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  bool TextParamsModified = false;
  bool TextParamsLoaded = false;
  TMemoTextSource MemoTexts;
  TStoredMemoSource StoredMemo;
  // KeptIndexedFields: the list, and the definitions and field map it
  // was made under (stamp 0: none yet); one made during a restructure is
  // not kept.
  mutable std::vector<TIndexedField> IndexedFieldsKept;
  mutable std::uint64_t IndexedFieldsStamp = 0;
  mutable bool IndexedFieldsRestructured = false;
};

}  // namespace brisel
