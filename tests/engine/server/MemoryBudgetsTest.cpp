// What the sessions may hold in memory while their requests run: in-memory
// tables, results and the indexes that sort them, and open BLOB buffers
// count against the session's budget, its user's and the server's as they
// grow, so that a request that would pass one is refused in its middle with
// a reply that names the budget, the server's resident memory stays near
// its budget, and other users are served meanwhile. Spoken as raw messages
// to a server in a process of its own, with small budgets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/StatementMessages.h"
#include "tests/engine/server/ServerTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr int SessionMB = 8;
constexpr int UserMB = 10;
constexpr int ServerMB = 24;
// What the server may hold beyond its budget and what it held before: the
// engine's caches, the messages, threads and the sanitizer's bookkeeping.
// A request left unbounded takes several times as much.
constexpr long MarginKb = 40 * 1024;
// Fill has 2^FillDoublings rows of about 100 bytes: its cross join, about
// 100 MB unbounded, passes every budget early.
constexpr int FillDoublings = 10;

class MemoryBudgets : public TServedSales {
 protected:
  explicit MemoryBudgets(std::vector<std::string> more = {}) : TServedSales(WithBudgets(std::move(more))) {}
  // The budgets, then more settings (which may change them).
  static std::vector<std::string> WithBudgets(const std::vector<std::string>& more) {
    std::vector<std::string> settings{"usermemory=" + std::to_string(UserMB),
                                      "servermemory=" + std::to_string(ServerMB)};
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
  }

  void SetUp() override {
    TServedSales::SetUp();
    if (HasFatalFailure()) return;
    SetSessionLimits(Admin, {.MaxMemoryMB = SessionMB});
    if (HasFatalFailure()) return;
    LogIn(Carol, "carol");
    LogIn(Bob, "bob");
  }

  // The refusal's code and its message, the sixth text of the reply.
  static void ExpectRefusal(const TReply& reply, const std::string& what) {
    ASSERT_TRUE(reply.Received);
    EXPECT_EQ(reply.Code, BRISEL_REMOTEUNKNOWN) << what;
    TFieldReader fields = reply.Fields();
    for (int i = 0; i < 5; ++i) fields.Text();
    const std::string message = fields.Text();
    EXPECT_NE(message.find(what), std::string::npos) << message;
  }

  // The table Fill (A INTEGER, B VARCHAR(100)) of 2^doublings rows in the
  // database.
  static void MakeFill(TTestClient& client, std::uint32_t database, int doublings = FillDoublings) {
    ASSERT_EQ(RunStatement(client, database, "CREATE TABLE Fill (A INTEGER, B VARCHAR(100))").Code, 0);
    ASSERT_EQ(RunStatement(client, database, "INSERT INTO Fill VALUES (1, '" + std::string(90, 'f') + "')").Code, 0);
    const std::uint32_t doubling = NewStatement(client, database);
    ASSERT_EQ(
        client.Call(REQUEST_PREPARESTMT, PrepareFields(doubling, "INSERT INTO Fill SELECT A + 1, B FROM Fill")).Code,
        0);
    for (int run = 0; run < doublings; ++run)
      ASSERT_EQ(client.Call(REQUEST_EXECUTESTMT, ExecuteFields(doubling)).Code, 0);
  }

  // Sends sql to run on a new statement of the database, serves another
  // user's request meanwhile, and answers the reply to sql.
  TReply RunWhileOthersAreServed(TTestClient& client, std::uint32_t database, const std::string& sql,
                                 TTestClient& other, const std::string& othersDatabase = "Memory") {
    const std::uint32_t statement = NewStatement(client, database);
    EXPECT_EQ(client.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql)).Code, 0);
    client.Send(REQUEST_EXECUTESTMT, ExecuteFields(statement));
    ExpectServed(other, othersDatabase);
    return client.Receive();
  }

  // A request that makes a small result of the database's Fill, served.
  static void ExpectServed(TTestClient& client, const std::string& database = "Memory") {
    EXPECT_EQ(RunStatement(client, OpenDatabase(client, database), "SELECT 1 AS One FROM Fill").Code, 0);
  }

  // The most the server's live heap grew over what it was while run ran
  // (sampled while it runs); a failure when the server does not tell.
  template <class TRun>
  long LiveHeapGrowthWhile(TRun run) {
    const long start = Server.LiveHeapBytes();
    EXPECT_GE(start, 0);
    std::atomic<bool> done{false};
    long peak = start;
    std::thread watch([&] {
      while (!done.load()) peak = std::max(peak, Server.LiveHeapBytes());
    });
    run();
    done = true;
    watch.join();
    return peak - start;
  }

  // The server's peak from now on is measured against what it holds now.
  long StartWatch() {
    EXPECT_TRUE(Server.ResetPeakResident());
    return Server.ResidentKb();
  }
  void ExpectPeakWithinBudget(long startKb) const {
    const long peakKb = Server.PeakResidentKb();
    EXPECT_LE(peakKb - startKb, long{ServerMB} * 1024 + MarginKb) << "from " << startKb << " kB to " << peakKb << " kB";
  }

  TTestClient Carol;
  TTestClient Bob;
};

