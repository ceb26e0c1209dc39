// Helpers of the record-writing tests: a shared (not exclusive) table
// "People" in a disk folder with a unique, a plain and a descending index
// and an autoinc field, cursors on it, record images built field by field,
// and the check that every index holds exactly the live records' keys.
//
//   TPeopleTable t;
//   TDataCursor& c = t.NewCursor();
//   auto r = t.Person(c, 7, 2, "Ann");
//   c.AppendRecord(r, {.Reposition = true, .ComputeHash = true});
//   ExpectIndexesAgree(c);
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/OsFaultInjection.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/engine/cursor/RemoteRunSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing_support {

using TImage = std::vector<std::uint8_t>;

// ID integer, Grp integer, Name string(8), Seq autoinc.
inline std::vector<TFieldDefinition> PeopleFields() {
  return Numbered({MakeField("ID", TDataType::Integer), MakeField("Grp", TDataType::Integer),
                   MakeField("Name", TDataType::String, TSubType::None, 8),
                   MakeField("Seq", TDataType::Integer, TSubType::AutoInc)});
}

// 1 ById unique, 2 ByGroup, 3 ByNameDown (descending, case-insensitive).
inline TTableCreateParams PeopleTableParams() {
  TTableCreateParams params;
  params.Fields = PeopleFields();
  params.PrimaryIndex = DefaultPrimaryIndexDefinition();
  params.SecondaryIndexes = {IndexOn(params.Fields, {1}, true, KeyCompression::None, {}, false, "ById"),
                             IndexOn(params.Fields, {2}, false, KeyCompression::None, {}, false, "ByGroup"),
                             IndexOn(params.Fields, {3}, false, KeyCompression::None, {true}, true, "ByNameDown")};
  params.IndexPageSize = 1024;
  return params;
}

// People with a memo Notes (field 4) between Name and Seq; 64-byte BLOB
// blocks (46 data bytes), so that short values already take chains of
// several blocks.
inline TTableCreateParams PeopleWithNotesParams(std::uint8_t compression = 0, std::int32_t blockSize = 64) {
  TTableCreateParams params = PeopleTableParams();
  std::vector<TFieldDefinition> fields = PeopleFields();
  TFieldDefinition notes = MakeField("Notes", TDataType::Blob, TSubType::Memo);
  notes.Compression = compression;
  fields.insert(fields.begin() + 3, notes);
  params.Fields = Numbered(std::move(fields));
  params.BlobBlockSize = blockSize;
  return params;
}

inline std::int32_t IntegerField(TDataCursor& cursor, std::int32_t fieldNo, std::span<const std::uint8_t> record,
                                 bool* isNull = nullptr) {
  bool null = true;
  std::array<std::uint8_t, 4> value{};
  cursor.GetField(fieldNo, record, null, value);
  if (isNull != nullptr) *isNull = null;
  return null ? 0 : LoadInt32(value.data());
}

inline void PutInteger(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, std::int32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  StoreInt32(bytes.data(), value);
  cursor.PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(bytes));
}

// The whole BLOB of field fieldNo of record as text.
inline std::string BlobText(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record) {
  std::string text;
  const std::int32_t size = cursor.OpenBlob(fieldNo, record, {}, 1);
  text.resize(static_cast<std::size_t>(size));
  std::int32_t read = 0;
  cursor.GetBlob(fieldNo, record, false, read, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), 0);
  cursor.FreeBlob(fieldNo, record, false, false);
  return text;
}

inline void PutText(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  cursor.PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(bytes));
}

class TPeopleTable {
 public:
  // beforeActivation sets what the engine takes only while inactive (its
  // handlers).
  explicit TPeopleTable(TTableCreateParams params = PeopleTableParams(),
                        const std::function<void(TDataEngine&)>& beforeActivation = {}) {
    if (beforeActivation) beforeActivation(Engine);
    ActivateWithShortWaits(Engine);
    Session = &Engine.CreateSession();
    Db = &Session->OpenDirectory("Archive", Folder.Path, false);
    TDataTable& table = Db->CreateTable("People", false, params);
    Db->CloseTable(table, {});
  }

