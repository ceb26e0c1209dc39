// The SQL tests' database "Archive" in a temporary folder, opened by a
// session of an engine with short lock waits; with CARTAVELO_REMOTE=1 the
// folder is served by the test program's database server instead and the
// session is a remote one of it (tests/engine/server/rerun/RemoteRerun.h),
// so that the same test checks the remote halves. A fixture makes its
// tables through SetupDb, the folder as a local session of this process
// sees it (Db itself when local): what it checks then runs on Db. A program
// that includes this links test_remote_rerun (cartavelo_remote_rerun in
// CMake).
#pragma once

#include <gtest/gtest.h>

#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/server/rerun/RemoteRerun.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel::testing_support {

class TServedDatabaseTest : public ::testing::Test {
 protected:
  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Db = RemoteRerun() ? OpenServedDirectory(Session, "Archive", Folder.Path)
                                     : Session.OpenDirectory("Archive", Folder.Path, false);
  TDataDirectory& SetupDb = RemoteRerun() ? Engine.CreateSession().OpenDirectory("Archive", Folder.Path, false) : Db;
};

}  // namespace brisel::testing_support