TEST_F(MemoryBudgets, ACrossJoinIntoAnInMemoryTableIsRefusedWhileItRuns) {
  const std::uint32_t memory = OpenDatabase(Carol, "Memory");
  ASSERT_NO_FATAL_FAILURE(MakeFill(Carol, memory));
  ASSERT_NO_FATAL_FAILURE(MakeFill(Bob, OpenDatabase(Bob, "Memory")));
  const long start = StartWatch();
  const TReply reply = RunWhileOthersAreServed(Carol, memory, "SELECT a.A, a.B INTO Big FROM Fill a, Fill b", Bob);
  ExpectRefusal(reply, "the session would hold more than " + std::to_string(SessionMB) + " MB of memory");
  ExpectPeakWithinBudget(start);
  // What the request held is given back: the session goes on.
  EXPECT_EQ(RunStatement(Carol, memory, "SELECT A, B FROM Fill ORDER BY B, A").Code, 0);
}

// The same cross join of a larger table: what the statement holds while it
// fills the table (its rows in the table's cache, each with its buffer and
// bookkeeping) is charged as it grows, so that the server's heap stays near
// the session's budget until the refusal.
TEST_F(MemoryBudgets, ACrossJoinIntoAnInMemoryTableTakesNoMoreThanTheSessionsBudget) {
  // 2^12 rows of about 136 bytes: 16.7 million rows joined.
  const std::uint32_t memory = OpenDatabase(Carol, "Memory");
  ASSERT_NO_FATAL_FAILURE(MakeFill(Carol, memory, 12));
  constexpr long MarginBytes = 2 << 20;
  TReply reply;
  const long grown =
      LiveHeapGrowthWhile([&] { reply = RunStatement(Carol, memory, "SELECT a.A, a.B INTO Big FROM Fill a, Fill b"); });
  ExpectRefusal(reply, "the session would hold more than " + std::to_string(SessionMB) + " MB of memory");
  EXPECT_LE(grown, (long{SessionMB} << 20) + MarginBytes);
}

// A user who may only read sorts a cross join of a served table: past the
// session's budget the result and the index that sorts it go to temporary
// files, the server's heap stays near the budget while another user is
// served, and the whole result is delivered.
TEST_F(MemoryBudgets, ASortedCrossJoinOfAReaderGoesToDiskPastTheBudget) {
  // 2^16 rows of about 130 bytes and their sort keys: about 16 MB held
  // unbounded, against a session budget of 2 MB.
  constexpr int Doublings = 8;
  constexpr std::int32_t Rows = 1 << Doublings;
  constexpr long BudgetBytes = 2 << 20;
  // The engine's caches and a batch of sort keys beside what is charged.
  constexpr long MarginBytes = 5 << 20;
  SetSessionLimits(Admin, {.MaxMemoryMB = BudgetBytes >> 20});
  const std::uint32_t sales = OpenDatabase(Carol, "Sales");
  ASSERT_NO_FATAL_FAILURE(MakeFill(Carol, sales, Doublings));
  TReply reply;
  const long grown = LiveHeapGrowthWhile([&] {
    reply = RunWhileOthersAreServed(Bob, OpenDatabase(Bob, "Sales"),
                                    "SELECT a.A, b.B FROM Fill a, Fill b ORDER BY 1, 2", Carol, "Sales");
  });
  ASSERT_EQ(reply.Code, 0);
  TFieldReader fields = reply.Fields();
  TExecuteStatementReply executed;
  executed.Read(fields, false);
  EXPECT_EQ(executed.RowsAffected, Rows * Rows);
  EXPECT_LE(grown, BudgetBytes + MarginBytes);
}

