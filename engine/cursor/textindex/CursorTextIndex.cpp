/*
 * Keeps the word entries of index 31 in step with the texts of records, and stores the word
 * parameters in a chain of index-file pages. A field's text is filtered, split into a sorted word
 * list and turned word by word into keys, which the B-tree then adds, removes or checks. Splitting
 * and stop-word tests depend on the parameters, so both run the loader first; a loaded and a
 * modified flag decide whether pages are read or written back. The per-record operations choose
 * index 31 before they touch entries, while the two text functions work on word lists alone.
 */
#include "engine/cursor/textindex/CursorTextIndex.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/KeyEncoding.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/locales/TextIndexWords.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

using TWordKey = std::array<std::uint8_t, MaxIndexKeySize>;

// 256 characters at one bit each.
constexpr std::size_t SetBytes = 32;

// Character c is bit c % 8 of byte c / 8, lowest bit first: 'A' (65) is bit 1 of byte 8.
// BytesToSet reads the same layout, so the two must change together.
std::array<std::uint8_t, SetBytes> SetToBytes(const TCharSet& set) {
  std::array<std::uint8_t, SetBytes> bytes{};
  for (std::size_t c = 0; c < set.size(); ++c)
    if (set[c]) bytes[c / 8] = static_cast<std::uint8_t>(bytes[c / 8] | (1U << (c % 8)));
  return bytes;
}

// Takes what the stored bytes cover: with a count of 4 just the characters 0 to 31 are read, and
// bytes beyond the set's size are ignored.
TCharSet BytesToSet(const std::uint8_t* bytes, std::size_t count) {
  TCharSet set;
  for (std::size_t c = 0; c < set.size() && c / 8 < count; ++c) set[c] = ((bytes[c / 8] >> (c % 8)) & 1U) != 0;
  return set;
}

// Reads the items of a parameter chain: each lies whole in one page, and
// one that would pass a page's end starts the next page.
class TParamReader {
 public:
  // The page source is kept by reference, so it must outlive the reader. maxPages counts the first
  // page too.
  TParamReader(std::span<const std::uint8_t> first, const TParamPageSource& nextPage, std::int32_t dataSize,
               std::int32_t maxPages)
      : Payload(first), NextPage(nextPage), DataSize(dataSize), PagesLeft(maxPages) {}

  bool Int32(std::int32_t& value) {
    const std::uint8_t* at = nullptr;
    if (!Take(4, at)) return false;
    value = LoadInt32(at);
    return true;
  }
  // A length item: 0 .. the page data size.
  bool Length(std::int32_t& length) { return Int32(length) && length >= 0 && length <= DataSize; }
  // Hands out a pointer into the current page. It holds until the next Take, which may move to
  // another page and let this one go, so callers copy the bytes before they read on.
  bool Take(std::int32_t count, const std::uint8_t*& at) {
    if (count < 0 || count > DataSize) return false;
    // The same test as in EncodeTextIndexParams, and it has to stay the same, or reader and writer
    // would disagree on where a page ends. At a data size of 4096, a 4-byte item at 4094 starts
    // the next page, while an empty item at 4096 stays where it is.
    if (Position + count > DataSize) {
      // The page budget ends a chain that links back to itself. With maxPages 3 the first two
      // moves leave 2 and 1 and go on; the third leaves 0 and fails.
      if (--PagesLeft <= 0 || !NextPage(Payload)) return false;
      Position = 0;
    }
    // A page image shorter than the page data size has no such bytes.
    if (static_cast<std::size_t>(Position + count) > Payload.size()) return false;
    at = Payload.data() + Position;
    Position += count;
    return true;
  }

 private:
  std::span<const std::uint8_t> Payload;
  const TParamPageSource& NextPage;
  std::int32_t DataSize;
  std::int32_t PagesLeft;
  std::int32_t Position = 0;
};

}  // namespace

// Reads the items in the order EncodeTextIndexParams puts them: word count, each word as length
// and bytes, then the space set and the include set. On false, params may hold the part read
// before the damage, so the caller must not use it.
bool DecodeTextIndexParams(std::span<const std::uint8_t> first, const TParamPageSource& nextPage, std::int32_t dataSize,
                           std::int32_t maxPages, TTextIndexParamData& params) {
  params = {};
  TParamReader reader(first, nextPage, dataSize, maxPages);
  std::int32_t count = 0;
  if (!reader.Int32(count) || count < 0) return false;
  // Each word takes at least its length item, which bounds what a damaged
  // count can make the loop do.
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t length = 0;
    const std::uint8_t* word = nullptr;
    // Only damage stores a longer word: the writer cuts every word.
    if (!reader.Length(length) || static_cast<std::size_t>(length) > MaxStopWordLength) return false;
    if (!reader.Take(length, word)) return false;
    // Copied at once, because the next item may replace the page that word points into.
    params.StopWords.emplace_back(reinterpret_cast<const char*>(word), static_cast<std::size_t>(length));
  }
  // The sets carry no mark of their own: their order alone tells them apart, and the encoder uses
  // the same one.
  for (TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    std::int32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    if (!reader.Length(length) || !reader.Take(length, bytes)) return false;
    *set = BytesToSet(bytes, static_cast<std::size_t>(length));
  }
  return true;
}

