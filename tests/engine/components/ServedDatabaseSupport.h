// A database component on a folder, or, with CARTAVELO_REMOTE=1, on the
// same folder served by the test program's database server through a
// remote session (tests/engine/server/rerun/RemoteRerun.h), so that a
// components test checks the remote halves too. A program that includes
// this links engine_remote_components and test_remote_rerun.
//
//   MakeTablesIn(folder.Path, {{"People", PeopleParams()}});      // first
//   ServeDatabase(*session, *database, "QueryDb", folder.Path);   // before Open
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselSession.h"
#include "engine/remote/components/RemoteSessionStarter.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/server/rerun/RemoteRerun.h"

namespace brisel::testing_support {

// Makes the tables in folder through an engine of its own and closes them
// again. A database on a server makes its tables through a cursor, not its
// directory: a fixture makes them here, before the folder is served.
inline void MakeTablesIn(const std::string& folder,
                         const std::vector<std::pair<std::string, TTableCreateParams>>& tables) {
  TDataEngine engine;
  engine.Activate("brisel.lck");
  TDataSession& session = engine.CreateSession();
  TDataDirectory& directory = session.OpenDirectory("Tables", folder, false);
  for (const auto& [name, params] : tables) directory.CloseTable(directory.CreateTable(name, false, params), {});
  engine.FreeSession(&session);
}

// Local: the database's folder. Remote: the session (inactive) becomes a
// remote session of the server and the database names the served one.
inline void ServeDatabase(TBriselSession& session, TBriselDatabase& database, const std::string& name,
                          const std::string& folder) {
  if (!RemoteRerun()) {
    database.SetDirectory(folder);
    return;
  }
  InstallRemoteSessionStarter();
  const TServedFolder served = ServeFolder(name, folder);
  session.SetSessionType(TBriselSessionType::stRemote);
  session.SetRemotePort(served.Port);
  session.SetRemoteUser(served.User);
  session.SetRemotePassword(served.Password);
  database.SetRemoteDatabase(name);
}

}  // namespace brisel::testing_support
