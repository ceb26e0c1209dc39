// Running a test of a database folder a second time against a database
// server in a process of its own. With CARTAVELO_REMOTE=1 in the
// environment a fixture that supports it serves its folder through the test
// program's server and opens it with a remote session; the same test then
// checks that the remote halves behave as the local ones.
//
//   TDataDirectory& db = RemoteRerun() ? OpenServedDirectory(session, "Archive", folder.Path)
//                                      : session.OpenDirectory("Archive", folder.Path, false);
//
//   TServedFolder served = ServeFolder("QueryDb", folder.Path);   // for the components
//   session->SetRemotePort(served.Port); ...
//
// The server starts on first use, once per test program, and stops when
// the program ends; each call serves the folder under the name given, in
// place of the folder served under that name before. The client logs in as
// a user with every right on the databases served. A test program that
// includes this links test_remote_rerun.
#pragma once

#include <cstdint>
#include <string>

namespace brisel {

class TDataSession;
class TDataDirectory;

namespace testing_support {

// Whether CARTAVELO_REMOTE=1 is set.
bool RemoteRerun();

struct TServedFolder {
  std::uint16_t Port = 0;
  std::string User;
  std::string Password;
};

// Serves folder as the database name; raises std::runtime_error when the
// server does not start or refuses.
TServedFolder ServeFolder(const std::string& name, const std::string& folder);

// Serves folder as name, makes session a remote session of the server
// (connected and logged in) and opens the database by its name.
TDataDirectory& OpenServedDirectory(TDataSession& session, const std::string& name, const std::string& folder);

}  // namespace testing_support
}  // namespace brisel