// One stop word "the" takes 4 bytes for the count, 4 + 3 for the word and 4 + 32 for each set, 83
// in all. Bytes left at the end of a page stay zero, and the reader steps over them by the same
// fitting rule.
std::vector<std::vector<std::uint8_t>> EncodeTextIndexParams(const TTextIndexParamData& params, std::int32_t dataSize) {
  std::vector<std::vector<std::uint8_t>> pages(1, std::vector<std::uint8_t>(static_cast<std::size_t>(dataSize), 0));
  std::int32_t position = 0;
  // Length and bytes are put as separate items, so a word may begin on the page after its length.
  const auto put = [&](const std::uint8_t* bytes, std::int32_t count) {
    if (position + count > dataSize) {
      pages.emplace_back(static_cast<std::size_t>(dataSize), 0);
      position = 0;
    }
    if (count > 0) std::memcpy(pages.back().data() + position, bytes, static_cast<std::size_t>(count));
    position += count;
  };
  const auto putInt32 = [&](std::int32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    StoreInt32(bytes.data(), value);
    put(bytes.data(), 4);
  };
  putInt32(static_cast<std::int32_t>(params.StopWords.size()));
  // An item larger than a page would fit nowhere, and the decoder rejects a length above
  // MaxStopWordLength, so the lower of the two limits applies.
  const auto wordLimit = std::min<std::size_t>(MaxStopWordLength, static_cast<std::size_t>(dataSize));
  for (const std::string& word : params.StopWords) {
    const auto length = static_cast<std::int32_t>(std::min(word.size(), wordLimit));
    putInt32(length);
    put(reinterpret_cast<const std::uint8_t*>(word.data()), length);
  }
  for (const TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    const auto bytes = SetToBytes(*set);
    const auto length = std::min(static_cast<std::int32_t>(SetBytes), dataSize);
    putInt32(length);
    put(bytes.data(), length);
  }
  return pages;
}

// The cursor's parts are held by reference and must outlive this object. The accessors go through
// the loader passed in rather than calling LoadTextIndexParams themselves.
TCursorTextIndex::TCursorTextIndex(TCursorState& state, TTextParamsLoader loadParams, TCursorFields& fields,
                                   TCursorKeys& keys, TCursorBTree& btree, TCursorWriting& writing,
                                   TCursorDefinitions& definitions)
    : State(state),
      LoadParams(std::move(loadParams)),
      Fields(fields),
      Keys(keys),
      BTree(btree),
      Writing(writing),
      Definitions(definitions) {}

// ---------------------------------------------------------------------------
// Parameters

void TCursorTextIndex::LoadTextIndexParams() {
  if (TextParamsLoaded) return;
  ReadTextIndexParams();
  // Set after the read has succeeded: if it throws, the flag stays false and the next call reads
  // again.
  TextParamsLoaded = true;
}

// The result refers to the member list itself, so a later set, read or reset of the parameters
// shows through it.
const TLocaleStringList& TCursorTextIndex::GetTextIndexStopWords() {
  LoadParams();
  return StopWords;
}

TCharSet TCursorTextIndex::GetTextIndexSpaceChars() {
  LoadParams();
  return SpaceChars;
}

TCharSet TCursorTextIndex::GetTextIndexIncludeChars() {
  LoadParams();
  return IncludeChars;
}

void TCursorTextIndex::SetTextIndexParams(const TLocaleStringList* stopWords, const TCharSet& spaceChars,
                                          const TCharSet& includeChars) {
  // The locale comes before the words, since the list orders and finds them by it.
  StopWords.SetLocale(Definitions.GetLocaleID());
  StopWords.Clear();
  if (stopWords != nullptr)
    for (const auto& entry : *stopWords) StopWords.Add(entry.Text);
  SpaceChars = spaceChars;
  IncludeChars = includeChars;
  TextParamsModified = true;
  // Counts as loaded, so that a later LoadTextIndexParams does not replace the new values with the
  // stored ones before they are saved.
  TextParamsLoaded = true;
}

void TCursorTextIndex::TakeTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                           const TCharSet& includeChars) {
  StopWords.SetLocale(Definitions.GetLocaleID());
  StopWords.Clear();
  if (stopWords != nullptr)
    for (const std::string& word : *stopWords) StopWords.Add(word);
  SpaceChars = spaceChars;
  IncludeChars = includeChars;
  // With the flag off, SaveTextIndexParams returns without writing.
  TextParamsModified = false;
  TextParamsLoaded = true;
}

