// The engine session: its settings and their defaults, the private folder,
// the remote seam (what a remote session hands to its link and never does
// itself), the events and the unrestricted mode of servers.
#include "engine/storage/session/DataSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// A remote half that records what the session asks of it.
class TRecordingLink : public TRemoteSessionLink {
 public:
  // The list belongs to the test and not to the link, so what is recorded while the session is
  // being freed can still be read afterwards.
  explicit TRecordingLink(std::vector<std::string>& calls) : Calls(calls) {}

  bool Connected() const override { return IsConnected; }
  bool LoggedIn() const override { return IsLoggedIn; }
  void SendSessionParams(const TSessionParams& params) override {
    // The entry starts with the two flags as adjoining digits, then retry count, wait time,
    // protocol and steps. "params 10 3 100 1 20" is flush on, strict detection off, 3 retries, a
    // wait of 100, protocol 1 and 20 steps.
    Calls.push_back("params " + std::to_string(params.ForceBufferFlush) + std::to_string(params.StrictChangeDetection) +
                    " " + std::to_string(params.LockRetryCount) + " " + std::to_string(params.LockWaitTime) + " " +
                    std::to_string(params.LockProtocol) + " " + std::to_string(params.ProgressSteps));
  }
  void AddPassword(std::string_view text) override { Calls.push_back("add " + std::string(text)); }
  void RemovePassword(std::string_view text) override { Calls.push_back("remove " + std::string(text)); }
  void RemoveAllPasswords() override { Calls.push_back("remove all"); }
  void Disconnect() noexcept override { Calls.push_back("disconnect"); }
  TOpenedDatabase OpenDatabase(std::string_view databaseName, bool) override {
    Calls.push_back("open " + std::string(databaseName));
    // Every database gets handle 7, so a later "close 7" proves that the session kept the handle
    // from the open and passed it back.
    return {.Handle = 7};
  }
  void CloseDatabase(std::uint32_t handle) override { Calls.push_back("close " + std::to_string(handle)); }
  void CallProcedure(std::string_view procedureName, const TServerProcedureParams&, TServerProcedureResult&) override {
    Calls.push_back("procedure " + std::string(procedureName));
  }
  void GetDatabaseInfo(std::string_view databaseName, std::string& description, std::string&) override {
    Calls.push_back("info " + std::string(databaseName));
    description = "described";
  }

  // Public and changeable, so that a test can drop the login or the connection in the middle of a
  // session.
  bool IsConnected = true;
  bool IsLoggedIn = true;

 private:
  std::vector<std::string>& Calls;
};

class Sessions : public ::testing::Test {
 protected:
  TDataEngine Engine;
  TDataSession& Session = Engine.CreateSession();
};

}  // namespace

TEST_F(Sessions, StartWithTheirDefaults) {
  EXPECT_EQ(Session.ProgressSteps(), 20);
  // 100 divided by the default 20 steps gives 5.
  EXPECT_EQ(Session.GetProgressStepPercent(), 5);
  EXPECT_FALSE(Session.ForceBufferFlush());
  EXPECT_FALSE(Session.StrictChangeDetection());
  EXPECT_EQ(Session.LockRetryCount(), 15);
  EXPECT_EQ(Session.LockWaitTime(), 100);
  EXPECT_EQ(Session.LockProtocol(), TLockProtocol::Pessimistic);
  EXPECT_EQ(Session.SessionType(), TSessionType::Local);
  EXPECT_EQ(Session.RemoteLink(), nullptr);
  EXPECT_FALSE(Session.IsUnrestricted());
  EXPECT_FALSE(Session.IsRestricted());
  EXPECT_EQ(Session.PasswordCount(), 0u);
  EXPECT_EQ(&Session.Engine(), &Engine);
}

TEST_F(Sessions, ProgressStepIsAWholePercentage) {
  struct TCase {
    std::uint16_t Steps;
    std::uint16_t Percent;
  };
  // The result is 100 / steps in whole numbers: 3 gives 33 and 7 gives 14. Zero steps count as 100
  // percent instead of dividing by zero, and above 100 steps the result falls to 0, up to the
  // largest 16-bit value.
  for (const TCase& c : {TCase{0, 100}, TCase{1, 100}, TCase{3, 33}, TCase{7, 14}, TCase{100, 1}, TCase{101, 0},
                         TCase{200, 0}, TCase{65535, 0}}) {
    Session.SetProgressSteps(c.Steps);
    EXPECT_EQ(Session.ProgressSteps(), c.Steps);
    EXPECT_EQ(Session.GetProgressStepPercent(), c.Percent) << c.Steps << " steps";
  }
}

