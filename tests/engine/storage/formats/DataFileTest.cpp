// The data file: header and definition layout, records through the cache
// (plain and enciphered), open checks, limits, counters, locks, the header
// check, and verify and repair of damaged files.
#include "engine/lib/ByteOrder.h"
#include "engine/storage/formats/DataFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/lib/DateTime.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TableFixtures.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Builds small tables field by field and record by record, then checks them as raw bytes, through
// the cache, or after bytes in the file have been patched. MakeSample leaves a closed, sound file
// that the damage tests use as their starting point, and Reopen gives a fresh object that knows
// just what is on disk. PutRecord and ExpectRecord share one rule for the contents, derived from
// the record number, so a record in the wrong place is noticed. Buffers are held between GetBuffer
// and ReleaseBuffer, and changes reach the disk through WriteDirtyBuffers and WriteHeader.
class DataFiles : public ::testing::Test {
 protected:
  // Header and definitions are set in memory first and written afterwards, because the definitions
  // decide the record size and the field counts that the header stores.
  std::unique_ptr<TDataFile> Create(const std::vector<TFieldDefinition>& fields, bool encrypted = false) {
    auto f = std::make_unique<TDataFile>(Engine, Table);
    f->SetFileName(Name);
    f->SetExclusive(true);
    f->CreateFile();
    TMD5Digest check{};
    if (encrypted) check = Table.UsePassword("secret");
    // Of these values, 512 and 1024 appear on disk as the BLOB block size and the index page size,
    // and 3 and 7 as the two user versions.
    f->InitHeader(0, 3, 0, 512, 1024, "Boxes", check, encrypted, 7);
    f->SetFieldDefinitions(fields);
    f->WriteHeader(true);
    f->WriteDefinitions();
    f->ResetCache();
    return f;
  }
  // Exclusive use is not requested here, so two objects can have the same file open at once, as
  // the lock test needs.
  std::unique_ptr<TDataFile> Reopen() {
    auto f = std::make_unique<TDataFile>(Engine, Table);
    f->SetFileName(Name);
    f->Open();
    return f;
  }
  // Creates the sample table with count records (ID n, Name "Box n").
  void MakeSample(std::int32_t count, bool encrypted = false) {
    auto f = Create(SampleFields(), encrypted);
    for (std::int32_t n = 1; n <= count; ++n) PutRecord(*f, n);
    // Records first, then the header with the counters that describe them; a count of 0 leaves a
    // table without records.
    f->WriteDirtyBuffers(false);
    f->WriteHeader(false);
    f->Close();
  }
  // Writes record n straight into its buffer, without the work a cursor would do: the RecordID is
  // n itself and the header's last RecordID stays as it was. The record count goes up on each
  // call, so writing the same n twice would count it twice.
  void PutRecord(TDataFile& file, std::int32_t n) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(&Client, -1, n, false, 0, b));
    auto& r = static_cast<TRecord&>(*b);
    r.SetStatus(RecordStatus::Live);
    r.SetRecordNo(n);
    r.SetRecordID(n);
    const TFieldDefinition& id = file.GetFieldDef(1);
    // A field starts with a byte that says whether it has a value, and the value follows one byte
    // later. Record 3 gets a 1 and then the integer 30.
    r.Data()[id.Offset] = 1;
    StoreInt32(r.Data() + id.Offset + 1, n * 10);
    if (file.GetFieldCount() > 1) {
      const TFieldDefinition& name = file.GetFieldDef(2);
      const std::string text = "Box " + std::to_string(n);
      r.Data()[name.Offset] = 1;
      // No terminator is copied. ExpectRecord reads the text up to the first zero, so the rest of
      // the field has to be zero already.
      std::memcpy(r.Data() + name.Offset + 1, text.data(), text.size());
    }
    file.IncRecordCount();
    file.ReleaseBuffer(b);
  }
  // The counterpart of PutRecord for tables with at least two fields, of which the first is the
  // integer and the second the text.
  void ExpectRecord(TDataFile& file, std::int32_t n) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(&Client, -1, n, true, 1, b));
    const auto& r = static_cast<const TRecord&>(*b);
    EXPECT_EQ(r.GetRecordID(), n);
    EXPECT_EQ(r.GetRecordNo(), n);
    EXPECT_EQ(LoadInt32(r.Data() + file.GetFieldDef(1).Offset + 1), n * 10);
    const std::string text = "Box " + std::to_string(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Data() + file.GetFieldDef(2).Offset + 1)), text);
    file.ReleaseBuffer(b);
  }
  TBytes Disk() { return ReadWholeFile(Name); }
  void Patch(std::size_t offset, const TBytes& bytes) { PatchFile(Name, offset, bytes); }
  // Positions count from 1. A definition takes 768 bytes behind the 512 of the table header, so
  // position 2 starts at offset 1280.
  void PatchField(std::size_t position, std::size_t offset, const TBytes& bytes) {
    Patch(TableHeaderSize + (position - 1) * FieldDefinitionSize + offset, bytes);
  }
  // Verify, repair, verify again: the lines of the first two runs; the third
  // must find nothing.
  std::pair<std::vector<std::string>, std::vector<std::string>> VerifyAndRepair() {
    auto f = Reopen();
    TLogClient verify, repair, after;
    // Verifying comes first on the same object; the repair must still find the damage afterwards.
    EXPECT_FALSE(f->VerifyRepair(&verify, true));
    EXPECT_FALSE(f->VerifyRepair(&repair, false));
    // The repair changes the header and the definitions in memory, so both are written before a
    // new object reads them back.
    f->WriteHeader(false);
    f->WriteDefinitions();
    f->Close();
    f = Reopen();
    // The message takes the first line only if there is one, as it is built from a list that
    // should be empty.
    EXPECT_TRUE(f->VerifyRepair(&after, true)) << (after.Lines.empty() ? "" : after.Lines[0]);
    EXPECT_NO_THROW(f->CheckHeader());
    return {verify.Lines, repair.Lines};
  }

  // The order matters for destruction, which runs backwards: Table goes before the Engine it was
  // built on, and the folder is removed last.
  TTempFolder Folder;
  TDataEngine Engine;
  TTestTableFiles Table{Engine};
  TLogClient Client;
  std::string Name = Folder / "Box.dat";
};

}  // namespace

