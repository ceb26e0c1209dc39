// Table files through the cursor: creating, emptying, renaming and deleting
// a table on disk and in memory, the guards in front of them, new names
// that could leave the folder, and the header of a closed table with its
// signature, version and password.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/definitions/TableCopies.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Drives whole tables through a TDataCursor and judges the outcome by the error code raised, by
// what the cursor or directory answers, and by the file names left in the folder. The usual path
// is CreateWithCursor, which leaves the table closed, then SetTableName, and then either header
// questions on the closed cursor or OpenOn for work on rows. The cursor has to be closed again
// before its table can be renamed or deleted. Most tests share the fixture's Session, Db and
// Folder; the header test builds its own engine because it needs a signature of its own.
class TableFiles : public TDatabaseTest {
 protected:
  TDataDirectory& Memory() { return Session.OpenDirectory("Memory", "", false); }

  // The names of the folder's files.
  std::set<std::string> FolderFiles() const {
    // Directory iteration has no defined order, so the names go into a set and two listings can be
    // compared directly. Subfolders would be listed too, which also exposes anything a rename
    // creates by mistake.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path))
      names.insert(entry.path().filename().string());
    return names;
  }
};

// Opens a cursor on the table, exclusive when asked.
void OpenOn(TDataCursor& cursor, std::string_view name, bool exclusive) {
  // The name and the exclusive setting have to be in place before OpenCursor uses them. The
  // read-only setting is left as it is, so a caller can set it beforehand and it still counts
  // here.
  cursor.SetTableName(name);
  cursor.SetExclusive(exclusive);
  cursor.OpenCursor(false, false);
}

// The ids start at 1 on each call, so a second call on a table that still holds its rows would
// repeat them. The flush lets counts taken afterwards see the rows.
void AppendRows(TDataTable& table, std::int32_t count) {
  for (std::int32_t id = 1; id <= count; ++id) AppendRow(table, id);
  table.FlushBuffers();
}

// The header comes in by value, so the caller's copy keeps its flag. Both sides of a comparison go
// through here, which leaves each other byte significant.
TTableHeader WithoutModifiedFlag(TTableHeader header) {
  header[DataHeaderOffsets::HeaderModified] = 0;
  return header;
}

}  // namespace

