// The index file: header and definition layout, pages through the cache
// (plain and enciphered), adding and removing indexes, open checks, the
// header check, and verify and repair of damaged definitions.
#include "engine/storage/formats/IndexFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/lib/KeyEncoding.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TableFixtures.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Fixture that keeps one engine and one set of table files for the whole test, while Create can
// replace the data file and the index file as often as a test needs. Tests change the index
// through Index, write it out, and then look at the bytes on disk or open the file again.
class IndexFiles : public ::testing::Test {
 protected:
  // The sample table's data file and an index file with the default
  // primary index, the empty text index and the given secondary indexes.
  void Create(const std::vector<TIndexDefinition>& secondaries = {}, bool encrypted = false) {
    // The index file was built on *Data, so it has to go before the data file does.
    Index.reset();
    Data.reset();  // closed before its file is made again
    Data = CreateSampleDataFile(Table, Folder / "Box.dat", encrypted);
    Index = std::make_unique<TIndexFile>(Engine, Table, *Data);
    Index->SetFileName(Name);
    Index->CreateFile();
    // The primary index has number 0 and the text index the fixed last place, TextIndexNumber.
    // Secondary indexes take the numbers from 1 in the order they are added, which the tests rely
    // on when they address slots.
    Index->RedefineIndex(0, DefaultPrimaryIndexDefinition());
    Index->RedefineIndex(TextIndexNumber, EmptyTextIndexDefinition());
    for (const TIndexDefinition& d : secondaries) Index->AddSecondaryIndex(d);
    Index->WriteHeader(true);
    Index->WriteDefinitions(true);
    Index->ResetCache();
  }
  // Makes the object read header and definitions from disk again. Changes that were not written
  // beforehand are not part of what this is meant to test.
  void Reopen() {
    Index->Close();
    Index->Open();
  }
  // An index on fields (field numbers) of the sample table.
  static TIndexDefinition On(std::string_view name, std::vector<std::int16_t> fields, bool unique = false,
                             std::uint8_t compression = KeyCompression::None) {
    TIndexDefinition d;
    d.IndexName = std::string(name);
    d.Unique = unique;
    d.Compression = compression;
    // Adds up the key size the way the index checks expect it: each field's key plus one presence
    // byte. Field 1 is an Integer and gives 4 + 1 = 5; field 2 gives 21 + 1 = 22.
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Field numbers count from 1 and SampleFields() from 0. RecordIDFieldNo is negative and has
      // to be sorted out before the subtraction, or it would index outside the list.
      d.KeyFields[i] = fields[i];
      sum += fields[i] == RecordIDFieldNo ? RecordIDKeyBytes
                                          : FieldKeySize(SampleFields()[static_cast<std::size_t>(fields[i]) - 1]) + 1;
    }
    d.KeyFieldCount = static_cast<std::uint8_t>(fields.size());
    // A key that need not be unique gets a suffix of 4 bytes. An index on fields 1 and 2 thus has
    // 5 + 22 + 4 = 31 bytes, and a unique one on field 1 just 5.
    d.KeySize = static_cast<std::uint16_t>(sum + (unique ? 0 : KeySuffixSize));
    return d;
  }
  // Sees only what has reached the file, so a test has to write header, definitions or pages
  // first.
  TBytes Disk() { return ReadWholeFile(Name); }
  void Patch(std::size_t offset, const TBytes& bytes) { PatchFile(Name, offset, bytes); }
  // Offset in the file of one byte in definition n, where n is the index number (0 primary,
  // TextIndexNumber for the text index) and offset counts from the start of that definition.
  static std::size_t DefAt(std::int32_t n, std::size_t offset) {
    return static_cast<std::size_t>(IndexDefinitionsOffset + n * IndexDefinitionSize) + offset;
  }

  // The order of these members matters. Name is built from Folder and Table from Engine, so each
  // must follow what it uses. Destruction runs backwards: Index goes before Data, and both before
  // the table, the engine and the folder.
  TTempFolder Folder;
  TDataEngine Engine;
  TTestTableFiles Table{Engine};
  TLogClient Client;
  std::string Name = Folder / "Box.idx";
  std::unique_ptr<TDataFile> Data;
  std::unique_ptr<TIndexFile> Index;
};

}  // namespace