TEST_F(DataFiles, HeaderAndDefinitionLayout) {
  // A fixed clock, set to noon by the added half day, makes the stored time of the last update
  // predictable.
  TTestClock clock(EncodeDate(2024, 5, 6) + 0.5);
  TFieldDefinition id = MakeField("ID", TDataType::Integer);
  id.Description = "Key";
  auto f = Create(Numbered({id}));
  EXPECT_EQ(f->GetRecordSize(), 32) << "25 + 4 + 1 rounded up to 8";
  // 512 bytes of table header and one definition of 768.
  EXPECT_EQ(f->GetFirstBlockOffset(), 1280);
  PutRecord(*f, 1);
  f->WriteDirtyBuffers(false);
  f->WriteHeader(false);
  f->Close();

  const TBytes all = Disk();
  // The file ends directly behind its single record, with no padding.
  ASSERT_EQ(all.size(), 1280u + 32u);
  const TMD5Digest signature = MD5DigestOfString("PYXGKR_LSL");
  TBytes stamp(8);
  StoreDouble(stamp.data(), LocalNow() - 693594.0);
  struct TExpect {
    std::size_t Offset;
    TBytes Bytes;
  };
  // Numbers are stored low byte first, and texts as a length byte followed by their characters.
  // LastRecordID stays 0 because PutRecord sets the RecordID without drawing it from the counter.
  const TExpect header[] = {
      {0, {2, 0, 0, 0, 0, 0, 0, 0, 6}},  // ChangeCount (two writes), reserved, Version
      {9, TBytes(signature.begin(), signature.end())},
      {25, {0, 0, 0, 0, 2, 0, 0, 0}},              // NextFreeRecord, NextRecordNo
      {33, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},  // LastRecordID, LastAutoIncValue, RecordCount
      {45, {32, 0, 1, 0, 0, 0}},                   // RecordSize, FieldCount, BlobFieldCount
      {51, {0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}},  // BlobBlockSize 512, BlobVersion, IndexPageSize 1024
      {63, stamp},
      {71, {5, 'B', 'o', 'x', 'e', 's'}},
      {172, TBytes(17, 0)},                // Encrypted, PasswordCheck
      {189, {0, 0, 0, 0, 3, 0, 7, 0, 1}},  // LocaleID, user versions, HeaderModified as written
  };
  for (const TExpect& e : header) EXPECT_EQ(BytesAt(all, e.Offset, e.Bytes.size()), e.Bytes) << "offset " << e.Offset;
  EXPECT_TRUE(std::all_of(all.begin() + 198, all.begin() + 512, [](std::uint8_t b) { return b == 0; }));

  // The field offset of 25 is the length of the record's own header: one byte of status, four each
  // for the record number and the RecordID, and 16 for the hash. The physical size of 4 leaves out
  // the byte that marks a value as present.
  const TExpect definition[] = {
      {512, {1, 0, 2, 'I', 'D'}},
      {512 + 63, {3, 'K', 'e', 'y'}},
      {512 + 164, {6, 0, 0, 0, 0, 4, 0, 0, 25, 0}},  // type, subtype, size, scale, physical size, scale, offset
  };
  for (const TExpect& e : definition) {
    EXPECT_EQ(BytesAt(all, e.Offset, e.Bytes.size()), e.Bytes) << "offset " << e.Offset;
  }

  // Record 1: status, own number, RecordID, hash, then the field.
  EXPECT_EQ(BytesAt(all, 1280, 32),
            (TBytes{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 10, 0, 0, 0, 0, 0}));

  f = Reopen();
  EXPECT_EQ(f->GetDescription(), "Boxes");
  EXPECT_DOUBLE_EQ(f->GetLastUpdated(), LocalNow());
  EXPECT_EQ(f->GetFieldDef(1), Numbered({id})[0]);
  // The byte at offset 197 was stored as 1, yet a freshly opened file counts as unmodified.
  EXPECT_FALSE(f->HeaderModified());
}