TEST_F(TableFiles, TablesLiveThroughTheirWholeCycleOnDiskAndInMemory) {
  // Both passes run the same steps, so the memory directory has to behave as the folder does, down
  // to the error codes. The folder listing is checked once, after both.
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    TDataDirectory& db = inMemory ? Memory() : Db;
    // The page and block sizes are chosen not to be multiples of 8, so that creation must round
    // them: 1030 is 128 * 8 + 6 and becomes 129 * 8 = 1032, and 100 is 12 * 8 + 4 and becomes 13 *
    // 8 = 104.
    const TTableAttributes attributes{.Locale = 0x0409,
                                      .UserMajorVersion = 3,
                                      .UserMinorVersion = 7,
                                      .Description = "Storage boxes",
                                      .IndexPageSize = 1030,
                                      .BlobBlockSize = 100};
    CreateWithCursor(db, "Box", attributes);
    EXPECT_TRUE(db.TableExists("Box", false, false));
    EXPECT_EQ(db.TableCount(), 0u) << "the table is closed after creation";

    // The closed table answers from its header on disk.
    TDataCursor cursor(db, false);
    cursor.SetTableName("Box");
    TTableHeader closedHeader{};
    // The string starts filled so that the check below proves GetDataHeader clears it for a table
    // without a password, and does not merely leave it alone.
    std::string password = "left over";
    cursor.GetDataHeader(closedHeader, password);
    EXPECT_EQ(password, "");
    EXPECT_EQ(cursor.GetDescription(), "Storage boxes");
    EXPECT_EQ(cursor.GetLocaleID(), 0x0409u);
    EXPECT_EQ(cursor.GetUserMajorVersion(), 3);
    EXPECT_EQ(cursor.GetUserMinorVersion(), 7);
    EXPECT_EQ(cursor.GetIndexPageSize(), 1032) << "rounded up to a multiple of 8";
    EXPECT_EQ(cursor.GetBlobBlockSize(), 104);
    EXPECT_EQ(cursor.GetLastAutoIncValue(), 0) << "none is stored as 0";

    // Open, it has the checked definition.
    OpenOn(cursor, "Box", true);
    TTableHeader openHeader{};
    cursor.GetDataHeader(openHeader, password);
    EXPECT_EQ(WithoutModifiedFlag(openHeader), WithoutModifiedFlag(closedHeader));
    ASSERT_EQ(cursor.Fields().FieldCount(), 5);
    EXPECT_EQ(cursor.Fields().Defs()[4].Offset, 64);
    // The count leaves out the primary index, which sits in slot 0. A count of 1 therefore goes
    // with definitions at 0 and at 1.
    EXPECT_EQ(cursor.Table()->GetIndexCount(), 1);
    EXPECT_EQ(cursor.Table()->GetIndexDef(1).KeySize, 22);
    EXPECT_EQ(cursor.Table()->GetIndexDef(0), DefaultPrimaryIndexDefinition());
    // Index names are found whatever their letter case, since the definition spells this one
    // ByName.
    EXPECT_TRUE(cursor.IndexExists("BYNAME"));
    EXPECT_FALSE(cursor.IndexExists("ByCode"));

    // Emptied, only the headers stay.
    AppendRows(*cursor.Table(), 3);
    // The rows went straight into the table, past the cursor, so its range must be worked out
    // again before RangeLast can give 3. Without a filled range the later drop to 0 would prove
    // nothing.
    cursor.Navigation().RecalcRangeAndFilters();
    ASSERT_EQ(cursor.Navigation().RangeLast(), 3);
    cursor.EmptyTable();
    EXPECT_EQ(cursor.Navigation().GetTotalRecordCount(), 0);
    EXPECT_EQ(cursor.Navigation().RangeLast(), 0);
    EXPECT_TRUE(cursor.Navigation().BeforeFirst());
    EXPECT_EQ(cursor.Definitions().GetPhysicalRecordCount(), 0);
    // A folder's table is emptied as a new one, whose index file holds the
    // page of the full-text parameters already.
    EXPECT_LE(cursor.GetIndexPageCount(), 1);
    EXPECT_EQ(cursor.Definitions().GetBlobFileBlockCount(), 0);
    // Closing and opening again makes the following checks read what reached the files, not what
    // the open table still held in memory.
    cursor.CloseCursor(0);
    OpenOn(cursor, "Box", true);
    EXPECT_EQ(cursor.Definitions().GetPhysicalRecordCount(), 0) << "the emptied files were written at close";
    EXPECT_EQ(cursor.Table()->GetIndexCount(), 1) << "the index definitions stay";
    EXPECT_TRUE(TableVerifiesClean(*cursor.Table()));
    // This single row with id 1 marks the table, so that it can be recognised under its new name
    // after the rename.
    AppendRows(*cursor.Table(), 1);
    cursor.CloseCursor(0);

    // The extension is dropped from the new name: "Crate.dat" gives a table called Crate, as the
    // later opening shows.
    cursor.RenameTable("Crate.dat");
    EXPECT_FALSE(db.TableExists("Box", false, false));
    // Renaming does not take the cursor along. It still names Box, which is gone, so the header
    // read fails until SetTableName points it at Crate.
    EXPECT_EQ(EngineErrorCode([&] { cursor.GetDataHeader(closedHeader, password); }), BRISEL_OSENOENT);
    cursor.SetTableName("Crate");
    OpenOn(cursor, "Crate", false);
    EXPECT_EQ(RowIds(*cursor.Table()), std::vector<std::int32_t>{1});
    cursor.CloseCursor(0);

    // The last OpenOn turned the exclusive setting off, and deletion works all the same: it asks
    // for a closed cursor and an unused table, not for that setting.
    cursor.DeleteTable();
    EXPECT_FALSE(db.TableExists("Crate", false, false));
  }
  // What stays is the folder's own: its lock file and commit journal.
  EXPECT_EQ(FolderFiles(), (std::set<std::string>{"cartavelo.jnl", "cartavelo.lck"}));
}