// Clears the old values first, so a failed read leaves the parameters empty rather than stale. It
// ignores both flags on entry and drops values that were set but not yet saved.
void TCursorTextIndex::ReadTextIndexParams() {
  StopWords.SetLocale(Definitions.GetLocaleID());
  StopWords.Clear();
  SpaceChars.reset();
  IncludeChars.reset();
  TCursorBTree& tree = BTree;
  TPage* page = nullptr;
  try {
    if (tree.FetchTextDataRoot(page)) {
      // Holds one page at a time: the current page is released before the next is fetched, and
      // page follows along so that the code below and the handler release whichever one is held.
      const TParamPageSource nextPage = [&](std::span<const std::uint8_t>& payload) {
        // The link has to be read while the page is still held.
        const std::int32_t next = page->GetNextPage();
        tree.ReleasePage(page);
        page = nullptr;
        if (next <= 0) return false;
        while (!tree.GetTextPage(next, page)) page = nullptr;
        if (page == nullptr || page->GetPageType() != PageTypes::TextParameters) return false;
        payload = {page->Data(), static_cast<std::size_t>(page->Size())};
        return true;
      };
      TTextIndexParamData params;
      // A chain without a loop cannot have more pages than the index file has blocks, so the block
      // count serves as the page limit.
      const bool sound =
          DecodeTextIndexParams({page->Data(), static_cast<std::size_t>(page->Size())}, nextPage,
                                tree.GetIndexPageDataSize(), State.Table()->IndexFile().GetBlockCount(), params);
      tree.ReleasePage(page);
      // Cleared so that the handler does not release the page a second time when a line below
      // throws. The decoded values are copies in params and no longer need the page.
      page = nullptr;
      if (!sound) State.RaiseError(BRISEL_INDEXCORRUPT);
      // The members are filled once the whole chain has decoded, never from half of one.
      for (const std::string& word : params.StopWords) StopWords.Add(word);
      SpaceChars = params.SpaceChars;
      IncludeChars = params.IncludeChars;
    } else {
      TDataEngine::GetDefaultTextIndexParams(StopWords, SpaceChars, IncludeChars);
    }
  } catch (...) {
    tree.ReleasePage(page);
    State.ReadUnlock();
    throw;
  }
  State.ReadUnlock();
  TextParamsModified = false;
}

// Does nothing for parameters that were merely loaded, and nothing without a table. When the write
// fails the modified flag stays set, so another call tries again.
void TCursorTextIndex::SaveTextIndexParams() {
  if (!TextParamsModified || State.Table() == nullptr) return;
  // A read lock left by this cursor's page reads would keep its own write
  // lock out.
  State.ReadUnlock();
  Writing.WriteLockAndSync();
  try {
    // Declared inside the try block so that the scope ends before the handler runs: an unkept
    // change is dealt with while the write lock is still held.
    TTableChangeScope change(*State.Table());
    WriteParams();
    Writing.FlushBuffers({.ForceHeaders = {.Index = true}});
    // Comes after the flush, so a change whose buffers could not be written is not kept.
    change.Keep();
  } catch (...) {
    Writing.WriteUnlock();
    throw;
  }
  Writing.WriteUnlock();
  TextParamsModified = false;
}

// Also drops the modified flag, so parameters that should last must be saved before this call.
void TCursorTextIndex::Reset() {
  StopWords.Clear();
  SpaceChars.reset();
  IncludeChars.reset();
  TextParamsModified = false;
  TextParamsLoaded = false;
}

namespace {

// Clears the whole payload, so no bytes of longer, earlier parameters remain behind the new ones.
// WriteParams follows the page's next link after this call, so the link has to survive it.
void StartParamPage(TPage& page) {
  page.SetPageType(PageTypes::TextParameters);
  page.SizeToPage();
  std::fill_n(page.Data(), page.Size(), std::uint8_t{0});
  page.MarkDirty();
}

}  // namespace

// The page returned is held in addition to the one passed in, and the caller releases both. Pages
// already in the chain are used again before a new one is allocated.
TPage* TCursorTextIndex::NextPageForWrite(TPage* page) {
  TDataTable& table = *State.Table();
  const std::int32_t next = page->GetNextPage();
  if (next > 0) {
    TBuffer* buffer = nullptr;
    if (!table.GetIndexPage(nullptr, TextIndexNumber, buffer, next) || buffer == nullptr)
      State.RaiseError(BRISEL_INDEXCORRUPT);
    auto* nextPage = static_cast<TPage*>(buffer);
    if (nextPage->GetPageType() == PageTypes::TextParameters) {
      StartParamPage(*nextPage);
      return nextPage;
    }
    // A link to a page that is no parameter page is damage: the chain ends
    // here and goes on in a new page.
    table.ReleaseIndexPage(nextPage);
  }
  TPage* added = BTree.AllocTextPage();
  StartParamPage(*added);
  // Linking changes the earlier page as well, so that page is marked dirty too.
  page->SetNextPage(added->BlockNumber());
  page->MarkDirty();
  return added;
}

