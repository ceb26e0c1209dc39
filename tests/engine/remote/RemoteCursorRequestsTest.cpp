// The session's generic exchange that remote cursors speak through, against
// the database server in a process of its own: cursor requests with their
// replies kept and read item by item, and the server's record-filter
// questions answered while a request runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/RemoteRecordBlock.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireMessage.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr int BoxRows = 20;
constexpr std::uint16_t RecordFilterQuestion = 1;

// The cursor state block; only what the tests look at is kept.
struct TState {
  std::int32_t RecNo = 0;
  std::int32_t RecordCount = 0;
  std::vector<std::uint8_t> Bookmark;
  bool BeforeFirst = false;
  bool AfterLast = false;
};

template <class Next>
TState ReadState(Next&& next) {
  TState s;
  s.RecNo = LoadInt32(next().data());
  next();
  s.RecordCount = LoadInt32(next().data());
  next();
  next();
  next();
  next();
  const auto bookmark = next();
  s.Bookmark.assign(bookmark.begin(), bookmark.end());
  s.BeforeFirst = next()[0] != 0;
  s.AfterLast = next()[0] != 0;
  return s;
}

class RemoteCursorRequests : public TServedSales {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    std::vector<std::string> sql = {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))"};
    for (int id = 1; id <= BoxRows; ++id)
      sql.push_back("INSERT INTO Box (ID, Name) VALUES (" + std::to_string(id) + ", 'box')");
    RunLocalSql(Root() / "sales", sql);
    Session = &GetDataEngine().CreateSession();
    StartRemoteSession(*Session, {.Port = Server.MainPort, .User = "carol", .Password = "pw", .TimeoutMs = 20000});
    Database = &Session->OpenDirectory("Sales", "", false);
  }
  void TearDown() override {
    if (Session != nullptr) GetDataEngine().FreeSession(Session);
    TServedSales::TearDown();
  }

  TRemoteSessionLink& Link() const { return *Session->RemoteLink(); }
  std::vector<std::uint8_t> Call(std::uint16_t code, const TFieldWriter& w, bool changes = false,
                                 const TRemoteSessionLink::TCallbackHandler& callbacks = {}) {
    return Link().Request(code, w.Payload(), changes, callbacks);
  }
  // A cursor made and opened on Box; its state after the open.
  std::uint32_t OpenBox(TState& state) {
    TFieldWriter make;
    make.UInt(Database->RemoteHandle());
    const std::vector<std::uint8_t> madeReply = Call(REQUEST_CREATECURSOR, make);
    TFieldReader made(madeReply);
    const std::uint32_t cursor = made.UInt();
    TFieldWriter open;
    open.UInt(cursor);
    open.Text("Box");
    open.Boolean(false);
    open.Boolean(false);
    TRemoteRecordBlock reply;
    reply.Keep(Call(REQUEST_OPENCURSOR, open));
    // The table's description: flags, data header, password, two fields,
    // index header, the primary and the text index, BLOB header.
    for (int i = 0; i < 10; ++i) reply.SkipItem();
    state = ReadState([&] { return reply.ReadItem(); });
    return cursor;
  }

  TDataSession* Session = nullptr;
  TDataDirectory* Database = nullptr;
};

TEST_F(RemoteCursorRequests, AFetchOfManyRecordsIsKeptAndReadItemByItem) {
  TState state;
  const std::uint32_t cursor = OpenBox(state);
  EXPECT_EQ(state.RecordCount, BoxRows);
  TFieldWriter fetch;
  fetch.UInt(cursor);
  fetch.Field(state.Bookmark);
  fetch.Boolean(state.BeforeFirst);
  fetch.Boolean(state.AfterLast);
  fetch.Int(BoxRows + 5);
  TRemoteRecordBlock block;
  block.Keep(Call(REQUEST_GETNEXTRECORD, fetch));
  int records = 0;
  for (;;) {
    const std::uint16_t result = LoadUInt16(block.ReadItem().data());
    const TState at = ReadState([&] { return block.ReadItem(); });
    block.SkipItem();
    if (result != 0) {
      EXPECT_EQ(result, 8706);
      EXPECT_TRUE(at.AfterLast);
      break;
    }
    ++records;
    EXPECT_EQ(at.RecNo, records);
  }
  EXPECT_EQ(records, BoxRows);
  EXPECT_EQ(block.Remaining(), 0u);
  EXPECT_EQ(EngineErrorCode([&] { block.ReadItem(); }), BRISEL_UNCOMPRESS);

  // An item that claims more than the block holds.
  std::vector<std::uint8_t> damaged(8);
  StoreInt32(damaged.data(), 5);
  block.Keep(damaged);
  EXPECT_EQ(EngineErrorCode([&] { block.ReadItem(); }), BRISEL_UNCOMPRESS);
}

TEST_F(RemoteCursorRequests, TheServersRecordQuestionsAreAnsweredWhileTheRequestRuns) {
  TState state;
  const std::uint32_t cursor = OpenBox(state);
  TFieldWriter add;
  add.UInt(cursor);
  add.Boolean(false);
  add.Boolean(false);
  const std::vector<std::uint8_t> addedReply = Call(REQUEST_ADDCALLBACKFILTER, add);
  TFieldReader added(addedReply);
  const std::uint32_t filter = added.UInt();

  // Only records with an even number pass; other questions are unknown.
  int asked = 0;
  auto even = [&](std::uint16_t kind, std::span<const std::uint8_t> fields) {
    if (kind != RecordFilterQuestion) return TRemoteSessionLink::TCallbackAnswer{.Known = false};
    TRemoteSessionLink::TCallbackAnswer answer;
    TFieldReader r(fields);
    r.Field(1 << 16);
    const std::int32_t recordNo = r.Int();
    ++asked;
    TFieldWriter w;
    w.Boolean(recordNo % 2 == 0);
    answer.Answered = true;
    answer.Fields = w.Payload();
    return answer;
  };
  TFieldWriter activate;
  activate.UInt(cursor);
  activate.Field(state.Bookmark);
  activate.Boolean(state.BeforeFirst);
  activate.Boolean(state.AfterLast);
  activate.UInt(filter);
  TRemoteRecordBlock reply;
  reply.Keep(Call(REQUEST_ACTIVATEFILTER, activate, false, even));
  reply.SkipItem();  // the time the activation took
  EXPECT_EQ(ReadState([&] { return reply.ReadItem(); }).RecordCount, BoxRows / 2);
  EXPECT_GE(asked, BoxRows);

  // A question the caller does not know ends the call and the connection.
  TFieldWriter next;
  next.UInt(cursor);
  next.Field(state.Bookmark);
  next.Boolean(true);
  next.Boolean(false);
  next.Int(1);
  auto unknown = [](std::uint16_t, std::span<const std::uint8_t>) {
    return TRemoteSessionLink::TCallbackAnswer{.Known = false};
  };
  EXPECT_EQ(EngineErrorCode([&] { Call(REQUEST_GETNEXTRECORD, next, false, unknown); }), BRISEL_REMOTECALLBACKERR);
}

}  // namespace
}  // namespace brisel