// Open BLOBs that a client grows and never posts: each holds its bytes in
// the server between requests.
TEST_F(MemoryBudgets, OpenBlobsCountAgainstTheSession) {
  const std::uint32_t memory = OpenDatabase(Carol, "Memory");
  ASSERT_EQ(RunStatement(Carol, memory, "CREATE TABLE Notes (Id INTEGER, Note BLOB)").Code, 0);
  const std::uint32_t cursor = NewCursor(Carol, memory);
  const TReply opened = OpenCursor(Carol, cursor, "Notes");
  ASSERT_EQ(opened.Code, 0);
  TFieldReader description = opened.Fields();
  description.Boolean();
  description.Boolean();
  TTableHeader header{};
  description.Fixed(header.data(), header.size());
  const std::vector<std::uint8_t> empty(LoadUInt16(header.data() + DataHeaderOffsets::RecordSize));
  constexpr std::int16_t NoteField = 2;
  constexpr std::int32_t BlobBytes = 3 << 20;

  const long start = StartWatch();
  // Each BLOB opened on a new record and grown to 3 MB, as a client that
  // writes a large note and never posts it.
  std::vector<std::vector<std::uint8_t>> records;
  auto blobCall = [&](std::uint16_t code, const std::vector<std::uint8_t>& record, auto&&... rest) {
    TFieldWriter w = Handle(cursor);
    w.Word(static_cast<std::uint16_t>(NoteField));
    w.Field(record);
    (rest(w), ...);
    return Carol.Call(code, w);
  };
  TReply refused;
  for (int i = 0; i < 12 && refused.Code == 0; ++i) {
    const TReply open = blobCall(REQUEST_OPENBLOB, empty, [](TFieldWriter& w) {
      w.Byte(2);  // read and write
      w.Boolean(false);
    });
    ASSERT_EQ(open.Code, 0);
    const auto record = open.Fields().Field(empty.size());
    records.emplace_back(record.begin(), record.end());
    refused = blobCall(REQUEST_TRUNCATEBLOB, records.back(), [](TFieldWriter& w) {
      w.Int(BlobBytes);
      w.Boolean(false);
    });
  }
  ExpectRefusal(refused, "the session would hold more than " + std::to_string(SessionMB) + " MB of memory");
  EXPECT_LE(records.size(), static_cast<std::size_t>(SessionMB / 3 + 1));
  ExpectPeakWithinBudget(start);
  // A freed BLOB gives its room back.
  const TReply freed = blobCall(REQUEST_FREEBLOB, records.front(), [](TFieldWriter& w) { w.Boolean(false); });
  EXPECT_EQ(freed.Code, 0);
  const TReply grown = blobCall(REQUEST_TRUNCATEBLOB, records.back(), [](TFieldWriter& w) {
    w.Int(BlobBytes);
    w.Boolean(false);
  });
  EXPECT_EQ(grown.Code, 0);
}

// Each of a user's sessions stays below the session's budget, and together
// they meet the user's; another user still has room under the server's.
TEST_F(MemoryBudgets, TheSessionsOfOneUserShareTheUsersBudget) {
  // Rows of 250 bytes doubled: 2^13 rows, about 2 MB, fit one session's
  // budget (with the copy each doubling reads from), and a few sessions
  // fill the user's.
  auto fill = [](TTestClient& client) {
    const std::uint32_t memory = OpenDatabase(client, "Memory");
    EXPECT_EQ(RunStatement(client, memory, "CREATE TABLE Bulk (Name VARCHAR(250))").Code, 0);
    EXPECT_EQ(RunStatement(client, memory, "INSERT INTO Bulk VALUES ('" + std::string(240, 'x') + "')").Code, 0);
    const std::uint32_t doubling = NewStatement(client, memory);
    EXPECT_EQ(client.Call(REQUEST_PREPARESTMT, PrepareFields(doubling, "INSERT INTO Bulk SELECT Name FROM Bulk")).Code,
              0);
    TReply last;
    for (int run = 0; run < 13 && last.Code == 0; ++run)
      last = client.Call(REQUEST_EXECUTESTMT, ExecuteFields(doubling));
    // The statement's result table goes with it: the session keeps its
    // table alone.
    TFieldWriter free;
    free.UInt(doubling);
    EXPECT_EQ(client.Call(REQUEST_FREESTMT, free).Code, 0);
    return last;
  };
  std::vector<std::unique_ptr<TTestClient>> sessions;
  TReply last;
  for (int i = 0; i < 6 && last.Code == 0; ++i) {
    sessions.push_back(std::make_unique<TTestClient>());
    LogIn(*sessions.back(), "carol");
    last = fill(*sessions.back());
  }
  ExpectRefusal(last, "the user's sessions would hold more than " + std::to_string(UserMB) + " MB of memory");
  ASSERT_GE(sessions.size(), 2u);
  // Another user has room of their own.
  EXPECT_EQ(fill(Bob).Code, 0);
  // Sessions that end give their user's room back.
  for (std::size_t i = 1; i < sessions.size(); ++i) {
    sessions[i]->Logout();
    EXPECT_TRUE(sessions[i]->ClosedByServer(5000));
  }
  TTestClient later;
  LogIn(later, "carol");
  EXPECT_EQ(fill(later).Code, 0);
}