TEST_F(DataFiles, RecordsRoundTripThroughTheCachePlainAndEnciphered) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    MakeSample(300, encrypted);
    auto f = Reopen();
    EXPECT_EQ(f->GetRecordCount(), 300);
    EXPECT_EQ(f->GetBlockCount(), 300);
    EXPECT_EQ(f->FieldDefs(), SampleFields());
    // Reading all 300 records catches a cipher or an offset that would work for the first block
    // alone.
    for (std::int32_t n = 1; n <= 300; ++n) ExpectRecord(*f, n);
    f->Close();

    const TBytes all = Disk();
    const std::string plain = "Box 17";
    // The text also begins the names of records 170 to 179, so any one of them left readable would
    // be found.
    const bool visible = std::search(all.begin(), all.end(), plain.begin(), plain.end()) != all.end();
    EXPECT_EQ(visible, !encrypted) << "records are enciphered on disk";
    const std::string name = "Amount";
    EXPECT_EQ(std::search(all.begin(), all.end(), name.begin(), name.end()) != all.end(), !encrypted)
        << "so are the definitions";
    EXPECT_EQ(all[DataHeaderOffsets::Encrypted], encrypted ? 1 : 0) << "the header stays plain";
  }
}

TEST_F(DataFiles, EncryptedHeaderReadsButDefinitionsNeedThePassword) {
  MakeSample(3, true);
  // Both the list of passwords and the one in use have to go, or the table could still be opened.
  Table.Passwords.clear();
  Table.ForgetPassword();
  auto f = std::make_unique<TDataFile>(Engine, Table);
  f->SetFileName(Name);
  EXPECT_EQ(EngineErrorCode([&] { f->Open(); }), BRISEL_NOTSUFFTABLERIGHTS);
  // Opening fails after the header has been read, so its values stay available although the
  // definitions could not be deciphered.
  EXPECT_TRUE(f->IsEncrypted()) << "the header was read";
  EXPECT_EQ(f->GetDescription(), "Boxes");
  EXPECT_EQ(f->GetRecordCount(), 3);
  EXPECT_EQ(EngineErrorCode([&] { f->ReadDefinitions(); }), BRISEL_NOTSUFFTABLERIGHTS);

  Table.Passwords = {"wrong"};
  EXPECT_EQ(EngineErrorCode([&] { f->Open(); }), BRISEL_NOTSUFFTABLERIGHTS);
  // A wrong entry does not end the search: the passwords after it are tried too. The same object
  // can be opened after its failed attempts.
  Table.Passwords = {"wrong", "secret"};
  f->Open();
  EXPECT_EQ(f->GetFieldDef(2).FieldName, "Name");
  ExpectRecord(*f, 2);
}

TEST_F(DataFiles, OpenRefusesOtherVersionsForeignSignaturesAndTooManyFields) {
  MakeSample(1);
  auto f = std::make_unique<TDataFile>(Engine, Table);
  f->SetFileName(Name);
  // Patches at offset 47 change the field count. Sixteen definitions would need 512 + 16 * 768 =
  // 12800 bytes, more than the file with its five definitions and one record has.
  ExpectPatchedFailures(Name, Disk(),
                        {
                            {8, {5}, BRISEL_OLDVERSION},
                            {8, {0}, BRISEL_OLDVERSION},  // "1.00": an older table the upgrade reads
                            {8, {7}, BRISEL_BADSIGNATURE},
                            {9, {0xAB}, BRISEL_BADSIGNATURE},
                            {47, {0x01, 0x04}, BRISEL_HEADERCORRUPT},  // 1025 fields
                            {47, {0x10, 0x00}, BRISEL_READERR},        // definitions beyond the end
                        },
                        [&] {
                          // The object is used again for the next patch, so whatever an earlier
                          // attempt left open is closed first.
                          f->Close();
                          f->Open();
                        });
  WriteWholeFile(Name, TBytes(100, 0));
  EXPECT_EQ(EngineErrorCode([&] { f->Open(); }), BRISEL_READERR) << "shorter than a header";
}