TEST_F(IndexFiles, HeaderAndDefinitionLayout) {
  Create();
  TIndexDefinition byName = On("ByName", {2});
  byName.CaseInsensitive = true;
  byName.Compression = KeyCompression::Full;
  byName.DescFields[0] = true;
  EXPECT_EQ(byName.KeySize, 26) << "21 + 1 + the 4-byte suffix";
  Index->AddSecondaryIndex(byName);
  TIndexDefinition text = EmptyTextIndexDefinition();
  text.KeyFields[0] = 2;
  text.KeyFields[1] = 4;
  text.KeyFieldCount = 2;
  Index->RedefineIndex(TextIndexNumber, text);
  Index->SetRootPage(1, 0);
  Index->SetDataRootPage(TextIndexNumber, 0);
  Index->WriteHeader(false);
  Index->WriteDefinitions(false);
  // Closed before the raw bytes are read, and opened again below for the way back from bytes to
  // definitions.
  Index->Close();

  const TBytes all = Disk();
  ASSERT_EQ(all.size(), 25088u) << "no pages yet";
  const TMD5Digest signature = MD5DigestOfString("PYXGKR_LSL");
  struct TExpect {
    std::size_t Offset;
    TBytes Bytes;
  };
  // Within a definition, the name is at 0 and the key size at 61. From 127 on come one byte each
  // for case-insensitive, unique, compression and the number of key fields, then the descending
  // flags from 131. Field numbers start at 259 with two bytes each, low byte first, and a 0 ends
  // the list; RecordID is -1 and so reads FF FF.
  const TExpect expect[] = {
      {0, {2, 0, 0, 0, 0, 0, 0, 0, 6}},
      {9, TBytes(signature.begin(), signature.end())},
      {25, {0, 0, 0, 0, 1, 0, 0, 0, 1}},  // NextFreePage, NextPageNo, IndexCount
      {290, {1}},                         // HeaderModified as written
      // The default primary index: no name, key size 5, unique, RecordID.
      {DefAt(0, 0), {0}},
      {DefAt(0, 61), {5, 0}},
      {DefAt(0, 126), {0, 0, 1, 0, 1}},
      {DefAt(0, 259), {0xFF, 0xFF, 0, 0}},
      // ByName: key size 26, case-insensitive, full compression, field 2
      // descending.
      {DefAt(1, 0), {6, 'B', 'y', 'N', 'a', 'm', 'e'}},
      {DefAt(1, 61), {26, 0}},
      {DefAt(1, 126), {0, 1, 0, 3, 1, 1, 0}},
      {DefAt(1, 259), {2, 0, 0, 0}},
      {DefAt(1, 515), {0}},
      // The text index at its own place, after the unused slots.
      {DefAt(2, 0), TBytes(768, 0)},
      {DefAt(31, 0), {8, 'S', 'y', 's', ' ', 'T', 'e', 'x', 't'}},
      {DefAt(31, 61), {68, 0}},
      {DefAt(31, 129), {3, 2}},
      {DefAt(31, 259), {2, 0, 4, 0, 0, 0}},
      {DefAt(31, 515), {1, 0, 0}},
  };
  for (const TExpect& e : expect) EXPECT_EQ(BytesAt(all, e.Offset, e.Bytes.size()), e.Bytes) << "offset " << e.Offset;

  // The same definitions must come back equal as a whole, which also covers members whose bytes
  // are not listed above.
  Index->Open();
  EXPECT_EQ(Index->GetIndexDefinition(1), byName);
  EXPECT_EQ(Index->GetIndexDefinition(TextIndexNumber), text);
  EXPECT_TRUE(Index->HasRecordIDPrimaryIndex());
  EXPECT_NO_THROW(Index->CheckHeader());
}

