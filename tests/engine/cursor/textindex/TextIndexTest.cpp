// The full-text index through the cursor: its parameters in the index file,
// the entries of index 31 following every record change, and the two text
// functions, each compared with a plain model of the word rules.
#include "engine/cursor/textindex/CursorTextIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/locales/TextIndexWords.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

// Field numbers count from 1 in the order of the field list below, so a change to that list must
// be carried over here.
constexpr std::int32_t TitleField = 2;
constexpr std::int32_t BodyField = 3;

// ID integer, Title string(40), Body string(200), Grp integer; the text
// index on Title and Body, a unique index on ID.
TTableCreateParams NotesTableParams() {
  TTableCreateParams params;
  params.Fields =
      Numbered({MakeField("ID", TDataType::Integer), MakeField("Title", TDataType::String, TSubType::None, 40),
                MakeField("Body", TDataType::String, TSubType::None, 200), MakeField("Grp", TDataType::Integer)});
  params.PrimaryIndex = DefaultPrimaryIndexDefinition();
  // FindId looks records up through this index, which is number 1. It must stay unique on ID for
  // the lookups to hit the intended record.
  params.SecondaryIndexes = {IndexOn(params.Fields, {1}, true, KeyCompression::None, {}, false, "ById")};
  params.TextIndex = EmptyTextIndexDefinition();
  // The count says how many entries of KeyFields are in use, so it has to change together with
  // them, as MemoNotesTableParams does when it adds a third.
  params.TextIndex.KeyFieldCount = 2;
  params.TextIndex.KeyFields[0] = TitleField;
  params.TextIndex.KeyFields[1] = BodyField;
  // Small pages let modest test data go past one page: 60 stop words of 28 characters already need
  // a chain of parameter pages.
  params.IndexPageSize = 1024;
  return params;
}

// --- the model of the word rules under the default parameters

bool IsModelStopWord(const std::string& upper) {
  // The comparison is exact, so the word must already be upper-cased, as the keys of ModelWords
  // are.
  return std::find(DefaultTextIndexStopWords.begin(), DefaultTextIndexStopWords.end(), upper) !=
         DefaultTextIndexStopWords.end();
}

// Letters, digits and "_" make words (the test texts are ASCII); blanks
// and the default space punctuation end them; anything else is skipped.
// Upper-cased, cut to 61, each distinct word once with its count.
std::map<std::string, std::int32_t> ModelWords(std::string_view text, bool wildcards = false) {
  // For example "e-mail O'Brien" gives E, MAIL and OBRIEN: the hyphen ends a word, while the
  // apostrophe is skipped and the letters around it join up.
  std::map<std::string, std::int32_t> words;
  std::string word;
  const auto end = [&] {
    // The cut comes before the counting, so two long words that agree in their first 61 characters
    // become one word with a count of 2.
    if (!word.empty()) ++words[word.substr(0, MaxTextIndexWordLength)];
    word.clear();
  };
  // "*" is listed here as a space character, yet with wildcards set the test for word characters
  // comes first and keeps it. So "bo*" stays one term in a search but loses its star in a text.
  const std::string_view spaces = "*+,-./:;<=>\\`";
  for (char c : text) {
    // isalnum and toupper are undefined for negative values, which a plain char may hold, hence
    // the unsigned copy.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '_' || (wildcards && c == '*'))
      word.push_back(static_cast<char>(std::toupper(u)));
    else if (u <= 32 || spaces.find(c) != std::string_view::npos)
      end();
  }
  // A word that runs to the end of the text has no separator after it; without this call "box"
  // alone would give no words.
  end();
  return words;
}

// (field number, upper-cased word, RecordID, record number).
using TEntry = std::tuple<std::int32_t, std::string, std::int32_t, std::int32_t>;

// Every entry of index 31, read page by page from its root.
void CollectEntries(TDataCursor& cursor, std::int32_t pageNo, std::set<TEntry>& entries, std::int32_t depth) {
  // The bound ends the descent if damaged links form a cycle. The assertion leaves just this call,
  // so the callers up the tree go on, with the test marked as failed.
  ASSERT_LT(depth, 16);
  TPage* page = nullptr;
  ASSERT_TRUE(cursor.BTree().GetTextPage(pageNo, page));
  // Child pages are noted first and visited after this page is released, so the recursion holds
  // one page at a time instead of a whole path.
  std::vector<std::int32_t> children;
  for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n) {
    // An entry's link means two things: on an inner page it is the number of a child page, on a
    // leaf the number of the record that holds the word.
    if (!page->IsLeaf()) {
      children.push_back(page->GetEntryLink(n));
      continue;
    }
    const std::uint8_t* key = page->GetKeyPtr(n);
    EXPECT_EQ(key[0], 1);
    // The field number is stored high byte first, so the bytes 0 and 2 mean field 2.
    const auto fieldNo = static_cast<std::int32_t>((key[1] << 8) | key[2]);
    const char* word = reinterpret_cast<const char*>(key + TextKeyOffsets::Word);
    // A word of the full 61 characters may have no zero byte after it within its place, so the
    // length is bounded and not left to a terminator.
    const std::string text(word, strnlen(word, MaxTextIndexWordLength));
    const std::uint8_t* id = key + TextKeyOffsets::RecordID;
    // The RecordID is stored high byte first with its sign bit flipped, which makes plain byte
    // order agree with signed order. The bytes 80 00 00 01 turn back into 1.
    const auto recordID = static_cast<std::int32_t>(
        ((std::uint32_t{id[0]} << 24) | (std::uint32_t{id[1]} << 16) | (std::uint32_t{id[2]} << 8) | id[3]) ^
        0x80000000U);
    // The set refuses a second equal entry, so an index that holds the same field, word and record
    // twice fails here instead of being hidden by the set.
    EXPECT_TRUE(entries.emplace(fieldNo, text, recordID, page->GetEntryLink(n)).second) << text;
  }
  cursor.BTree().ReleasePage(page);
  for (std::int32_t child : children) CollectEntries(cursor, child, entries, depth + 1);
}

// Gives the whole content of index 31 as a set, for comparison with ModelEntries. The set is a
// copy, so a caller may remove keys from the index while it walks through the result.
std::set<TEntry> IndexEntries(TDataCursor& cursor) {
  std::set<TEntry> entries;
  // The B-tree calls work on the selected index. The caller's choice is saved and put back below,
  // so that a check between two changes does not disturb the cursor's position in its index order.
  const std::uint8_t active = cursor.Keys().ActiveIndex();
  cursor.Keys().SelectIndex(TextIndexNumber);
  const std::int32_t root = cursor.BTree().GetRootPage();
  // A root of 0 means the index has no pages yet; the result is then the empty set.
  if (root != 0) CollectEntries(cursor, root, entries, 0);
  cursor.Keys().SelectIndex(active);
  cursor.ReadUnlock();
  return entries;
}