// The temporary files of a session never land in a folder other users may
// write to: without a folder of its own it uses the engine's private one.
TEST_F(Sessions, PrivateDirIsTheEnginesPrivateFolderUnlessSet) {
  const std::string own = Session.GetPrivateDir();
  EXPECT_EQ(own, Engine.PrivateTempFolder());
  // Mode 0700 gives access to the owning user alone.
  EXPECT_EQ(PathMode(own), 0700);

  // Blanks around the path are dropped and a closing slash is added. The next case shows that a
  // slash already there isn't doubled.
  Session.SetPrivateDir("  /srv/data/work  ");
  EXPECT_EQ(Session.GetPrivateDir(), "/srv/data/work/");
  Session.SetPrivateDir("/srv/data/work/");
  EXPECT_EQ(Session.GetPrivateDir(), "/srv/data/work/");
  // A path of blanks is empty once trimmed and counts as not set, which brings the engine's folder
  // back.
  Session.SetPrivateDir("   ");
  EXPECT_EQ(Session.GetPrivateDir(), own);
}

TEST_F(Sessions, ARemoteSessionHandsItsWorkToItsLink) {
  std::vector<std::string> calls;
  auto link = std::make_unique<TRecordingLink>(calls);
  // The session takes ownership of the link below; this reference stays usable until the session
  // is freed.
  TRecordingLink& remote = *link;
  // The type is set before the link, because a connected link holds the session to its type, as
  // the end of this test shows.
  Session.SetSessionType(TSessionType::Remote);
  Session.SetRemoteLink(std::move(link));

  Session.SetLockRetryCount(3);
  Session.SetLockRetryCount(3);  // unchanged: nothing sent
  Session.SetForceBufferFlush(true);
  Session.SetLockProtocol(TLockProtocol::Optimistic);
  remote.IsLoggedIn = false;
  Session.SetProgressSteps(4);  // stored, not sent
  remote.IsLoggedIn = true;
  // Each send carries the whole set of parameters, so the step count stored while logged out
  // travels with this change: the last entry ends in "9 1 4".
  Session.SetLockWaitTime(9);
  EXPECT_EQ(calls, (std::vector<std::string>{"params 00 3 100 0 20", "params 10 3 100 0 20", "params 10 3 100 1 20",
                                             "params 10 3 9 1 4"}));
  calls.clear();

  Session.AddPassword("secret");
  // A local session ignores an empty password, but a remote one passes it on and leaves the
  // decision to the server, hence the bare "add " in the list.
  Session.AddPassword("");
  Session.RemovePassword("secret");
  Session.RemoveAllPasswords();
  TServerProcedureResult result;
  result.Data = {1};
  Session.CallRemoteProcedure("Purge", {}, result);
  // The recording link never touches the result, so the emptied data must be the session's doing.
  EXPECT_TRUE(result.Data.empty()) << "the result is cleared first";
  std::string description, directory;
  Session.GetRemoteDatabase("Sales", description, directory);
  EXPECT_EQ(description, "described");
  EXPECT_EQ(calls, (std::vector<std::string>{"add secret", "add ", "remove secret", "remove all", "procedure Purge",
                                             "info Sales"}));
  EXPECT_EQ(Session.PasswordCount(), 0u) << "no password is kept locally";
  EXPECT_EQ(Session.RemovedPasswordCount(), 0u);

  Session.SetSessionType(TSessionType::Local);
  EXPECT_EQ(Session.SessionType(), TSessionType::Remote) << "the type stays while connected";
  // Losing the connection is enough to free the type; the link itself stays with the session.
  remote.IsConnected = false;
  Session.SetSessionType(TSessionType::Local);
  EXPECT_EQ(Session.SessionType(), TSessionType::Local);

  calls.clear();
  // Freeing the session still tells its link to disconnect, although the session is local again
  // and the link already reports no connection. The link goes with the session, so remote must not
  // be used after this.
  Engine.FreeSession(&Session);
  EXPECT_EQ(calls, std::vector<std::string>{"disconnect"});
}

