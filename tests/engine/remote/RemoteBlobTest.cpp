// BLOBs through a remote cursor against the database server in a process of
// its own: what a remote cursor opens, reads and writes is what a local
// cursor of the served folder opens, reads and writes, byte for byte; an
// empty BLOB, a small one and one over many blocks; a cloned record takes
// its BLOBs along; a read-only user reads them and may change none.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/remote/ServedDatabaseSupport.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/RandomData.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr std::int32_t NoteField = 2;
// The rows a change runs on remotely; the same change runs locally on the
// row LocalTwin further, which holds the same BLOB before.
constexpr std::int32_t LocalTwin = 100;

using TBytes = std::vector<std::uint8_t>;

// What the Doc rows 1..3 (and their twins) hold: none, a few bytes, and
// far more than one BLOB block.
const std::vector<TBytes>& Seeds() {
  static const std::vector<TBytes> seeds = {{}, RandomBytes(40, 3), RandomBytes(150000, 4)};
  return seeds;
}

// A BLOB's opening reply may be made to claim another size, as a faulty or
// hostile server's would.
class TTamperingLink final : public TForwardingLink {
 public:
  using TForwardingLink::TForwardingLink;

  // The size a BLOB's opening reply claims, put in place of the true one
  // (none: left alone).
  std::optional<std::int32_t> ClaimedSize;

  std::vector<std::uint8_t> Request(std::uint16_t code, std::span<const std::uint8_t> payload, bool changesData,
                                    const TCallbackHandler& callbacks) override {
    std::vector<std::uint8_t> reply = TForwardingLink::Request(code, payload, changesData, callbacks);
    // The reply: the record, then the size, each item after its length.
    if (code == REQUEST_OPENBLOB && ClaimedSize && reply.size() >= 4) {
      const std::size_t at = 4 + static_cast<std::size_t>(LoadInt32(reply.data())) + 4;
      if (at + 4 <= reply.size()) StoreInt32(reply.data() + at, *ClaimedSize);
    }
    return reply;
  }
};