// Definitions written one file after another, with fewer indexes or
// enciphered in between, leave every slot past the file's own indexes
// empty: none keeps what an earlier write put there.
TEST_F(IndexFiles, EachWriteOfTheDefinitionsLeavesTheUnusedSlotsEmpty) {
  struct TCase {
    std::int32_t Secondaries;
    bool Encrypted;
  };
  // The order is the test: 5 followed by 1 would show leftovers in slots 2 to 5, and plain files
  // follow enciphered ones and the other way round. Sorting the cases by size would take the point
  // away.
  const TCase cases[] = {{5, false}, {1, false}, {4, true}, {0, false}, {2, true}, {0, true}, {3, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Secondaries) + (c.Encrypted ? " enciphered" : " plain"));
    std::vector<TIndexDefinition> secondaries;
    for (std::int32_t n = 1; n <= c.Secondaries; ++n) secondaries.push_back(On("I" + std::to_string(n), {1}));
    Create(secondaries, c.Encrypted);
    Reopen();
    ASSERT_EQ(Index->GetIndexCount(), c.Secondaries);
    // Index numbers start at 1 because 0 is the primary index, hence n - 1 for the vector.
    for (std::int32_t n = 1; n <= c.Secondaries; ++n) EXPECT_EQ(Index->GetIndexDefinition(n), secondaries[n - 1u]);
    for (std::int32_t n = c.Secondaries + 1; n <= MaxSecondaryIndexes; ++n)
      EXPECT_EQ(Index->GetIndexDefinition(n), TIndexDefinition{}) << "slot " << n;
    EXPECT_EQ(Index->GetIndexDefinition(TextIndexNumber), EmptyTextIndexDefinition());
    // Enciphered empty slots are not zeros on disk, so the raw bytes are compared for plain files
    // only.
    if (c.Encrypted) continue;
    const TBytes all = Disk();
    // The first slot after the file's own indexes. With 5 secondary indexes the zeros must run
    // from slot 6 through slot 30, up to where the text index begins.
    const std::size_t from = DefAt(c.Secondaries + 1, 0);
    EXPECT_EQ(BytesAt(all, from, DefAt(TextIndexNumber, 0) - from), TBytes(DefAt(TextIndexNumber, 0) - from, 0));
  }
}

