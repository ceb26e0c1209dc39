// Helpers of the dataset tests: a database on a temporary folder holding
// the table "People", a dataset over it whose cursor opens that table, and
// a cursor on the same folder as another process sees it.
//
//   TDataSetTest fixture: People is created in SetUp.
//   TPeopleDataSet& people = NewPeople();
//   people.Open();
//   AddPerson(people, 1, 10, "Ann");
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselDataSet.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/engine/components/ServedDatabaseSupport.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel::testing_support {

// ID integer, Grp integer, Name string(20) described as "Full name", Notes memo, Born date, Active
// boolean, Score float, Seq autoinc.
inline std::vector<TFieldDefinition> DataSetPeopleFields() {
  TFieldDefinition name = MakeField("Name", TDataType::String, TSubType::None, 20);
  name.Description = "Full name";
  return Numbered({MakeField("ID", TDataType::Integer), MakeField("Grp", TDataType::Integer), name,
                   MakeField("Notes", TDataType::Blob, TSubType::Memo), MakeField("Born", TDataType::Date),
                   MakeField("Active", TDataType::Boolean), MakeField("Score", TDataType::Float),
                   MakeField("Seq", TDataType::Integer, TSubType::AutoInc)});
}

// Indexes: ById (unique), ByGroup (not unique), ByName.
inline TTableCreateParams DataSetPeopleParams() {
  TTableCreateParams params;
  params.Fields = DataSetPeopleFields();
  params.PrimaryIndex = DefaultPrimaryIndexDefinition();
  params.SecondaryIndexes = {IndexOn(params.Fields, {1}, true, KeyCompression::None, {}, false, "ById"),
                             IndexOn(params.Fields, {2}, false, KeyCompression::None, {}, false, "ByGroup"),
                             IndexOn(params.Fields, {3}, false, KeyCompression::None, {}, false, "ByName")};
  params.IndexPageSize = 1024;
  params.BlobBlockSize = 64;
  return params;
}

// A dataset over one table of a database component, on the index named
// IndexName (none: the primary index), or in record order. Its fields carry
// their origins, as result columns do.
class TPeopleDataSet : public TBriselDataSet {
 public:
  explicit TPeopleDataSet(TBriselDatabase& database) : Database(database) {}
  ~TPeopleDataSet() override {
    Destroying();
    Close();
  }

  // The cursor counts as a live SQL result: the statement (here the
  // dataset itself) keeps and frees it.
  void ActAsLiveResult() { FCursorOfStatement = true; }
  // As a live result whose statement hands back the cursor it kept, as it
  // was, at the next opening.
  void ActAsKeptLiveResult() {
    ActAsLiveResult();
    ReuseStatementCursor = true;
  }

  std::string TableName = "People";
  std::string IndexName;
  bool InRecordOrder = false;
  bool NoCursor = false;
  bool ReadOnlyCursor = false;
  int CursorsMade = 0;

  using TBriselDataSet::GetRecord;
  using TBriselDataSet::RecordPart;
  TDataCursor* OpenCursorOfDataSet() const { return FCursor; }

 protected:
  // No transfers here.
  void WithTransferCursor(const std::function<void(TDataCursor&)>&) override {}
  TDataCursor* CreateCursor() override {
    if (NoCursor) return nullptr;
    if (ReuseStatementCursor && StatementCursor != nullptr) return StatementCursor.get();
    auto cursor = std::make_unique<TDataCursor>(*Database.DataDirectory(), false);
    cursor->SetTableName(TableName);
    cursor->SetReadOnly(ReadOnlyCursor);
    cursor->OpenCursor(false, false);
    cursor->SetFieldOrigins();
    ++CursorsMade;
    if (FCursorOfStatement) {
      StatementCursor = std::move(cursor);
      return StatementCursor.get();
    }
    return cursor.release();
  }
  void ApplyIndex() override {
    if (InRecordOrder) {
      FCursor->SetIndexNumber(TDataCursor::RecordOrder);
    } else if (!IndexName.empty()) {
      FCursor->SetIndexName(IndexName);
    } else {
      return;
    }
    SetBufferLayout(true);
    LoadIndexInfo();
  }

 private:
  TBriselDatabase& Database;
  bool ReuseStatementCursor = false;
  std::unique_ptr<TDataCursor> StatementCursor;
};

// A session and a database component on a temporary folder with People
// created (and closed again); with CARTAVELO_REMOTE=1 the folder is served
// and the session is a remote one (ServedDatabaseSupport.h).
class TDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = TBriselEngine::NewInstance();
    Session = &GetDefaultSession();
    Session->SetLockRetryCount(2);
    Session->SetLockWaitTime(1);
    Database = new TBriselDatabase(Session);
    Database->SetDatabaseName("PeopleDb");
    MakeTablesIn(Folder.Path, {{"People", DataSetPeopleParams()}});
    ServeDatabase(*Session, *Database, "PeopleDb", Folder.Path);
    Database->Open();
    ASSERT_EQ(Session->DataSession()->IsRemote(), RemoteRerun());
  }
  void TearDown() override {
    DataSets.clear();
    TBriselEngine::FreeInstance();
  }

  TPeopleDataSet& NewPeople(std::string_view indexName = "") {
    DataSets.push_back(std::make_unique<TPeopleDataSet>(*Database));
    DataSets.back()->IndexName = std::string(indexName);
    return *DataSets.back();
  }

  // Appends and posts one person through the dataset.
  static void AddPerson(TBriselDataSet& people, std::int32_t id, std::int32_t group, std::string_view name,
                        std::string_view notes = "") {
    people.Append();
    people.FieldByName("ID")->SetAsInteger(id);
    people.FieldByName("Grp")->SetAsInteger(group);
    people.FieldByName("Name")->SetAsString(name);
    if (!notes.empty()) people.FieldByName("Notes")->SetAsString(notes);
    people.Post();
  }

  // The IDs from the first record on, in the dataset's order.
  static std::vector<std::int32_t> Ids(TBriselDataSet& people) {
    std::vector<std::int32_t> ids;
    for (people.First(); !people.Eof(); people.Next()) ids.push_back(people.FieldByName("ID")->AsInteger());
    return ids;
  }

  TTempFolder Folder;
  TBriselEngine* Engine = nullptr;
  TBriselSession* Session = nullptr;
  TBriselDatabase* Database = nullptr;
  std::vector<std::unique_ptr<TPeopleDataSet>> DataSets;
};