class RemoteBlob : public TServedSales {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    std::vector<std::string> sql = {"CREATE TABLE Doc (ID INTEGER, Note BLOB, PRIMARY KEY (ID))"};
    for (std::int32_t id = 1; id <= 3; ++id)
      for (std::int32_t row : {id, id + LocalTwin})
        sql.push_back("INSERT INTO Doc (ID) VALUES (" + std::to_string(row) + ")");
    RunLocalSql(Sales(), sql);
    if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
    LocalSession = &GetDataEngine().CreateSession();
    Local = &LocalSession->OpenDirectory("Local", Sales().string(), false);
    Carol = Start("carol");
    Bob = Start("bob");
    // Closed again: a table this process keeps open is not read again for
    // the server's later inserts.
    TDataCursor seeder(*Local, false);
    seeder.SetTableName("Doc");
    seeder.OpenCursor(false, false);
    for (std::int32_t id = 1; id <= 3; ++id)
      for (std::int32_t row : {id, id + LocalTwin}) Replace(seeder, row, Seeds()[static_cast<std::size_t>(id - 1)]);
    seeder.CloseCursor(0);
  }
  void TearDown() override {
    Cursors.clear();
    for (TDataSession* session : Sessions) GetDataEngine().FreeSession(session);
    if (LocalSession != nullptr) GetDataEngine().FreeSession(LocalSession);
    TServedSales::TearDown();
  }

  fs::path Sales() const { return Root() / "sales"; }

  TDataDirectory* Start(const std::string& user) {
    TDataSession& session = GetDataEngine().CreateSession();
    Sessions.push_back(&session);
    StartRemoteSession(session, {.Port = Server.MainPort, .User = user, .Password = "pw", .TimeoutMs = 20000});
    return &session.OpenDirectory("Sales", "", false);
  }

  TDataCursor& Open(TDataDirectory& db) {
    Cursors.push_back(std::make_unique<TDataCursor>(db, false));
    TDataCursor& cursor = *Cursors.back();
    cursor.SetTableName("Doc");
    cursor.OpenCursor(false, false);
    return cursor;
  }

  static TBytes Record(TDataCursor& cursor, std::int32_t id) {
    TBytes record(static_cast<std::size_t>(cursor.GetRecordSize()));
    cursor.ClearRecordBuffer(record);
    cursor.PutField(1, record, false, false, std::span(reinterpret_cast<const std::uint8_t*>(&id), sizeof id));
    return record;
  }

  // The row id, read (and locked when lock) as the current record.
  static TBytes Find(TDataCursor& cursor, std::int32_t id, bool lock = false) {
    TBytes record(static_cast<std::size_t>(cursor.GetRecordSize()));
    EXPECT_TRUE(cursor.FindKey(false, Record(cursor, id).data(), record, 1, false, 0)) << "row " << id;
    EXPECT_EQ(cursor.GetCurrentRecord(record, lock), 0) << "row " << id;
    return record;
  }

  // The BLOB of record, read in pieces of piece bytes, then freed; its
  // reported size must agree with what was read.
  static TBytes ReadNote(TDataCursor& cursor, TBytes& record, std::size_t piece) {
    const std::int32_t size = cursor.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadMode);
    EXPECT_EQ(cursor.GetBlobSize(NoteField, record, false), size);
    TBytes all;
    TBytes part(piece);
    for (std::int32_t read = 1, offset = 0; read > 0; offset += read) {
      cursor.GetBlob(NoteField, record, false, read, part, offset);
      all.insert(all.end(), part.begin(), part.begin() + read);
    }
    EXPECT_EQ(static_cast<std::int32_t>(all.size()), size);
    cursor.FreeBlob(NoteField, record, false, false);
    return all;
  }

  static TBytes ReadRow(TDataCursor& cursor, std::int32_t id, std::size_t piece = 1 << 20) {
    TBytes record = Find(cursor, id);
    return ReadNote(cursor, record, piece);
  }

  // An edit of row id that gives its BLOB the contents bytes (written in
  // two pieces after a truncation, as an editor saves a document).
  static void Replace(TDataCursor& cursor, std::int32_t id, const TBytes& bytes) {
    TBytes record = Find(cursor, id, true);
    cursor.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadWriteMode);
    cursor.TruncateBlob(NoteField, record, false, 0);
    const std::size_t half = bytes.size() / 2;
    cursor.PutBlob(NoteField, record, false, std::span(bytes).first(half), 0);
    cursor.PutBlob(NoteField, record, false, std::span(bytes).subspan(half), static_cast<std::int32_t>(half));
    cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
    cursor.FreeBlob(NoteField, record, false, false);
  }

  TDataSession* LocalSession = nullptr;
  TDataDirectory* Local = nullptr;
  TDataDirectory* Carol = nullptr;
  TDataDirectory* Bob = nullptr;
  std::vector<TDataSession*> Sessions;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