std::string StringField(TDataCursor& cursor, std::int32_t fieldNo, std::span<const std::uint8_t> record) {
  // The longest string field has 200 characters, so in a zero-filled buffer of 256 bytes the text
  // is followed by a zero, where the string below stops.
  std::vector<std::uint8_t> value(256, 0);
  bool isNull = true;
  cursor.GetField(fieldNo, record, isNull, value);
  // A null field counts as an empty text, which gives the model no words. PutNoteTexts follows the
  // same rule when it writes.
  if (isNull) return {};
  return std::string(reinterpret_cast<const char*>(value.data()));
}

// What index 31 must hold: the model's words of Title and Body of every
// live record, stop words left out.
std::set<TEntry> ModelEntries(TDataCursor& cursor) {
  std::set<TEntry> entries;
  TDataTable& table = *cursor.Table();
  // Physical numbers run over deleted records as well, which is why the status is tested for each
  // one. The number n also goes into the entry, since the index stores it as the link.
  for (std::int32_t n = 1; n <= table.GetPhysicalRecordCount(); ++n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(cursor.Buffers().GetRecordBuffer(n, false, 0, true, record));
    if (record->GetStatus() != RecordStatus::Deleted) {
      const std::span<const std::uint8_t> bytes(record->Data(), static_cast<std::size_t>(record->Size()));
      const std::int32_t recordID = TCursorBuffers::GetRecordID(bytes);
      for (std::int32_t fieldNo : {TitleField, BodyField})
        for (const auto& [word, count] : ModelWords(StringField(cursor, fieldNo, bytes)))
          if (!IsModelStopWord(word)) entries.emplace(fieldNo, word, recordID, n);
    }
    // Released for deleted records too, because the buffer was taken before the status could be
    // looked at.
    cursor.Buffers().ReleaseRecordBuffer(record);
  }
  cursor.ReadUnlock();
  return entries;
}

// An empty text is null.
void PutNoteTexts(TDataCursor& cursor, std::span<std::uint8_t> record, std::string_view title, std::string_view body) {
  // The views are used within this call only, so callers may pass temporary strings.
  for (const auto& [fieldNo, text] : {std::pair{TitleField, title}, std::pair{BodyField, body}}) {
    if (text.empty())
      cursor.PutField(fieldNo, record, false, false, std::nullopt);
    else
      PutText(cursor, fieldNo, record, text);
  }
}

// Starts from a zeroed image of the table's record size, and sets the ID, Title and Body. A field
// that is not named here, such as Grp or an added memo, keeps its zero bytes.
TImage Note(TDataCursor& cursor, std::int32_t id, std::string_view title, std::string_view body) {
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  PutInteger(cursor, 1, record, id);
  PutNoteTexts(cursor, record, title, body);
  return record;
}

// Moves onto the record with this ID and, with edit, starts an edit of
// it; its current image.
TImage FindId(TDataCursor& cursor, std::int32_t id, bool edit) {
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  // A complete record image serves as the key, but just its ID counts, as index 1 has that one
  // field. The empty texts are fillers.
  TImage key = Note(cursor, id, "", "");
  // Index 1 remains the cursor's active index after the call.
  cursor.SetIndexNumber(1);
  EXPECT_TRUE(cursor.FindKey(false, key.data(), record, 1, false, 0));
  if (edit) {
    // Must come after the key was found, since it works on the record the cursor stands on. It
    // fills the image again, which the caller then changes and passes to ModifyRecord.
    EXPECT_EQ(cursor.GetCurrentRecord(record, true), 0);
  }
  return record;
}

// The whole index is compared after each step and not just at the end, so a wrong entry is
// reported at the step that made it, even if a later step would have removed it.
TEST(TextIndexEntries, FollowInsertsModifiesAndDeletesExactly) {
  TPeopleTable t(NotesTableParams());
  TDataCursor& c = t.NewCursor();
  struct TStep {
    char Op;  // i insert, m modify, d delete
    std::int32_t Id;
    std::string Title;
    std::string Body;
  };
  const std::string longWord(70, 'q');
  // The steps pick the awkward cases. "box" occurs four times in the first body but makes one
  // entry there, and a separate one for the title. The two long words of record 4 share their
  // first 61 characters and fall together into one entry. The last change alters nothing but
  // letter case and a repetition, so the index must stay the same.
  const std::vector<TStep> steps = {
      {'i', 1, "Storage box", "The box holds a box of letters, BOX and box"},
      {'i', 2, "", "e-mail O'Brien; minutes.of.the.meeting"},
      {'i', 3, "Which is it", "the and of"},
      {'i', 4, "long", longWord + " " + longWord + "x tail"},
      {'m', 1, "Storage crate", "The box holds a box of letters, BOX and box"},
      {'m', 2, "Mail", ""},
      {'m', 3, "", "now with words"},
      {'m', 4, "long", "tail " + longWord},
      {'d', 2, "", ""},
      {'i', 5, "Storage box", "letters"},
      {'d', 1, "", ""},
      {'m', 5, "storage BOX", "LETTERS letters"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TStep& step = steps[i];
    SCOPED_TRACE(::testing::Message() << "step " << i);
    if (step.Op == 'i') {
      TImage record = Note(c, step.Id, step.Title, step.Body);
      c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
    } else {
      // An edit is started for a change only; a deletion needs no more than the cursor's position
      // and the image.
      TImage record = FindId(c, step.Id, step.Op == 'm');
      if (step.Op == 'm') {
        PutNoteTexts(c, record, step.Title, step.Body);
        c.ModifyRecord(record, {.Unlock = true, .Reposition = true});
      } else {
        c.DeleteRecord(record, true);
      }
    }
    EXPECT_EQ(IndexEntries(c), ModelEntries(c));
    ExpectIndexesAgree(c);
  }
}

TEST(TextIndexEntries, RandomChangesAgreeWithTheModel) {
  TPeopleTable t(NotesTableParams());
  TDataCursor& c = t.NewCursor();
  // The list mixes spellings that differ in case, stop words, words with digits or an underscore,
  // and bare punctuation that gives no word at all, so texts often change without their index
  // entries changing.
  const std::vector<std::string> vocabulary = {"box",   "Box", "crate", "the", "letters", "mail",  "e-mail",
                                               "a",     "of",  "paper", "ink", "INK",     "stamp", "archive",
                                               "files", "_x",  "2024",  "z9",  ",",       "."};
  // The fixed seed repeats the same run, so a failing round can be reached again.
  std::mt19937 random(1234);
  // Asked for 0 words it returns an empty text, which PutNoteTexts stores as null. Changes from
  // and to null fields are covered this way.
  const auto text = [&](std::size_t words) {
    std::string s;
    for (std::size_t i = 0; i < words; ++i) s += vocabulary[random() % vocabulary.size()] + " ";
    return s;
  };
  std::vector<std::int32_t> ids;
  std::int32_t nextId = 1;
  for (int round = 0; round < 150; ++round) {
    const unsigned op = random() % 4;
    // Small tables grow faster. With 5 records, op 0 and 1 insert, 2 modifies and 3 deletes; from
    // 12 records on, op 1 modifies as well. An empty table takes an insert whatever was drawn,
    // because there is nothing to pick.
    if (ids.empty() || op == 0 || (op == 1 && ids.size() < 12)) {
      TImage record = Note(c, nextId, text(random() % 4), text(random() % 12));
      c.AppendRecord(record, {.ComputeHash = true});
      ids.push_back(nextId++);
      continue;
    }
    const std::size_t pick = random() % ids.size();
    TImage record = FindId(c, ids[pick], op != 3);
    if (op == 3) {
      c.DeleteRecord(record, false);
      // The list must mirror the live records, or a later round would look for an ID that is gone.
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(pick));
    } else {
      PutNoteTexts(c, record, text(random() % 4), text(random() % 12));
      c.ModifyRecord(record, {.Unlock = true});
    }
    // The full comparison is costly, so it runs on round numbers divisible by 10, and not on those
    // that inserted, as they went on to the next round above. The check after the loop covers
    // whatever is left.
    if (round % 10 == 0) {
      ASSERT_EQ(IndexEntries(c), ModelEntries(c)) << "round " << round;
    }
  }
  EXPECT_EQ(IndexEntries(c), ModelEntries(c));
  ExpectIndexesAgree(c);
}