TEST_F(TableFiles, CreationIsGuardedAndOverwritesOnlyWhenTold) {
  CreateWithCursor(Db, "Box", {.Description = "first"});
  {
    // The inner block ends the writer before the cases begin, because its exclusive use would
    // otherwise keep the later cursors from opening Box.
    TDataCursor writer(Db, false);
    OpenOn(writer, "Box", true);
    AppendRows(*writer.Table(), 2);
  }
  // Each case starts from a cursor, attributes and a definition fit for creating, and Setup
  // changes only what leads to the expected code.
  struct TCase {
    std::string What;
    std::function<void(TDataCursor&, TTableAttributes&, TTableDefinition&)> Setup;
    int Code;
  };
  // This cursor lives outside the case list because a Setup opens it and it must still hold the
  // table when CreateTable runs afterwards. The loop closes it after each case, also where it was
  // never opened.
  TDataCursor other(Db, false);
  const std::vector<TCase> cases = {
      {"shared use", [](TDataCursor& c, auto&, auto&) { c.SetExclusive(false); }, BRISEL_NEEDEXCLACCESS},
      {"read-only use", [](TDataCursor& c, auto&, auto&) { c.SetReadOnly(true); }, BRISEL_OSEACCES},
      {"the cursor is open",
       [](TDataCursor& c, auto&, auto&) {
         c.SetTableName("Box");
         c.OpenCursor(false, false);
       },
       BRISEL_TABLEOPEN},
      {"the table exists", [](auto&, auto&, auto&) {}, BRISEL_TABLEEXISTS},
      {"the table exists and another cursor uses it",
       [&](auto&, TTableAttributes& a, auto&) {
         // Overwrite is set so that the existing table is no longer the reason for refusal and the
         // check on other users is reached.
         a.Overwrite = true;
         other.SetTableName("Box");
         other.OpenCursor(false, false);
       },
       BRISEL_OSEACCES},
      {"a faulty definition",
       [](auto&, TTableAttributes& a, TTableDefinition& d) {
         // With overwriting allowed, only the field name can cause the refusal. It must be found
         // before the old table is touched, or the reader at the end of the loop would no longer
         // see "first".
         a.Overwrite = true;
         d.Fields[1].FieldName = "RecordID";
       },
       BRISEL_INVALIDFIELDNAME},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDataCursor cursor(Db, false);
    cursor.SetTableName("Box");
    cursor.SetExclusive(true);
    TTableAttributes attributes{.Description = "second"};
    TTableDefinition definition = SampleDefinition();
    // Setup comes after the defaults so that it can override them, for instance by turning the
    // exclusive setting off again.
    c.Setup(cursor, attributes, definition);
    EXPECT_EQ(EngineErrorCode([&] { cursor.CreateTable(attributes, definition); }), c.Code);
    // Also a failure in the directory leaves the caller its fields, so that
    // the same definition can be given again.
    EXPECT_EQ(definition.Fields.size(), SampleDefinition().Fields.size());
    cursor.CloseCursor(0);
    other.CloseCursor(0);
    // A fresh cursor reads the description from the closed table. The attempts all carry "second",
    // so "first" shows that none of them got as far as replacing the header.
    TDataCursor reader(Db, false);
    reader.SetTableName("Box");
    EXPECT_EQ(reader.GetDescription(), "first") << "the old table stays";
  }
  // A definition without fields is refused before any file is made, which is why Crate must not
  // exist afterwards.
  EXPECT_EQ(EngineErrorCode([&] { CreateWithCursor(Db, "Crate", {}, TTableDefinition{}); }), BRISEL_FLDLIMIT);
  EXPECT_FALSE(Db.TableExists("Crate", false, false)) << "a refused definition makes no files";

  // With the overwrite flag the table is made anew; it may stay open.
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Box.dat");
  cursor.SetExclusive(true);
  TTableDefinition definition = SampleDefinition();
  // StayOpen leaves the cursor on the new table, still exclusive, with index 0 active and standing
  // before the first row. The two rows the writer appended are gone, so the record count is 0.
  cursor.CreateTable({.Description = "second", .Overwrite = true, .StayOpen = true}, definition);
  ASSERT_TRUE(cursor.IsOpen());
  EXPECT_TRUE(cursor.Table()->Exclusive());
  EXPECT_EQ(cursor.Keys().ActiveIndex(), 0);
  EXPECT_TRUE(cursor.Navigation().BeforeFirst());
  EXPECT_EQ(cursor.GetDescription(), "second");
  EXPECT_EQ(cursor.Navigation().GetTotalRecordCount(), 0);
  EXPECT_EQ(definition.Indexes[0], DefaultPrimaryIndexDefinition()) << "the caller's definition is normalised";
  // A second copy of the sample is put through the check alone, with a cursor that opens nothing.
  // Its result serves as the expected value, so the effects of the check need not be spelled out
  // here.
  TTableDefinition checked = SampleDefinition();
  TDataCursor checker(Db, false);
  checker.Definitions().CheckTableDefinition({}, checked, false);
  EXPECT_EQ(definition.Fields, checked.Fields) << "the caller keeps the checked fields";
  cursor.CloseCursor(0);
  EXPECT_EQ(Db.TableCount(), 0u);
}