// Writes over the existing chain from its root; the caller holds the write lock. When the new
// parameters need fewer pages than the old, the rest of the chain stays linked: the reader stops
// after the second set and does not reach it, and a later, longer write takes those pages up
// again.
void TCursorTextIndex::WriteParams() {
  TDataTable& table = *State.Table();
  TCursorBTree& tree = BTree;
  TTextIndexParamData params;
  for (const auto& entry : StopWords) params.StopWords.push_back(entry.Text);
  params.SpaceChars = SpaceChars;
  params.IncludeChars = IncludeChars;
  // A damaged data header's page size holds no page to write into.
  if (table.IndexFile().GetPageSize() == 0) State.RaiseError(BRISEL_INDEXCORRUPT);
  const auto payloads = EncodeTextIndexParams(params, tree.GetIndexPageDataSize());
  TPage* page = nullptr;
  const std::int32_t root = tree.GetTextDataRoot();
  // No root yet means that no parameters were ever stored, so the first page becomes the root.
  if (root == 0) {
    page = tree.AllocTextPage();
    tree.SetTextDataRoot(page->BlockNumber());
  } else {
    TBuffer* buffer = nullptr;
    if (!table.GetIndexPage(nullptr, TextIndexNumber, buffer, root) || buffer == nullptr)
      State.RaiseError(BRISEL_INDEXCORRUPT);
    page = static_cast<TPage*>(buffer);
  }
  try {
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      if (i > 0) {
        TPage* next = NextPageForWrite(page);
        // Released after NextPageForWrite, which reads and may set this page's link. Until the
        // assignment below, page names a held page, so the handler has the right one to release if
        // the call throws.
        table.ReleaseIndexPage(page);
        page = next;
      }
      StartParamPage(*page);
      std::memcpy(page->Data(), payloads[i].data(),
                  std::min(payloads[i].size(), static_cast<std::size_t>(page->Size())));
    }
  } catch (...) {
    table.ReleaseIndexPage(page);
    throw;
  }
  table.ReleaseIndexPage(page);
}

// ---------------------------------------------------------------------------
// Words

void TCursorTextIndex::SplitTextWords(std::string_view fieldName, bool wildcards, bool counts, TLocaleStringList& list,
                                      std::string_view text) {
  LoadParams();
  list.SetLocale(Definitions.GetLocaleID());
  // Set before the words are added: equal words are to share one entry.
  list.SetDuplicates(TLocaleStringList::TDuplicates::Ignore);
  State.Engine().SplitTextIndexWords(State.TableName(), fieldName, text, list, SpaceChars, IncludeChars, counts,
                                     wildcards);
}

bool TCursorTextIndex::IsStopWord(std::string_view word) {
  LoadParams();
  std::size_t index = 0;
  return StopWords.Find(word, index);
}

// Key field numbers end at the first 0. With 2, 5, 0 the fields 2 and 5 are found, and 0 itself is
// refused up front because it marks the end and is no field.
bool TCursorTextIndex::IsTextIndexField(std::int32_t fieldNo) const {
  if (fieldNo == 0 || State.Table() == nullptr) return false;
  // Asked for every field of every record written, so it walks the index
  // definition in place rather than building the list of fields.
  for (std::int16_t number : State.Table()->GetIndexDef(TextIndexNumber).KeyFields) {
    if (number == 0) break;
    if (number == fieldNo) return true;
  }
  return false;
}

std::vector<std::int16_t> TCursorTextIndex::TextIndexFields() const {
  std::vector<std::int16_t> fields;
  if (State.Table() == nullptr) return fields;
  const TIndexDefinition& index = State.Table()->GetIndexDef(TextIndexNumber);
  for (std::int16_t number : index.KeyFields) {
    if (number == 0) break;
    fields.push_back(number);
  }
  return fields;
}