TEST_F(DataFiles, TheDefaultSignatureOpensWhateverTheEngineSignature) {
  MakeSample(1);
  TDataEngine other;
  other.SetEngineSignature("ELSEWHERE");
  TTestTableFiles table(other);
  TDataFile f(other, table);
  f.SetFileName(Name);
  EXPECT_NO_THROW(f.Open());
  f.Close();
  // Creating the file again stamps it with the signature of the other engine. The acceptance works
  // in one direction: the default signature opens anywhere, the changed one does not open under
  // the default engine.
  f.CreateFile();
  f.WriteHeader(true);
  f.Close();
  auto mine = std::make_unique<TDataFile>(Engine, Table);
  mine->SetFileName(Name);
  EXPECT_EQ(EngineErrorCode([&] { mine->Open(); }), BRISEL_BADSIGNATURE) << "stamped with a foreign signature";
}

TEST_F(DataFiles, DefinitionLimits) {
  auto f = Create(SampleFields());
  // Sizes summing to 65534 round up to 65536: too big; 65528 is the most.
  std::vector<TFieldDefinition> big = Numbered({MakeField("A", TDataType::Bytes, TSubType::None, 65534 - 25 - 1)});
  // The 65534 bytes are made of 25 for the record header, one for the presence byte and the field
  // itself. The record size is stored in two bytes, which cannot hold 65536.
  EXPECT_EQ(EngineErrorCode([&] { f->SetFieldDefinitions(big); }), BRISEL_RECTOOBIG);
  EXPECT_EQ(f->GetFieldCount(), 5) << "nothing changed";
  big = Numbered({MakeField("A", TDataType::Bytes, TSubType::None, 65528 - 25 - 1)});
  f->SetFieldDefinitions(big);
  EXPECT_EQ(f->GetRecordSize(), 65528);

  std::vector<TFieldDefinition> blobs;
  for (int i = 0; i < 129; ++i) blobs.push_back(MakeField("B" + std::to_string(i), TDataType::Blob));
  EXPECT_EQ(EngineErrorCode([&] { f->SetFieldDefinitions(Numbered(blobs)); }), BRISEL_BLOBLIMIT);
  // Taking away the last of 129 fields leaves exactly the limit, which must be accepted.
  blobs.pop_back();
  f->SetFieldDefinitions(Numbered(blobs));
  EXPECT_EQ(f->GetBlobFieldCount(), 128);

  // The fields share one name and have no numbers, yet the error is about their count.
  std::vector<TFieldDefinition> many(1025, MakeField("F", TDataType::Boolean));
  EXPECT_EQ(EngineErrorCode([&] { f->SetFieldDefinitions(many); }), BRISEL_FLDLIMIT);

  TFieldDefinition calculated = MakeField("C", TDataType::Bytes, TSubType::None, 400);
  calculated.Calculated = true;
  // The 400 bytes of the calculated column do not count, so the size is 25 + 4 + 1 = 30, rounded
  // up to 32.
  f->SetFieldDefinitions(Numbered({MakeField("A", TDataType::Integer), calculated}));
  EXPECT_EQ(f->GetRecordSize(), 32) << "a calculated column takes no space";
}

