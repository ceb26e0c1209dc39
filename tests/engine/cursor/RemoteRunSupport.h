// The switch of the cursor tests' second run: with CARTAVELO_REMOTE=1 the
// fixtures' cursors work on their folder through a database server in a
// process of its own (a remote session), so that the same tests show a
// remote cursor behaving as a local one. Every fixture opens its cursors'
// database through TCursorDatabase, and nowhere else asks which run it is.
//
//   TCursorDatabase Switch;
//   TDataCursor cursor(Switch.Open(engine, localDb, folder.Path), false);
//
// The folder's tables are made and filled through the local database
// before the first Open: from then on they are the server's. The server's
// engine takes the local engine's lock file name, so that the server and
// the tests' own processes on the folder see each other's table and
// transaction locks as two local programs do. Which tests
// take part in the second run is the test list in CMakeLists.txt.
#pragma once

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/engine/remote/ServedDatabaseSupport.h"

namespace brisel::testing_support {

// Whether this is the second run (CARTAVELO_REMOTE=1).
inline bool CursorRemoteRun() {
  const char* value = std::getenv("CARTAVELO_REMOTE");
  return value != nullptr && std::string(value) == "1";
}

// The folder a remote run serves; a remote cursor's table is checked in
// its files, through a cursor of a local session on it.
inline std::string& RemoteRunFolder() {
  static std::string folder;
  return folder;
}

class TCursorDatabase {
 public:
  // The database the cursors open: local, or in a remote run the server's
  // database on folder (the server started on first use, the remote
  // session made in engine).
  TDataDirectory& Open(TDataEngine& engine, TDataDirectory& local, const std::string& folder) {
    if (!CursorRemoteRun()) return local;
    if (!Served) {
      RemoteRunFolder() = folder;
      Served = std::make_unique<TServedDatabase>(
          folder, std::vector<std::string>{"loginstep=10", "lockfile=" + engine.LockFileName()});
      if (!Served->Started()) throw std::runtime_error("the server did not start: " + Served->Errors());
    }
    return Served->Open(engine);
  }

  // The server of a remote run once started, else nullptr.
  TServedDatabase* Server() const { return Served.get(); }

 private:
  std::unique_ptr<TServedDatabase> Served;
};

}  // namespace brisel::testing_support