// A server whose budget two users fill between them.
class DeadSessions : public MemoryBudgets {
 protected:
  DeadSessions() : MemoryBudgets({"servermemory=16"}) {}

  // The client's in-memory table Bulk, grown by 512 KB at a time (from a
  // table Seed of 2^11 rows of 250 bytes) until a step is refused or
  // steps have been taken: the reply of the last statement run.
  static TReply Fill(TTestClient& client, int steps) {
    const std::uint32_t memory = OpenDatabase(client, "Memory");
    EXPECT_EQ(RunStatement(client, memory, "CREATE TABLE Seed (Name VARCHAR(250))").Code, 0);
    EXPECT_EQ(RunStatement(client, memory, "CREATE TABLE Bulk (Name VARCHAR(250))").Code, 0);
    TReply last = RunStatement(client, memory, "INSERT INTO Seed VALUES ('" + std::string(240, 'x') + "')");
    const std::uint32_t doubling = NewStatement(client, memory);
    const std::uint32_t step = NewStatement(client, memory);
    EXPECT_EQ(client.Call(REQUEST_PREPARESTMT, PrepareFields(doubling, "INSERT INTO Seed SELECT Name FROM Seed")).Code,
              0);
    EXPECT_EQ(client.Call(REQUEST_PREPARESTMT, PrepareFields(step, "INSERT INTO Bulk SELECT Name FROM Seed")).Code, 0);
    for (int run = 0; run < 11 && last.Code == 0; ++run)
      last = client.Call(REQUEST_EXECUTESTMT, ExecuteFields(doubling));
    for (int run = 0; run < steps && last.Code == 0; ++run)
      last = client.Call(REQUEST_EXECUTESTMT, ExecuteFields(step));
    return last;
  }
};

// Two users fill in-memory tables until their budgets refuse, taking the
// server's, and their connections break: a third user is refused for the
// server's budget until the dead sessions' grace ends, then their
// in-memory tables go and the third is served; a client that comes back
// hears that its in-memory tables were dropped.
TEST_F(DeadSessions, ADeadSessionsMemoryGoesBackAtTheEndOfItsGrace) {
  SetSessionLimits(Admin, {.MaxMemoryMB = 2 * UserMB, .TransactionGraceSeconds = 1});
  ASSERT_EQ(Admin.Call(REQUEST_ADDUSER, NewUser("dave")).Code, 0);
  ExpectRefusal(Fill(Carol, 64), "the user's sessions would hold more than " + std::to_string(UserMB) + " MB");
  ExpectRefusal(Fill(Bob, 64), "the sessions would hold more than 16 MB");
  Carol.Drop();
  Bob.Drop();
  TTestClient dave;
  LogIn(dave, "dave");
  ExpectRefusal(Fill(dave, 4), "the sessions would hold more than 16 MB");
  dave.Logout();
  TReply served;
  for (int attempt = 0; attempt < 50; ++attempt) {
    TTestClient again;
    LogIn(again, "dave");
    served = Fill(again, 4);
    again.Logout();
    if (served.Code == 0) break;
    usleep(100000);
  }
  EXPECT_EQ(served.Code, 0) << "the dead sessions still hold the server's memory";
  TTestClient back;
  ASSERT_EQ(back.Reconnect(Server.MainPort, Carol.SessionId, Carol.Proof), 0);
  ExpectRefusal(back.Call(REQUEST_GETTABLENAMES, Handle(1)), "in-memory tables were dropped");
}

