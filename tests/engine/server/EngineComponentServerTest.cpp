// The engine component in server mode: activating it creates the server
// with the component's settings, starts both listeners, and the server's
// events reach the component's; deactivating it frees the server, which
// saves its configuration.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/components/BriselEngine.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselSession.h"
#include "engine/server/DataServer.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

// Component, engine and server share the test's process here, so the handlers can record what the
// server does in local variables. Settings and handlers come first, then activation; an
// administrator adds a user and a procedure, the user calls it and logs out, and after
// deactivation the recorded events are compared as one ordered list.
TEST(EngineComponentServer, ActivationInServerModeRunsTheServerAndRelaysItsEvents) {
  TTempFolder folder;
  InstallDataServer(GetDataEngine());
  TBriselEngine& component = GetEngineComponent();
  component.SetEngineType(TEngineType::etServer);
  component.SetServerMainAddress("127.0.0.1");
  component.SetServerAdminAddress("127.0.0.1");
  // Port 0 leaves the choice of a free port to the system; the clients below ask the running
  // server which ports it got.
  component.SetServerMainPort(0);
  component.SetServerAdminPort(0);
  component.SetServerConfigFileName(folder / "server");
  component.SetLockFileName(folder / "brisel.lck");

  // Handlers may run on the server's threads, so the list and the counter share this mutex. It is
  // not recursive: a handler that holds it must not call note, which takes it too.
  std::mutex lock;
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard guard(lock);
    seen.push_back(what);
  };
  component.OnServerStart = [&](TObject*) { note("start"); };
  component.OnServerStop = [&](TObject*) { note("stop"); };
  // The value stored here stays with the connection: the login and logout handlers get it back,
  // which is why 42 turns up in their entries.
  component.OnServerConnect = [&](TObject*, bool, std::string_view address, TServerUserData& data) {
    note("connect " + std::string(address));
    data = 42;
  };
  component.OnServerLogin = [&](TObject*, std::string_view user, TServerUserData data) {
    note("login " + std::string(user) + " " + std::to_string(data));
  };
  component.OnServerLogout = [&](TObject*, TServerUserData& data) { note("logout " + std::to_string(data)); };
  // A procedure gets the client's parameters in its session's RemoteParams
  // and answers through them.
  component.OnServerProcedure = [&](TObject* sender, TBriselSession& session, std::string_view name) {
    EXPECT_EQ(sender, &component);
    EXPECT_TRUE(session.GetActive());
    TBriselParams& params = session.RemoteParams();
    note("procedure " + std::string(name) + " " + std::to_string(params.Count()) + " " + session.SessionName());
    // Count has to be read before Clear, which empties the same object that then carries the
    // answer: 21 comes in, 42 goes out.
    const std::int32_t count = params.ParamByName("Count")->AsInteger();
    params.Clear();
    params.AddParam("Doubled")->SetAsInteger(2 * count);
    params.AddParam("Note")->SetAsString("done");
  };
  int logEntries = 0;
  // Log entries are counted but kept out of the list, as their number would upset the exact
  // comparison at the end.
  component.OnServerLogEvent = [&](TObject*, const TLogRecord&) {
    std::lock_guard guard(lock);
    ++logEntries;
  };

  std::string bobSession;
  component.SetActive(true);
  auto* server = dynamic_cast<TDataServer*>(GetDataEngine().Server());
  ASSERT_NE(server, nullptr);
  {
    TTestClient admin;
    ASSERT_EQ(admin.Connect(server->AdminPort(), {.Encrypted = true}), 0);
    ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
    ASSERT_EQ(admin.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
    TFieldWriter add;
    add.Text("bob");
    add.Text("pw");
    add.Text("");
    add.Boolean(false);
    add.Word(5);
    ASSERT_EQ(admin.Call(REQUEST_ADDUSER, add).Code, 0);
    TTestClient bob;
    ASSERT_EQ(bob.Connect(server->MainPort()), 0);
    ASSERT_EQ(bob.Login("bob", "pw"), 0);
    ASSERT_EQ(admin.Call(REQUEST_ADDPROC, Texts({"Double", ""})).Code, 0);
    // bob is already logged in when the procedure is added and granted; his open session can call
    // it without a new login.
    TFieldWriter grant = Texts({"Double", "bob"});
    grant.UInt(1);
    ASSERT_EQ(admin.Call(REQUEST_ADDPROCUSER, grant).Code, 0);
    TBriselParams sent;
    sent.AddParam("Count")->SetAsInteger(21);
    TEngineParams engineParams;
    sent.ToEngine(engineParams);
    TFieldWriter call;
    call.Text("Double");
    WriteParamBlock(call, engineParams.Descs, engineParams.Data);
    const TReply reply = bob.Call(REQUEST_PROCEDURE, call);
    ASSERT_EQ(reply.Code, 0);
    TFieldReader fields = reply.Fields();
    const TParamBlock answered = ReadParamBlock(fields);
    TBriselParams results;
    results.FromEngine(answered.Descs, answered.Data);
    // The handler cleared the Count it was sent, so two parameters come back and not three.
    ASSERT_EQ(results.Count(), 2);
    EXPECT_EQ(results.ParamByName("Doubled")->AsInteger(), 42);
    EXPECT_EQ(results.ParamByName("Note")->AsString(), "done");
    bobSession = "bob_" + std::to_string(bob.SessionId);
    bob.Logout();
    // Waits up to five seconds for the server to end the connection, so that deactivation does not
    // begin while the logout is still under way.
    EXPECT_TRUE(bob.ClosedByServer(5000));
  }
  component.SetActive(false);
  EXPECT_EQ(GetDataEngine().Server(), nullptr);
  component.SetEngineType(TEngineType::etClient);

  std::lock_guard guard(lock);
  // The order counts as well as the content. The administrator's connection and login add no
  // entries, so each one here comes from bob or from the server itself.
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "connect 127.0.0.1", "login bob 42",
                                            "procedure Double 1 " + bobSession, "logout 42", "stop"}));
  EXPECT_GT(logEntries, 5);
  EXPECT_TRUE(PathExists(folder / "server.scf"));  // the new user was saved
}

}  // namespace
}  // namespace brisel
