// A cursor of a database on a server whose session's link answers nothing
// (no twin can be made or asked): every operation that needs the server
// raises 11280 naming the database and the table, after the checks a client
// makes on its own; what the cursor keeps itself (its flags, its position,
// its lists of filters and BLOBs) answers without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/expr/ExpToken.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleStringList.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/engine/storage/session/RemoteSessionTestSupport.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// One row of the tables given to ExpectServerAsked: Run is performed on a cursor made for that row
// alone, and Name labels its failures. Exclusive is true for operations that stop a shared cursor
// with BRISEL_NEEDEXCLACCESS before anything is asked of the server; a row that leaves it out gets
// a shared cursor.
struct TCall {
  const char* Name;
  std::function<void(TDataCursor&)> Run;
  bool Exclusive = false;
};

// GoogleTest builds a new fixture object for each test and calls SetUp after its construction, so
// Db is already open when SetUp makes the local table, and no test sees buffers changed by
// another.
class RemoteCursors : public TRemoteDatabaseTest {
 protected:
  // The folder the remote database names holds a table "Box" of this
  // process too: a local half working by mistake would find it.
  void SetUp() override {
    TDataSession& local = Engine.CreateSession();
    CreateSampleTable(local.OpenDirectory("Archive", Folder.Path, false), "Box");
    // The reference above must not be used after this. What stays for the tests is the table's
    // files in the folder, with no local session of SetUp's holding them.
    Engine.FreeSession(&local);
  }

  // Looks for the table's data file on disk and not through a cursor, so the answer does not
  // depend on the code under test. A DeleteTable or RenameTable that had worked on the local
  // folder would make it false.
  bool LocalTableIsThere() const {
    return std::filesystem::exists(Folder / ("Box" + Engine.Settings().TableDataExtension));
  }

  // Opened by the member initializer, so a test body can use it at once; being a reference, it
  // stands for the same database object through the whole test.
  TDataDirectory& Db = OpenRemoteDatabase();

  // A result cursor of a remote statement: its twin on the server exists.
  std::unique_ptr<TDataCursor> Attached(bool exclusive = false) {
    // The true says that the twin exists already. With false the constructor itself goes to the
    // server and raises, so no cursor would come out to test with. The cursor is returned closed,
    // with its table name set so that a later error can name the table.
    auto cursor = std::make_unique<TDataCursor>(Db, true);
    cursor->SetTableName("Box");
    cursor->SetExclusive(exclusive);
    return cursor;
  }

  // Each call on a cursor of its own raises 11280 naming "Archive" and
  // "Box".
  void ExpectServerAsked(const std::vector<TCall>& calls) {
    // A new cursor for each call keeps whatever a failed call leaves behind from reaching the next
    // row. The checks are EXPECT and not ASSERT, so one wrong operation does not hide those after
    // it.
    for (const TCall& call : calls) {
      auto cursor = Attached(call.Exclusive);
      const EBriselEngineError error = RaisedEngineError([&] { call.Run(*cursor); });
      EXPECT_EQ(error.ErrorCode, BRISEL_REMOTECONNECT) << call.Name;
      EXPECT_EQ(error.DatabaseName, "Archive") << call.Name;
      EXPECT_EQ(error.TableName, "Box") << call.Name;
      // A failed operation must not leave the cursor half open, whatever it had begun before the
      // request.
      EXPECT_FALSE(cursor->IsOpen()) << call.Name;
    }
  }

  // Buffers the rows pass to the calls. They are members so that the lambdas reach them through
  // the fixture. The block buffers are ten times the single ones (2000 = 10 * 200 and 640 = 10 *
  // 64), while Count asks for two records.
  std::vector<std::uint8_t> Record = std::vector<std::uint8_t>(200);
  std::vector<std::uint8_t> Bookmark = std::vector<std::uint8_t>(64);
  std::vector<std::uint8_t> Records = std::vector<std::uint8_t>(2000);
  std::vector<std::uint8_t> Bookmarks = std::vector<std::uint8_t>(640);
  std::int32_t Count = 2;
  std::uint8_t Key[64] = {};
  TTableAttributes Attributes;
  // A definition with fields, so that AlterTable gets as far as the server; with an empty one the
  // client stops it first with BRISEL_FLDLIMIT.
  TTableDefinition Definition = SampleDefinition();
};

