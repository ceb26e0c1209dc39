// Helpers of the database directory tests: an engine with short lock
// waits, the sample table's creation settings, changes made straight into
// a table's caches (there is no cursor at this level), and the bytes of a
// table's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TableFixtures.h"
#include "tests/support/TempFolder.h"

namespace brisel::testing_support {

// A test with a database "Archive" in a temporary folder, open in a session
// of an engine with short lock waits.
class TDatabaseTest : public ::testing::Test {
 protected:
  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Db = Session.OpenDirectory("Archive", Folder.Path, false);
};

// A TDatabaseTest that opens its table "Box" exclusively and closes it.
class TExclusiveBoxTest : public TDatabaseTest {
 protected:
  TDataTable& OpenExclusive() { return Db.OpenTable("Box", "Box", {.Exclusive = true, .CheckHeaders = true}); }
  void Close(TDataTable& table) { Db.CloseTable(table, {}); }
};

// The sample table (ID, Name, Amount, Notes memo, Picture BLOB), or the
// same without its two BLOB fields.
inline TTableCreateParams SampleTableParams(bool withBlobs = true) {
  TTableCreateParams params;
  params.Fields = SampleFields();
  if (!withBlobs) params.Fields.resize(3);
  params.PrimaryIndex = DefaultPrimaryIndexDefinition();
  params.IndexPageSize = 1024;
  params.BlobBlockSize = 512;
  return params;
}

// The database of folder as a new process sees it: its own engine (short
// lock waits) and session (two retries a millisecond apart). Made for
// forked children, which leave with _exit, so nothing here is freed.
inline TDataDirectory& DirectoryOfNewProcess(const std::string& folder) {
  auto* engine = new TDataEngine;
  ActivateWithShortWaits(*engine);
  TDataSession& session = engine->CreateSession();
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(1);
  return session.OpenDirectory("Archive", folder, false);
}

// Creates the table on disk (or in memory) and closes it again.
inline void CreateSampleTable(TDataDirectory& directory, const std::string& name, bool withBlobs = true) {
  TDataTable& table = directory.CreateTable(name, false, SampleTableParams(withBlobs));
  directory.CloseTable(table, {});
}

// Appends a record with this ID, a page to the index file and, for a table
// with BLOB fields, a block to the BLOB file, all in the caches: what a
// cursor's insert leaves to be written.
inline void AppendRow(TDataTable& table, std::int32_t id) {
  TLogClient client;
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(table.GetRecordBuffer(&client, table.GetPhysicalRecordCount() + 1, buffer, false, 0));
  auto& record = static_cast<TRecord&>(*buffer);
  record.SetStatus(0);
  record.SetRecordID(table.NextRecordID());
  auto idBytes = record.FieldBytes(table.GetFieldDef(1));
  idBytes[0] = 1;
  StoreInt32(idBytes.data() + 1, id);
  record.MarkDirty();
  table.ReleaseRecordBuffer(buffer);
  table.IncRecordCount();

  ASSERT_TRUE(table.GetIndexPage(&client, 0, buffer, table.GetIndexPageCount() + 1));
  // A new page holds no entries, and so no data, until sized to its payload.
  static_cast<TPage&>(*buffer).SizeToPage();
  buffer->Data()[buffer->Size() - 1] = static_cast<std::uint8_t>(id);
  buffer->MarkDirty();
  table.ReleaseIndexPage(buffer);

  if (table.GetBlobFieldCount() > 0) {
    ASSERT_TRUE(table.GetBlobBlock(&client, table.GetBlobBlockCount() + 1, buffer, false, 0));
    buffer->Data()[buffer->Size() - 1] = static_cast<std::uint8_t>(id);
    buffer->MarkDirty();
    table.ReleaseBlobBlock(buffer);
  }
}

// The IDs of the table's records in record order, read from disk through
// the table's cache.
inline std::vector<std::int32_t> RowIds(TDataTable& table) {
  TLogClient client;
  std::vector<std::int32_t> ids;
  for (std::int32_t n = 1; n <= table.GetPhysicalRecordCount(); ++n) {
    TBuffer* buffer = nullptr;
    if (!table.GetRecordBuffer(&client, n, buffer, false, 0)) break;
    auto& record = static_cast<TRecord&>(*buffer);
    ids.push_back(LoadInt32(record.FieldBytes(table.GetFieldDef(1)).data() + 1));
    table.ReleaseRecordBuffer(buffer);
  }
  return ids;
}

// Every file of a folder whose name starts with table + ".", by extension.
inline std::map<std::string, TBytes> TableFileBytes(const std::string& folder, const std::string& table) {
  std::map<std::string, TBytes> files;
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const std::string name = folder + table + extension;
    if (PathExists(name)) files[extension] = ReadWholeFile(name);
  }
  return files;
}

// The verify of each of the table's files finds nothing.
inline bool TableVerifiesClean(TDataTable& table) {
  TLogClient client;
  bool blobOk = false;
  bool indexOk = false;
  bool dataOk = false;
  table.VerifyFiles(&client, true, blobOk, indexOk, dataOk);
  for (const std::string& line : client.Lines) ADD_FAILURE() << table.GetTableName() << ": " << line;
  return blobOk && indexOk && dataOk;
}

}  // namespace brisel::testing_support