TEST_F(DataFiles, CountersChainsAndLookups) {
  auto f = Create(SampleFields());
  // One below the largest 32-bit value: the next ID is the maximum, and the one after starts again
  // at 1 instead of turning negative or 0.
  f->SetLastRecordID(2147483646);
  EXPECT_EQ(f->NextRecordID(), 2147483647);
  EXPECT_EQ(f->NextRecordID(), 1);
  EXPECT_EQ(f->NextBlobVersion(), 1);
  EXPECT_EQ(f->GetNextFreeRecord(), 1) << "an empty chain answers the record after the last";
  PutRecord(*f, 1);
  PutRecord(*f, 2);
  EXPECT_EQ(f->GetNextFreeRecord(), 3);
  // With a link in the header the chain goes first, and the answer is no longer the record after
  // the last.
  f->SetNextFreeRecord(2);
  EXPECT_EQ(f->GetNextFreeRecord(), 2);

  TBuffer* b = nullptr;
  ASSERT_TRUE(f->GetBuffer(&Client, -1, 1, false, 0, b));
  auto& r = static_cast<TRecord&>(*b);
  // The link is kept in the record even while it is live, but it can be read back only once the
  // status is Deleted.
  r.SetNextFreeRecord(77);
  EXPECT_EQ(r.GetNextFreeRecord(), 0) << "a live record has no link";
  r.SetStatus(RecordStatus::Deleted);
  EXPECT_EQ(r.GetNextFreeRecord(), 77);
  f->ReleaseBuffer(b);

  ASSERT_TRUE(f->GetBuffer(&Client, -1, 2, false, 0, b));
  auto& second = static_cast<TRecord&>(*b);
  EXPECT_EQ(second.FieldBytes(f->GetFieldDef(2))[0], 1) << "the Name field is present";
  EXPECT_EQ(second.FieldBytes(f->GetFieldDef(2)).size(), 22u);
  TFieldDefinition outside = f->GetFieldDef(5);
  // Just four bytes remain from this offset to the end of the record, too few for the field, so an
  // error is raised instead of a view beyond the buffer.
  outside.Offset = static_cast<std::uint16_t>(f->GetRecordSize() - 4);
  EXPECT_EQ(EngineErrorCode([&] { second.FieldBytes(outside); }), BRISEL_FILECORRUPT);
  f->ReleaseBuffer(b);

  // Names are compared without regard to case. The two system columns answer negative positions,
  // which leaves 0 to mean that nothing was found.
  EXPECT_EQ(f->GetFieldPositionByName("amount"), 3);
  EXPECT_EQ(f->GetFieldPositionByName("RECORDID"), -1);
  EXPECT_EQ(f->GetFieldPositionByName("RecordHash"), -2);
  EXPECT_EQ(f->GetFieldPositionByName("Nothing"), 0);
  EXPECT_EQ(f->FindFieldDefByName("Nothing"), nullptr);
  EXPECT_EQ(f->FindFieldDef(4)->FieldName, "Notes");
  EXPECT_EQ(f->FindFieldDef(-2)->PhysicalSize, 16);
  EXPECT_EQ(f->FindFieldDef(9), nullptr);
  // Unlike FindFieldDef, which answers null for an unknown position, this accessor throws.
  EXPECT_THROW(f->GetFieldDef(6), std::out_of_range);

  TFieldDefinition renamed = f->GetFieldDef(2);
  renamed.FieldName = "Title";
  renamed.DataType = TDataType::Integer;
  renamed.DefaultValue = "none";
  // The record layout depends on the type, so an update takes over the new name but not the type
  // passed along with it.
  f->UpdateFieldDefinition(2, renamed);
  EXPECT_EQ(f->GetFieldDef(2).FieldName, "Title");
  EXPECT_EQ(f->GetFieldDef(2).DataType, TDataType::String) << "the type stays";
  EXPECT_TRUE(f->DefinitionsModified());

  f->WriteDirtyBuffers(false);
  const std::uint32_t changes = f->GetChangeCount();
  f->EmptyFile();
  EXPECT_EQ(f->GetNextRecordNo(), 1);
  EXPECT_EQ(f->GetRecordCount(), 0);
  EXPECT_NE(changes, 0u);
  EXPECT_EQ(f->GetChangeCount(), changes) << "the change counter goes on";
  EXPECT_EQ(f->GetSize(), f->GetFirstBlockOffset());
}

