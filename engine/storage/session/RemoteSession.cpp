// The remote half of a session (SessionHalf.h): the one place where a
// remote session's operations go to its server, through the
// TRemoteSessionLink the remote session installed. Nothing of it is kept
// locally: a remote session holds no password of its own, and its
// directories are the server's databases (RemoteDirectory.cpp).
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/directory/DirectoryHalf.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {

class TRemoteSession final : public TSessionHalf {
 public:
  explicit TRemoteSession(TDataSession& session) : Session(session) {}

  void AddPassword(std::string_view text) override { Link().AddPassword(text); }
  void RemovePassword(std::string_view text) override { Link().RemovePassword(text); }
  void RemoveAllPasswords() override { Link().RemoveAllPasswords(); }

  TDataDirectory& OpenDirectory(std::string_view databaseName, std::string_view path, bool keepTablesOpen,
                                const TDirectoryLookup& lookup) override {
    // The server finds the database by its name; the client keeps one
    // object per name like a local session does per folder, so two
    // databases are never taken for one.
    TRemoteSessionLink& link = Link();
    TDataDirectory& directory = Session.FindOrAddDirectory(databaseName, path, keepTablesOpen, true);
    // A name given only is one the server has already opened on this
    // session's behalf (a statement's result database): its handle, if
    // any, comes with the reply that named it.
    if (directory.RemoteHandle() != 0 || lookup.NameGivenOnly) return directory;
    try {
      const TRemoteSessionLink::TOpenedDatabase opened = link.OpenDatabase(databaseName, keepTablesOpen);
      directory.SetRemoteHandle(opened.Handle, opened.ReadOnly);
    } catch (...) {
      Session.ReleaseDirectory(directory);
      throw;
    }
    return directory;
  }

  void CloseDirectory(TDataDirectory& directory, bool doNotNotifyServer) override {
    // The server's object goes with the last reference of the client's;
    // a failure to tell it does not keep the client's object alive.
    const std::uint32_t handle = directory.RemoteHandle();
    const bool last = directory.RefCount() <= 1;
    if (last) directory.SetRemoteHandle(0, directory.ReadOnly());
    Session.ReleaseDirectory(directory);
    TRemoteSessionLink* link = Session.RemoteLink();
    if (last && handle != 0 && !doNotNotifyServer && link != nullptr) link->CloseDatabase(handle);
  }

  TDataDirectory& ReopenDirectory(TDataDirectory& directory) override {
    return OpenDirectory(directory.DatabaseName(), directory.GetPath(), directory.KeepTablesOpen(), {});
  }

  std::unique_ptr<TDataDirectory> NewDirectory(const std::string& folder, std::string_view databaseName,
                                               bool keepTablesOpen) override {
    auto directory = std::make_unique<TDataDirectory>(Session, folder, databaseName);
    directory->SetKeepTablesOpen(keepTablesOpen);
    return directory;
  }

  std::unique_ptr<TDirectoryHalf> MakeDirectoryHalf(TDataDirectory& directory) override {
    return MakeRemoteDirectoryHalf(directory);
  }

  void CallRemoteProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                           TServerProcedureResult& result) override {
    Link().CallProcedure(procedureName, params, result);
  }
  void GetRemoteDatabase(std::string_view databaseName, std::string& description, std::string& directory) override {
    Link().GetDatabaseInfo(databaseName, description, directory);
  }

 private:
  // The installed link; 11280 while there is none.
  TRemoteSessionLink& Link() const {
    TRemoteSessionLink* link = Session.RemoteLink();
    if (link == nullptr) RaiseError(BRISEL_REMOTECONNECT);
    return *link;
  }

  TDataSession& Session;
};

// The defaults of a link that carries no databases.
TRemoteSessionLink::TOpenedDatabase TRemoteSessionLink::OpenDatabase(std::string_view, bool) { return {}; }
void TRemoteSessionLink::CloseDatabase(std::uint32_t) {}
std::vector<std::string> TRemoteSessionLink::TableNames(std::uint32_t) { RaiseError(BRISEL_REMOTECONNECT); }
bool TRemoteSessionLink::TableExists(std::uint32_t, std::string_view) { RaiseError(BRISEL_REMOTECONNECT); }
void TRemoteSessionLink::StartTransaction(std::uint32_t, const std::vector<std::string>&) {
  RaiseError(BRISEL_REMOTECONNECT);
}
void TRemoteSessionLink::Commit(std::uint32_t, bool) { RaiseError(BRISEL_REMOTECONNECT); }
void TRemoteSessionLink::Rollback(std::uint32_t) { RaiseError(BRISEL_REMOTECONNECT); }
bool TRemoteSessionLink::Backup(std::uint32_t, std::string_view, std::string_view, std::uint8_t,
                                const std::vector<std::string>&, const TRequestEvents&) {
  RaiseError(BRISEL_REMOTECONNECT);
}
bool TRemoteSessionLink::GetBackupInfo(std::uint32_t, std::string_view, std::string&, double&,
                                       std::vector<std::string>&) {
  RaiseError(BRISEL_REMOTECONNECT);
}
bool TRemoteSessionLink::Restore(std::uint32_t, std::string_view, const std::vector<std::string>&,
                                 const TRequestEvents&) {
  RaiseError(BRISEL_REMOTECONNECT);
}

std::vector<std::uint8_t> TRemoteSessionLink::Request(std::uint16_t, std::span<const std::uint8_t>, bool,
                                                      const TCallbackHandler&) {
  RaiseError(BRISEL_REMOTECONNECT);
}

void TRemoteSessionLink::CallProcedure(std::string_view, const TServerProcedureParams&, TServerProcedureResult&) {
  RaiseError(BRISEL_REMOTECONNECT);
}

void TRemoteSessionLink::GetDatabaseInfo(std::string_view, std::string&, std::string&) {
  RaiseError(BRISEL_REMOTECONNECT);
}

std::unique_ptr<TSessionHalf> MakeRemoteSessionHalf(TDataSession& session) {
  return std::make_unique<TRemoteSession>(session);
}

}  // namespace brisel