TEST(TextIndexEntries, ANewRecordIDMovesEveryWord) {
  TPeopleTable t(NotesTableParams());
  TDataCursor& c = t.NewCursor();
  TImage record = Note(c, 1, "alpha beta", "gamma");
  c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  TImage current = FindId(c, 1, true);
  // The change below brings its own RecordID in the image; this setting is what makes the cursor
  // keep that number.
  c.SetKeepRecordIDs(true);
  TImage changed = current;
  PutNoteTexts(c, changed, "alpha delta", "gamma");
  TCursorBuffers::SetRecordID(changed, TCursorBuffers::GetRecordID(current) + 100);
  c.ModifyRecord(changed, {.Unlock = true, .Reposition = true});
  const std::set<TEntry> entries = IndexEntries(c);
  EXPECT_EQ(entries, ModelEntries(c));
  // The RecordID is part of each key, so the unchanged words "alpha" and "gamma" have to move as
  // well. An update that handled just the difference between the texts, "beta" out and "delta" in,
  // would leave them under the old number.
  for (const TEntry& entry : entries) EXPECT_EQ(std::get<2>(entry), TCursorBuffers::GetRecordID(current) + 100);
}

TEST(TextIndexEntries, VerifyFindsMissingWordsAndReAddingRestoresThem) {
  TPeopleTable t(NotesTableParams());
  TDataCursor& c = t.NewCursor(true);
  const std::vector<std::pair<std::string, std::string>> notes = {
      {"Storage box", "letters of the archive"}, {"", "ink"}, {"the", ""}, {"crate", "crate crate paper"}};
  std::int32_t id = 1;
  for (const auto& [title, body] : notes) {
    TImage record = Note(c, id++, title, body);
    c.AppendRecord(record, {.ComputeHash = true});
  }
  // With readd, the words are added and then verified on the same held record, so the answer tells
  // whether the adding alone was enough.
  const auto verify = [&](std::int32_t recordNo, bool readd) {
    TRecord* record = nullptr;
    EXPECT_TRUE(c.Buffers().GetRecordBuffer(recordNo, false, 0, true, record));
    if (readd) c.TextIndex().AddStoredTextIndexWords(*record);
    const bool sound = c.TextIndex().VerifyTextIndexWords(*record);
    c.Buffers().ReleaseRecordBuffer(record);
    return sound;
  };
  // All four records verify before any damage is done, so a later failure can be put down to the
  // removal.
  for (std::int32_t n = 1; n <= 4; ++n) EXPECT_TRUE(verify(n, false)) << n;
  // The words of record 4 taken out, as a damaged index would lack them.
  TRecord* fourth = nullptr;
  ASSERT_TRUE(c.Buffers().GetRecordBuffer(4, false, 0, true, fourth));
  // Takes the words out of the index but leaves the record alone. Its texts still call for CRATE
  // in the title and for CRATE and PAPER in the body.
  c.TextIndex().RemoveTextIndexWords(*fourth);
  c.Buffers().ReleaseRecordBuffer(fourth);
  EXPECT_FALSE(verify(4, false));
  // A record of stop words only has nothing to miss.
  EXPECT_TRUE(verify(3, false));
  // Adding restores all three entries. The comparison after it shows that nothing was added twice
  // or under a wrong record.
  EXPECT_TRUE(verify(4, true));
  EXPECT_EQ(IndexEntries(c), ModelEntries(c));
}

// The notes table with the memo Notes (field 5) in the text index too.
TTableCreateParams MemoNotesTableParams() {
  TTableCreateParams params = NotesTableParams();
  params.Fields.push_back(MakeField("Notes", TDataType::Blob, TSubType::Memo));
  // The fields are numbered anew after the memo was added at the end, which gives it number 5, the
  // number the text index refers to below.
  params.Fields = Numbered(params.Fields);
  params.TextIndex.KeyFieldCount = 3;
  params.TextIndex.KeyFields[2] = 5;
  return params;
}