// Emptying cuts the file back to its header whatever lies behind it (records
// the header counts, bytes it does not count, nothing at all), resets the
// record counters, and a record appended afterwards reads back as written.
// The change counter never comes back to a value it had: the file emptied
// and filled again must not read as the file before it.
TEST_F(DataFiles, EmptyingLeavesOnlyTheHeaderWhateverTheFileHeld) {
  struct TCase {
    const char* Name;
    std::int32_t Records;
    std::int32_t StrayBytes;  // written past the header, not counted by it
    bool EmptiedBefore;
  };
  // The 7 stray bytes are less than a record, so in that case the end of the file does not fall on
  // a record boundary.
  const TCase cases[] = {
      {"records", 3, 0, false},       {"stray bytes only", 0, 100, false}, {"records and a partial block", 2, 7, false},
      {"emptied before", 0, 0, true}, {"never written", 0, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeSample(c.Records);
    auto f = Reopen();
    if (c.StrayBytes > 0) {
      const TBytes stray(static_cast<std::size_t>(c.StrayBytes), 0xAB);
      // Written past the cache and the counters, so the header knows nothing of these bytes.
      f->WriteAt(f->GetSize(), stray.data(), c.StrayBytes);
    }
    if (c.EmptiedBefore) f->EmptyFile();
    // Reopening, stray bytes or an earlier emptying may have set this flag, so it is cleared to
    // let the check below see just the call being tested.
    Table.Written = false;
    const std::uint32_t changes = f->GetChangeCount();
    f->EmptyFile();
    EXPECT_EQ(f->GetSize(), f->GetFirstBlockOffset());
    EXPECT_EQ(f->GetRecordCount(), 0);
    EXPECT_EQ(f->GetNextRecordNo(), 1);
    EXPECT_EQ(f->GetBlockCount(), 0);
    EXPECT_EQ(f->GetChangeCount(), changes);
    EXPECT_TRUE(Table.Written) << "the table counts as written even when nothing was cut";

    PutRecord(*f, 1);
    f->WriteDirtyBuffers(false);
    f->WriteHeader(false);
    f->Close();
    f = Reopen();
    // Greater, not merely different: the header written after the refill must move the counter
    // past its value before the emptying.
    EXPECT_GT(f->GetChangeCount(), changes);
    EXPECT_EQ(f->GetRecordCount(), 1);
    // Exactly one record long, so nothing of the earlier contents is left behind it.
    EXPECT_EQ(f->GetSize(), f->GetFirstBlockOffset() + f->GetRecordSize());
    ExpectRecord(*f, 1);
    f->Close();
  }
}

TEST_F(DataFiles, RecordTableAndSemaphoreLocks) {
  MakeSample(5);
  // Two objects on the same file stand for two users, whose locks have to exclude each other.
  auto a = Reopen();
  auto b = Reopen();
  EXPECT_TRUE(a->LockRecord(true, 3));
  EXPECT_FALSE(b->LockRecord(true, 3));
  EXPECT_TRUE(b->LockRecord(true, 4));
  // The obstacle is record 3, which the other object still has locked.
  EXPECT_FALSE(b->LockTable(true)) << "the table band holds every record byte";
  EXPECT_TRUE(a->LockSemaphore(true, 1));
  EXPECT_FALSE(b->LockSemaphore(true, 1));
  // Record numbers start at 1, so 0 cannot be locked.
  EXPECT_FALSE(a->LockRecord(true, 0));
  EXPECT_TRUE(a->LockRecord(false, 3));
  EXPECT_TRUE(b->LockRecord(false, 4));
  // Succeeds while the other object still holds semaphore 1, so the semaphores lie outside the
  // range that a table lock covers.
  EXPECT_TRUE(b->LockTable(true));
}

TEST_F(DataFiles, HeaderCheck) {
  MakeSample(4);
  EXPECT_NO_THROW(Reopen()->CheckHeader());
  const TBytes sound = Disk();
  const std::size_t field2 = TableHeaderSize + FieldDefinitionSize;
  // One value is damaged per case. With four records, a next record of 9 claims eight and a free
  // pointer of 5 lies past the last one. A name of "ID" repeats the first field's name, and the
  // size bytes 01 02 read as 513.
  ExpectPatchedFailures(Name, sound,
                        {
                            {DataHeaderOffsets::LocaleID, {0xFF, 0x7F, 0, 0}, BRISEL_CANNOTLOADLDDRV},
                            {DataHeaderOffsets::RecordSize, {40, 0}, BRISEL_HEADERCORRUPT},
                            {DataHeaderOffsets::NextRecordNo, {9, 0, 0, 0}, BRISEL_HEADERCORRUPT},
                            {DataHeaderOffsets::NextFreeRecord, {5, 0, 0, 0}, BRISEL_HEADERCORRUPT},
                            {field2 + FieldDefOffsets::FieldName, {0}, BRISEL_HEADERCORRUPT},
                            {field2 + FieldDefOffsets::FieldName, {2, 'I', 'D'}, BRISEL_HEADERCORRUPT},
                            {field2 + FieldDefOffsets::FieldNo, {1}, BRISEL_HEADERCORRUPT},
                            {field2 + FieldDefOffsets::DataType, {0}, BRISEL_HEADERCORRUPT},
                            {field2 + FieldDefOffsets::Size, {0x01, 0x02}, BRISEL_HEADERCORRUPT},
                            {field2 + FieldDefOffsets::Scale, {1}, BRISEL_HEADERCORRUPT},
                            {field2 + FieldDefOffsets::Offset, {0}, BRISEL_HEADERCORRUPT},
                        },
                        [&] { Reopen()->CheckHeader(); });
  WriteWholeFile(Name, sound);
  TBytes grown = sound;
  // Three bytes are too few for a record, so the data area no longer divides evenly.
  grown.resize(grown.size() + 3);
  WriteWholeFile(Name, grown);
  EXPECT_EQ(EngineErrorCode([&] { Reopen()->CheckHeader(); }), BRISEL_HEADERCORRUPT) << "a partial record";
}

TEST_F(DataFiles, VerifyReportsAndRepairsDamagedDefinitions) {
  MakeSample(2);
  struct TCase {
    std::size_t Position;
    std::size_t Offset;
    TBytes Bytes;
    std::string Verify;
    std::string Repair;
  };
  const std::string fixed = " in table header, error fixed";
  // The bytes of a name start with its length. Patching just the length to 61 exceeds the limit of
  // 60 and takes in whatever follows the name, so the expected text stops before it. In the case
  // with trailing spaces, "id" still counts as equal to "ID". The size bytes 58 02 are 0x0258, the
  // 600 in the message.
  const TCase cases[] = {
      {2,
       FieldDefOffsets::FieldName,
       {0},
       "Invalid field name (blank) for field # 2 in table header",
       "Invalid field name (blank) for field # 2" + fixed},
      {2,
       FieldDefOffsets::FieldName,
       {4, '9', 'a', 'm', 'e'},
       "Invalid field name (first character) for field 9ame in table header",
       "Invalid field name (first character) for field 9ame" + fixed},
      {2,
       FieldDefOffsets::FieldName,
       {61},
       "Invalid field name (too long) for field ",
       "Invalid field name (too long) for field "},
      {2,
       FieldDefOffsets::FieldName,
       {2, 'i', 'd'},
       "Invalid field name (duplicate) for field ID in table header",
       "Invalid field name (duplicate) for field ID" + fixed},
      {2,
       FieldDefOffsets::FieldName,
       {4, 'i', 'd', ' ', ' '},
       "Invalid field name (duplicate) for field ID in table header",
       "Invalid field name (duplicate) for field ID" + fixed},
      {2,
       FieldDefOffsets::Size,
       {0x58, 0x02},
       "Invalid field length for field Name in table header (600)",
       "Invalid field length for field Name in table header (600), error fixed"},
      {1,
       FieldDefOffsets::Size,
       {5, 0},
       "Invalid field length for field ID in table header",
       "Invalid field length for field ID" + fixed},
      {1,
       FieldDefOffsets::DefaultValue,
       {1, 'x'},
       "Invalid default value for field ID in table header",
       "Invalid default value for field ID" + fixed},
      {1,
       FieldDefOffsets::MinValue,
       {1, 'x'},
       "Invalid minimum value for field ID in table header",
       "Invalid minimum value for field ID" + fixed},
      {1,
       FieldDefOffsets::MaxValue,
       {1, 'x'},
       "Invalid maximum value for field ID in table header",
       "Invalid maximum value for field ID" + fixed},
      {1,
       FieldDefOffsets::Scale,
       {2},
       "Invalid field decimals for field ID in table header",
       "Invalid field decimals for field ID" + fixed},
      {2,
       FieldDefOffsets::Offset,
       {3, 0},
       "Invalid field offset for field Name in table header",
       "Invalid field offset for field Name" + fixed},
      {2,
       FieldDefOffsets::FieldNo,
       {7, 0},
       "Invalid field number for field Name in table header",
       "Invalid field number for field Name" + fixed},
  };
  const TBytes sound = Disk();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Verify);
    // Starts again from the sound file, as the previous case left repaired definitions behind.
    WriteWholeFile(Name, sound);
    PatchField(c.Position, c.Offset, c.Bytes);
    const auto [verify, repair] = VerifyAndRepair();
    ASSERT_FALSE(verify.empty());
    // Only the beginning of the first line is compared, because one damaged value can lead to
    // further lines.
    EXPECT_EQ(verify[0].substr(0, c.Verify.size()), c.Verify);
    ASSERT_FALSE(repair.empty());
    EXPECT_EQ(repair[0].substr(0, c.Repair.size()), c.Repair);
  }

  // A type cannot be guessed: neither 0 nor a byte that is no type.
  for (const std::uint8_t type : {0, 13}) {
    WriteWholeFile(Name, sound);
    PatchField(2, FieldDefOffsets::DataType, {type});
    // VerifyAndRepair cannot be used here: it expects a clean third run, and this damage remains
    // after the repair.
    auto f = Reopen();
    TLogClient verify, repair;
    EXPECT_FALSE(f->VerifyRepair(&verify, true));
    EXPECT_FALSE(f->VerifyRepair(&repair, false));
    const std::string line = "Invalid field data type (Unknown) for field Name in table header";
    EXPECT_EQ(verify.Lines[0], line) << int(type);
    EXPECT_EQ(repair.Lines[0], line + ", error cannot be fixed") << int(type);
    f->Close();
  }

  // What the repairs made of the names.
  WriteWholeFile(Name, sound);
  PatchField(2, FieldDefOffsets::FieldName, {0});
  VerifyAndRepair();
  // A blank name is replaced by one made from the position of the field.
  EXPECT_EQ(Reopen()->GetFieldDef(2).FieldName, "Repaired_Fld2");
  WriteWholeFile(Name, sound);
  PatchField(2, FieldDefOffsets::FieldName, {2, 'i', 'd'});
  VerifyAndRepair();
  EXPECT_EQ(Reopen()->GetFieldDef(1).FieldName, "_1ID") << "the first of two equal names is renamed";
  EXPECT_EQ(Reopen()->GetFieldDef(2).FieldName, "id");
  WriteWholeFile(Name, sound);
  PatchField(2, FieldDefOffsets::FieldName, {4, '9', 'a', 'm', 'e'});
  VerifyAndRepair();
  // The digit is kept and an underscore put before it, so the name stays recognizable.
  EXPECT_EQ(Reopen()->GetFieldDef(2).FieldName, "_9ame");
  WriteWholeFile(Name, sound);
  PatchField(2, FieldDefOffsets::FieldName, {61});
  VerifyAndRepair();
  // A name that is too long is cut to the limit instead of being replaced.
  EXPECT_EQ(Reopen()->GetFieldDef(2).FieldName.size(), 60u);
}