// An index on field number 1. Unique is deliberately not touched here, because
// NeedNoTableOfTheirOwnToAnswer looks at what AddPrimaryIndex makes of it.
TIndexDefinition SampleIndex() {
  TIndexDefinition index;
  index.IndexName = "ByName";
  index.KeyFields[0] = 1;
  return index;
}

}  // namespace

TEST_F(RemoteCursors, AreMadeOnlyAttachedToTheTwinTheirStatementMade) {
  // Here the constructor has to have a twin made and raises, so there is no object whose
  // destructor could take it off the database's list. The count of 0 below shows that the failed
  // construction left no entry there.
  const EBriselEngineError error = RaisedEngineError([&] { TDataCursor cursor(Db, false); });
  EXPECT_EQ(error.ErrorCode, BRISEL_REMOTECONNECT);
  EXPECT_EQ(error.DatabaseName, "Archive");
  EXPECT_EQ(Db.CursorCount(), 0u) << "a cursor that was not made is not registered";

  auto cursor = Attached();
  EXPECT_TRUE(cursor->IsRemote());
  EXPECT_EQ(Db.CursorCount(), 1u);
  // Destroying the cursor is what unregisters it: the count goes from 1 back to 0 without a call
  // to the database.
  cursor.reset();
  EXPECT_EQ(Db.CursorCount(), 0u);
}

TEST_F(RemoteCursors, OpenOnlyThroughTheServer) {
  auto cursor = Attached();
  // The open makes a table object before the server refuses. Both traces of it must go: the
  // cursor's own pointer and the entry in the database's table count, which would otherwise stay
  // at 1.
  EXPECT_EQ(EngineErrorCode([&] { cursor->OpenCursor(false, false); }), BRISEL_REMOTECONNECT);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(cursor->Table(), nullptr);
  EXPECT_EQ(Db.TableCount(), 0u) << "the table object made for the open is gone again";
}