TEST(TextIndexEntries, AnIndexedMemoWithoutStoredTextsIsRefusedNotSkipped) {
  TPeopleTable t(MemoNotesTableParams());
  TDataCursor& c = t.NewCursor(true);
  TImage record = Note(c, 1, "Storage box", "");
  c.AppendRecord(record, {.ComputeHash = true});
  // The two entries are STORAGE and BOX from the title. The memo of this record was never written,
  // so it adds none.
  EXPECT_EQ(IndexEntries(c).size(), 2U);
  // A text index part that was never told where stored memo texts come
  // from.
  TCursorTextIndex alone(
      c, [&c] { c.LoadTextIndexParams(); }, c.Fields(), c.Keys(), c.BTree(), c.Writing(), c.Definitions());
  TRecord* stored = nullptr;
  ASSERT_TRUE(c.Buffers().GetRecordBuffer(1, false, 0, true, stored));
  // Verifying has to fail even though this memo holds no text. If the field were passed over, a
  // record with missing memo words could be reported as sound.
  EXPECT_EQ(EngineErrorCode([&] { alone.VerifyTextIndexWords(*stored); }), BRISEL_NOTABLOB);
  // Adding is refused in the same way, or a rebuilt index would lack the memo words without anyone
  // noticing.
  EXPECT_EQ(EngineErrorCode([&] { alone.AddStoredTextIndexWords(*stored); }), BRISEL_NOTABLOB);
  c.Buffers().ReleaseRecordBuffer(stored);
}

// The words of memo field 5 in index 31, upper-cased, for the record of
// this RecordID.
std::set<std::string> MemoWords(TDataCursor& cursor, std::int32_t recordID) {
  std::set<std::string> words;
  // IndexEntries reads the complete index for each call, and the words come back without the
  // record number, so a test can compare them with a plain set.
  for (const auto& [fieldNo, word, id, recordNo] : IndexEntries(cursor))
    if (fieldNo == 5 && id == recordID) words.insert(word);
  return words;
}

// Replaces the memo's text in three steps: open, cut to nothing, write from offset 0. Without the
// cut, a shorter new text would keep the tail of the old one. The memo is left open, and the
// append or modify that follows takes it up from there.
void WriteMemo(TDataCursor& cursor, std::span<std::uint8_t> record, std::string_view text) {
  cursor.OpenBlob(5, record, {.Physical = true}, 2);
  cursor.TruncateBlob(5, record, true, 0);
  cursor.PutBlob(5, record, true,
                 std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0);
}

TEST(TextIndexEntries, AnIndexedMemoFollowsItsTextThroughInsertPostAndDelete) {
  TTableCreateParams params = NotesTableParams();
  params.Fields.push_back(MakeField("Notes", TDataType::Blob, TSubType::Memo));
  params.Fields = Numbered(params.Fields);
  params.TextIndex.KeyFieldCount = 3;
  params.TextIndex.KeyFields[2] = 5;
  TPeopleTable t(params);
  TDataCursor& c = t.NewCursor();
  TImage record = Note(c, 1, "Box", "");
  WriteMemo(c, record, "alpha beta");
  c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  // The comparison with an exact set also shows that no words of the title slipped in under the
  // memo's field number.
  EXPECT_EQ(MemoWords(c, 1), (std::set<std::string>{"ALPHA", "BETA"}));

  record = FindId(c, 1, true);
  WriteMemo(c, record, "beta gamma");
  c.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  // ALPHA must be gone, GAMMA must be new, and BETA, found in both texts, must still be there.
  EXPECT_EQ(MemoWords(c, 1), (std::set<std::string>{"BETA", "GAMMA"}));

  // A post that leaves the memo closed keeps its words.
  record = FindId(c, 1, true);
  PutNoteTexts(c, record, "Crate", "");
  // The memo was not opened for this edit, so the post has no new text for it. Its entries must
  // not be mistaken for words that were dropped.
  c.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  EXPECT_EQ(MemoWords(c, 1), (std::set<std::string>{"BETA", "GAMMA"}));

  record = FindId(c, 1, false);
  c.DeleteRecord(record, true);
  EXPECT_TRUE(MemoWords(c, 1).empty());
  // The title's word CRATE has to go along with the memo's, which leaves the index without
  // entries.
  EXPECT_TRUE(IndexEntries(c).empty());
}

// Verify and re-add read the memo's text as stored: every word of a
// record's memo must have its entry, and re-adding a record's words into
// an emptied index puts back exactly what its inserts had made.
TEST(TextIndexEntries, StoredMemosAreVerifiedAndTheirMissingWordsReAdded) {
  TPeopleTable t(MemoNotesTableParams());
  TDataCursor& c = t.NewCursor(true);
  std::string longMemo;
  // Gives 80 different words, "word0" to "word79", so the memo of record 2 has one entry for each.
  for (int n = 0; n < 80; ++n) longMemo += "word" + std::to_string(n) + " ";
  struct TNote {
    std::string Title;
    // nullopt: the memo stays null.
    std::optional<std::string> Memo;
  };
  // The notes cover a short memo, a long one, a null one, one of stop words only, and one that
  // repeats a word in another case. The third and fourth have no memo words to miss, so verifying
  // them must succeed.
  const std::vector<TNote> notes = {{"Storage box", "alpha beta gamma"},
                                    {"crate", longMemo},
                                    {"", std::nullopt},
                                    {"ink", "the of and"},
                                    {"paper", "Alpha ALPHA delta"}};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // IDs are given from 1 in the order of appending. The test then uses one number as list
    // position plus 1, as record number and as RecordID alike.
    TImage record = Note(c, static_cast<std::int32_t>(i + 1), notes[i].Title, "");
    if (notes[i].Memo) WriteMemo(c, record, *notes[i].Memo);
    c.AppendRecord(record, {.ComputeHash = true});
    // Closes the memo after the append. Verify and re-add then find no open copy to lean on and
    // must fetch the text from the table.
    if (notes[i].Memo) c.FreeBlob(5, record, false, true);
  }
  // Taken while the index is known to be built by inserts alone; the re-added index is compared
  // with it at the end.
  const std::set<TEntry> complete = IndexEntries(c);
  ASSERT_EQ(MemoWords(c, 2).size(), 80U);
  // Holds the record's buffer for just the length of the call and releases it with the read lock
  // afterwards. The verify and re-add helpers both go through here.
  const auto withRecord = [&](std::int32_t recordNo, const std::function<bool(TRecord&)>& use) {
    TRecord* record = nullptr;
    EXPECT_TRUE(c.Buffers().GetRecordBuffer(recordNo, false, 0, true, record));
    const bool answer = use(*record);
    c.Buffers().ReleaseRecordBuffer(record);
    c.ReadUnlock();
    return answer;
  };
  const auto verify = [&](std::int32_t recordNo) {
    return withRecord(recordNo, [&](TRecord& record) { return c.TextIndex().VerifyTextIndexWords(record); });
  };
  const auto readd = [&](std::int32_t recordNo) {
    withRecord(recordNo, [&](TRecord& record) {
      c.TextIndex().AddStoredTextIndexWords(record);
      return true;
    });
  };
  for (std::int32_t n = 1; n <= 5; ++n) EXPECT_TRUE(verify(n)) << n;
  // Verifying opens stored memos on its own account, so it must have closed them all again.
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0U);

  // Removes a single key and leaves the record alone. The word may come in either case: the calls
  // below pass "word57" and "paper", while the emptying loop passes upper-cased words taken from
  // the index.
  const auto remove = [&](std::int32_t recordID, std::int32_t fieldNo, const std::string& word) {
    std::array<std::uint8_t, 4106> key{};
    c.Keys().SelectIndex(TextIndexNumber);
    c.TextIndex().BuildWordKey(key.data(), fieldNo, word, recordID);
    c.BTree().RemoveKey(key.data());
    c.ReadUnlock();
  };
  // One memo word of a record taken out of index 31, and one string word
  // of another, as a damaged index would lack them.
  remove(2, 5, "word57");
  remove(5, TitleField, "paper");
  // Two entries fewer proves that both keys were built correctly and found. Without this check, a
  // removal that missed would show up later as a puzzling verify result.
  ASSERT_EQ(IndexEntries(c).size(), complete.size() - 2);
  // Just records 2 and 5 lost a word, one from a memo and one from a string field. The others must
  // still verify, so damage to one record is not blamed on another.
  for (std::int32_t n = 1; n <= 5; ++n) EXPECT_EQ(verify(n), n != 2 && n != 5) << n;

  // A repair empties the index and adds every record's stored words again.
  for (const auto& [fieldNo, word, recordID, recordNo] : IndexEntries(c)) remove(recordID, fieldNo, word);
  // Makes sure that the entries found at the end come from re-adding and are not left over.
  ASSERT_TRUE(IndexEntries(c).empty());
  for (std::int32_t n = 1; n <= 5; ++n) readd(n);
  // Compares the entries themselves and not just their number, so wrong fields, record numbers or
  // words would show.
  EXPECT_EQ(IndexEntries(c), complete);
  for (std::int32_t n = 1; n <= 5; ++n) EXPECT_TRUE(verify(n)) << n;
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0U);
}