TEST_F(TableFiles, MaintenanceCommitsTheActiveTransactionFirst) {
  CreateWithCursor(Db, "Box");
  struct TCase {
    bool ResultSet;
    bool SqlSource;
    bool Committed;
  };
  // All four combinations are covered. The transaction stays active only for a result set that is
  // not an SQL source; the other three commit it before creating the table.
  const TCase cases[] = {{false, false, true}, {true, true, true}, {false, true, true}, {true, false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.ResultSet) + std::to_string(c.SqlSource));
    Db.StartTransaction(false, {});
    ASSERT_TRUE(Db.InTransaction());
    TDataCursor cursor(Db, false);
    cursor.SetTableName("Crate");
    cursor.SetExclusive(true);
    cursor.SetResultSet(c.ResultSet);
    cursor.SetSqlSource(c.SqlSource);
    TTableDefinition definition = SampleDefinition();
    cursor.CreateTable({}, definition);
    EXPECT_EQ(Db.InTransaction(), !c.Committed);
    // This ends the transaction that the last case leaves running, so that nothing stays open
    // behind it. In the committed cases none is active any more, and the call has to cope with
    // that.
    Db.Rollback(false);
    // Overwrite is not set, so a Crate left behind would make the next turn's creation fail with
    // BRISEL_TABLEEXISTS.
    cursor.DeleteTable();
  }
}

TEST_F(TableFiles, RenamedFilesNeverLeaveTheFolder) {
  CreateWithCursor(Db, "Box");
  const std::set<std::string> boxFiles = FolderFiles();
  struct TCase {
    std::string NewName;
    // A code of 0 means that the rename raises nothing.
    int Code;
  };
  // The first three names all lead to the same files: surrounding blanks are trimmed and the
  // extension is dropped in any letter case, so " Crate.DAT " becomes Crate. Backslashes are
  // refused like slashes, even where the platform takes them as ordinary characters in a file
  // name.
  const TCase cases[] = {
      {"Crate", 0},
      {"Crate.dat", 0},
      {" Crate.DAT ", 0},
      {"sub/Crate", BRISEL_OSEACCES},
      {"../Crate", BRISEL_OSEACCES},
      {"..", BRISEL_OSEACCES},
      {Folder.Path + "Crate", BRISEL_OSEACCES},
      {"..\\Crate", BRISEL_OSEACCES},
      {"sub\\Crate.dat", BRISEL_OSEACCES},
      {"Cr\nate", BRISEL_OSEACCES},
      {"", BRISEL_OSEACCES},
  };
  TDataCursor cursor(Db, false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.NewName);
    // The name is set anew each turn because a successful turn leaves the cursor on Crate.
    cursor.SetTableName("Box");
    EXPECT_EQ(EngineErrorCode([&] { cursor.RenameTable(c.NewName); }), c.Code);
    if (c.Code != 0) {
      EXPECT_EQ(FolderFiles(), boxFiles);
      continue;
    }
    // The data, index and BLOB files move together, and no file keeps the old name.
    EXPECT_EQ(FolderFiles(),
              (std::set<std::string>{"Crate.blb", "Crate.dat", "Crate.idx", "cartavelo.jnl", "cartavelo.lck"}));
    // Renaming back restores the starting state for the next case, and also shows that the old
    // name is free again.
    cursor.SetTableName("Crate");
    cursor.RenameTable("Box");
    EXPECT_EQ(FolderFiles(), boxFiles);
  }

  // Only a closed cursor renames, and only a table no one uses.
  OpenOn(cursor, "Box", false);
  EXPECT_EQ(EngineErrorCode([&] { cursor.RenameTable("Crate"); }), BRISEL_TABLEOPEN);
  // The code tells the two causes apart: a cursor that is itself open gets BRISEL_TABLEOPEN, while
  // a closed one whose table is open elsewhere gets BRISEL_OSEACCES. Shared use by the other
  // cursor is enough for that.
  TDataCursor other(Db, false);
  other.SetTableName("Box");
  EXPECT_EQ(EngineErrorCode([&] { other.RenameTable("Crate"); }), BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { other.DeleteTable(); }), BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { cursor.DeleteTable(); }), BRISEL_TABLEOPEN);
  EXPECT_EQ(FolderFiles(), boxFiles);
}