// Field 3, word "box" and RecordID 7 give a 1 in byte 0, the 3 in bytes 1 and 2, "BOX" and zeros
// in bytes 3 to 63, and the 7 in bytes 64 to 67. Words that agree in their first 61 bytes get the
// same key for the same field and record.
void TCursorTextIndex::BuildWordKey(std::uint8_t* key, std::int32_t fieldNo, std::string_view word,
                                    std::int32_t recordID) const {
  // Callers use one buffer for many words. Without the clearing, "box" after "storage" would leave
  // "BOXRAGE" in the key.
  std::fill_n(key, TextKeyOffsets::End, std::uint8_t{0});
  key[TextKeyOffsets::Present] = 1;
  WordToKey(static_cast<std::uint16_t>(fieldNo), key + TextKeyOffsets::FieldNo);
  std::string upper(word.substr(0, MaxTextIndexWordLength));
  LocaleUpperCase(Definitions.GetLocaleID(), upper);
  // Measured again because upper-casing under a locale can change the number of bytes, and a
  // longer word would run into the RecordID.
  std::memcpy(key + TextKeyOffsets::Word, upper.data(), std::min(upper.size(), MaxTextIndexWordLength));
  IntegerToKey(recordID, key + TextKeyOffsets::RecordID);
}

// A text the filter does not replace is split as it is. The filtered copy lives here until the
// list is filled.
void TCursorTextIndex::FieldWords(std::string_view fieldName, std::string_view text, TLocaleStringList& list) {
  const std::optional<std::string> filtered = State.Engine().DoTextIndexFilter(State.TableName(), fieldName, text);
  SplitTextWords(fieldName, false, false, list, filtered ? std::string_view(*filtered) : text);
}

// ---------------------------------------------------------------------------
// Entries of one field

template <class TVisit>
bool TCursorTextIndex::VisitWordKeys(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordID,
                                     std::string_view text, bool withStopWords, TVisit&& visit) {
  // One key buffer serves all words, so visit must not keep the pointer. A text without words
  // answers true.
  TLocaleStringList words;
  FieldWords(fieldName, text, words);
  TWordKey key{};
  for (const auto& word : words) {
    if (!withStopWords && IsStopWord(word.Text)) continue;
    BuildWordKey(key.data(), fieldNo, word.Text, recordID);
    if (!visit(key.data())) return false;
  }
  return true;
}

void TCursorTextIndex::InsertFieldWords(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordNo,
                                        std::int32_t recordID, std::string_view text) {
  VisitWordKeys(fieldNo, fieldName, recordID, text, false, [&](const std::uint8_t* key) {
    BTree.AddKey(key, recordNo);
    return true;
  });
}

// Stop words are visited too, because the stop list may have been different when the entries were
// made. Most of the time such a word has no entry, hence the search before RemoveKey, which raises
// an error for a missing one.
void TCursorTextIndex::DeleteFieldWords(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordID,
                                        std::string_view text) {
  VisitWordKeys(fieldNo, fieldName, recordID, text, true, [&](const std::uint8_t* key) {
    if (BTree.FindExactKey(key)) BTree.RemoveKey(key);
    return true;
  });
}

// With an unchanged RecordID, "red box" becoming "red lid" drops "red" from both lists, removes
// the entry for BOX and adds the one for LID. With a new RecordID nothing is dropped, since the ID
// is part of every key.
bool TCursorTextIndex::ReplaceFieldWords(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordNo,
                                         std::int32_t oldRecordID, std::int32_t newRecordID, std::string_view oldText,
                                         std::string_view newText) {
  TLocaleStringList newWords;
  TLocaleStringList oldWords;
  FieldWords(fieldName, newText, newWords);
  FieldWords(fieldName, oldText, oldWords);
  if (oldRecordID == newRecordID) {
    // Runs from the end so that deleting entry i does not shift those still to be looked at.
    for (std::size_t i = newWords.Count(); i-- > 0;) {
      std::size_t at = 0;
      if (!oldWords.Find(newWords[i], at)) continue;
      oldWords.Delete(at);
      newWords.Delete(i);
    }
  }
  bool changed = false;
  TWordKey key{};
  // Removal comes before adding. An old and a new word that differ only past byte 61 share one
  // key, and removing last would take out the entry just added.
  for (const auto& word : oldWords) {
    // A stop word has no entry to remove, and RemoveKey would raise an error for it.
    if (IsStopWord(word.Text)) continue;
    BuildWordKey(key.data(), fieldNo, word.Text, oldRecordID);
    // RemoveKey raises 8965 for an entry the index does not hold.
    BTree.RemoveKey(key.data());
    changed = true;
  }
  for (const auto& word : newWords) {
    if (IsStopWord(word.Text)) continue;
    BuildWordKey(key.data(), fieldNo, word.Text, newRecordID);
    BTree.AddKey(key.data(), recordNo);
    changed = true;
  }
  return changed;
}

bool TCursorTextIndex::CheckFieldWords(std::int32_t fieldNo, std::string_view fieldName, std::int32_t recordNo,
                                       std::int32_t recordID, std::string_view text) {
  return VisitWordKeys(fieldNo, fieldName, recordID, text, false,
                       [&](const std::uint8_t* key) { return BTree.KeyPointsToRecord(key, recordNo); });
}

// ---------------------------------------------------------------------------
// Entries of one record