TEST(TextIndexEntries, ATableWithoutTextIndexIsLeftAlone) {
  TPeopleTable t;
  TDataCursor& c = t.NewCursor();
  TPeopleTable::Insert(c, 1, 1, "Ann box");
  c.Keys().SelectIndex(TextIndexNumber);
  // Inserting a row with text must not create index 31 on a table that has none defined, so its
  // root stays 0.
  EXPECT_EQ(c.BTree().GetRootPage(), 0);
  EXPECT_FALSE(c.TextIndex().IsTextIndexField(3));
}

TEST(TextIndexEntries, IndexedFieldsAreTheKeyFieldsOfTheTextIndex) {
  TPeopleTable t(NotesTableParams());
  TDataCursor& c = t.NewCursor();
  // Fields 1 and 4 exist but are not in the text index, and 0 is no field number at all; all three
  // must be answered with false.
  for (const auto& [fieldNo, indexed] : std::vector<std::pair<std::int32_t, bool>>{
           {1, false}, {TitleField, true}, {BodyField, true}, {4, false}, {0, false}})
    EXPECT_EQ(c.TextIndex().IsTextIndexField(fieldNo), indexed) << fieldNo;
}

// --- text functions

// The model of TEXTSEARCH and TEXTOCCURS: stop words of the search are
// skipped unless they carry "*"; a prefix compares upper-cased.
std::pair<bool, std::int32_t> ModelSearch(std::string_view text, std::string_view search) {
  // The text is split without wildcards and the search with them, so a star means something in the
  // search only.
  const auto words = ModelWords(text);
  // Starts as true, so a search without terms, or with nothing but stop words, is found in any
  // text with 0 occurrences.
  bool all = true;
  std::int32_t occurs = 0;
  for (const auto& [term, ignored] : ModelWords(search, true)) {
    if (term.back() == '*') {
      // A lone "*" leaves an empty prefix, which fits each word of the text. So "*" is found in
      // "words" once, but would not be found in an empty text.
      const std::string prefix = term.substr(0, term.size() - 1);
      bool any = false;
      // Stop words in the text count for a prefix: "the*" finds both THE and THEORY in "the
      // theory" and gives 2.
      for (const auto& [word, count] : words)
        if (word.compare(0, prefix.size(), prefix) == 0) {
          any = true;
          occurs += count;
        }
      all = all && any;
      continue;
    }
    // Comes after the prefix branch on purpose. A stop word with a star has been dealt with by
    // then and is not dropped.
    if (IsModelStopWord(term)) continue;
    const auto found = words.find(term);
    if (found == words.end())
      all = false;
    else
      occurs += found->second;
  }
  // Occurrences are summed even if another term is missing: "box crate" in "Storage box" gives
  // false and 1.
  return {all, occurs};
}

TEST(TextFunctions, AgreeWithTheModel) {
  TPeopleTable t(NotesTableParams());
  TDataCursor& c = t.NewCursor();
  struct TCase {
    std::string Text;
    std::string Search;
    bool Found;
    std::int32_t Occurs;
  };
  // The expected answers are written out by hand and checked against both the engine and the
  // model. This ties the model down before the next test relies on it for a large number of
  // searches.
  const std::vector<TCase> cases = {
      {"Storage box, box BOX", "box", true, 3},
      {"Storage box", "box crate", false, 1},
      {"anything at all", "the of and", true, 0},
      {"", "", true, 0},
      {"boxes and boxing", "bo*", true, 2},
      {"boxes and boxing", "BOX* storage", false, 2},
      {"the theory", "the*", true, 2},
      {"e-mail", "mail e", true, 2},
      {"words", "*", true, 1},
      {"", "x*", false, 0},
  };
  for (const TCase& test : cases) {
    EXPECT_EQ(c.TextSearch("Body", test.Text, test.Search), test.Found) << test.Text << " / " << test.Search;
    EXPECT_EQ(c.TextOccurs("Body", test.Text, test.Search), test.Occurs) << test.Text << " / " << test.Search;
    const auto [found, occurs] = ModelSearch(test.Text, test.Search);
    EXPECT_EQ(found, test.Found) << "model: " << test.Text << " / " << test.Search;
    EXPECT_EQ(occurs, test.Occurs) << "model: " << test.Text << " / " << test.Search;
  }
}

