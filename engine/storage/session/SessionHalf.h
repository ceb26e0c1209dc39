// The session's operations that have a remote half, behind one interface.
//
// A local session keeps its table passwords and opens its directories here
// (TLocalSession, DataSession.cpp); a remote one hands them to its server
// through the TRemoteSessionLink it was given (TRemoteSession,
// RemoteSession.cpp), and raises 11280 while it has none. TDataSession
// holds both and takes the one of its session type; the settings, the
// events and everything below (directories, tables) never ask which.
//
//   session.AddPassword("secret");   // -> Half->AddPassword("secret")
//
// The signatures and contracts are the front's (DataSession.h). Not safe
// for concurrent use (the session's).
#pragma once

#include <memory>
#include <string_view>

namespace brisel {

class TDataDirectory;
class TDataSession;

// How OpenDirectory takes a directory: every switch is off unless the call
// names it.
struct TDirectoryLookup {
  // For a remote session, a name the server has already opened on this
  // session's behalf (a statement's result database): the server is not
  // asked.
  bool NameGivenOnly = false;
  // An open directory of the path is taken only when its name is the same.
  bool MatchName = false;
};

class TSessionHalf {
 public:
  virtual ~TSessionHalf() = default;

  virtual void AddPassword(std::string_view text) = 0;
  virtual void RemovePassword(std::string_view text) = 0;
  virtual void RemoveAllPasswords() = 0;

  virtual TDataDirectory& OpenDirectory(std::string_view databaseName, std::string_view path, bool keepTablesOpen,
                                        const TDirectoryLookup& lookup) = 0;
  virtual void CloseDirectory(TDataDirectory& directory, bool doNotNotifyServer) = 0;
};

std::unique_ptr<TSessionHalf> MakeLocalSessionHalf(TDataSession& session);
std::unique_ptr<TSessionHalf> MakeRemoteSessionHalf(TDataSession& session);

}  // namespace brisel