  // The database the cursors open: the folder, or the server's database
  // on it in a remote run (RemoteRunSupport.h).
  TDataDirectory& CursorDatabase() { return Switch.Open(Engine, *Db, Folder.Path); }
  // The session the cursors work in: its settings (lock protocol, change
  // detection, lock waits) are the ones their work follows.
  TDataSession& CursorSession() { return CursorDatabase().Session(); }

  // A cursor on People, shared unless exclusive, on the primary index.
  TDataCursor& NewCursor(bool exclusive = false) {
    Cursors.push_back(std::make_unique<TDataCursor>(CursorDatabase(), false));
    TDataCursor& cursor = *Cursors.back();
    cursor.SetTableName("People");
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor(false, false);
    return cursor;
  }

  // A new record image; a null ID when id is 0, no name when name is empty.
  static TImage Person(TDataCursor& cursor, std::int32_t id, std::int32_t group, std::string_view name) {
    TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    if (id != 0) PutInteger(cursor, 1, record, id);
    PutInteger(cursor, 2, record, group);
    if (!name.empty()) PutText(cursor, 3, record, name);
    return record;
  }

  // Inserts a person, the cursor moving onto it; its record number.
  static std::int32_t Insert(TDataCursor& cursor, std::int32_t id, std::int32_t group, std::string_view name) {
    TImage record = Person(cursor, id, group, name);
    cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
    return LoadInt32(record.data() + 1);
  }

  std::string FilePath(std::string_view extension) const { return Folder.Path + "People" + std::string(extension); }

  TTempFolder Folder;
  TDataEngine Engine;
  TDataSession* Session = nullptr;
  TDataDirectory* Db = nullptr;
  // A remote run's server and session; its cursors go first.
  TCursorDatabase Switch;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

// Appends people 1 .. count to a table of PeopleWithNotesParams: group
// groupOf(id), name "P<1000 - id>", and on three of four notes of a length
// that varies from none to several BLOB blocks.
inline void AppendPeopleWithNotes(TDataCursor& cursor, std::int32_t count,
                                  const std::function<std::int32_t(std::int32_t id)>& groupOf) {
  constexpr std::int32_t notes = 4;
  for (std::int32_t id = 1; id <= count; ++id) {
    TImage record = TPeopleTable::Person(cursor, id, groupOf(id), "P" + std::to_string(1000 - id));
    const bool withNotes = id % 4 != 0;
    if (withNotes) {
      const std::string text(static_cast<std::size_t>(id * 9 % 300), static_cast<char>('a' + id % 26));
      cursor.OpenBlob(notes, record, {}, 2);
      cursor.PutBlob(notes, record, false, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                     0);
    }
    cursor.AppendRecord(record, {.ComputeHash = true});
    if (withNotes) cursor.FreeBlob(notes, record, false, false);
  }
}

// The IDs in the cursor's active index order, read with next.
inline std::vector<std::int32_t> IdsInOrder(TDataCursor& cursor) {
  std::vector<std::int32_t> ids;
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) ids.push_back(IntegerField(cursor, 1, record));
  return ids;
}

