// The server object's own rules: file names, the log record's layout, who
// may connect while built-in secrets are in use, how refused logins slow
// down, and scheduled events run by a server process.
#include "engine/server/DataServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

TEST(ServerObject, TheConfigurationFileNameGetsItsExtension) {
  struct TCase {
    const char* Setting;
    const char* File;
    const char* Backup;
  };
  // The extension is appended, not swapped, so server.cfg keeps its own. A setting that already
  // ends in it, even in capitals, gets it once in lower case, and one of blanks alone falls back
  // to the name darozi.
  const TCase cases[] = {
      {"/data/server", "/data/server.scf", "/data/server.scb"},
      {"server.cfg", "server.cfg.scf", "server.cfg.scb"},
      {"server.SCF", "server.scf", "server.scb"},
      {"", "darozi.scf", "darozi.scb"},
      {"  ", "darozi.scf", "darozi.scb"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ConfigFileNameOf(c.Setting), c.File) << c.Setting;
    EXPECT_EQ(ConfigBackupFileName(ConfigFileNameOf(c.Setting)), c.Backup) << c.Setting;
  }
}

TEST(ServerObject, ALogRecordHasItsFixedLayoutAndCutsLongTexts) {
  TLogEntry entry;
  // A double holds this value exactly, so it can be compared for equality below.
  entry.Time = 46000.5;
  entry.Type = TLogType::Warning;
  entry.Category = 11;
  entry.Message = "Connection rejected, max user connections reached";
  entry.ClientVersion = 42900;
  entry.ClientAddress = std::string(70, 'a');
  entry.Encrypted = true;
  entry.UserName = std::string(40, 'u');
  entry.RequestCode = REQUEST_LOGIN;
  entry.ThreadId = 17;
  entry.SessionId = 0x12345678;
  // Each text has a length byte and then room for its longest form, which keeps every offset
  // constant. The message has its length at 10 and 255 characters from 11, up to the version at
  // 266; the address has its length at 282 and 60 characters up to 342; the user name has its
  // length at 344 and 30 characters up to 374. Widening one field moves all that follow.
  const TLogRecord r = EncodeLogRecord(entry);
  EXPECT_EQ(LoadDouble(&r[0]), 46000.5);
  EXPECT_EQ(r[8], 1);
  EXPECT_EQ(r[9], 11);
  EXPECT_EQ(r[10], entry.Message.size());
  // The entry was given no server version; the record carries it all the same.
  EXPECT_EQ(LoadInt64(&r[266]), ServerVersion);
  EXPECT_EQ(LoadInt64(&r[274]), 42900);
  EXPECT_EQ(r[282], 60);  // 70 characters cut to 60
  EXPECT_EQ(r[343], 1);
  EXPECT_EQ(r[344], 30);
  EXPECT_EQ(LoadUInt16(&r[375]), REQUEST_LOGIN);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[378]), r[377]), "REQUEST_LOGIN");
  EXPECT_EQ(LoadInt32(&r[408]), 17);
  EXPECT_EQ(LoadUInt32(&r[412]), 0x12345678u);
  const TLogEntry back = DecodeLogRecord(r);
  EXPECT_EQ(back.ClientAddress, std::string(60, 'a'));
  EXPECT_EQ(back.UserName, std::string(30, 'u'));
  EXPECT_EQ(back.Message, entry.Message);
}

// The passwords stay as built in, and servers set up in the same folder share one configuration
// file.
TServerSettings SettingsIn(const TTempFolder& folder) {
  TServerSettings s;
  s.ServerName = "DAROZI";
  s.MainAddress = s.AdminAddress = "127.0.0.1";
  s.ConfigFileName = folder / "darozi.scf";
  return s;
}

// Three secrets must be replaced before a peer off the loopback is accepted: the encryption
// password, the configuration password and the administrator's. Each step leaves at least one in
// place and expects a refusal, until the last.
TEST(ServerObject, OnlyLoopbackPeersAreServedWhileBuiltInSecretsAreInUse) {
  TTempFolder folder;
  {
    TDataServer server(GetDataEngine(), SettingsIn(folder));
    EXPECT_EQ(server.GetUpTime(), -1);
    EXPECT_TRUE(server.AcceptsPeer("127.0.0.1"));
    EXPECT_TRUE(server.AcceptsPeer("::1"));
    EXPECT_FALSE(server.AcceptsPeer("10.1.2.3"));
    ASSERT_TRUE(server.Config().SetUserPassword("Tovel", "changed"));
    EXPECT_FALSE(server.AcceptsPeer("10.1.2.3"));  // the encryption passwords are still built in
  }
  TServerSettings own = SettingsIn(folder);
  own.EncryptionPassword = "our wire secret";
  own.ConfigPassword = "our file secret";
  {
    // The file was written with the built-in password: another one does not
    // read it.
    EXPECT_THROW(TDataServer(GetDataEngine(), own), EDatabaseError);
  }
  // With the file gone the next server starts from the defaults, where the administrator has the
  // built-in password again although the first server changed it.
  std::remove((folder / "darozi.scf").c_str());
  TDataServer server(GetDataEngine(), own);
  EXPECT_FALSE(server.AcceptsPeer("10.1.2.3"));  // the built-in administrator
  ASSERT_TRUE(server.Config().SetUserPassword("Tovel", "changed"));
  EXPECT_TRUE(server.AcceptsPeer("10.1.2.3"));
}