// Every search over the table's records answers as the model does, and the
// records whose index entries hold a word (or a prefix) are those whose
// text holds it outside the stop words.
TEST(TextFunctions, SearchesOverTheTableEqualABruteForceScan) {
  TPeopleTable t(NotesTableParams());
  TDataCursor& c = t.NewCursor();
  const std::vector<std::string> vocabulary = {"box", "boxes", "crate", "the", "letter", "letters", "ink", "in", "a"};
  std::mt19937 random(99);
  std::vector<std::string> bodies;
  // Records are appended to a new table with IDs from 1, so record n holds bodies[n - 1]. The
  // comparison with the index further down depends on this.
  for (std::int32_t id = 1; id <= 40; ++id) {
    std::string body;
    // Draws 0 to 7 words, so some bodies are empty and stored as null.
    for (unsigned n = random() % 8; n > 0; --n) body += vocabulary[random() % vocabulary.size()] + " ";
    bodies.push_back(body);
    TImage record = Note(c, id, "", body);
    c.AppendRecord(record, {.ComputeHash = true});
  }
  const std::set<TEntry> entries = IndexEntries(c);
  // The searches cover single words, prefixes, stop words alone and in company, a word that does
  // not occur, a different case and the empty search.
  const std::vector<std::string> searches = {"box",   "box*", "letter*", "the",   "ink in",  "crate letters",
                                             "b* c*", "in*",  "zzz",     "a box", "LETTERS", ""};
  for (const std::string& search : searches) {
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const auto [found, occurs] = ModelSearch(bodies[i], search);
      ASSERT_EQ(c.TextSearch("Body", bodies[i], search), found) << bodies[i] << " / " << search;
      ASSERT_EQ(c.TextOccurs("Body", bodies[i], search), occurs) << bodies[i] << " / " << search;
    }
    // A single word or prefix: the index's records for it.
    const auto terms = ModelWords(search, true);
    // Several terms cannot be answered from one word's entries, and a lone stop word has none. The
    // size is tested first, since the empty search gives no terms and begin() could not be read.
    // "in*" passes, as the star makes it no stop word.
    if (terms.size() != 1 || IsModelStopWord(terms.begin()->first)) continue;
    std::string term = terms.begin()->first;
    const bool prefix = term.back() == '*';
    if (prefix) term.pop_back();
    // Record numbers are collected in a set, because a prefix may match several words of one
    // record, as "box*" does with BOX and BOXES.
    std::set<std::int32_t> fromIndex;
    for (const auto& [fieldNo, word, recordID, recordNo] : entries)
      if (fieldNo == BodyField && (prefix ? word.compare(0, term.size(), term) == 0 : word == term))
        fromIndex.insert(recordNo);
    // Stop words have no entries, also where a prefix would match them.
    std::set<std::int32_t> scanned;
    for (std::size_t i = 0; i < bodies.size(); ++i)
      for (const auto& [word, count] : ModelWords(bodies[i]))
        if (!IsModelStopWord(word) && (prefix ? word.compare(0, term.size(), term) == 0 : word == term))
          scanned.insert(static_cast<std::int32_t>(i) + 1);
    EXPECT_EQ(fromIndex, scanned) << search;
  }
}

// --- parameters

TLocaleStringList WordList(const std::vector<std::string>& words) {
  TLocaleStringList list;
  for (const std::string& word : words) list.Add(word);
  return list;
}

// Keeps the order of the list, so the comparisons that use it check the order of the stored words
// as well as the words.
std::vector<std::string> Words(const TLocaleStringList& list) {
  std::vector<std::string> words;
  for (const auto& entry : list) words.push_back(entry.Text);
  return words;
}

// The parameter pages of index 31, from its data root along the links.
std::vector<std::int32_t> ParameterChain(TDataCursor& cursor) {
  std::vector<std::int32_t> chain;
  // The limit of 16 pages ends the walk on a chain that loops. The page number moves on inside the
  // body, because the link has to be read before the page is released.
  for (std::int32_t pageNo = cursor.BTree().GetTextDataRoot(); pageNo != 0 && chain.size() < 16;) {
    TPage* page = nullptr;
    EXPECT_TRUE(cursor.BTree().GetTextPage(pageNo, page));
    EXPECT_EQ(page->GetPageType(), PageTypes::TextParameters);
    chain.push_back(pageNo);
    pageNo = page->GetNextPage();
    cursor.BTree().ReleasePage(page);
  }
  cursor.ReadUnlock();
  return chain;
}

TEST(TextIndexParams, ATableThatNeverStoredAnyHasTheDefaultsAndWritesNothing) {
  TPeopleTable t(NotesTableParams());
  TDataCursor& c = t.NewCursor();
  TLocaleStringList defaults;
  TCharSet space;
  TCharSet include;
  TDataEngine::GetDefaultTextIndexParams(defaults, space, include);
  EXPECT_EQ(Words(c.GetTextIndexStopWords()), Words(defaults));
  EXPECT_EQ(c.GetTextIndexSpaceChars(), space);
  EXPECT_EQ(c.GetTextIndexIncludeChars(), include);
  // Closed before the chain is looked at, so anything the cursor might have written at its close
  // would be seen too.
  c.CloseCursor(0);
  TDataCursor& again = t.NewCursor();
  EXPECT_TRUE(ParameterChain(again).empty());
}

