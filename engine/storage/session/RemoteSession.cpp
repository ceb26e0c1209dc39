// The remote half of a session (SessionHalf.h): the one place where a
// remote session's operations go to its server, through the
// TRemoteSessionLink the remote session installed. Nothing of it is kept
// locally: a remote session holds no password of its own.
#include "engine/lib/EngineError.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {

class TRemoteSession final : public TSessionHalf {
 public:
  explicit TRemoteSession(TDataSession& session) : Session(session) {}

  void AddPassword(std::string_view text) override { Link().AddPassword(text); }
  void RemovePassword(std::string_view text) override { Link().RemovePassword(text); }
  void RemoveAllPasswords() override { Link().RemoveAllPasswords(); }

  TDataDirectory& OpenDirectory(std::string_view databaseName, std::string_view path, bool keepTablesOpen,
                                bool /*nameGivenOnly*/, bool matchName) override {
    // The server finds or makes the database (nameGivenOnly: by the name
    // alone) once the link carries directories; the client keeps an object
    // of it like a local session does.
    Link();
    return Session.FindOrAddDirectory(databaseName, path, keepTablesOpen, matchName);
  }

  void CloseDirectory(TDataDirectory& directory, bool /*doNotNotifyServer*/) override {
    // The server is told (unless doNotNotifyServer) once the link carries
    // directories.
    Session.ReleaseDirectory(directory);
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

std::unique_ptr<TSessionHalf> MakeRemoteSessionHalf(TDataSession& session) {
  return std::make_unique<TRemoteSession>(session);
}

}  // namespace brisel