TEST(ServerObject, RefusedLoginsAreAnsweredOneAfterAnotherPerAddressAndUserAndLockTheAddressOut) {
  TTempFolder folder;
  TDataServer server(GetDataEngine(), SettingsIn(folder));
  // Read, altered and set back whole, so the limits not named here keep their values.
  TNetworkLimits limits = server.Config().NetworkLimits();
  limits.LoginDelayStepMs = 100;
  limits.LoginDelayMaxMs = 400;
  limits.LockoutRefusals = 5;
  server.Config().SetNetworkLimits(limits);
  // Each answer comes after the ones before it of the same address and
  // user name, each step twice the last up to the maximum; the same user
  // from elsewhere, or another from the same address, waits its own step.
  EXPECT_NEAR(server.RefusedLogin("10.0.0.1", "bob"), 100, 30);
  // User names match without regard to case. The first answer waits 100 ms and the second step
  // adds 200, which makes 300; a third would add 400, the maximum. The tolerance covers the time
  // that passes between the calls.
  EXPECT_NEAR(server.RefusedLogin("10.0.0.1", "Bob"), 300, 30);
  EXPECT_NEAR(server.RefusedLogin("10.0.0.2", "BOB"), 100, 30);
  EXPECT_NEAR(server.RefusedLogin("10.0.0.3", "carol"), 100, 30);
  // The lockout counts refusals by address: bob's two and these two make four, one short of
  // LockoutRefusals, and the next one reaches it.
  for (int i = 0; i < 2; ++i) server.RefusedLogin("10.0.0.1", "");
  EXPECT_FALSE(server.LockedOut("10.0.0.1"));
  server.RefusedLogin("10.0.0.1", "");
  EXPECT_TRUE(server.LockedOut("10.0.0.1"));
  EXPECT_FALSE(server.LockedOut("10.0.0.2"));
  server.AcceptedLogin("10.0.0.1");  // a login from elsewhere behind the address does not lift it
  EXPECT_TRUE(server.LockedOut("10.0.0.1"));
  // A successful login forgets its address's refusals.
  server.AcceptedLogin("10.0.0.3");
  EXPECT_NEAR(server.RefusedLogin("10.0.0.3", "dave"), 100, 30);
}

TEST(ServerObject, TheRightCheckAllowsOnlyTheRightsGivenToTheDirectory) {
  TTempFolder folder;
  TDataSession& session = GetDataEngine().CreateSession();
  {
    TDataDirectory directory(session, folder.Path, "Sales");
    directory.SetRights(RightBit(TDatabaseRight::Read) | RightBit(TDatabaseRight::Update));
    struct TCase {
      std::uint8_t Right;
      bool Allowed;
    };
    // 0 and 2 are the two rights given above. A number past the last right, such as 255, is
    // refused like one that was not given.
    const TCase cases[] = {{0, true},  {1, false},  {2, true},   {3, false},
                           {8, false}, {10, false}, {11, false}, {255, false}};
    for (const TCase& c : cases) {
      std::uint16_t code = 0;
      std::string user, database;
      try {
        CheckDatabaseRight(directory, c.Right, "bob", "DAROZI");
      } catch (const EBriselEngineError& e) {
        code = static_cast<std::uint16_t>(e.ErrorCode);
        user = e.UserName;
        database = e.DatabaseName;
      }
      EXPECT_EQ(code, c.Allowed ? 0 : 11288) << int(c.Right);
      if (!c.Allowed) {
        EXPECT_EQ(user, "bob");
        // The error names the directory's own database, not the DAROZI handed to the check.
        EXPECT_EQ(database, "Sales");
      }
    }
    directory.SetRights(AllRights);
    for (std::uint8_t right = 0; right <= 10; ++right)
      EXPECT_NO_THROW(CheckDatabaseRight(directory, right, "bob", "DAROZI"));
  }
  // The directory works on this session, so the inner block destroys it before the session is
  // freed.
  GetDataEngine().FreeSession(&session);
}

