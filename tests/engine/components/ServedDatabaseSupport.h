// A database component on a folder, or, with CARTAVELO_REMOTE=1, on the
// same folder served by the test program's database server through a
// remote session (tests/engine/server/rerun/RemoteRerun.h), so that a
// components test checks the remote halves too. A program that includes
// this links engine_remote_components and test_remote_rerun.
//
//   ServeDatabase(*session, *database, "QueryDb", folder.Path);   // before Open
#pragma once

#include <string>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselSession.h"
#include "engine/remote/components/RemoteSessionStarter.h"
#include "tests/engine/server/rerun/RemoteRerun.h"

namespace brisel::testing_support {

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