// The server's temporary folder is spill/ of the test's folder, and each
// session may take SessionDiskMB of it.
constexpr int SessionDiskMB = 4;
class DiskBudgets : public MemoryBudgets {
 protected:
  DiskBudgets() : MemoryBudgets({"tmpdir=spill", "sessiondisk=" + std::to_string(SessionDiskMB)}) {}

  // The bytes of the files under the server's temporary folder. The server
  // removes its files while this runs: a file gone between the listing and
  // its size counts nothing (its size then reads as the largest number).
  std::uintmax_t SpilledBytes() const {
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(Root() / "spill", error), end; !error && it != end;
         it.increment(error)) {
      std::error_code gone;
      if (!it->is_regular_file(gone)) continue;
      const std::uintmax_t size = it->file_size(gone);
      if (!gone) bytes += size;
    }
    return bytes;
  }
};

// A reader's sorted cross join whose result and sort index leave memory for
// temporary files, until those would take more than the session's disk:
// the statement is refused there with a reply that names the limit, its
// files go, and the session goes on.
TEST_F(DiskBudgets, ASortedCrossJoinIsRefusedPastTheSessionsDisk) {
  // 2^16 rows of about 130 bytes and their sort keys: about 16 MB, against
  // 1 MB of memory and 4 MB of disk.
  SetSessionLimits(Admin, {.MaxMemoryMB = 1});
  ASSERT_NO_FATAL_FAILURE(MakeFill(Carol, OpenDatabase(Carol, "Sales"), 8));
  std::atomic<bool> done{false};
  std::uintmax_t peak = 0;
  std::thread watch([&] {
    while (!done.load()) peak = std::max(peak, SpilledBytes());
  });
  const std::uint32_t sales = OpenDatabase(Bob, "Sales");
  const TReply reply =
      RunWhileOthersAreServed(Bob, sales, "SELECT a.A, b.B FROM Fill a, Fill b ORDER BY 1, 2", Carol, "Sales");
  done = true;
  watch.join();
  ExpectRefusal(reply, "the session would hold more than " + std::to_string(SessionDiskMB) +
                           " MB of temporary disk space, the most the server allows one session");
  EXPECT_LE(peak, std::uintmax_t{SessionDiskMB} << 20);
  EXPECT_EQ(SpilledBytes(), 0u);
  EXPECT_EQ(RunStatement(Bob, sales, "SELECT A, B FROM Fill ORDER BY B, A").Code, 0);
}

// A SELECT freed in one send with the next request, which may keep its
// tables open for that request, gives the room of its result back first:
// a result that takes more than half the session's disk leaves room for
// the same SELECT made and run right after its free.
TEST_F(DiskBudgets, ASelectFreedWithTheNextRequestGivesItsResultsRoomBackFirst) {
  SetSessionLimits(Admin, {.MaxMemoryMB = 1});
  TTestClient carol;
  LogIn(carol, "carol", {.Version = ClientVersion});
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  // 2^14 rows of about 200 bytes: about 3 MB, against 1 MB of memory and
  // 4 MB of disk.
  ASSERT_NO_FATAL_FAILURE(MakeFill(carol, sales, 7));
  TFieldWriter selectRun = PrepareFields(sales, "SELECT a.A, a.B, b.B FROM Fill a, Fill b");
  TRunRowsRequest{.RowBytes = 4096, .CompactRows = true}.Write(selectRun, ServerVersion);
  TExecuteStatementRequest{}.Write(selectRun, ServerVersion);
  const TReply first = carol.Call(REQUEST_PREPARERUNSTMT, selectRun);
  ASSERT_EQ(first.Code, 0);
  std::vector<std::uint8_t> bytes = carol.Pack(REQUEST_FREESTMTNOREPLY, Handle(first.Fields().UInt()));
  const std::vector<std::uint8_t> next = carol.Pack(REQUEST_PREPARERUNSTMT, selectRun);
  bytes.insert(bytes.end(), next.begin(), next.end());
  ASSERT_TRUE(carol.SendRaw(bytes));
  const TReply second = carol.Receive();
  ASSERT_TRUE(second.Received);
  EXPECT_EQ(second.Code, 0);
}

}  // namespace
}  // namespace brisel