TEST_F(DataFiles, VerifyReportsAndRepairsTheHeader) {
  MakeSample(3);
  const TBytes sound = Disk();
  struct TCase {
    std::size_t Offset;
    TBytes Bytes;
    std::string Line;
  };
  // With three records, the next record number should be 4. A free pointer of 4 therefore points
  // past the last record, and FF FF FF FF reads as -1.
  const TCase cases[] = {
      {DataHeaderOffsets::NextRecordNo, {9, 0, 0, 0}, "Physical record count not correct"},
      {DataHeaderOffsets::NextFreeRecord, {0xFF, 0xFF, 0xFF, 0xFF}, "Invalid next free record pointer"},
      {DataHeaderOffsets::NextFreeRecord, {4, 0, 0, 0}, "Invalid next free record pointer"},
      {DataHeaderOffsets::BlobFieldCount, {1, 0}, "Invalid BLOB field count in table header"},
  };
  for (const TCase& c : cases) {
    WriteWholeFile(Name, sound);
    Patch(c.Offset, c.Bytes);
    const auto [verify, repair] = VerifyAndRepair();
    // The whole list is compared, so one damaged value must not cause further lines.
    EXPECT_EQ(verify, std::vector<std::string>{c.Line});
    EXPECT_EQ(repair, std::vector<std::string>{c.Line + ", error fixed"});
  }

  // A wrong record size also miscounts the records while only verifying.
  WriteWholeFile(Name, sound);
  Patch(DataHeaderOffsets::RecordSize, {48, 0});
  {
    const auto [verify, repair] = VerifyAndRepair();
    EXPECT_EQ(verify[0], "Invalid physical record length in table header");
    // The repair reports one line, not two: with the record length put right, the count of the
    // records agrees again.
    EXPECT_EQ(repair, std::vector<std::string>{"Invalid physical record length in table header, error fixed"});
  }

  // A file cut inside its last record: reported, cut to whole records, and
  // counted as two.
  TBytes cut = sound;
  // Ten bytes are missing from record 3, so two whole records remain and the next record number
  // has to go from 4 to 3.
  cut.resize(cut.size() - 10);
  WriteWholeFile(Name, cut);
  const auto [verify, repair] = VerifyAndRepair();
  EXPECT_EQ(verify, (std::vector<std::string>{"Physical records not aligned on even record size boundaries",
                                              "Physical record count not correct"}));
  EXPECT_EQ(repair[0], "Physical records not aligned on even record size boundaries, error fixed");
  auto f = Reopen();
  EXPECT_EQ(f->GetNextRecordNo(), 3);
  EXPECT_EQ(f->GetSize(), f->GetFirstBlockOffset() + 2 * f->GetRecordSize());
  ExpectRecord(*f, 2);
}