TEST_F(RemoteBlob, ReadsWhatALocalCursorReads) {
  TDataCursor& local = Open(*Local);
  TDataCursor& remote = Open(*Carol);
  for (std::int32_t id = 1; id <= 3; ++id) {
    const TBytes& seed = Seeds()[static_cast<std::size_t>(id - 1)];
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE("row " + std::to_string(id) + ", pieces of " + std::to_string(piece));
      TBytes record = Find(remote, id);
      const TBytes before = record;
      EXPECT_EQ(ReadNote(remote, record, piece), seed);
      EXPECT_EQ(record, before) << "a freed BLOB gives the field its stored value back";
      EXPECT_EQ(ReadRow(local, id, piece), seed);
    }
  }
  // Opened twice, freed twice: the second free is the last.
  TBytes record = Find(remote, 2);
  remote.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadMode);
  remote.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadMode);
  remote.FreeBlob(NoteField, record, false, false);
  EXPECT_EQ(remote.GetBlobSize(NoteField, record, false), static_cast<std::int32_t>(Seeds()[1].size()));
  remote.FreeBlob(NoteField, record, false, false);
  EXPECT_EQ(remote.Blobs().OpenBlobCount(), 0u);
  // Freed all at once, here and on the server, which opens it again.
  remote.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadMode);
  remote.FreeAllBlobs(true, false);
  EXPECT_EQ(remote.Blobs().OpenBlobCount(), 0u);
  EXPECT_EQ(ReadRow(remote, 3), Seeds()[2]);
  // The whole value, as an expression or a result column reads it, comes
  // from the server too, and leaves nothing open.
  for (std::int32_t id = 1; id <= 3; ++id) {
    const TBytes stored = Find(remote, id);
    EXPECT_EQ(remote.Blobs().ReadBlobValue(NoteField, stored, true, TCursorBlobs::ReadMode),
              Seeds()[static_cast<std::size_t>(id - 1)])
        << "row " << id;
    EXPECT_EQ(remote.Blobs().OpenBlobCount(), 0u) << "row " << id;
  }
}

TEST_F(RemoteBlob, WritesWhatALocalCursorWrites) {
  const TBytes large = RandomBytes(90000, 11);
  struct TCase {
    const char* What;
    std::int32_t Id;
    std::function<void(TDataCursor&, std::int32_t)> Change;
    TBytes Expected;
  };
  auto truncate = [](std::int32_t size) {
    return [size](TDataCursor& c, std::int32_t id) {
      TBytes record = Find(c, id, true);
      c.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadWriteMode);
      c.TruncateBlob(NoteField, record, false, size);
      c.ModifyRecord(record, {.Unlock = true, .Reposition = true});
      c.FreeBlob(NoteField, record, false, false);
    };
  };
  const TBytes& seed = Seeds()[2];
  const std::vector<TCase> cases = {
      {"an empty BLOB filled over many blocks", 1, [&](TDataCursor& c, std::int32_t id) { Replace(c, id, large); },
       large},
      {"a small BLOB replaced by a few bytes", 2,
       [](TDataCursor& c, std::int32_t id) {
         Replace(c, id, {1, 2, 3});
       },
       TBytes{1, 2, 3}},
      {"a large BLOB cut short", 3, truncate(10), TBytes(seed.begin(), seed.begin() + 10)},
  };
  TDataCursor& local = Open(*Local);
  TDataCursor& remote = Open(*Carol);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change(remote, c.Id);
    c.Change(local, c.Id + LocalTwin);
  }
  // Emptied, and a new row appended with a BLOB, on each side.
  truncate(0)(remote, 2);
  truncate(0)(local, 2 + LocalTwin);
  for (auto [cursor, id] : {std::pair{&remote, 50}, std::pair{&local, 50 + LocalTwin}}) {
    TBytes record = Record(*cursor, id);
    cursor->OpenBlob(NoteField, record, {}, TCursorBlobs::ReadWriteMode);
    cursor->PutBlob(NoteField, record, false, large, 0);
    cursor->AppendRecord(record, {.Reposition = true});
    cursor->FreeBlob(NoteField, record, false, false);
  }

  TDataCursor& fresh = Open(*Local);
  TDataCursor& freshRemote = Open(*Carol);
  auto check = [&](const char* what, std::int32_t id, const TBytes& expected) {
    SCOPED_TRACE(what);
    for (TDataCursor* reader : {&fresh, &freshRemote}) {
      EXPECT_EQ(ReadRow(*reader, id), expected) << "written remotely";
      EXPECT_EQ(ReadRow(*reader, id + LocalTwin, 3000), expected) << "written locally";
    }
  };
  check(cases[0].What, 1, large);
  check("a BLOB emptied", 2, {});
  check(cases[2].What, 3, cases[2].Expected);
  check("an appended row", 50, large);
}