std::vector<TCursorTextIndex::TIndexedField> TCursorTextIndex::IndexedFields() const {
  std::vector<TIndexedField> fields = KeptIndexedFields();
  // Index 31 becomes active only for a table that has one: the
  // per-record operations leave it so, and their callers restore theirs.
  if (!fields.empty()) Keys.SelectIndex(TextIndexNumber);
  return fields;
}

// The result refers to a member that a later call may rebuild. The definition stamp tells whether
// the kept list still fits the table.
const std::vector<TCursorTextIndex::TIndexedField>& TCursorTextIndex::KeptIndexedFields() const {
  const TDataTable* table = State.Table();
  const bool restructured = State.RestructureFieldMap();
  if (table == nullptr) {
    IndexedFieldsKept.clear();
    IndexedFieldsStamp = 0;
    return IndexedFieldsKept;
  }
  // During a restructure the key numbers come from the found positions,
  // which the restructure sets: the list is made anew each time.
  if (!restructured && IndexedFieldsStamp != 0 && IndexedFieldsStamp == table->DefinitionStamp() &&
      !IndexedFieldsRestructured)
    return IndexedFieldsKept;
  std::vector<TIndexedField> fields;
  for (std::int16_t number : TextIndexFields()) {
    // A key field without a physical definition, or of a type other than string and memo, gives no
    // words and is left out.
    const TFieldDefinition* definition = Fields.FindPhysicalFieldDefByNumber(number);
    if (definition == nullptr) continue;
    const bool memo = definition->DataType == TDataType::Blob && definition->SubType == TSubType::Memo;
    if (definition->DataType != TDataType::String && !memo) continue;
    // FieldNo finds the value in the record and KeyFieldNo goes into the key. During a
    // restructure, field 4 found at position 2 is read as 4 and filed as 2.
    fields.push_back({.FieldNo = number,
                      .KeyFieldNo = restructured ? definition->FoundPosition : number,
                      .FieldName = definition->FieldName,
                      .IsMemo = memo});
  }
  IndexedFieldsKept = std::move(fields);
  IndexedFieldsStamp = table->DefinitionStamp();
  // Remembered so that a list holding found positions is not taken for an ordinary one afterwards,
  // even under the same stamp.
  IndexedFieldsRestructured = restructured;
  return IndexedFieldsKept;
}

// An offset of 10 and a size of 20 compare the 21 bytes 10 to 30. A record too short for that
// counts as different, which just sends the field through the word comparison.
bool TCursorTextIndex::SameFieldBytes(const TIndexedField& field, const TRecord& first, const TRecord& second) const {
  const TFieldDefinition& definition = Fields.GetPhysicalFieldDef(field.FieldNo);
  // The presence byte and the value.
  const std::size_t end = static_cast<std::size_t>(definition.Offset) + definition.PhysicalSize + 1;
  return end <= static_cast<std::size_t>(first.Size()) && end <= static_cast<std::size_t>(second.Size()) &&
         std::memcmp(first.Data() + definition.Offset, second.Data() + definition.Offset,
                     end - static_cast<std::size_t>(definition.Offset)) == 0;
}

// The text ends at the first zero byte, or fills the whole field when there is none. For a null
// field text keeps what it held before.
bool TCursorTextIndex::FieldText(const TIndexedField& field, const TRecord& record, std::string& text) const {
  const TFieldDefinition& definition = Fields.GetPhysicalFieldDef(field.FieldNo);
  std::vector<std::uint8_t> value(definition.PhysicalSize, 0);
  bool isNull = true;
  Fields.GetPhysicalField(field.FieldNo, std::span<const std::uint8_t>(record.Data(), record.Size()), isNull, value);
  if (isNull) return false;
  const auto end = std::find(value.begin(), value.end(), std::uint8_t{0});
  text.assign(value.begin(), end);
  return true;
}

std::vector<TMemoTexts> TCursorTextIndex::MemoTextsOf(const TIndexedField& field, const TRecord& record) const {
  if (!MemoTexts) return {};
  return MemoTexts(field.FieldNo, record);
}

// Memos give their current text, since that is what the record will hold; RemoveTextIndexWords
// takes the loaded one, from which the existing entries were made.
void TCursorTextIndex::AddTextIndexWords(const TRecord& record) {
  const std::int32_t recordNo = record.BlockNumber();
  const std::int32_t recordID = TCursorBuffers::GetRecordID({record.Data(), static_cast<std::size_t>(record.Size())});
  std::string text;
  for (const TIndexedField& field : IndexedFields()) {
    if (field.IsMemo) {
      for (const TMemoTexts& memo : MemoTextsOf(field, record))
        InsertFieldWords(field.KeyFieldNo, field.FieldName, recordNo, recordID, memo.Current);
    } else if (FieldText(field, record, text)) {
      InsertFieldWords(field.KeyFieldNo, field.FieldName, recordNo, recordID, text);
    }
  }
}