TEST_F(IndexFiles, PagesRoundTripThroughTheCachePlainAndEnciphered) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    Create({On("ByID", {1}, true, KeyCompression::Full)}, encrypted);
    // Forty leaves of a hundred keys each.
    for (std::int32_t p = 1; p <= 40; ++p) {
      TBuffer* b = nullptr;
      // Each page taken from GetBuffer is handed back with ReleaseBuffer once it is filled or
      // read.
      ASSERT_TRUE(Index->GetBuffer(&Client, 1, p, false, 0, b));
      auto& page = static_cast<TPage&>(*b);
      page.SetPageType(PageTypes::Leaf);
      page.SetNextPage(p + 1);
      for (std::int32_t n = 0; n < 100; ++n) {
        // Five bytes, the key size of a unique Integer index: the presence byte, then the four key
        // bytes written by IntegerToKey.
        TBytes key(5, 0);
        key[0] = 1;
        IntegerToKey(p * 1000 + n, key.data() + 1);
        // Keys arrive in rising order, so each one belongs behind the last. position goes in as
        // the number of keys so far and comes out of InsertKey as the place of the new entry,
        // counted from one; the next two calls need that new value.
        std::int32_t position = page.GetKeyCount();
        page.InsertKey(key.data(), position);
        page.SetEntryLink(position, p * 1000 + n);
        page.UpdateEntryCompression(position, true);
      }
      // Nothing here splits a page, so the hundred keys have to fit into one.
      ASSERT_FALSE(page.NeedsSplit());
      Index->ReleaseBuffer(b);
    }
    Index->SetRootPage(1, 1);
    // Pages are written before their buffers are freed, and the file is opened again afterwards.
    // The loop below therefore tests what was stored and not what was still in memory.
    Index->WriteDirtyBuffers(false);
    Index->WriteHeader(false);
    Index->FreeAllBuffers();
    Reopen();
    EXPECT_EQ(Index->GetBlockCount(), 40);
    EXPECT_EQ(Index->GetRootPage(1), 1);
    for (std::int32_t p = 40; p >= 1; --p) {
      TBuffer* b = nullptr;
      ASSERT_TRUE(Index->GetBuffer(&Client, 1, p, false, 0, b));
      const auto& page = static_cast<const TPage&>(*b);
      ASSERT_EQ(page.GetKeyCount(), 100);
      EXPECT_EQ(page.GetNextPage(), p + 1);
      // Entries count from one while n counts from zero, so entry 57 is the key with n = 56. On
      // page 3 its link is 3056.
      EXPECT_EQ(page.GetEntryLink(57), p * 1000 + 56);
      Index->ReleaseBuffer(b);
    }
    Index->Close();
    const TBytes all = Disk();
    // Header and definitions take 25088 bytes, and the forty pages of 1024 bytes follow directly.
    // The first byte of page 1 is therefore at 25088, which the check of the page type below uses.
    EXPECT_EQ(all.size(), 25088u + 40u * 1024u);
    const TMD5Digest signature = MD5DigestOfString("PYXGKR_LSL");
    // Comparing with !encrypted tests both ways in one line: the signature must be readable in a
    // plain file and must not be in an enciphered one.
    EXPECT_EQ(std::equal(signature.begin(), signature.end(), all.begin() + 9), !encrypted)
        << "the header is enciphered";
    EXPECT_EQ(BytesAt(all, DefAt(1, 0), 5) == (TBytes{4, 'B', 'y', 'I', 'D'}), !encrypted) << "so are the definitions";
    EXPECT_EQ(all[25088] == PageTypes::Leaf, !encrypted) << "and the pages";
    Index->Open();
  }
}