// A database the server opened for the session (a statement's result) is
// taken by its name alone: asking the server to open it again would fail
// or count a second reference the client never gives back.
TEST_F(Sessions, ARemoteDatabaseGivenByNameOnlyIsNotAskedFor) {
  std::vector<std::string> calls;
  Session.SetSessionType(TSessionType::Remote);
  Session.SetRemoteLink(std::make_unique<TRecordingLink>(calls));

  // The name alone makes a directory without a call to the link, so its handle stays 0.
  TDataDirectory& result = Session.OpenDirectory("Remote_Query", "", false, {.NameGivenOnly = true});
  EXPECT_EQ(result.RemoteHandle(), 0u);
  TDataDirectory& sales = Session.OpenDirectory("Sales", "", false);
  EXPECT_EQ(sales.RemoteHandle(), 7u);
  // Once open, the same object by its name alone, still without a request.
  EXPECT_EQ(&Session.OpenDirectory("Sales", "", false, {.NameGivenOnly = true}), &sales);
  EXPECT_EQ(calls, std::vector<std::string>{"open Sales"});

  // With handle 0 there is nothing to give back to the server, so this close sends nothing.
  Session.CloseDirectory(result, false);
  Session.CloseDirectory(sales, false);
  // Sales was opened twice, the second time by name alone, and so needs two closes. The first just
  // drops a reference; the second is the last and sends "close 7".
  Session.CloseDirectory(sales, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"open Sales", "close 7"}));
  // The session is freed here because its link writes to calls, which ends with this test body,
  // while the fixture's engine lives on after it.
  Engine.FreeSession(&Session);
}

// What only a server answers raises 11280 in a local session too, with the
// result cleared all the same.
TEST_F(Sessions, ARemoteSessionWithoutItsRemoteHalfNeverWorksLocally) {
  // The same requests run twice, first in a local session and then in a remote one without a link,
  // and must fail alike in both.
  const auto askServer = [&](TServerProcedureResult& result) {
    std::string description, directory;
    EXPECT_EQ(EngineErrorCode([&] { Session.GetRemoteDatabase("Sales", description, directory); }),
              BRISEL_REMOTECONNECT);
    // Filled again on each run, so that an empty result afterwards proves the clearing happens
    // even when the call raises.
    result.Data = {1};
    EXPECT_EQ(EngineErrorCode([&] { Session.CallRemoteProcedure("Purge", {}, result); }), BRISEL_REMOTECONNECT);
    EXPECT_TRUE(result.Data.empty());
  };
  TServerProcedureResult result;
  askServer(result);
  Session.SetSessionType(TSessionType::Remote);
  askServer(result);
  EXPECT_EQ(EngineErrorCode([&] { Session.AddPassword("secret"); }), BRISEL_REMOTECONNECT);
  EXPECT_EQ(EngineErrorCode([&] { Session.RemovePassword("secret"); }), BRISEL_REMOTECONNECT);
  EXPECT_EQ(EngineErrorCode([&] { Session.RemoveAllPasswords(); }), BRISEL_REMOTECONNECT);
  // The failed AddPassword must not fall back to the local list, or the text would stay in the
  // client without the server knowing it.
  EXPECT_EQ(Session.PasswordCount(), 0u);
  // Without a link a changed setting is stored and nothing is raised, unlike the password calls
  // above.
  Session.SetLockRetryCount(1);
  EXPECT_EQ(Session.LockRetryCount(), 1) << "settings are the session's own";
}

// The in-memory database of this process is kept idle for its next open
// (by a local session: a remote session's "Memory" is its server's, and is
// never kept), and a directory is kept or not by the kind it was made with.
TEST_F(Sessions, OnlyThisProcesssIdleMemoryDatabaseServesAgain) {
  TDataDirectory* const memory = &Session.OpenDirectory("Memory", "", false);
  Session.CloseDirectory(*memory, false);
  // The same address after a close means that the idle database was reused and not built anew, so
  // its contents can outlast the close.
  ASSERT_EQ(&Session.OpenDirectory("Memory", "", false), memory);
  // Closed by a session turned remote meanwhile, it is still this process's.
  Session.SetSessionType(TSessionType::Remote);
  // What counts is that the directory was made as a local one, not the session's type at this
  // moment; otherwise the in-memory database would be lost here.
  Session.CloseDirectory(*memory, false);
  Session.SetSessionType(TSessionType::Local);
  ASSERT_EQ(&Session.OpenDirectory("Memory", "", false), memory);
  Session.CloseDirectory(*memory, false);

  std::vector<std::string> calls;
  auto link = std::make_unique<TRecordingLink>(calls);
  TRecordingLink& remote = *link;
  Session.SetSessionType(TSessionType::Remote);
  Session.SetRemoteLink(std::move(link));
  // An idle local "Memory" exists at this point, yet the open must go to the link, or the client
  // would work on its own data in place of the server's.
  TDataDirectory& served = Session.OpenDirectory("Memory", "", false);
  EXPECT_TRUE(served.IsRemote());
  // A remote directory has no lock object on this side.
  EXPECT_EQ(served.DirectoryLocks(), nullptr);
  Session.CloseDirectory(served, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"open Memory", "close 7"}));

  remote.IsConnected = false;
  Session.SetSessionType(TSessionType::Local);
  // The remote "Memory" was closed just before. Had it been kept idle under that name, this local
  // open would get a directory without locks.
  TDataDirectory& local = Session.OpenDirectory("Memory", "", false);
  EXPECT_FALSE(local.IsRemote());
  EXPECT_NE(local.DirectoryLocks(), nullptr);
  Session.CloseDirectory(local, false);
  Engine.FreeSession(&Session);
}