// Returns whether an entry was added or removed, not whether a text changed: an edit that touches
// only stop words answers false.
bool TCursorTextIndex::UpdateTextIndexWords(const TRecord& newRecord, const TRecord& oldRecord) {
  const std::int32_t recordNo = newRecord.BlockNumber();
  const std::int32_t newID =
      TCursorBuffers::GetRecordID({newRecord.Data(), static_cast<std::size_t>(newRecord.Size())});
  const std::int32_t oldID =
      TCursorBuffers::GetRecordID({oldRecord.Data(), static_cast<std::size_t>(oldRecord.Size())});
  bool changed = false;
  std::string newText;
  std::string oldText;
  // A text the change left as it was, under the same RecordID, has the
  // same entries: most changes of a record touch no indexed text, and
  // then index 31 is not even chosen.
  const bool sameID = oldID == newID;
  bool chosen = false;
  // The entry calls below need index 31 active; this selects it at the first field that differs
  // and at most once.
  auto choose = [&] {
    if (!chosen) Keys.SelectIndex(TextIndexNumber);
    chosen = true;
  };
  for (const TIndexedField& field : KeptIndexedFields()) {
    if (field.IsMemo) {
      for (const TMemoTexts& memo : MemoTextsOf(field, newRecord)) {
        if (sameID && memo.Loaded == memo.Current) continue;
        choose();
        changed |=
            ReplaceFieldWords(field.KeyFieldNo, field.FieldName, recordNo, oldID, newID, memo.Loaded, memo.Current);
      }
      continue;
    }
    if (sameID && SameFieldBytes(field, newRecord, oldRecord)) continue;
    choose();
    const bool newPresent = FieldText(field, newRecord, newText);
    const bool oldPresent = FieldText(field, oldRecord, oldText);
    if (!newPresent && !oldPresent) continue;
    // A null field counts as a text without words. FieldText leaves the string alone in that case,
    // so without the clearing the previous field's text would be filed under this one.
    if (!newPresent) newText.clear();
    if (!oldPresent) oldText.clear();
    changed |= ReplaceFieldWords(field.KeyFieldNo, field.FieldName, recordNo, oldID, newID, oldText, newText);
  }
  return changed;
}

void TCursorTextIndex::RemoveTextIndexWords(const TRecord& record) {
  const std::int32_t recordID = TCursorBuffers::GetRecordID({record.Data(), static_cast<std::size_t>(record.Size())});
  std::string text;
  for (const TIndexedField& field : IndexedFields()) {
    if (field.IsMemo) {
      for (const TMemoTexts& memo : MemoTextsOf(field, record))
        DeleteFieldWords(field.KeyFieldNo, field.FieldName, recordID, memo.Loaded);
    } else if (FieldText(field, record, text)) {
      DeleteFieldWords(field.KeyFieldNo, field.FieldName, recordID, text);
    }
  }
}

// False means a null field, which callers skip. For a memo without a source the error comes before
// the memo is looked at, so it is raised even if the memo is null.
bool TCursorTextIndex::StoredText(const TIndexedField& field, const TRecord& record, std::string& text) const {
  if (!field.IsMemo) return FieldText(field, record, text);
  if (!StoredMemo) State.RaiseError(BRISEL_NOTABLOB, {.FieldName = field.FieldName});
  std::optional<std::string> stored = StoredMemo(field.FieldNo, record);
  if (!stored) return false;
  text = std::move(*stored);
  return true;
}

// Finds missing or misdirected entries. An entry that belongs to no word of the record goes
// unnoticed here.
bool TCursorTextIndex::VerifyTextIndexWords(const TRecord& record) {
  const std::int32_t recordNo = record.BlockNumber();
  const std::int32_t recordID = TCursorBuffers::GetRecordID({record.Data(), static_cast<std::size_t>(record.Size())});
  std::string text;
  for (const TIndexedField& field : IndexedFields()) {
    if (!StoredText(field, record, text)) continue;
    if (!CheckFieldWords(field.KeyFieldNo, field.FieldName, recordNo, recordID, text)) return false;
  }
  return true;
}

// Must apply the same stop-word test and the same key as InsertFieldWords, or the tally would
// differ from a sound index. KeySize is asked after IndexedFields has chosen index 31.
void TCursorTextIndex::TallyTextIndexWords(const TRecord& record, TKeyTally& tally) {
  const std::int32_t recordNo = record.BlockNumber();
  const std::int32_t recordID = TCursorBuffers::GetRecordID({record.Data(), static_cast<std::size_t>(record.Size())});
  std::string text;
  TWordKey key{};
  for (const TIndexedField& field : IndexedFields()) {
    if (!StoredText(field, record, text)) continue;
    TLocaleStringList words;
    FieldWords(field.FieldName, text, words);
    for (const auto& word : words) {
      if (IsStopWord(word.Text)) continue;
      BuildWordKey(key.data(), field.KeyFieldNo, word.Text, recordID);
      tally.Add(key.data(), Keys.KeySize(), recordNo);
    }
  }
}