// Every cursor reads what the table stored, a remote one from its server,
// and full-text searches through it drop the stored stop words.
TEST(TextIndexParams, ACursorReadsTheStoredOnesAndItsSearchesUseThem) {
  TPeopleTable t(NotesTableParams());
  const TLocaleStringList stopWords = WordList({"crate", "shelf"});
  TCharSet space = TDataEngine::GetDefaultSpaceChars();
  // With "#" as a space character, "crate#label" splits into two words. Under the defaults it is
  // skipped, and the title would give the single word CRATELABEL.
  space['#'] = true;
  {
    // Stored by a cursor of the folder's own session before any other
    // cursor opens the table.
    TDataCursor local(*t.Db, false);
    local.SetTableName("People");
    local.OpenCursor(false, false);
    local.TextIndex().SetTextIndexParams(&stopWords, space, TDataEngine::GetDefaultIncludeChars());
    local.CloseCursor(0);
  }
  TDataCursor& c = t.NewCursor();
  for (const auto& [id, title] : std::vector<std::pair<std::int32_t, std::string>>{
           {1, "label one"}, {2, "crate#label"}, {3, "crate"}, {4, "box"}}) {
    TImage record = Note(c, id, title, "");
    c.AppendRecord(record, {.ComputeHash = true});
  }
  EXPECT_EQ(Words(c.GetTextIndexStopWords()), Words(stopWords));
  EXPECT_EQ(c.GetTextIndexSpaceChars(), space);
  EXPECT_EQ(c.GetTextIndexIncludeChars(), TDataEngine::GetDefaultIncludeChars());
  struct TCase {
    const char* Text;
    std::vector<std::int32_t> Ids;
  };
  // Record 2 matches "label" only because "#" separates words, which shows that the stored space
  // characters are used. Record 3 consists of a stop word alone, so it fails both "label" and
  // "box". The last case asks for FALSE and therefore gets every record but 4.
  const TCase cases[] = {
      {"TEXTSEARCH('label', Title) = TRUE", {1, 2}},
      {"TEXTSEARCH('crate label', Title) = TRUE", {1, 2}},  // the stop word is dropped
      {"TEXTSEARCH('la*', Title) = TRUE", {1, 2}},
      {"TEXTSEARCH('box', Title) = FALSE", {1, 2, 3}},
  };
  for (const TCase& test : cases) {
    TFilter& filter = c.AddFilter(nullptr, test.Text, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
    c.ActivateFilter(&filter);
    EXPECT_EQ(IdsInOrder(c), test.Ids) << test.Text;
    // Dropped before the next one is added, so each filter is tried by itself.
    c.DropFilter(&filter, false);
  }
}

TEST(TextIndexParams, PersistAcrossTwoPagesAndAreUsedByTheIndex) {
  TPeopleTable t(NotesTableParams());
  // The 300-character word goes past the stop-word limit and must come back cut. The 40 words
  // added below have 31 characters each, 1,240 bytes together, which is more than one page of
  // 1,024 can hold.
  std::vector<std::string> stopWords = {"crate", std::string(300, 'w')};
  for (int i = 0; i < 40; ++i) stopWords.push_back("word" + std::to_string(100 + i) + std::string(24, 'k'));
  TCharSet space;
  space['-'] = true;
  space[' '] = true;
  TCharSet include;
  // The include characters are set letter by letter and leave the digits out, unlike the defaults,
  // so "42" gives no word in the check at the end.
  for (unsigned ch = 'a'; ch <= 'z'; ++ch) include[ch] = true;
  for (unsigned ch = 'A'; ch <= 'Z'; ++ch) include[ch] = true;
  include['.'] = true;
  {
    // The storing cursor lives in its own block and is closed there. What the next cursor reports
    // must have been read back from the table.
    TDataCursor& c = t.NewCursor();
    const TLocaleStringList list = WordList(stopWords);
    c.TextIndex().SetTextIndexParams(&list, space, include);
    c.CloseCursor(0);
  }
  TDataCursor& c = t.NewCursor();
  EXPECT_EQ(ParameterChain(c).size(), 2U);
  // Passed through a word list like the stored words, so whatever the list does to its entries
  // applies to both sides of the comparison.
  std::vector<std::string> expected = Words(WordList(stopWords));
  for (std::string& word : expected) word = word.substr(0, MaxStopWordLength);
  EXPECT_EQ(Words(c.GetTextIndexStopWords()), expected);
  EXPECT_EQ(c.GetTextIndexSpaceChars(), space);
  EXPECT_EQ(c.GetTextIndexIncludeChars(), include);

  // "crate" is a stop word now, "." belongs to words, digits are skipped.
  TImage record = Note(c, 1, "box crate", "e.mail 42-x");
  c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  std::set<std::string> words;
  for (const auto& entry : IndexEntries(c)) words.insert(std::get<1>(entry));
  // "42-x" leaves just X, as the digits are skipped and the hyphen ends the word. "crate" has no
  // entry because it is on the stored stop-word list.
  EXPECT_EQ(words, (std::set<std::string>{"BOX", "E.MAIL", "X"}));
}

TEST(TextIndexParams, NoListStoresAnEmptyOneAndAShorterSetReusesTheChain) {
  TPeopleTable t(NotesTableParams());
  std::vector<std::string> many;
  // 60 words of 28 characters make 1,680 bytes, so the first set needs more than one page and
  // leaves a chain behind for the second to use.
  for (int i = 0; i < 60; ++i) many.push_back("stop" + std::to_string(1000 + i) + std::string(20, 'z'));
  {
    TDataCursor& c = t.NewCursor();
    const TLocaleStringList list = WordList(many);
    c.TextIndex().SetTextIndexParams(&list, TDataEngine::GetDefaultSpaceChars(), TDataEngine::GetDefaultIncludeChars());
    c.CloseCursor(0);
  }
  std::vector<std::int32_t> chain;
  {
    TDataCursor& c = t.NewCursor();
    chain = ParameterChain(c);
    EXPECT_GE(chain.size(), 2U);
    // No list means no stop words here; it does not bring back the defaults, as the count of 0
    // below shows.
    c.TextIndex().SetTextIndexParams(nullptr, TDataEngine::GetDefaultSpaceChars(),
                                     TDataEngine::GetDefaultIncludeChars());
    c.CloseCursor(0);
  }
  TDataCursor& c = t.NewCursor();
  EXPECT_EQ(c.GetTextIndexStopWords().Count(), 0U);
  EXPECT_EQ(c.GetTextIndexSpaceChars(), TDataEngine::GetDefaultSpaceChars());
  // The same first page shows that the shorter set was written over the old chain and did not
  // start a new one.
  EXPECT_EQ(ParameterChain(c).front(), chain.front());
  // With no stop words, "the" is a word like any other.
  TImage record = Note(c, 1, "the", "");
  c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  EXPECT_EQ(IndexEntries(c).size(), 1U);
}

// Items never straddle pages, whatever the payload size, and what is
// written reads back (words cut to 255 bytes and to the payload).
TEST(TextIndexParams, ChainsOfAnyPayloadSizeReadBackWhatWasWritten) {
  TTextIndexParamData params;
  // The lengths lie below, at and above the payload sizes tried, and on both sides of the 255-byte
  // limit.
  for (std::size_t length : {1U, 3U, 7U, 11U, 12U, 40U, 255U, 300U})
    params.StopWords.push_back(std::string(length, 'w'));
  params.SpaceChars[' '] = true;
  params.IncludeChars.set();
  // A character set is 256 bits, or 32 bytes, so 31, 32 and 33 lie right around the size at which
  // it fits. The smallest sizes force words to be cut as well.
  for (std::int32_t dataSize : {12, 13, 31, 32, 33, 100, 1011}) {
    SCOPED_TRACE(dataSize);
    const auto pages = EncodeTextIndexParams(params, dataSize);
    std::size_t index = 0;
    // Hands out the pages after the first, which the decoder gets directly. With three pages it
    // answers twice, with pages 1 and 2, and then reports the end.
    const TParamPageSource next = [&](std::span<const std::uint8_t>& payload) {
      if (index + 1 >= pages.size()) return false;
      payload = pages[++index];
      return true;
    };
    TTextIndexParamData back;
    ASSERT_TRUE(DecodeTextIndexParams(pages[0], next, dataSize, 1000, back));
    ASSERT_EQ(back.StopWords.size(), params.StopWords.size());
    for (std::size_t i = 0; i < params.StopWords.size(); ++i)
      EXPECT_EQ(back.StopWords[i], params.StopWords[i].substr(0, std::min<std::size_t>(MaxStopWordLength, dataSize)));
    // A set longer than the payload keeps what fits.
    for (std::size_t c = 0; c < 256; ++c) {
      // Each byte of a set covers 8 characters, so a payload of 12 bytes keeps characters 0 to 95
      // and loses the rest. A blank, number 32, survives at every size tried here.
      EXPECT_EQ(back.SpaceChars[c], params.SpaceChars[c] && c / 8 < static_cast<std::size_t>(dataSize)) << c;
      EXPECT_EQ(back.IncludeChars[c], params.IncludeChars[c] && c / 8 < static_cast<std::size_t>(dataSize)) << c;
    }
    // One page fewer: the chain ends too soon.
    if (pages.size() > 1) {
      // The decoding above has moved the shared index to the end, so it is set back before the
      // pages are handed out again.
      index = 0;
      const TParamPageSource shortChain = [&](std::span<const std::uint8_t>& payload) {
        // Stops one page earlier than the full source: of three pages it gives just page 1. The
        // decoder must then report failure instead of returning a partial result.
        if (index + 2 >= pages.size()) return false;
        payload = pages[++index];
        return true;
      };
      EXPECT_FALSE(DecodeTextIndexParams(pages[0], shortChain, dataSize, 1000, back));
    }
  }
}

// Damage written straight into the first parameter page; reading must end
// in 8965 and never read beyond a page.
TEST(TextIndexParams, DamagedPagesAreRefused) {
  struct TDamage {
    const char* Name;
    // Gets the page's payload, its size, and the page itself for damage to the links. The payload
    // starts with the number of words; then comes each item as a 4-byte length with its bytes
    // behind it.
    std::function<void(std::uint8_t* data, std::int32_t dataSize, TPage& page)> Apply;
  };
  const std::vector<TDamage> damages = {
      {"negative count", [](std::uint8_t* data, std::int32_t, TPage&) { StoreInt32(data, -1); }},
      {"stop word longer than 255",
       [](std::uint8_t* data, std::int32_t, TPage&) {
         // The 300 bytes are really there and fit the page, so the limit on the length of a word
         // is what has to refuse them.
         StoreInt32(data, 1);
         StoreInt32(data + 4, 300);
         std::fill_n(data + 8, 300, std::uint8_t{'w'});
       }},
      {"length beyond the page",
       [](std::uint8_t* data, std::int32_t dataSize, TPage&) {
         // One byte more than the whole payload, so the item cannot fit wherever it starts.
         StoreInt32(data, 1);
         StoreInt32(data + 4, dataSize + 1);
       }},
      {"negative length",
       [](std::uint8_t* data, std::int32_t, TPage&) {
         StoreInt32(data, 1);
         StoreInt32(data + 4, -5);
       }},
      {"words past the chain's end",
       [](std::uint8_t* data, std::int32_t, TPage& page) {
         // The count promises far more words than were stored, and the link to a next page is cut.
         // The reader runs out of data and must report it.
         StoreInt32(data, 1000000);
         page.SetNextPage(0);
       }},
      {"chain linked to itself",
       [](std::uint8_t* data, std::int32_t, TPage& page) {
         // With the page as its own successor, the link never becomes 0. A reader that merely
         // followed links until the end would not stop in any reasonable time at this count.
         StoreInt32(data, 2000000000);
         page.SetNextPage(page.BlockNumber());
       }},
      {"set length beyond the page",
       [](std::uint8_t* data, std::int32_t dataSize, TPage&) {
         // With no words, the length at offset 4 is that of the first character set, so this
         // damage reaches the reading of the sets.
         StoreInt32(data, 0);
         StoreInt32(data + 4, dataSize + 100);
       }},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    // Each damage gets a new table, so the effects of one do not mix with those of the next.
    TPeopleTable t(NotesTableParams());
    {
      TDataCursor& c = t.NewCursor(true);
      // Sound parameters are stored first, because a table that never stored any has no parameter
      // page to damage.
      const TLocaleStringList list = WordList({"one", "two"});
      c.TextIndex().SetTextIndexParams(&list, TDataEngine::GetDefaultSpaceChars(),
                                       TDataEngine::GetDefaultIncludeChars());
      c.CloseCursor(0);
    }
    TDataCursor& c = t.NewCursor(true);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(c.Table()->GetIndexPage(nullptr, TextIndexNumber, buffer, c.BTree().GetTextDataRoot()));
    auto* page = static_cast<TPage*>(buffer);
    ASSERT_EQ(page->GetPageType(), PageTypes::TextParameters);
    damage.Apply(page->Data(), c.BTree().GetIndexPageDataSize(), *page);
    // The bytes were changed behind the engine's back, so the page has to be marked before its
    // release, or the flush would not know that it must be written.
    page->MarkDirty();
    c.Table()->ReleaseIndexPage(page);
    c.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Index = true}});
    // Closed before the reader opens, so the reader works from the damaged page as stored.
    c.CloseCursor(0);
    TDataCursor& reader = t.NewCursor();
    EXPECT_EQ(EngineErrorCode([&] { reader.LoadTextIndexParams(); }), BRISEL_INDEXCORRUPT);
    // A record change needs the words rules and refuses as well, changing nothing.
    TImage record = Note(reader, 1, "box", "");
    EXPECT_EQ(EngineErrorCode([&] { reader.AppendRecord(record, {.Reposition = true, .ComputeHash = true}); }),
              BRISEL_INDEXCORRUPT);
    // The words rules are needed before the record can be indexed. The refusal must not leave a
    // record behind that has no entries in the index.
    EXPECT_EQ(reader.Table()->GetRecordCount(), 0);
  }
}

}  // namespace
}  // namespace brisel