TEST_F(IndexFiles, AddingAndRemovingIndexes) {
  Create();
  // 4 key bytes, 1 presence byte and the 4-byte suffix; the unique one below goes without the
  // suffix.
  EXPECT_EQ(On("N", {1}).KeySize, 9) << "a non-unique Integer index";
  EXPECT_EQ(On("U", {1}, true).KeySize, 5);

  struct TCase {
    TIndexDefinition Index;
    int Code;
  };
  TIndexDefinition blank = On("", {1});
  TIndexDefinition digit = On("9Lives", {1});
  TIndexDefinition blob = On("ByNotes", {1});
  // Field 4 is the BLOB field Notes, which cannot be part of a key. Field 1 in front of it is
  // valid, so the check has to go through the whole list.
  blob.KeyFields[1] = 4;
  blob.KeyFieldCount = 2;
  TIndexDefinition wide = On("Wide", {1});
  // One more than the definition has room for: the field numbers take the 256 bytes from 259 to
  // 515, which is 128 numbers of two bytes.
  wide.KeyFieldCount = 129;
  // Has to be added before the cases run, because "name " is refused as a duplicate of it. Adding
  // an index compares names without regard to case and outer blanks.
  Index->AddSecondaryIndex(On("Name", {2}));
  const TCase cases[] = {
      {blank, BRISEL_INDEXNAMEREQUIRED}, {digit, BRISEL_INVALIDINDEXNAME}, {On("name ", {2}), BRISEL_INDEXEXISTS},
      {blob, BRISEL_SEARCHCOLREQD},      {wide, BRISEL_INDEXLIMIT},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(EngineErrorCode([&] { Index->AddSecondaryIndex(c.Index); }), c.Code) << c.Index.IndexName;
  const EBriselEngineError refused = RaisedEngineError([&] { Index->AddSecondaryIndex(blob); });
  EXPECT_EQ(refused.FieldName, "Notes");
  EXPECT_EQ(refused.IndexName, "ByNotes");
  EXPECT_TRUE(Index->IndexNameExists("NAME"));
  EXPECT_FALSE(Index->IndexNameExists("Name ")) << "names are looked up with their blanks";

  // A primary index of its own, once.
  Index->AddPrimaryIndex(On("", {1}, true));
  EXPECT_FALSE(Index->HasRecordIDPrimaryIndex());
  EXPECT_EQ(EngineErrorCode([&] { Index->AddPrimaryIndex(On("", {2}, true)); }), BRISEL_PRIMARYKEYREDEFINE);
  Index->DeleteIndex(0, false);
  EXPECT_EQ(Index->GetIndexDefinition(0), DefaultPrimaryIndexDefinition());

  // Thirty secondary indexes at most; removing the third moves the rest.
  for (std::int32_t n = 2; n <= 30; ++n) {
    Index->AddSecondaryIndex(On("I" + std::to_string(n), {1}));
    Index->SetRootPage(n, 100 + n);
  }
  EXPECT_EQ(EngineErrorCode([&] { Index->AddSecondaryIndex(On("More", {1})); }), BRISEL_INDEXLIMIT);
  // I4 moves from slot 4 to 3 and I30 from 30 to 29, taking its root page 130 along. Slot 30 must
  // then be empty in both definition and root page, or a later index would inherit old pages.
  Index->DeleteIndex(3, true);
  EXPECT_EQ(Index->GetIndexCount(), 29);
  EXPECT_EQ(Index->GetIndexDefinition(3).IndexName, "I4");
  EXPECT_EQ(Index->GetIndexDefinition(29).IndexName, "I30");
  EXPECT_EQ(Index->GetRootPage(29), 130);
  EXPECT_EQ(Index->GetIndexDefinition(30), TIndexDefinition{});
  EXPECT_EQ(Index->GetRootPage(30), 0);

  // Redefining drops the pages; updating keeps them.
  TIndexDefinition renamed = Index->GetIndexDefinition(2);
  renamed.IndexName = "Second";
  // Slot 2 lies before the removed one, so it still has its root page of 102 until RedefineIndex
  // sets it to 0.
  Index->UpdateIndexDefinition(2, renamed);
  EXPECT_EQ(Index->GetRootPage(2), 102);
  Index->RedefineIndex(2, renamed);
  EXPECT_EQ(Index->GetRootPage(2), 0);
  EXPECT_TRUE(Index->DefinitionsModified());

  EXPECT_EQ(Index->GetNextFreePage(), 1);
  Index->SetNextFreePage(7);
  EXPECT_EQ(Index->GetNextFreePage(), 7);
  EXPECT_EQ(MaxKeySumForPage(1024), 337);
}

// The object serves one file after another: whatever slots the last one's
// definitions took, none shows once they are cleared for the next.
TEST_F(IndexFiles, NoSlotOfTheLastDefinitionsStaysBehind) {
  std::vector<TIndexDefinition> many;
  for (std::int32_t n = 1; n <= 30; ++n) many.push_back(On("I" + std::to_string(n), {1}));
  struct TCase {
    const char* Name;
    std::function<void()> Then;
    // A count and not a last number: with 2, slots 0 and 1 may be filled and the check starts at
    // slot 2.
    std::int32_t Held;  // the slots below may hold a definition
  };
  // CreateFile alone defines no index, not even the primary one, so nothing may be held. In the
  // second case 30 - 2 = 28 secondary indexes and the primary one make 29. In the third, the two
  // definitions taken fill slots 0 and 1.
  const TCase cases[] = {
      {"a new file made",
       [&] {
         Index->Close();
         Index->CreateFile();
       },
       0},
      {"the file opened with fewer indexes",
       [&] {
         Index->DeleteIndex(5, true);
         // The same number again is meant: the first call moved I6 into slot 5, so this one
         // removes I6.
         Index->DeleteIndex(5, true);
         Index->WriteHeader(true);
         Index->WriteDefinitions(true);
         Reopen();
       },
       29},
      {"two definitions taken", [&] { Index->TakeDefinitions(std::span(many).first(2), EmptyTextIndexDefinition()); },
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Create(many);
    c.Then();
    // Stops short of the text index, whose slot is not part of this comparison.
    for (std::int32_t n = c.Held; n < TextIndexNumber; ++n)
      EXPECT_EQ(Index->GetIndexDefinition(n), TIndexDefinition{}) << "slot " << n;
  }
}

TEST_F(IndexFiles, OpenRefusesOtherVersionsSignaturesAndTooManyIndexes) {
  Create();
  Index->Close();
  const TBytes sound = Disk();
  // Byte 8 is the version, 6 in a file written now. The lower 4 is reported as an old version, the
  // higher 9 as a bad signature. An index count of 31 is one above the limit.
  ExpectPatchedFailures(Name, sound,
                        {
                            {8, {4}, BRISEL_OLDVERSION},
                            {8, {9}, BRISEL_BADSIGNATURE},
                            {9, TBytes(16, 0), BRISEL_BADSIGNATURE},
                            {IndexHeaderOffsets::IndexCount, {31}, BRISEL_HEADERCORRUPT},
                        },
                        [&] { Reopen(); });
  Index->Close();
  // 2000 bytes end well before the 25088 that header and definitions take, so opening fails on the
  // read.
  WriteWholeFile(Name, TBytes(sound.begin(), sound.begin() + 2000));
  EXPECT_EQ(EngineErrorCode([&] { Index->Open(); }), BRISEL_READERR) << "the table recreates a short index file";
}

// A header re-read after open (another process changed the table) may hold
// an impossible index count: it never reaches past the definitions.
TEST_F(IndexFiles, IndexCountOfAHeaderReadAfterOpenStaysWithinTheDefinitions) {
  Create({On("ByName", {2})});
  // Changed on disk while the index file is open, as another process would do it. HeaderChanged
  // then makes the object take up the new header.
  Patch(IndexHeaderOffsets::IndexCount, {200});
  Index->HeaderChanged();
  // 200 is held to the 30 slots there are. Without that limit, the name search and the
  // verification below would run past the definitions.
  EXPECT_EQ(Index->GetIndexCount(), MaxSecondaryIndexes);
  EXPECT_TRUE(Index->IndexNameExists("ByName"));
  TLogClient log;
  // The result does not matter here; the call has to get through all indexes without leaving the
  // definitions.
  Index->VerifyRepair(&log, true);
  EXPECT_TRUE(Index->WriteDefinitions(true));
  Index->Close();
  // Writing the definitions has left the count of 200 in the header, and opening refuses it where
  // a later read of the header only limits it.
  EXPECT_EQ(EngineErrorCode([&] { Index->Open(); }), BRISEL_HEADERCORRUPT);
}

TEST_F(IndexFiles, HeaderCheck) {
  Create({On("ByName", {2}), On("ByID", {1}, true)});
  Index->Close();
  // An undamaged copy of the file, from which each case below starts.
  const TBytes sound = Disk();
  Index->Open();
  EXPECT_NO_THROW(Index->CheckHeader());
  Index->Close();
  // Each entry damages one place of the sound file, and CheckHeader has to refuse it. Page
  // pointers take four bytes per index, so RootPage + 4 belongs to index 1 and DataRootPage + 124
  // to index 31, the text index. The 1 in the top byte of NextPageNo claims more than 16 million
  // pages. "byname" differs from "ByName" only in case and counts as a duplicate, and a key size
  // of 25 is one less than the 26 that the field gives.
  ExpectPatchedFailures(Name, sound,
                        {
                            {IndexHeaderOffsets::NextFreePage, {1}, BRISEL_HEADERCORRUPT},
                            // Pages the file does not hold.
                            {IndexHeaderOffsets::NextPageNo + 3, {1}, BRISEL_HEADERCORRUPT},
                            {IndexHeaderOffsets::RootPage + 4, {2}, BRISEL_HEADERCORRUPT},
                            {IndexHeaderOffsets::DataRootPage + 124, {1}, BRISEL_HEADERCORRUPT},
                            {DefAt(0, 0), {1, 'P'}, BRISEL_HEADERCORRUPT},
                            {DefAt(0, 128), {0}, BRISEL_HEADERCORRUPT},
                            {DefAt(1, 0), {0}, BRISEL_HEADERCORRUPT},
                            {DefAt(1, 0), {1, '1'}, BRISEL_HEADERCORRUPT},
                            {DefAt(2, 0), {6, 'b', 'y', 'n', 'a', 'm', 'e'}, BRISEL_HEADERCORRUPT},
                            {DefAt(1, 130), {0}, BRISEL_HEADERCORRUPT},
                            {DefAt(1, 259), {9}, BRISEL_HEADERCORRUPT},
                            {DefAt(1, 259), {4}, BRISEL_HEADERCORRUPT},      // a BLOB field
                            {DefAt(1, 259 + 4), {1}, BRISEL_HEADERCORRUPT},  // a field after the end of the list
                            {DefAt(1, 61), {25}, BRISEL_HEADERCORRUPT},
                            {DefAt(31, 0), {3, 'S', 'y', 's'}, BRISEL_HEADERCORRUPT},
                            {DefAt(31, 259), {1}, BRISEL_HEADERCORRUPT},  // an Integer in the text index
                        },
                        [&] {
                          Reopen();
                          Index->CheckHeader();
                        });
}

TEST_F(IndexFiles, VerifyReportsAndRepairsDamagedDefinitions) {
  Create({On("ByName", {2}), On("ByID", {1}, true), On("ByBoth", {1, 2})});
  Index->Close();
  const TBytes sound = Disk();
  struct TCase {
    std::vector<std::pair<std::size_t, TBytes>> Patches;
    std::vector<std::string> Verify;
    std::vector<std::string> Repair;
  };
  // One damage can bring several messages. With field 9 removed, ByBoth keeps field 1 alone, so
  // the stored size of 31 and count of 2 are wrong as well. Where a 0 stands before field 2,
  // removing it leaves exactly the original list, so size and count still agree. Verify names both
  // duplicates, but repair only one: once the first is fixed, the second no longer clashes.
  const TCase cases[] = {
      {{{IndexHeaderOffsets::NextFreePage, {3}}},
       {"Invalid free index page pointer"},
       {"Invalid free index page pointer, error fixed"}},
      {{{DefAt(1, 0), {6, '1', 'y', 'N', 'a', 'm', 'e'}}},
       {"Invalid index name for index 1yName"},
       {"Invalid index name for index 1yName, error fixed"}},
      {{{DefAt(2, 0), {6, 'b', 'y', 'n', 'a', 'm', 'e'}}},
       {"Duplicate index name for index ByName", "Duplicate index name for index byname"},
       {"Duplicate index name for index ByName, error fixed"}},
      {{{DefAt(0, 0), {1, 'P'}}},
       {"Invalid primary index definition"},
       {"Invalid primary index definition, error fixed"}},
      {{{DefAt(3, 259 + 2), {9}}},
       {"Invalid field number 9 in index ByBoth", "Invalid key size of 31 for index ByBoth",
        "Invalid key field count of 2 for index ByBoth"},
       {"Invalid field number 9 in index ByBoth, error fixed and field removed from index",
        "Invalid key size of 31 for index ByBoth, error fixed",
        "Invalid key field count of 2 for index ByBoth, error fixed"}},
      {{{DefAt(1, 259), {0}}, {DefAt(1, 261), {2}}},
       {"Invalid field number 0 in index ByName"},
       {"Invalid field number 0 in index ByName, error fixed and field removed from index"}},
      {{{DefAt(2, 259), {4}}},
       {"Invalid field number 4 in index ByID", "Invalid key size of 0 for index ByID",
        "Invalid key field count of 1 for index ByID"},
       {"Invalid field number 4 in index ByID, error fixed and field removed from index",
        "Invalid key size of 0 for index ByID, error fixed and index removed",
        "Invalid key field count of 1 for index ByID, error fixed"}},
      {{{DefAt(1, 61), {40}}},
       {"Invalid key size of 40 for index ByName"},
       {"Invalid key size of 40 for index ByName, error fixed"}},
      {{{DefAt(1, 130), {3}}},
       {"Invalid key field count of 3 for index ByName"},
       {"Invalid key field count of 3 for index ByName, error fixed"}},
      {{{IndexHeaderOffsets::RootPage + 8, {5}}},
       {"Invalid root page pointer for index ByID"},
       {"Invalid root page pointer for index ByID, error fixed"}},
      {{{IndexHeaderOffsets::DataRootPage + 124, {5}}},
       {"Invalid data root page pointer for index Sys Text"},
       {"Invalid data root page pointer for index Sys Text, error fixed"}},
      {{{DefAt(31, 61), {60}}},
       {"Invalid index definition for index Sys Text"},
       {"Invalid index definition for index Sys Text, error fixed"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Verify[0]);
    // Writes the sound file back before patching, so that no case sees the damage or repair of the
    // one before. The index file is closed at this point, by the code above or by the end of the
    // last round.
    WriteWholeFile(Name, sound);
    for (const auto& [offset, bytes] : c.Patches) Patch(offset, bytes);
    Index->Open();
    TLogClient verify, repair, after;
    // With true the damage is only reported. The repair that follows on the same object finds it
    // again, which shows that verifying changed nothing.
    EXPECT_FALSE(Index->VerifyRepair(&verify, true));
    EXPECT_EQ(verify.Lines, c.Verify);
    // False means that errors were found, even if all of them were fixed; only the next run, on
    // the repaired file, returns true.
    EXPECT_FALSE(Index->VerifyRepair(&repair, false));
    EXPECT_EQ(repair.Lines, c.Repair);
    // Both parts have to be written, since repairs touch page pointers in the header as well as
    // definitions, and Reopen reads them from disk.
    Index->WriteHeader(false);
    Index->WriteDefinitions(false);
    Reopen();
    EXPECT_TRUE(Index->VerifyRepair(&after, true)) << (after.Lines.empty() ? "" : after.Lines[0]);
    EXPECT_NO_THROW(Index->CheckHeader());
    Index->Close();
  }

  // The index whose only key field went is gone; the others moved down.
  WriteWholeFile(Name, sound);
  // Field 4 is a BLOB and takes the place of the only key field of ByID. ByBoth moves from slot 3
  // to 2, and ByName stays in slot 1, still on field 2.
  Patch(DefAt(2, 259), {4});
  Index->Open();
  Index->VerifyRepair(&Client, false);
  EXPECT_EQ(Index->GetIndexCount(), 2);
  EXPECT_EQ(Index->GetIndexDefinition(2).IndexName, "ByBoth");
  EXPECT_EQ(Index->GetIndexDefinition(1).KeyFields[0], 2);

  // A data header without a valid page size takes no index with it.
  Index->Close();
  WriteWholeFile(Name, sound);
  // Set while the index file is closed, so that Open already meets a page size of 0. The
  // definitions themselves are sound, so verifying must report no error.
  Data->SetIndexPageSize(0);
  Index->Open();
  TLogClient log;
  EXPECT_TRUE(Index->VerifyRepair(&log, true));
  EXPECT_EQ(Index->GetBlockSize(), 0);
}