// Runs each operation on its own closed cursor, then looks at the folder to see that none of them
// did its work locally instead. The rows hold references to this test's locals, which is sound
// because ExpectServerAsked calls them before it returns.
TEST_F(RemoteCursors, AskTheServerForEveryOperationWithARemoteHalf) {
  std::int32_t done = 0;
  TTableHeader header{};
  // Starts non-empty so that the check after the calls can tell a cleared password from one that
  // was never touched.
  std::string password = "kept";
  TTransferOptions options;
  // The same file name serves ImportTable and ExportTable. Nothing creates the file beforehand, so
  // finding it at the end would mean that the export had written it on the client.
  options.FileName = Folder.Path + "Box.txt";
  const std::int16_t fields[] = {1};
  // The five rows that end in true (DeleteAllIndexes, OptimizeTable, AlterTable, RepairTable and
  // UpgradeTable) need an exclusive cursor. On a shared one they raise BRISEL_NEEDEXCLACCESS and
  // never come to the request, as MakeTheClientsOwnChecksBeforeAskingTheServer shows.
  ExpectServerAsked({
      {"GetServerVersion", [&](TDataCursor& c) { c.GetServerVersion(); }},
      {"Refresh", [&](TDataCursor& c) { c.Refresh(); }},
      {"SetToBegin", [&](TDataCursor& c) { c.SetToBegin(); }},
      {"SetToEnd", [&](TDataCursor& c) { c.SetToEnd(); }},
      {"SetToRecNo", [&](TDataCursor& c) { c.SetToRecNo(1); }},
      {"SetRange", [&](TDataCursor& c) { c.SetRange(false, Key, 1, Key, 1); }},
      {"ResetRange", [&](TDataCursor& c) { c.ResetRange(); }},
      {"GetCurrentRecord", [&](TDataCursor& c) { c.GetCurrentRecord(Record); }},
      {"GetCurrentRecord to edit", [&](TDataCursor& c) { c.GetCurrentRecord(Record, true); }},
      {"GetNextRecord", [&](TDataCursor& c) { c.GetNextRecord(Record); }},
      {"GetPriorRecord", [&](TDataCursor& c) { c.GetPriorRecord(Record); }},
      {"CloneCurrentRecord", [&](TDataCursor& c) { c.CloneCurrentRecord(Record); }},
      {"SetToBookmark", [&](TDataCursor& c) { c.SetToBookmark(Bookmark, false, false); }},
      {"SetToCursor", [&](TDataCursor& c) { c.SetToCursor(c); }},
      {"ReadFirstRecordBlock", [&](TDataCursor& c) { c.ReadFirstRecordBlock(Count, Records, Bookmarks); }},
      {"ReadNextRecordBlock", [&](TDataCursor& c) { c.ReadNextRecordBlock(Count, Records, Bookmarks); }},
      {"ReadPriorRecordBlock", [&](TDataCursor& c) { c.ReadPriorRecordBlock(Count, Records, Bookmarks); }},
      {"ReadLastRecordBlock", [&](TDataCursor& c) { c.ReadLastRecordBlock(Count, Records, Bookmarks); }},
      {"ReadAbsoluteRecordBlock", [&](TDataCursor& c) { c.ReadAbsoluteRecordBlock(1, Count, Records, Bookmarks); }},
      {"ReadBookmarkRecordBlock",
       [&](TDataCursor& c) { c.ReadBookmarkRecordBlock(0, Bookmark, Records, Bookmarks, Count, false); }},
      {"RefreshRecordBlock", [&](TDataCursor& c) { c.RefreshRecordBlock(1, Records, Bookmarks); }},
      {"AddRecordBlock", [&](TDataCursor& c) { c.AddRecordBlock(Count, Records, Bookmark, Record); }},
      {"UpdateRecordBlock", [&](TDataCursor& c) { c.UpdateRecordBlock(Count, Records, Bookmark, Record); }},
      {"DeleteRecordBlock", [&](TDataCursor& c) { c.DeleteRecordBlock(1, done, Bookmarks, Records); }},
      {"CreateTable", [&](TDataCursor& c) { c.CreateTable(Attributes, Definition); }},
      {"DeleteTable", [&](TDataCursor& c) { c.DeleteTable(); }},
      {"RenameTable", [&](TDataCursor& c) { c.RenameTable("Boxes"); }},
      {"EmptyTable", [&](TDataCursor& c) { c.EmptyTable(); }},
      {"GetDataHeader", [&](TDataCursor& c) { c.GetDataHeader(header, password); }},
      {"SetIndexName", [&](TDataCursor& c) { c.SetIndexName("ByName"); }},
      {"FindKey", [&](TDataCursor& c) { c.FindKey(true, Key, Record, 1, false, 0); }},
      {"Locate", [&](TDataCursor& c) { c.Locate(1, fields, Record, 0, false, Key); }},
      {"DeleteAllIndexes", [&](TDataCursor& c) { c.DeleteAllIndexes(); }, true},
      {"AppendRecord", [&](TDataCursor& c) { c.AppendRecord(Record, {}); }},
      {"ModifyRecord", [&](TDataCursor& c) { c.ModifyRecord(Record, {}); }},
      {"CancelRecord", [&](TDataCursor& c) { c.CancelRecord(); }},
      {"DeleteRecord", [&](TDataCursor& c) { c.DeleteRecord(Record, false); }},
      {"UnlockRecord", [&](TDataCursor& c) { c.UnlockRecord(1, false); }},
      {"LockTable", [&](TDataCursor& c) { c.LockTable(); }},
      {"UnlockTable", [&](TDataCursor& c) { c.UnlockTable(); }},
      {"LockSemaphore", [&](TDataCursor& c) { c.LockSemaphore(1); }},
      {"UnlockSemaphore", [&](TDataCursor& c) { c.UnlockSemaphore(1); }},
      {"FlushBuffers", [&](TDataCursor& c) { c.FlushBuffers({.EvenExclusive = true}); }},
      {"FlushOSBuffers", [&](TDataCursor& c) { c.FlushOSBuffers(); }},
      {"LoadTextIndexParams", [&](TDataCursor& c) { c.LoadTextIndexParams(); }},
      {"OpenBlob", [&](TDataCursor& c) { c.OpenBlob(1, Record, {}, 1); }},
      {"FreeAllBlobs", [&](TDataCursor& c) { c.FreeAllBlobs(true, false); }},
      {"SaveModifiedBlobs", [&](TDataCursor& c) { c.SaveModifiedBlobs(); }},
      {"AddFilter of a callback",
       [&](TDataCursor& c) {
         // The callback is what makes this a filter at all: with the expression, the text and the
         // callback all missing, AddFilter raises BRISEL_INVALIDFILTER on the client and asks
         // nobody.
         c.AddFilter(
             nullptr, nullptr, [](void*, std::uint16_t, const std::uint8_t*, std::int32_t) { return true; }, nullptr);
       }},
      {"DropFilter", [&](TDataCursor& c) { c.DropFilter(nullptr, false); }},
      {"ActivateFilter", [&](TDataCursor& c) { c.ActivateFilter(nullptr); }},
      {"DeactivateFilter", [&](TDataCursor& c) { c.DeactivateFilter(nullptr); }},
      {"OptimizeTable", [&](TDataCursor& c) { c.OptimizeTable("", false, false); }, true},
      {"AlterTable", [&](TDataCursor& c) { c.AlterTable(Attributes, Definition, {}); }, true},
      {"CopyTable", [&](TDataCursor& c) { c.CopyTable("Archive", "BoxCopy", false, false); }},
      {"RepairTable", [&](TDataCursor& c) { c.RepairTable({}); }, true},
      {"UpgradeTable", [&](TDataCursor& c) { c.UpgradeTable(false, false); }, true},
      {"ImportTable", [&](TDataCursor& c) { c.ImportTable(options); }},
      {"ExportTable", [&](TDataCursor& c) { c.ExportTable(options); }},
      {"SaveToStream", [&](TDataCursor& c) { c.SaveToStream(false, TStreamMode::Plain); }},
      {"LoadFromStream", [&](TDataCursor& c) { c.LoadFromStream(Records, false, false, TStreamMode::Plain); }},
  });
  EXPECT_TRUE(password.empty()) << "the password is cleared before the server is asked";
  // DeleteTable and RenameTable were among the calls, so the file's presence shows that neither
  // reached the local "Box".
  EXPECT_TRUE(LocalTableIsThere());
  EXPECT_FALSE(std::filesystem::exists(options.FileName));
}

