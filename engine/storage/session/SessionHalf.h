// The session's operations that have a remote half, behind one interface.
//
// A local session keeps its table passwords and opens its directories here
// (TLocalSession, DataSession.cpp); a remote one hands them to its server
// through the TRemoteSessionLink it was given (TRemoteSession,
// RemoteSession.cpp), and raises 11280 while it has none. TDataSession
// holds both and takes the one of its session type (SetSessionType, the
// one place that chooses); the session's own code, the settings, the
// events and everything below never ask which. A directory gets its half
// from the session's (MakeDirectoryHalf) when it is made.
//
//   session.AddPassword("secret");   // -> Half->AddPassword("secret")
//
// The signatures and contracts are the front's (DataSession.h). Not safe
// for concurrent use (the session's).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/engine/EngineEvents.h"

namespace brisel {

class TDataDirectory;
class TDataSession;
class TDirectoryHalf;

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
  virtual TDataDirectory& ReopenDirectory(TDataDirectory& directory) = 0;
  virtual void CloseDirectory(TDataDirectory& directory, bool doNotNotifyServer) = 0;
  // A directory object for a database the session has not listed: folder
  // is the path as the session's list compares it.
  virtual std::unique_ptr<TDataDirectory> NewDirectory(const std::string& folder, std::string_view databaseName,
                                                       bool keepTablesOpen) = 0;
  // The half of a directory being made (TDataDirectory's constructor).
  virtual std::unique_ptr<TDirectoryHalf> MakeDirectoryHalf(TDataDirectory& directory) = 0;

  // The requests only a server answers: a local session raises 11280.
  virtual void CallRemoteProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                                   TServerProcedureResult& result) = 0;
  virtual void GetRemoteDatabase(std::string_view databaseName, std::string& description, std::string& directory) = 0;
};

std::unique_ptr<TSessionHalf> MakeLocalSessionHalf(TDataSession& session);
std::unique_ptr<TSessionHalf> MakeRemoteSessionHalf(TDataSession& session);

}  // namespace brisel