TEST_F(TableFiles, EmptyingNeedsTheTableOpenExclusivelyForWriting) {
  CreateWithCursor(Db, "Box");
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Box");
  // The setting alone is not enough. The cursor is still closed here, so EmptyTable refuses
  // although exclusive use has been asked for.
  cursor.SetExclusive(true);
  EXPECT_EQ(EngineErrorCode([&] { cursor.EmptyTable(); }), BRISEL_NEEDEXCLACCESS) << "closed";
  cursor.SetExclusive(false);
  cursor.OpenCursor(false, false);
  AppendRows(*cursor.Table(), 2);
  EXPECT_EQ(EngineErrorCode([&] { cursor.EmptyTable(); }), BRISEL_NEEDEXCLACCESS);
  cursor.CloseCursor(0);
  // OpenOn leaves this setting alone, so the table opens exclusively but read-only. The exclusive
  // guard is then satisfied and the refusal comes from the missing right to write.
  cursor.SetReadOnly(true);
  OpenOn(cursor, "Box", true);
  EXPECT_EQ(EngineErrorCode([&] { cursor.EmptyTable(); }), BRISEL_OSEACCES);
  // Both rows appended during shared use are still there, so neither refusal removed anything.
  EXPECT_EQ(cursor.Definitions().GetPhysicalRecordCount(), 2);
}

