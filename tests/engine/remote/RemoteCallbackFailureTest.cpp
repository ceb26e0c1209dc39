// A handler of this side that raises while the server waits for its
// answer (a callback filter, a load's question about a failed record, a
// statement's query progress), against the database server in a process
// of its own: the request fails at once with what the handler raised, the
// server ends the request with that failure rather than waiting for an
// answer, and the session goes on working.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/cursor/transfer/TableStream.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr int BoxRows = 40;
const std::string Refusal = "the handler refuses record";

// A stream that inserts one row (id, name) into a table of Box's layout,
// as a client's changes: a prefix that names no record.
std::vector<std::uint8_t> InsertStream(TDataCursor& cursor, std::int32_t id, const std::string& name) {
  std::vector<TStreamField> fields;
  for (std::int32_t n = 1; n <= 2; ++n) {
    const TFieldDefinition& def = cursor.GetFieldDefByPosition(n);
    fields.push_back({static_cast<std::uint8_t>(def.DataType), def.PhysicalSize, def.PhysicalScale, def.FieldName});
  }
  std::vector<std::uint8_t> block;
  WriteStreamHeader(block, GetDataEngine().SignatureDigest(), fields);
  std::uint8_t bytes[4];
  for (int prefix = 0; prefix < 2; ++prefix) {
    StoreInt32(bytes, 0);
    block.insert(block.end(), bytes, bytes + 4);  // record number, record ID
  }
  block.insert(block.end(), 16, 0);  // no hash
  block.push_back(0);                // status
  block.push_back(1);
  StoreInt32(bytes, id);
  block.insert(block.end(), bytes, bytes + 4);
  std::vector<std::uint8_t> text(fields[1].Size, 0);
  std::memcpy(text.data(), name.data(), std::min(text.size() - 1, name.size()));
  block.push_back(1);
  block.insert(block.end(), text.begin(), text.end());
  return block;
}

class RemoteCallbackFailure : public TServedSales {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    std::vector<std::string> sql = {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))"};
    for (int id = 1; id <= BoxRows; ++id)
      sql.push_back("INSERT INTO Box (ID, Name) VALUES (" + std::to_string(id) + ", 'box " + std::to_string(id) + "')");
    RunLocalSql(Root() / "sales", sql);
    // The server waits for an answer as long as it may, and this side for
    // a reply as long: a request that ended by a time-out would take far
    // longer than the test may run.
    TReply config = Admin.Call(REQUEST_GETCONFIG);
    ASSERT_EQ(config.Code, 0);
    TFieldReader c = config.Fields();
    TFieldWriter w;
    w.Boolean(c.Boolean());
    w.Word(c.Word());
    c.Word();
    w.Word(65535);
    for (int n = 0; n < 3; ++n) w.Word(c.Word());
    w.Text(c.Text());
    w.List(c.List());
    w.List(c.List());
    ASSERT_EQ(Admin.Call(REQUEST_MODIFYCONFIG, w).Code, 0);
    if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
    Session = &GetDataEngine().CreateSession();
    StartRemoteSession(*Session, {.Port = Server.MainPort, .User = "carol", .Password = "pw", .TimeoutMs = 3600000});
    Db = &Session->OpenDirectory("Sales", "", false);
  }
  void TearDown() override {
    if (Session != nullptr) GetDataEngine().FreeSession(Session);
    TServedSales::TearDown();
  }

  std::unique_ptr<TDataCursor> OpenBox(bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(*Db, false);
    cursor->SetTableName("Box");
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor(false, false);
    return cursor;
  }
  std::int32_t Rows(TDataCursor& cursor) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    std::int32_t rows = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) ++rows;
    return rows;
  }

  TDataSession* Session = nullptr;
  TDataDirectory* Db = nullptr;
};

TEST_F(RemoteCallbackFailure, AHandlerThatRaisesEndsItsRequestAtOnceAndTheSessionGoesOn) {
  struct TCase {
    const char* What;
    // The request whose handler raises; afterwards, what it leaves to close.
    std::function<void()> Request;
    std::function<void()> Close;
  };
  std::unique_ptr<TDataCursor> cursor;
  std::unique_ptr<TQueryStatement> statement;
  const TCase cases[] = {
      {"a callback filter",
       [&] {
         cursor = OpenBox();
         TFilter& filter = cursor->AddFilter(
             nullptr, nullptr,
             [](void*, std::uint16_t, const std::uint8_t*, std::int32_t) -> bool { throw std::runtime_error(Refusal); },
             nullptr);
         cursor->ActivateFilter(&filter);
         Rows(*cursor);
       },
       [&] {
         cursor->CloseCursor(0);
         cursor.reset();
       }},
      {"a load's question about a failed record",
       [&] {
         cursor = OpenBox(true);
         cursor->Transfer().SetServerCallback(
             [](std::int32_t, std::vector<std::uint8_t>&, TServerRecordKind, const EBriselEngineError&,
                std::span<const std::uint8_t>) -> int { throw std::runtime_error(Refusal); });
         cursor->LoadFromStream(InsertStream(*cursor, 1, "taken"), false, false, TStreamMode::Server);
       },
       [&] {
         cursor->CloseCursor(0);
         cursor.reset();
       }},
      {"a statement's query progress",
       [&] {
         statement = std::make_unique<TQueryStatement>(*Db);
         statement->SetQueryProgressHandler([](std::int32_t, bool&) { throw std::runtime_error(Refusal); });
         statement->Prepare("UPDATE Box SET Name = Name", 1, 1);
         std::string plan;
         statement->Execute({}, false, plan);
       },
       [&] { statement.reset(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::string raised;
    try {
      c.Request();
    } catch (const std::exception& e) {
      raised = e.what();
    }
    EXPECT_NE(raised.find(Refusal), std::string::npos) << raised;
    // What the request worked on goes, and the session's next requests
    // are served: the table is whole and open to a writer.
    EXPECT_NO_THROW(c.Close());
    auto box = OpenBox(true);
    EXPECT_EQ(Rows(*box), BoxRows);
    box->CloseCursor(0);
    TQueryStatement update(*Db);
    update.Prepare("UPDATE Box SET Name = Name WHERE ID = 1", 1, 1);
    std::string plan;
    EXPECT_NO_THROW(update.Execute({}, false, plan));
    EXPECT_EQ(update.RowsAffected, 1);
  }
  // The server ended each request with the client's failure (11285), not
  // with a default answer.
  int reported = 0;
  for (const std::string& line : Server.LogLines()) reported += line.find("# 11285 ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(reported, 3);
}

}  // namespace
}  // namespace brisel