// A cursor on People as another process sees it: its own engine, session
// (two record lock tries a millisecond apart) and directory. For forked
// children, which leave with _exit, so nothing here is freed.
inline TDataCursor& PeopleOfOtherProcess(const std::string& folder) {
  TDataDirectory& directory = DirectoryOfNewProcess(folder);
  auto* cursor = new TDataCursor(directory, false);
  cursor->SetTableName("People");
  cursor->OpenCursor(false, false);
  return *cursor;
}

// In another process's cursor: stands on the person with this ID and fills
// record with it; false when there is none.
inline bool FindPersonOf(TDataCursor& cursor, std::int32_t id, std::vector<std::uint8_t>& record) {
  record.assign(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    bool isNull = true;
    std::array<std::uint8_t, 4> value{};
    cursor.GetField(1, record, isNull, value);
    std::int32_t found = 0;
    std::memcpy(&found, value.data(), sizeof found);
    if (!isNull && found == id) return true;
  }
  return false;
}

// In another process: renames the person with this ID; 0, or the code of
// the engine error that stopped it (-1 when there is no such person).
inline int RenamePersonOf(TDataCursor& cursor, std::int32_t id, std::string_view name) {
  try {
    std::vector<std::uint8_t> record;
    if (!FindPersonOf(cursor, id, record)) return -1;
    if (const std::uint16_t code = cursor.GetCurrentRecord(record, true); code != 0) return code;
    std::vector<std::uint8_t> text(name.begin(), name.end());
    text.push_back(0);
    cursor.PutField(3, record, false, false, std::span<const std::uint8_t>(text));
    cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  } catch (const EBriselEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

}  // namespace brisel::testing_support