TEST_F(DataFiles, RepairOfASoundFileStillResetsTheChainAndMarksEverything) {
  MakeSample(3);
  auto f = Reopen();
  f->SetNextFreeRecord(2);
  f->WriteHeader(false);
  TLogClient log;
  // No error was found, so the result is true although the run changed the header.
  EXPECT_TRUE(f->VerifyRepair(&log, false));
  EXPECT_TRUE(log.Lines.empty());
  EXPECT_TRUE(f->HeaderModified());
  EXPECT_TRUE(f->DefinitionsModified());
  // The link to record 2 is gone: an empty chain answers the record after the last, and that is 4
  // for three records.
  EXPECT_EQ(f->GetNextFreeRecord(), 4) << "the chain is rebuilt by the record scan";
}

TEST_F(DataFiles, AZeroRecordSizeIsReportedWithoutDividingByIt) {
  MakeSample(3);
  Patch(DataHeaderOffsets::RecordSize, {0, 0});
  auto f = Reopen();
  TLogClient log;
  EXPECT_FALSE(f->VerifyRepair(&log, true));
  // Just one line: without a record size there is no count to compare, so none is reported.
  EXPECT_EQ(log.Lines, std::vector<std::string>{"Invalid physical record length in table header"});
  TBuffer* b = nullptr;
  // Going to a record needs the size as well, so the cache refuses with an error.
  EXPECT_EQ(EngineErrorCode([&] { f->GetBuffer(&Client, -1, 1, false, 0, b); }), BRISEL_FILECORRUPT);
  EXPECT_TRUE(f->VerifyRepair(&log, false) == false);
  // The repair worked out the size from the definitions in memory, so the last record can be read
  // without opening the file again.
  ExpectRecord(*f, 3);
}