TEST(ClosedTableHeaders, SignatureAndVersionDecideWhetherTheHeaderIsRead) {
  // The folder is declared before the engine and therefore destroyed after it, so it outlasts the
  // engine that works on its files.
  TTempFolder folder;
  TDataEngine engine;
  // The signature is set before the engine is activated and the table created, so that Box carries
  // its digest from the start.
  engine.SetEngineSignature("Another signature");
  ActivateWithShortWaits(engine);
  TDataSession& session = engine.CreateSession();
  TDataDirectory& db = session.OpenDirectory("Archive", folder.Path, false);
  CreateWithCursor(db, "Box");
  const std::string name = folder / "Box.dat";
  const TBytes sound = ReadWholeFile(name);
  // The header stores the MD5 digest of a signature, 16 bytes, and not its text, so the patches
  // have to be digests too.
  auto digestOf = [](std::string_view text) {
    const TMD5Digest digest = MD5DigestOfString(text);
    return TBytes(digest.begin(), digest.end());
  };
  struct TCase {
    std::string What;
    std::size_t Offset;
    TBytes Bytes;
    int Code;
    // Read in the older layout and answered converted to the current one.
    bool Older = false;
  };
  // Two signatures are accepted, the engine's own and the default one. Versions 0 and 5 count as
  // older and are converted, while 7 and 255 are refused with the same code as a foreign
  // signature.
  const std::vector<TCase> cases = {
      {"the engine's own signature", TableHeaderOffsets::SignatureDigest, digestOf("Another signature"), 0},
      {"the default signature", TableHeaderOffsets::SignatureDigest, digestOf("PYXGKR_LSL"), 0},
      {"a foreign signature", TableHeaderOffsets::SignatureDigest, digestOf("A third one"), BRISEL_BADSIGNATURE},
      {"version 7", TableHeaderOffsets::Version, {7}, BRISEL_BADSIGNATURE},
      {"version 255", TableHeaderOffsets::Version, {255}, BRISEL_BADSIGNATURE},
      {"version 5, an older table", TableHeaderOffsets::Version, {5}, 0, true},
      {"version 0", TableHeaderOffsets::Version, {0}, 0, true},
  };
  TDataCursor cursor(db, false);
  cursor.SetTableName("Box");
  // Taken while no table is open. Each header read must bring the count back to this value, also
  // when it ends in an error.
  const std::size_t filesBefore = engine.RegisteredFileCount(false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The intact bytes are written back first so that the patches of earlier cases do not add up.
    WriteWholeFile(name, sound);
    PatchFile(name, c.Offset, c.Bytes);
    TTableHeader header{};
    std::string password;
    if (c.Older) {
      cursor.GetDataHeader(header, password);
      // A converted header differs from the file, so it is not compared byte for byte. Version 5
      // or 0 on disk must come back as CurrentTableVersion, under the engine's own signature.
      EXPECT_EQ(header[TableHeaderOffsets::Version], CurrentTableVersion);
      EXPECT_EQ(BytesAt(TBytes(header.begin(), header.end()), TableHeaderOffsets::SignatureDigest, 16),
                digestOf("Another signature"));
    } else if (c.Code == 0) {
      cursor.GetDataHeader(header, password);
      // A header of the current version is handed over exactly as it stands in the file. A table
      // with the default signature therefore keeps that digest in the answer.
      EXPECT_EQ(TBytes(header.begin(), header.end()), BytesAt(ReadWholeFile(name), 0, TableHeaderSize));
    } else {
      const EBriselEngineError error = RaisedEngineError([&] { cursor.GetDataHeader(header, password); });
      EXPECT_EQ(error.ErrorCode, c.Code);
      EXPECT_EQ(error.TableName, "Box");
    }
    EXPECT_EQ(engine.RegisteredFileCount(false), filesBefore) << "the data file is closed again";
  }
  // Only the first 100 bytes are left, less than a whole header. Asking for a single fact still
  // reads the full header, so it fails as well.
  WriteWholeFile(name, BytesAt(sound, 0, 100));
  EXPECT_EQ(EngineErrorCode([&] { cursor.GetUserMajorVersion(); }), BRISEL_READERR) << "a header cut short";
  EXPECT_EQ(engine.RegisteredFileCount(false), filesBefore);
}