// A closed cursor's table information and full-text parameters are read
// from the table's header; a remote cursor's header is the server's.
TEST_F(RemoteCursors, ReadTheirTableHeaderFromTheServer) {
  TLocaleStringList words;
  // The cursors were never opened, so no getter can answer from an open table. The rows that go
  // through Definitions() and TextIndex() check that these parts of the cursor raise the same
  // error, with the same database and table names, as the cursor's own methods.
  ExpectServerAsked({
      {"GetDescription", [](TDataCursor& c) { c.GetDescription(); }},
      {"GetLastUpdated", [](TDataCursor& c) { c.Definitions().GetLastUpdated(); }},
      {"GetEncrypted", [](TDataCursor& c) { c.GetEncrypted(); }},
      {"GetPassword", [](TDataCursor& c) { c.GetPassword(); }},
      {"GetLastAutoIncValue", [](TDataCursor& c) { c.GetLastAutoIncValue(); }},
      {"GetBlobBlockSize", [](TDataCursor& c) { c.GetBlobBlockSize(); }},
      {"GetIndexPageSize", [](TDataCursor& c) { c.GetIndexPageSize(); }},
      {"GetLocaleID", [](TDataCursor& c) { c.GetLocaleID(); }},
      {"GetUserMajorVersion", [](TDataCursor& c) { c.GetUserMajorVersion(); }},
      {"GetUserMinorVersion", [](TDataCursor& c) { c.GetUserMinorVersion(); }},
      {"GetTextIndexStopWords", [](TDataCursor& c) { c.GetTextIndexStopWords(); }},
      {"GetTextIndexSpaceChars", [](TDataCursor& c) { c.GetTextIndexSpaceChars(); }},
      {"GetTextIndexIncludeChars", [](TDataCursor& c) { c.GetTextIndexIncludeChars(); }},
      {"SplitTextWords",
       [&](TDataCursor& c) { c.TextIndex().SplitTextWords("Name", false, false, words, "two words"); }},
      {"SetTextIndexParams", [](TDataCursor& c) { c.TextIndex().SetTextIndexParams(nullptr, {}, {}); }},
  });
}