TEST_F(RemoteBlob, AClonedRecordTakesItsBlobsAlong) {
  TDataCursor& remote = Open(*Carol);
  Find(remote, 3);
  TBytes clone(static_cast<std::size_t>(remote.GetRecordSize()));
  ASSERT_EQ(remote.CloneCurrentRecord(clone), 0);
  EXPECT_EQ(remote.GetBlobSize(NoteField, clone, false), static_cast<std::int32_t>(Seeds()[2].size()));
  TBytes head(16);
  std::int32_t read = 0;
  remote.GetBlob(NoteField, clone, false, read, head, 0);
  EXPECT_EQ(TBytes(head.begin(), head.begin() + read), TBytes(Seeds()[2].begin(), Seeds()[2].begin() + 16));
  const std::int32_t id = 60;
  remote.PutField(1, clone, false, false, std::span(reinterpret_cast<const std::uint8_t*>(&id), sizeof id));
  remote.AppendRecord(clone, {.Reposition = true});
  remote.FreeAllBlobs(false, false);
  EXPECT_EQ(ReadRow(Open(*Local), id), Seeds()[2]);
  EXPECT_EQ(ReadRow(remote, 3), Seeds()[2]) << "the original keeps its own";
}

TEST_F(RemoteBlob, AReadOnlyUserReadsButChangesNone) {
  TDataCursor& bob = Open(*Bob);
  EXPECT_EQ(ReadRow(bob, 3, 1000), Seeds()[2]);
  const TBytes small = Seeds()[1];
  struct TCase {
    const char* What;
    std::function<void()> Run;
  };
  const std::vector<TCase> cases = {
      {"a changed BLOB posted",
       [&] {
         TBytes record = Find(bob, 2);
         bob.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadWriteMode);
         bob.PutBlob(NoteField, record, false, TBytes{9, 9, 9}, 0);
         bob.ModifyRecord(record, {.Unlock = true});
       }},
      {"a row appended with a BLOB",
       [&] {
         TBytes record = Record(bob, 70);
         bob.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadWriteMode);
         bob.PutBlob(NoteField, record, false, small, 0);
         bob.AppendRecord(record, {});
       }},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(EngineErrorCode(c.Run), BRISEL_REMOTENOTAUTH) << c.What;
    bob.FreeAllBlobs(true, false);
  }
  TDataCursor& local = Open(*Local);
  EXPECT_EQ(ReadRow(local, 2), small);
  TBytes record(static_cast<std::size_t>(local.GetRecordSize()));
  EXPECT_FALSE(local.FindKey(false, Record(local, 70).data(), record, 1, false, 0));
}

TEST_F(RemoteBlob, ASizeOutOfBoundsInAReplyIsRefused) {
  TDataSession& session = GetDataEngine().CreateSession();
  Sessions.push_back(&session);
  auto connection = std::make_unique<TRemoteConnection>(
      session, TRemoteSettings{.Port = Server.MainPort, .User = "carol", .Password = "pw", .TimeoutMs = 20000});
  connection->Connect();
  connection->Login();
  auto tampering = std::make_unique<TTamperingLink>(std::move(connection));
  TTamperingLink& link = *tampering;
  session.SetSessionType(TSessionType::Remote);
  session.SetRemoteLink(std::move(tampering));
  TDataCursor& remote = Open(session.OpenDirectory("Sales", "", false));
  for (const std::int32_t claimed : {-1, std::numeric_limits<std::int32_t>::min(), 1 << 30, 41}) {
    SCOPED_TRACE(claimed);
    link.ClaimedSize = claimed;
    TBytes record = Find(remote, 2);
    EXPECT_EQ(EngineErrorCode([&] { remote.OpenBlob(NoteField, record, {}, TCursorBlobs::ReadMode); }),
              BRISEL_REMOTEINVREQUEST);
    EXPECT_EQ(remote.Blobs().OpenBlobCount(), 0u);
  }
  link.ClaimedSize.reset();
  EXPECT_EQ(ReadRow(remote, 2), Seeds()[1]);
}

}  // namespace
}  // namespace brisel