TEST_F(Sessions, EventsFireOnlyWhenSet) {
  // Without a handler the answer is false, and the two calls below leave their arguments as they
  // were, so callers can pass in a default.
  EXPECT_FALSE(Session.DoPassword());
  std::string directory = "unchanged";
  std::uint32_t rights = 7;
  Session.GetDatabaseDirectory("Archive", directory);
  Session.GetDatabaseRights("Archive", rights);
  EXPECT_EQ(directory, "unchanged");
  EXPECT_EQ(rights, 7u);

  int asked = 0;
  // The handler agrees on its first call alone, so true and then false shows that it is asked each
  // time and that its answer is passed on unchanged.
  Session.SetOnPassword([&] { return ++asked == 1; });
  EXPECT_TRUE(Session.DoPassword());
  EXPECT_FALSE(Session.DoPassword());
  Session.SetOnGetDatabaseDirectory([](std::string_view name, std::string& dir) { dir = "/srv/" + std::string(name); });
  Session.SetOnGetDatabaseRights([](std::string_view, std::uint32_t& mask) { mask = 0x3FF; });
  Session.GetDatabaseDirectory("Archive", directory);
  Session.GetDatabaseRights("Archive", rights);
  EXPECT_EQ(directory, "/srv/Archive");
  EXPECT_EQ(rights, 0x3FFu);
}

TEST_F(Sessions, ServerProceduresRunUnrestrictedWithAClearedResult) {
  // Server mode is what makes an ordinary session restricted; without it IsRestricted is false, as
  // the defaults test shows.
  Engine.SetServerMode(true);
  bool ranUnrestricted = false;
  Engine.SetServerProcedureHandler(
      [&](TDataSession& s, std::string_view name, const TServerProcedureParams&, TServerProcedureResult& result) {
        // The state is noted inside the handler because the unrestricted mode lasts just for the
        // call.
        ranUnrestricted = s.IsUnrestricted() && !s.IsRestricted() && name == "Purge";
        // This entry has to survive, which shows that the clearing comes before the handler runs
        // and not after it.
        result.Descs.resize(1);
      });
  TServerProcedureResult result;
  result.Data = {1, 2, 3};
  EXPECT_TRUE(Session.IsRestricted());
  Session.CallServerProcedure("Purge", {}, result);
  EXPECT_TRUE(ranUnrestricted);
  EXPECT_EQ(result.Descs.size(), 1u);
  EXPECT_TRUE(result.Data.empty());
  EXPECT_TRUE(Session.IsRestricted()) << "restricted again afterwards";
}

TEST_F(Sessions, UnrestrictedModeKeepsThePasswordHandlerOfTheSession) {
  std::string answered;
  Session.SetOnPassword([&] {
    answered += "session ";
    return true;
  });
  // Entering the mode puts the session's handler aside, so the one set next replaces it just for
  // as long as the mode lasts.
  Session.SetUnrestricted(true);
  Session.SetOnPassword([&] {
    answered += "engine ";
    return true;
  });
  Session.SetUnrestricted(true);  // nested: the outer save stands
  Session.DoPassword();
  // One call ends the mode although it was entered twice, since the calls aren't counted. It
  // restores the saved handler, so the next DoPassword answers "session ".
  Session.SetUnrestricted(false);
  Session.DoPassword();
  // Nothing is saved any more at this point; restoring regardless would replace the session's
  // handler with an empty one, and the last answer would be missing.
  Session.SetUnrestricted(false);  // not unrestricted: the handler stays
  Session.DoPassword();
  EXPECT_EQ(answered, "engine session session ");
}