// Each case expects the code of the first check that stops it. A code other than
// BRISEL_REMOTECONNECT means that the client refused before the request, since the request itself
// could end only in that error here.
TEST_F(RemoteCursors, MakeTheClientsOwnChecksBeforeAskingTheServer) {
  TIndexDefinition index = SampleIndex();
  // Adds to TCall what these cases vary: the read-only flag and the code expected. It has no
  // defaults, so each row spells out both flags.
  struct TCase {
    const char* Name;
    std::function<void(TDataCursor&)> Run;
    bool Exclusive;
    bool ReadOnly;
    int Code;
  };
  // The read-only rows are exclusive as well, so that the exclusive check lets them pass and the
  // read-only check is the one that fires; "AlterTable without fields" is exclusive for the same
  // reason. "verify read-only" is the counterpart of "RepairTable read-only": with VerifyOnly the
  // read-only flag is no obstacle, and the call goes on to the server.
  const TCase cases[] = {
      {"OptimizeTable shared", [](TDataCursor& c) { c.OptimizeTable("", false, false); }, false, false,
       BRISEL_NEEDEXCLACCESS},
      {"OptimizeTable read-only", [](TDataCursor& c) { c.OptimizeTable("", false, false); }, true, true,
       BRISEL_OSEACCES},
      {"RepairTable shared", [](TDataCursor& c) { c.RepairTable({}); }, false, false, BRISEL_NEEDEXCLACCESS},
      {"RepairTable read-only", [](TDataCursor& c) { c.RepairTable({}); }, true, true, BRISEL_OSEACCES},
      {"verify read-only", [](TDataCursor& c) { c.RepairTable({.VerifyOnly = true}); }, true, true,
       BRISEL_REMOTECONNECT},
      {"UpgradeTable shared", [](TDataCursor& c) { c.UpgradeTable(false, false); }, false, false,
       BRISEL_NEEDEXCLACCESS},
      {"AlterTable shared", [&](TDataCursor& c) { c.AlterTable(Attributes, Definition, {}); }, false, false,
       BRISEL_NEEDEXCLACCESS},
      {"AlterTable without fields", [&](TDataCursor& c) { c.AlterTable(Attributes, TTableDefinition{}, {}); }, true,
       false, BRISEL_FLDLIMIT},
      {"AddPrimaryIndex shared", [&](TDataCursor& c) { c.AddPrimaryIndex(index, false, 0, 0); }, false, false,
       BRISEL_NEEDEXCLACCESS},
      {"AddSecondaryIndex read-only", [&](TDataCursor& c) { c.AddSecondaryIndex(index, false, 0, 0); }, true, true,
       BRISEL_OSEACCES},
      {"DeleteIndex shared", [](TDataCursor& c) { c.DeleteIndex("ByName"); }, false, false, BRISEL_NEEDEXCLACCESS},
      {"DeleteAllIndexes shared", [](TDataCursor& c) { c.DeleteAllIndexes(); }, false, false, BRISEL_NEEDEXCLACCESS},
      {"AddFilter of nothing", [](TDataCursor& c) { c.AddFilter(nullptr, nullptr, {}, nullptr); }, false, false,
       BRISEL_INVALIDFILTER},
  };
  for (const TCase& c : cases) {
    // Both flags are set while the cursor is closed, and a new cursor for each case keeps them
    // from carrying over.
    auto cursor = Attached(c.Exclusive);
    cursor->SetReadOnly(c.ReadOnly);
    EXPECT_EQ(EngineErrorCode([&] { c.Run(*cursor); }), c.Code) << c.Name;
  }
}

