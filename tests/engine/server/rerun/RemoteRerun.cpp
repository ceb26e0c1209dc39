/*
 * Runs one database server process per test program and puts test folders on it under database
 * names. The first request starts the server and adds the test user through an encrypted
 * administrator login. Each later request logs in as administrator again, replaces the database of
 * that name and grants the user rights on it. Callers get back the main port and the user's login,
 * which a remote session then uses.
 */
#include "tests/engine/server/rerun/RemoteRerun.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "engine/remote/RemoteConnection.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel::testing_support {
namespace {

constexpr const char* User = "rerun";
constexpr const char* Password = "rerunpw";

struct TRerunServer {
  // Declared before Process, whose initializer reads Folder.Path; members are destroyed in reverse
  // order, so the folder outlives the process object.
  TTempFolder Folder;
  TServerProcess Process{Folder.Path, {"loginstep=10"}};
};

// Started on first use; ends with the program (its destructor stops it).
TRerunServer& Server() {
  static std::unique_ptr<TRerunServer> server;
  if (server) return *server;
  server = std::make_unique<TRerunServer>();
  if (!server->Process.Started())
    throw std::runtime_error("the database server did not start: " + server->Process.Errors());
  TTestClient admin;
  if (admin.Connect(server->Process.AdminPort, {.Encrypted = true}) != 0 || admin.Login("Tovel", "PVOrbek") != 0)
    throw std::runtime_error("the database server refused its administrator");
  if (admin.Call(REQUEST_ADDUSER, NewUser(User, Password)).Code != 0)
    throw std::runtime_error("the server refused the test user");
  admin.Drop();
  return *server;
}

}  // namespace

bool RemoteRerun() {
  const char* value = std::getenv("CARTAVELO_REMOTE");
  // Only the exact text "1" counts: unset, empty, "0" and "true" all give false.
  return value != nullptr && std::string(value) == "1";
}

TServedFolder ServeFolder(const std::string& name, const std::string& folder) {
  TRerunServer& server = Server();
  TTestClient admin;
  if (admin.Connect(server.Process.AdminPort, {.Encrypted = true}) != 0 || admin.Login("Tovel", "PVOrbek") != 0)
    throw std::runtime_error("the database server refused its administrator");
  // The name may serve another test's folder still: this test's takes it.
  admin.Call(REQUEST_DELETEDB, Texts({name}));
  if (admin.Call(REQUEST_ADDDB, Texts({name, "", folder})).Code != 0)
    throw std::runtime_error("the server refused to serve " + folder);
  // The rights number must follow the two names in the same request.
  TFieldWriter grant = Texts({name, User});
  grant.UInt(EveryRight);
  if (admin.Call(REQUEST_ADDDBUSER, grant).Code != 0) throw std::runtime_error("the server refused the rights");
  admin.Drop();
  return {server.Process.MainPort, User, Password};
}

TDataDirectory& OpenServedDirectory(TDataSession& session, const std::string& name, const std::string& folder) {
  const TServedFolder served = ServeFolder(name, folder);
  // A session that is already remote keeps its connection, so one session can open several served
  // databases.
  if (!session.IsRemote())
    StartRemoteSession(session, {.Port = served.Port, .User = served.User, .Password = served.Password});
  return session.OpenDirectory(name, "", false);
}

}  // namespace brisel::testing_support