// Differs from AddTextIndexWords in its memo texts, which come from the stored BLOBs instead of
// the open, modified ones.
void TCursorTextIndex::AddStoredTextIndexWords(const TRecord& record) {
  const std::int32_t recordNo = record.BlockNumber();
  const std::int32_t recordID = TCursorBuffers::GetRecordID({record.Data(), static_cast<std::size_t>(record.Size())});
  std::string text;
  for (const TIndexedField& field : IndexedFields())
    if (StoredText(field, record, text)) InsertFieldWords(field.KeyFieldNo, field.FieldName, recordNo, recordID, text);
}

// ---------------------------------------------------------------------------
// Text functions

std::uint32_t TCursorTextIndex::PrefixLength(std::string_view prefix) const {
  // The list compares a prefix in characters under a locale, in bytes
  // without one.
  if (Definitions.GetLocaleID() == 0) return static_cast<std::uint32_t>(prefix.size());
  // In UTF-8 every byte after a character's first has the form 10xxxxxx, so counting the others
  // counts characters: "é" has two bytes and counts as one.
  return static_cast<std::uint32_t>(std::count_if(
      prefix.begin(), prefix.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Every search word must occur in the text, in no particular order. A search text with no words,
// or with stop words alone, is true for any text. The text filter runs on the text and not on the
// search words.
bool TCursorTextIndex::TextSearch(std::string_view fieldName, std::string_view text, std::string_view searchText) {
  TLocaleStringList search;
  SplitTextWords(fieldName, true, false, search, searchText);
  TLocaleStringList words;
  FieldWords(fieldName, text, words);
  for (const auto& entry : search) {
    std::string_view word = entry.Text;
    std::size_t at = 0;
    if (!word.empty() && word.back() == '*') {
      word.remove_suffix(1);
      // Every word begins with nothing.
      if (word.empty()) {
        if (words.Empty()) return false;
        continue;
      }
      // "stor*" is satisfied by "storage". A prefix is not tested against the stop words: the
      // text's list still contains them, so "the*" can match "the".
      if (!words.FindFrom(word, at, PrefixLength(word))) return false;
      continue;
    }
    if (IsStopWord(word)) continue;
    if (!words.Find(word, at)) return false;
  }
  return true;
}

// Each search entry adds its own matches: in "box box lid" the search "box lid" gives 2 + 1 = 3,
// and "box bo*" gives 2 + 2 = 4 because the two entries overlap.
std::int32_t TCursorTextIndex::TextOccurs(std::string_view fieldName, std::string_view text,
                                          std::string_view searchText) {
  TLocaleStringList search;
  SplitTextWords(fieldName, true, false, search, searchText);
  TLocaleStringList words;
  const std::optional<std::string> filtered = State.Engine().DoTextIndexFilter(State.TableName(), fieldName, text);
  // Splits here instead of through FieldWords, whose entries carry byte offsets where this sum
  // needs occurrences.
  SplitTextWords(fieldName, false, true, words, filtered ? std::string_view(*filtered) : text);
  // Summed in 64 bits and capped at the end, so a very large total returns INT32_MAX instead of
  // wrapping round.
  std::int64_t total = 0;
  for (const auto& entry : search) {
    std::string_view word = entry.Text;
    if (!word.empty() && word.back() == '*') {
      word.remove_suffix(1);
      if (word.empty()) {
        for (const auto& counted : words) total += counted.Object;
        continue;
      }
      // The halving search stops at any entry with the prefix, not
      // necessarily the first: the entries with it lie together around
      // that one and are walked both ways.
      const std::uint32_t length = PrefixLength(word);
      std::size_t at = 0;
      if (!words.FindFrom(word, at, length)) continue;
      const auto matches = [&](std::size_t i) {
        return LocaleCompareStr(words.GetLocale(), words[i], word, true, length) == 0;
      };
      // With "bolt", "box", "boxes", "lid" and the prefix "bo", a search that lands on "box" walks
      // back to "bolt" and then adds up entries 0 to 2, stopping at "lid".
      std::size_t first = at;
      while (first > 0 && matches(first - 1)) --first;
      for (std::size_t i = first; i < words.Count() && matches(i); ++i) total += words.GetObject(i);
      continue;
    }
    if (IsStopWord(word)) continue;
    std::size_t at = 0;
    if (words.Find(word, at)) total += words.GetObject(at);
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

}  // namespace brisel