// Every index of the table holds exactly one key per live record, built
// from that record and pointing at it, in a sound tree; the record count
// is the number of live records. The cursor's active index is put back.
inline void ExpectIndexesAgree(TDataCursor& cursor) {
  if (cursor.IsRemote()) {
    TDataEngine& engine = cursor.GetSession().Engine();
    TDataSession& session = engine.CreateSession();
    {
      TDataCursor local(session.OpenDirectory("Served", RemoteRunFolder(), false), false);
      local.SetTableName(cursor.TableName());
      local.OpenCursor(false, false);
      ExpectIndexesAgree(local);
    }
    engine.FreeSession(&session);
    cursor.SetToBegin();
    return;
  }
  TDataTable& table = *cursor.Table();
  const std::uint8_t active = cursor.Keys().ActiveIndex();
  std::vector<std::int32_t> live;
  for (std::int32_t n = 1; n <= table.GetPhysicalRecordCount(); ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(cursor.Buffers().GetRecordBuffer(n, false, 0, true, record));
    if (record->GetStatus() != RecordStatus::Deleted) live.push_back(n);
    cursor.Buffers().ReleaseRecordBuffer(record);
  }
  EXPECT_EQ(table.GetRecordCount(), static_cast<std::int32_t>(live.size()));
  for (std::uint8_t index = 0; index <= cursor.GetSecondaryIndexCount(); ++index) {
    cursor.Keys().SelectIndex(index);
    const std::int32_t root = cursor.BTree().GetRootPage();
    if (live.empty()) {
      EXPECT_EQ(root, 0) << "index " << int{index};
      continue;
    }
    EXPECT_TRUE(cursor.BTree().VerifyIndexPage(root, nullptr, static_cast<std::int64_t>(live.size())))
        << "index " << int{index};
    for (std::int32_t n : live) {
      TRecord* record = nullptr;
      ASSERT_TRUE(cursor.Buffers().GetRecordBuffer(n, false, 0, true, record));
      TKey key(cursor.Keys().KeySize());
      cursor.BuildKey(record->Data(), key.data());
      cursor.Buffers().ReleaseRecordBuffer(record);
      EXPECT_TRUE(cursor.BTree().KeyPointsToRecord(key.data(), n)) << "index " << int{index} << ", record " << n;
    }
  }
  cursor.Keys().SelectIndex(active);
  cursor.Navigation().RecalcRangeAndFilters();
  cursor.SetToBegin();
}

// The verify of each of the cursor's table files finds nothing; a remote
// cursor's table is verified in its files, through a local session (its
// own table object only mirrors the server's counts).
inline bool TableVerifiesClean(TDataCursor& cursor) {
  if (!cursor.IsRemote()) return TableVerifiesClean(*cursor.Table());
  TDataEngine& engine = cursor.GetSession().Engine();
  TDataSession& session = engine.CreateSession();
  bool clean = false;
  {
    TDataCursor local(session.OpenDirectory("Served", RemoteRunFolder(), false), false);
    local.SetTableName(cursor.TableName());
    local.OpenCursor(false, false);
    clean = TableVerifiesClean(*local.Table());
  }
  engine.FreeSession(&session);
  return clean;
}

// The files in folder of tables made under a made name, as optimize and
// alter copy a table into ("<thread>_<process>_<n>" and an extension).
inline std::vector<std::string> MadeTableFiles(const std::string& folder) {
  static const std::regex madeName("[0-9]+_[0-9]+_[0-9]+\\..*");
  std::vector<std::string> found;
  for (const std::string& name : FolderFiles(folder))
    if (std::regex_match(name, madeName)) found.push_back(name);
  return found;
}

// Where a child of KillAtEachFileCall dies: the file call of the kind,
// after skip of them pass. Arm starts the count.
struct TKillAt {
  TOsCall Call;
  int Skip;
  void Arm() const { OsInjectFault(Call, OsFaultKillsProcess, 1, Skip); }
};

// Runs work in a child process killed at each file call of calls in turn:
// at the first call of the kind, then at the second, and so on until the
// work gets through before its kill (at most maxCalls of a kind). After
// each run check looks at what the child left, then the folder gets back
// the files it had. Stops at the first failure.
inline void KillAtEachFileCall(const std::string& folder, std::initializer_list<TOsCall> calls,
                               const std::function<void(const TKillAt&)>& work, const std::function<void()>& check,
                               int maxCalls = 150) {
  const auto before = FolderBytes(folder);
  for (const TOsCall call : calls) {
    TChildEnd end = TChildEnd::Killed;
    for (int skip = 0; end == TChildEnd::Killed && skip < maxCalls; ++skip) {
      SCOPED_TRACE("killed at call " + std::to_string(static_cast<int>(call)) + " number " + std::to_string(skip));
      end = RunKillableChild([&] { work({call, skip}); });
      ASSERT_NE(end, TChildEnd::Failed);
      check();
      if (::testing::Test::HasFailure()) return;
      RestoreFolder(folder, before);
    }
    EXPECT_EQ(end, TChildEnd::Finished) << "the work made more calls than tried";
  }
}

}  // namespace brisel::testing_support
