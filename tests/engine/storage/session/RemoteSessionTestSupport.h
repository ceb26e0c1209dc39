// A database on a server as the client sees it through a link that carries
// no databases: a remote session with a link that answers nothing, and a
// directory opened through it. Header-only; a test program that includes
// it links engine_storage.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel::testing_support {

// Connected, not logged in, and silent: enough for a session to open a
// remote directory, whose own operations then find no server.
class TIdleRemoteLink : public TRemoteSessionLink {
 public:
  bool Connected() const override { return true; }
  bool LoggedIn() const override { return false; }
  void SendSessionParams(const TSessionParams&) override {}
  void AddPassword(std::string_view) override {}
  void RemovePassword(std::string_view) override {}
  void RemoveAllPasswords() override {}
  void Disconnect() noexcept override {}
};

// The database "Archive" of a remote session. The folder exists only so
// that a local half working by mistake would find it.
class TRemoteDatabaseTest : public ::testing::Test {
 protected:
  TRemoteDatabaseTest() {
    Session.SetSessionType(TSessionType::Remote);
    Session.SetRemoteLink(std::make_unique<TIdleRemoteLink>());
  }

  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& OpenRemoteDatabase() { return Session.OpenDirectory("Archive", Folder.Path, false); }
};

}  // namespace brisel::testing_support