TEST_F(TableFiles, EncryptedTablesAskForTheirPassword) {
  CreateWithCursor(Db, "Vault", {.Encrypted = true, .Password = "secret"});
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Vault");
  TTableHeader header{};
  std::string password;
  cursor.GetDataHeader(header, password);
  EXPECT_EQ(password, "secret") << "creation gave the session the password";
  // The last argument limits how much of the password is handed back: with 3, "secret" comes back
  // as "sec".
  cursor.GetDataHeader(header, password, 3);
  EXPECT_EQ(password, "sec");
  EXPECT_TRUE(cursor.GetEncrypted());

  // The event is asked until a password fits; a wrong one does not end it.
  Session.RemoveAllPasswords();
  int asked = 0;
  Session.SetOnPassword([&] {
    // The counter goes up before it is compared, so the first question adds "wrong" and the second
    // "secret", which leaves asked at 2.
    Session.AddPassword(++asked == 1 ? "wrong" : "secret");
    return true;
  });
  EXPECT_EQ(cursor.GetPassword(), "secret");
  EXPECT_EQ(asked, 2);

  // Refused: nothing happens to the table.
  for (const bool withHandler : {true, false}) {
    SCOPED_TRACE(withHandler ? "the event gives nothing" : "no event");
    // The password that fitted earlier is still with the session and would let each operation
    // through, so it is removed before each round.
    Session.RemoveAllPasswords();
    asked = 0;
    if (withHandler)
      Session.SetOnPassword([&] {
        ++asked;
        // False means that nothing was supplied and ends the asking. The four refused operations
        // below therefore raise the counter to exactly 4.
        return false;
      });
    else
      Session.SetOnPassword({});
    EXPECT_EQ(EngineErrorCode([&] { cursor.GetDataHeader(header, password); }), BRISEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(EngineErrorCode([&] { cursor.RenameTable("Open"); }), BRISEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(EngineErrorCode([&] { cursor.DeleteTable(); }), BRISEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(EngineErrorCode([&] { cursor.GetDescription(); }), BRISEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(asked, withHandler ? 4 : 0) << "one question per operation";
    EXPECT_TRUE(Db.TableExists("Vault", false, false));
  }

  // The second round left no event set, so the password given here directly is what opens the
  // table and later permits its deletion.
  Session.AddPassword("secret");
  OpenOn(cursor, "Vault", false);
  EXPECT_EQ(cursor.GetPassword(), "secret");
  EXPECT_TRUE(cursor.GetEncrypted());
  cursor.GetDataHeader(header, password);
  EXPECT_EQ(password, "secret");
  cursor.CloseCursor(0);
  cursor.DeleteTable();
  EXPECT_FALSE(Db.TableExists("Vault", false, false));
}

TEST_F(TableFiles, MaintenanceHelpersReachTheRightFiles) {
  CreateWithCursor(Db, "Box");
  TDataCursor cursor(Db, false);
  OpenOn(cursor, "Box", true);
  AppendRows(*cursor.Table(), 2);

  // The index file is copied aside, emptied, and put back.
  {
    TTableCopies copies(Db, *cursor.Table());
    // Only the index file is copied, under its full name with .ibk added. Box.rpl exists beside it
    // for as long as the copy does.
    copies.Make("i");
    EXPECT_TRUE(PathExists(Folder / "Box.idx.ibk"));
    EXPECT_TRUE(PathExists(Folder / "Box.rpl"));
    cursor.Definitions().EmptyIndexFile();
    // This goes further than emptying the table, which may leave the page of the full-text
    // parameters: here no page remains, so the count after Restore must come from the copy.
    EXPECT_EQ(cursor.GetIndexPageCount(), 0);
    EXPECT_TRUE(copies.Restore());
  }
  EXPECT_EQ(cursor.GetIndexPageCount(), 3) << "two index pages and the full-text parameters' page";
  EXPECT_FALSE(PathExists(Folder / "Box.idx.ibk"));
  EXPECT_FALSE(PathExists(Folder / "Box.rpl"));

  // The new description and version are answered at once by the open table, and they serve below
  // to recognise it after the move.
  cursor.Definitions().InitDataHeader({.UserMajorVersion = 9, .Description = "Made again"});
  EXPECT_EQ(cursor.GetDescription(), "Made again");
  EXPECT_EQ(cursor.GetUserMajorVersion(), 9);
  cursor.CloseCursor(0);

  // Whole tables move into another folder, or aside under backup names.
  TTempFolder elsewhere;
  TDataDirectory& other = Session.OpenDirectory("Elsewhere", elsewhere.Path, false);
  // The cursor is closed by now and still names Box, so that is the table moved; only the target
  // folder and the new name are given.
  cursor.Definitions().MoveTableInto(other, "Moved");
  EXPECT_TRUE(other.TableExists("Moved", false, false));
  EXPECT_FALSE(Db.TableExists("Box", false, false));
  TDataCursor moved(other, false);
  moved.SetTableName("Moved");
  EXPECT_EQ(moved.GetDescription(), "Made again");
  // The three files take backup extensions in place of their own: Moved.dat becomes Moved.dbk, and
  // the others end in .ibk and .bbk. With no data file under its usual name, the table no longer
  // counts as existing.
  moved.Definitions().RenameToBackup();
  EXPECT_FALSE(other.TableExists("Moved", false, false));
  for (const char* extension : {".dbk", ".ibk", ".bbk"})
    EXPECT_TRUE(PathExists(elsewhere / ("Moved" + std::string(extension))));
}