// Several of these calls differ from a row of the big table above by one argument only, and that
// argument decides whether the server is asked.
TEST_F(RemoteCursors, AnswerWhatTheClientKnowsItself) {
  auto cursor = Attached();
  EXPECT_EQ(cursor->GetTableSize(), 0) << "no table is open";
  EXPECT_NO_THROW(cursor->SaveTextIndexParams()) << "nothing to save without an open table";
  EXPECT_NO_THROW(cursor->SetIndexName("")) << "the index it stands on already";
  // The last argument keeps the work on the client. With false in its place, both DropFilter and
  // FreeAllBlobs raise BRISEL_REMOTECONNECT, as the rows above expect.
  EXPECT_NO_THROW(cursor->DropFilter(nullptr, true));
  EXPECT_NO_THROW(cursor->FreeAllBlobs(true, true));
  EXPECT_NO_THROW(cursor->GetBookmark(Bookmark)) << "the position the client holds: none yet";
  EXPECT_EQ(cursor->GetRecNo(), 0);
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  // Without LocalOnly the same call ends in BRISEL_REMOTECONNECT. With it, field 1 is looked up in
  // the field list of a cursor that was never opened; the list is empty, so even the first field
  // is out of range.
  EXPECT_EQ(EngineErrorCode([&] { cursor->OpenBlob(1, Record, {.LocalOnly = true}, 1); }), BRISEL_OUTOFRANGE)
      << "a BLOB opened locally is looked for in the cursor's own field list";
}

// Where the local work before the request needs a table or a field list,
// a remote cursor has neither: it answers 11280 (before, an index change
// read a table it has not and an opened BLOB or a filter text was looked
// up in an empty field list).
TEST_F(RemoteCursors, NeedNoTableOfTheirOwnToAnswer) {
  // Two separate definitions, because AddPrimaryIndex changes the one it is given: a shared one
  // would reach AddSecondaryIndex already marked unique.
  TIndexDefinition primary = SampleIndex();
  TIndexDefinition secondary = SampleIndex();
  // The three index rows are exclusive to get past the client's access check. In the last row
  // OwnsExpression hands the new token over with the call; the test keeps no pointer to it and
  // does not delete it.
  ExpectServerAsked({
      {"AddPrimaryIndex", [&](TDataCursor& c) { c.AddPrimaryIndex(primary, false, 0, 0); }, true},
      {"AddSecondaryIndex", [&](TDataCursor& c) { c.AddSecondaryIndex(secondary, false, 0, 0); }, true},
      {"DeleteIndex", [](TDataCursor& c) { c.DeleteIndex("ByName"); }, true},
      {"FreeBlob", [&](TDataCursor& c) { c.FreeBlob(1, Record, false, false); }},
      {"AddFilter of a text", [](TDataCursor& c) { c.AddFilter(nullptr, "ID = 1", {}, nullptr); }},
      {"AddFilter of an owned tree",
       [](TDataCursor& c) { c.AddFilter(nullptr, nullptr, {}, new TExpToken, {.OwnsExpression = true}); }},
  });
  // The flag is set on the caller's definition before the request, so it is there although the
  // call raised.
  EXPECT_TRUE(primary.Unique) << "a primary index is unique whichever half adds it";
}