// Counts whole-line matches and asks for the log again on each call, so a wait can poll with it.
int CountLines(const TServerProcess& server, const std::string& line) {
  const auto lines = server.LogLines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(ServerObject, DueEventsRunOnTheirOwnThreadsAndOnlyCompletedRunsAreRecorded) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"schedule=50"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient admin;
  ASSERT_EQ(admin.Connect(server.AdminPort, {.Encrypted = true}), 0);
  ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
  for (const char* name : {"complete once", "fail once", "raise once"}) {
    TFieldWriter w;
    w.Text(name);
    w.Text("");
    w.Byte(0);  // once, all of today
    const TDateTime today = LocalToday();
    w.Double(today - 1);
    w.Double(today + 1);
    w.Double(0);
    w.Double(EncodeTime(23, 59, 59, 999));
    // Fields are read by position, so the interval, days and months go out as zeros although a
    // once event has no use for them.
    w.Word(0);
    const std::uint8_t weekdays[7] = {};
    w.Field(weekdays, 7);
    w.Byte(0);
    w.Byte(0);
    const std::uint8_t months[12] = {};
    w.Field(months, 12);
    ASSERT_EQ(admin.Call(REQUEST_ADDEVENT, w).Code, 0);
  }
  // Waits, bounded by count, for the failing events to have started again.
  for (int i = 0; i < 1000 && (CountLines(server, "1 15 Scheduled event fail once did not complete") < 3 ||
                               CountLines(server, "2 15 Scheduled event raise once error [the job failed]") < 3);
       ++i)
    usleep(10000);
  // The other two events have started again and again by now, so a single start here shows that
  // completion stopped the repeats and not that the checks ended. Lines begin with 0 for a start
  // or completion, 1 for a run that did not complete and 2 for an error.
  EXPECT_EQ(CountLines(server, "0 15 Scheduled event complete once started"), 1);
  EXPECT_EQ(CountLines(server, "0 15 Scheduled event complete once completed"), 1);
  EXPECT_GE(CountLines(server, "1 15 Scheduled event fail once did not complete"), 3);
  EXPECT_GE(CountLines(server, "2 15 Scheduled event raise once error [the job failed]"), 3);
  TFieldWriter name;
  name.Text("complete once");
  TReply event = admin.Call(REQUEST_GETEVENT, name);
  ASSERT_EQ(event.Code, 0);
  TFieldReader r = event.Fields();
  // The last run time comes after the whole schedule, so every field before it has to be read
  // past, in the order it was sent. The reply has one text where the request had two.
  r.Text();
  r.Byte();
  for (int i = 0; i < 4; ++i) r.Double();
  r.Word();
  r.Field(7);
  r.Byte();
  r.Byte();
  r.Field(12);
  EXPECT_EQ(DateOf(r.Double()), LocalToday());  // today's start time
  // The writer appends, so without this the request would still begin with the first name.
  name.Clear();
  name.Text("fail once");
  const TReply failing = admin.Call(REQUEST_GETEVENT, name);
  TFieldReader f = failing.Fields();
  f.Text();
  f.Byte();
  for (int i = 0; i < 4; ++i) f.Double();
  f.Word();
  f.Field(7);
  f.Byte();
  f.Byte();
  f.Field(12);
  // A run that does not complete leaves the last run time at 0, which is why the event stays due.
  EXPECT_EQ(f.Double(), 0.0);
  admin.Drop();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();  // every event thread joined
}

// A server killed while its sessions spill leaves their files behind; the
// next server's start removes them, the folder and all.
TEST(ServerObject, AServersStartRemovesTheSpillFoldersOfServersThatAreGone) {
  TTempFolder folder;
  TTempFolder temp;
  // Set before the child starts, so that the child's engine and the server below use the same
  // temporary folder.
  const TTempDirectoryScope scope(temp.Path);
  ASSERT_EQ(RunKillableChild([&] {
              // SIGKILL lets no destructor run in the child, so the engine gets no chance to
              // remove its temporary file.
              auto* engine = new TDataEngine;
              const std::string name = engine->GetUniqueFileName(OsTempDirectory(), ".spl", false);
              std::shared_ptr<TBaseFile> file;
              ASSERT_GT(engine->CreateFile(name, false, file, {.Temporary = true}), 0);
              // The child is a process of its own, so the name can only come back through a file,
              // written before the kill.
              WriteWholeFile(folder / "spill", TBytes(name.begin(), name.end()));
              ::kill(::getpid(), SIGKILL);
            }),
            TChildEnd::Killed);
  const TBytes noted = ReadWholeFile(folder / "spill");
  const std::string spill(noted.begin(), noted.end());
  // Had the file not outlived the child, the last check would pass with nothing removed.
  ASSERT_TRUE(PathExists(spill));
  TDataServer server(GetDataEngine(), SettingsIn(folder));
  // Constructing the server is enough for the removal. The name cut at its last slash is the
  // folder that held the file.
  EXPECT_FALSE(PathExists(spill.substr(0, spill.rfind('/'))));
}

}  // namespace
}  // namespace brisel
