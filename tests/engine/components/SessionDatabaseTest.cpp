// Sessions and databases on the local side: naming, start order, settings
// that act at once or need an inactive session, temporary databases and
// their users, transactions and their misuse messages.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/session/DataSession.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::TTempFolder;

using testing_support::RaisedMessage;

// Drives the engine, session and database components on the local side, against a temporary folder
// or the in-memory database. Every test starts with a new engine and its default session, makes
// further sessions and databases with new, and then checks the state they report. Starting a
// session component gives it an engine session, reached through DataSession(), and the tests look
// there to see that a setting really arrived. Misuse is checked by the exact text of the raised
// message, so rewording a message in the engine breaks these tests.
class ComponentsTest : public ::testing::Test {
 protected:
  // The default session is fetched after NewInstance so that the pointer belongs to this test's
  // engine.
  void SetUp() override {
    engine = TBriselEngine::NewInstance();
    defaultSession = &GetDefaultSession();
  }
  // Runs after the test body, so a TComponent local to a test is destroyed while the engine still
  // exists. The folder is a fixture member and goes only after the engine is freed.
  void TearDown() override { TBriselEngine::FreeInstance(); }

  // Returns a named but inactive session. The name must be new to the engine, ignoring case, or
  // SetSessionName raises.
  TBriselSession* NewSession(std::string_view name) {
    auto* session = new TBriselSession();
    session->SetSessionName(name);
    return session;
  }

  TBriselEngine* engine = nullptr;
  TBriselSession* defaultSession = nullptr;
  TTempFolder folder;
};

TEST_F(ComponentsTest, TheDefaultSessionComesFirstAndStartsBeforeAnyOther) {
  EXPECT_EQ(defaultSession->SessionName(), "Default");
  // An empty name finds the default session, and still does once a second session exists.
  EXPECT_EQ(engine->FindSession(""), defaultSession);
  TBriselSession* app = NewSession("AppSession");
  EXPECT_EQ(engine->FindSession(""), defaultSession);
  // Only the second session is started here, yet the engine and the default session must be active
  // afterwards. Stopping it again leaves the default session running, while stopping the engine
  // stops that too.
  app->SetActive(true);
  EXPECT_TRUE(engine->GetActive());
  EXPECT_TRUE(defaultSession->GetActive());
  EXPECT_NE(app->DataSession(), defaultSession->DataSession());
  app->SetActive(false);
  EXPECT_FALSE(app->GetActive());
  EXPECT_TRUE(defaultSession->GetActive());
  engine->SetActive(false);
  EXPECT_FALSE(defaultSession->GetActive());
}

TEST_F(ComponentsTest, SessionNamesAreFoundAndKeptUniqueIgnoringCase) {
  TBriselSession* session = NewSession("DASession");
  EXPECT_EQ(engine->FindSession("dasession"), session);
  EXPECT_EQ(engine->GetSession("DASESSION"), session);
  EXPECT_EQ(engine->FindSession("nobody"), nullptr);
  EXPECT_EQ(RaisedMessage([&] { engine->GetSession("nobody"); }), "Session name 'nobody' is not valid");

  // Made without NewSession because its naming is meant to fail. The refused name leaves
  // SessionName empty, which is why SetActive then complains of a missing name.
  auto* other = new TBriselSession();
  EXPECT_EQ(RaisedMessage([&] { other->SetSessionName("dasESSION"); }), "Session name 'dasESSION' already exists");
  EXPECT_EQ(other->SessionName(), "");
  EXPECT_EQ(RaisedMessage([&] { other->SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(other->GetActive());
}

// The engine session of a component is named after it and the component
// object: the same object names every engine session it starts alike, another
// object of the same name another way.
TEST_F(ComponentsTest, AnEngineSessionIsNamedAfterItsComponentAndTheObject) {
  const std::regex named("AppSession_[0-9]+");
  auto* first = NewSession("AppSession");
  first->SetActive(true);
  const std::string name = first->DataSession()->SessionName();
  EXPECT_TRUE(std::regex_match(name, named)) << name;
  EXPECT_TRUE(std::regex_match(defaultSession->DataSession()->SessionName(), std::regex("Default_[0-9]+")))
      << defaultSession->DataSession()->SessionName();
  // A restart gives a new run of the same component object, so the number after "AppSession_" must
  // not change.
  first->SetActive(false);
  first->SetActive(true);
  EXPECT_EQ(first->DataSession()->SessionName(), name);
  // Frees the name "AppSession". While this object lived, naming the second session the same would
  // raise "already exists".
  delete first;

  auto* second = NewSession("AppSession");
  second->SetActive(true);
  const std::string other = second->DataSession()->SessionName();
  EXPECT_TRUE(std::regex_match(other, named)) << other;
  EXPECT_NE(other, name);
  EXPECT_NE(other, defaultSession->DataSession()->SessionName());
}

TEST_F(ComponentsTest, SessionSettingsClampIgnoreOrActAtOnce) {
  TBriselSession* session = NewSession("S");
  // Values that are too low are raised to a minimum: 10 becomes 60 here, and a ping interval of 5
  // becomes 30.
  session->SetRemoteTimeout(10);
  EXPECT_EQ(session->RemoteTimeout(), 60);
  session->SetRemotePingInterval(5);
  EXPECT_EQ(session->RemotePingInterval(), 30);
  // Too many steps are not cut to a nearby limit: after 101 the property reads 20.
  session->SetProgressSteps(101);
  EXPECT_EQ(session->ProgressSteps(), 20);
  // The test has set neither lock value, so 15 and 100 are the defaults. The same numbers are
  // expected in the engine session once it has started.
  EXPECT_EQ(session->LockRetryCount(), 15);
  EXPECT_EQ(session->LockWaitTime(), 100);

  session->SetActive(true);
  // Kept to show that the three changes below reach the running engine session: DataSession() must
  // still return this pointer afterwards, so no restart took place.
  TDataSession* engineSession = session->DataSession();
  ASSERT_NE(engineSession, nullptr);
  EXPECT_EQ(engineSession->LockRetryCount(), 15);
  EXPECT_EQ(engineSession->LockWaitTime(), 100);
  session->SetLockWaitTime(0);
  session->SetLockRetryCount(0);
  session->SetStrictChangeDetection(true);
  EXPECT_EQ(session->DataSession(), engineSession);
  EXPECT_EQ(engineSession->LockWaitTime(), 0);
  EXPECT_EQ(engineSession->LockRetryCount(), 0);
  EXPECT_TRUE(engineSession->StrictChangeDetection());

  // Each row pairs a label, printed on failure, with a change that must raise while the session is
  // active.
  const std::vector<std::pair<const char*, std::function<void()>>> needInactive = {
      {"session name", [&] { session->SetSessionName("T"); }},
      {"session type", [&] { session->SetSessionType(TBriselSessionType::stRemote); }},
      {"remote address", [&] { session->SetRemoteAddress("10.0.0.1"); }},
      {"remote password", [&] { session->SetRemoteEncryptionPassword("x"); }},
  };
  for (const auto& [what, change] : needInactive) {
    EXPECT_EQ(RaisedMessage(change), "Cannot perform this operation on an active session") << what;
  }
  // The refusal depends on the value: this setter raised for another address in the list above,
  // but accepts this one while the session is still active.
  EXPECT_NO_THROW(session->SetRemoteAddress("127.0.0.1"));
  session->SetActive(false);
  session->SetSessionName("T");
  EXPECT_EQ(session->SessionName(), "T");
}

TEST_F(ComponentsTest, PasswordsNeedAnActiveSession) {
  TBriselSession* session = NewSession("S");
  EXPECT_EQ(RaisedMessage([&] { session->AddPassword("pw"); }), "Cannot perform this operation on an inactive session");
  session->SetActive(true);
  // The component passes the password on to its engine session, which is why an inactive session
  // cannot take one and why the check asks DataSession().
  session->AddPassword("pw");
  EXPECT_TRUE(session->DataSession()->HasPassword("pw"));
  session->RemoveAllPasswords();
  EXPECT_FALSE(session->DataSession()->HasPassword("pw"));
}

TEST_F(ComponentsTest, ARemoteSessionWaitsForTheRemoteStarter) {
  TBriselSession* session = NewSession("R");
  session->SetSessionType(TBriselSessionType::stRemote);
  // InstallRemoteSessionStarter has not been called here, so a remote session cannot start. The
  // failed start must leave the session inactive.
  EXPECT_THROW(session->SetActive(true), EDatabaseError);
  EXPECT_FALSE(session->GetActive());
}

TEST_F(ComponentsTest, OpenDatabaseMakesATemporaryDatabaseFreedAfterItsLastUser) {
  TBriselSession* session = NewSession("S");
  // With this off, the last CloseDatabase frees the temporary database. The next test leaves the
  // setting alone and sees the database stay.
  session->KeepConnections = false;
  // Drops the last character, the closing delimiter, because Directory() is compared with this
  // path and keeps no trailing one.
  std::string path = folder.Path.substr(0, folder.Path.size() - 1);
  // Nothing has activated the session; OpenDatabase starts it as well as connecting the database.
  TBriselDatabase* first = session->OpenDatabase(path);
  EXPECT_TRUE(first->Temporary);
  EXPECT_TRUE(first->Connected());
  EXPECT_EQ(first->Directory(), path);
  EXPECT_EQ(session->DatabaseCount(), 1);
  TBriselDatabase* second = session->OpenDatabase(path);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->UserCount, 2);
  // Each close takes away one user. Going from 2 to 1 leaves the database connected; going from 1
  // to 0 frees it, so the pointer must not be used after the second call.
  session->CloseDatabase(first);
  EXPECT_EQ(session->DatabaseCount(), 1);
  EXPECT_TRUE(first->Connected());
  session->CloseDatabase(first);
  EXPECT_EQ(session->DatabaseCount(), 0);
  // The engine session must have let go of the folder too, not just the component list.
  EXPECT_EQ(session->DataSession()->DirectoryCount(), 0u);
}

TEST_F(ComponentsTest, AKeptTemporaryDatabaseStaysUntilTheSessionStops) {
  TBriselSession* session = NewSession("S");
  TBriselDatabase* memory = session->OpenDatabase("Memory");
  EXPECT_TRUE(memory->DataDirectory()->IsMemory());
  session->CloseDatabase(memory);
  EXPECT_EQ(session->DatabaseCount(), 1);
  session->SetActive(false);
  EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(ComponentsTest, DatabaseNamesAndFoldersAreNormalisedAndChecked) {
  TBriselSession* session = NewSession("S");
  // A database made with a session as its owner takes over that session's name.
  auto* database = new TBriselDatabase(session);
  EXPECT_EQ(database->SessionName(), "S");
  EXPECT_TRUE(database->KeepConnection());
  // Backslashes become slashes and trailing delimiters go, however many there are. A leading slash
  // stays in a folder, but a remote database name loses it: "\\Remote\\Db\\" gives "Remote/Db".
  database->SetDirectory("C:\\data\\folder\\");
  EXPECT_EQ(database->Directory(), "C:/data/folder");
  database->SetDirectory("/data/folder//");
  EXPECT_EQ(database->Directory(), "/data/folder");
  database->SetRemoteDatabase("\\Remote\\Db\\");
  EXPECT_EQ(database->RemoteDatabase(), "Remote/Db");

  EXPECT_EQ(RaisedMessage([&] { database->Open(); }), "Database name is missing");
  EXPECT_EQ(RaisedMessage([&] { database->SetDatabaseName("C:stuff"); }), "Database name 'C:stuff' is not valid");
  EXPECT_EQ(RaisedMessage([&] { database->SetDatabaseName("a/b"); }), "Database name 'a/b' is not valid");
  database->SetDatabaseName("AppDatabase");
  auto* twin = new TBriselDatabase(session);
  EXPECT_EQ(RaisedMessage([&] { twin->SetDatabaseName("APPDATABASE"); }), "Database name 'APPDATABASE' already exists");

  // Replaces the made-up path from above with a real folder, so that Open can connect.
  database->SetDirectory(folder.Path);
  database->Open();
  EXPECT_EQ(RaisedMessage([&] { database->SetDirectory("/elsewhere"); }),
            "Cannot perform this operation on an open database");
  EXPECT_EQ(RaisedMessage([&] { database->SetKeepTablesOpen(true); }),
            "Cannot perform this operation on an open database");
  database->Close();
  EXPECT_FALSE(database->Connected());
}

TEST_F(ComponentsTest, ATemporaryDatabaseWithoutUsersGivesWayToANamedOne) {
  TBriselSession* session = NewSession("S");
  TBriselDatabase* temporary = session->OpenDatabase("Memory");
  session->CloseDatabase(temporary);
  ASSERT_EQ(session->DatabaseCount(), 1);
  auto* named = new TBriselDatabase(session);
  // Differs from "Memory" only in case, yet raises nothing: the temporary database has no users
  // left and is removed, so the count stays 1. The old pointer is dead from here on.
  named->SetDatabaseName("memory");
  EXPECT_EQ(session->DatabaseCount(), 1);
  EXPECT_EQ(session->FindDatabase("MEMORY"), named);
}

TEST_F(ComponentsTest, MemoryConnectsToTheInMemoryDatabaseWhateverTheFolder) {
  TBriselSession* session = NewSession("S");
  for (std::string name : {"Memory", "mEMORY"}) {
    auto* database = new TBriselDatabase(session);
    database->SetDatabaseName(name);
    database->SetDirectory(folder.Path);
    database->Open();
    EXPECT_TRUE(database->DataDirectory()->IsMemory()) << name;
    // Needed before the next round, because "mEMORY" would clash with a living "Memory".
    delete database;
  }
  // A name with delimiters is only taken for a temporary database, and
  // then the delimiters around "Memory" are ignored.
  TBriselDatabase* temporary = session->OpenDatabase("\\MEMORY\\");
  EXPECT_TRUE(temporary->DataDirectory()->IsMemory());
}

TEST_F(ComponentsTest, DatabaseNeedsAKnownSession) {
  auto* database = new TBriselDatabase(NewSession("S"));
  database->SetDatabaseName("Db");
  database->SetDirectory(folder.Path);
  // An unknown session name is accepted when set. Session() is then null, and the error comes only
  // at Open.
  database->SetSessionName("Nobody");
  EXPECT_EQ(database->Session(), nullptr);
  EXPECT_EQ(RaisedMessage([&] { database->Open(); }), "Session name 'Nobody' is not valid");
  database->SetSessionName("s");
  database->Open();
  EXPECT_TRUE(database->Connected());
  delete database;
}

TEST_F(ComponentsTest, TransactionsCommitRollBackAndReportMisuse) {
  TBriselSession* session = NewSession("S");
  auto* database = new TBriselDatabase(session);
  database->SetDatabaseName("AppDatabase");
  database->SetDirectory(folder.Path);

  EXPECT_FALSE(database->InTransaction());
  // The closed state is checked before the transaction state: Commit reports a closed database
  // here, and a missing transaction once it is open.
  const std::vector<std::pair<const char*, std::function<void()>>> closed = {
      {"start", [&] { database->StartTransaction(); }},
      {"commit", [&] { database->Commit(); }},
      {"rollback", [&] { database->Rollback(); }},
  };
  for (const auto& [what, call] : closed) {
    EXPECT_EQ(RaisedMessage(call), "Cannot perform this operation on a closed database") << what;
  }

  database->Open();
  EXPECT_EQ(RaisedMessage([&] { database->Commit(); }), "Database 'AppDatabase' has no active transaction");
  EXPECT_EQ(RaisedMessage([&] { database->Rollback(); }), "Database 'AppDatabase' has no active transaction");

  database->StartTransaction();
  EXPECT_TRUE(database->InTransaction());
  // Transactions do not nest. The refused start leaves the first one running, so the Commit below
  // still succeeds.
  EXPECT_EQ(RaisedMessage([&] { database->StartTransaction(); }),
            "Database 'AppDatabase' already has an active transaction");
  database->Commit();
  EXPECT_FALSE(database->InTransaction());

  database->StartTransaction();
  database->Rollback();
  EXPECT_FALSE(database->InTransaction());

  database->StartTransaction();
  // Closing with a transaction running raises nothing and ends the transaction.
  database->Close();
  EXPECT_FALSE(database->InTransaction());
}

TEST_F(ComponentsTest, ConnectEventsComeInOrder) {
  TBriselSession* session = NewSession("S");
  auto* database = new TBriselDatabase(session);
  database->SetDatabaseName("Memory");
  std::vector<std::string> events;
  database->BeforeConnect = [&](TObject*) { events.push_back("before connect"); };
  database->AfterConnect = [&](TObject*) { events.push_back("after connect"); };
  database->BeforeDisconnect = [&](TObject*) { events.push_back("before disconnect"); };
  database->AfterDisconnect = [&](TObject*) { events.push_back("after disconnect"); };
  database->Open();
  // Opening a connected database fires no events, so four are expected in all and not six.
  database->Open();
  database->Close();
  EXPECT_EQ(events,
            (std::vector<std::string>{"before connect", "after connect", "before disconnect", "after disconnect"}));
}

}  // namespace
}  // namespace brisel

namespace brisel {
namespace {

TEST_F(ComponentsTest, EngineErrorsPassThroughWithTheirCodeAndContext) {
  TBriselSession* session = NewSession("S");
  auto* database = new TBriselDatabase(session);
  database->SetDatabaseName("Missing");
  database->SetDirectory(folder.Path);
  database->Open();
  try {
    database->StartTransaction({"NoSuchTable"});
    // Without this the test would pass if nothing was raised, as the checks sit in the catch
    // block.
    ADD_FAILURE() << "a transaction started on a missing table";
  } catch (const EBriselEngineError& error) {
    std::string message = error.what();
    // The closing space marks the end of the number, so a longer code that starts with the same
    // digits would not match.
    std::string prefix = "Brisel Engine Error # " + std::to_string(error.ErrorCode) + " ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_EQ(error.ErrorCode, 11010);
    // The table was given by its bare name, but the error carries the full path of its file.
    EXPECT_EQ(error.TableName, folder / "NoSuchTable.dat") << message;
  }
  EXPECT_FALSE(database->InTransaction());
}

}  // namespace
}  // namespace brisel

namespace brisel {
namespace {

TEST_F(ComponentsTest, AnAutoSessionNamesItselfAndTheDatabasesBesideIt) {
  TComponent module;
  module.SetName("Module");
  auto* session = new TBriselSession(&module);
  session->SetName("Sess");
  auto* database = new TBriselDatabase(&module);
  // With no session name set, the database belongs to the default session until the auto-session
  // beside it takes it over.
  EXPECT_EQ(database->Session(), defaultSession);

  // The session name is built from the component name plus a number, "Sess" giving "Sess_1", and
  // the database with the same owner follows. Renaming the component later repeats both steps.
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), "Sess_1");
  EXPECT_EQ(database->SessionName(), session->SessionName());
  EXPECT_EQ(database->Session(), session);
  EXPECT_EQ(RaisedMessage([&] { session->SetSessionName("Other"); }),
            "Sess: Cannot perform this operation on the active auto-session");

  session->SetName("Renamed");
  EXPECT_EQ(session->SessionName(), "Renamed_1");
  EXPECT_EQ(database->SessionName(), session->SessionName());

  // The constructor itself raises, since an owner with an auto-session takes no second session.
  EXPECT_EQ(RaisedMessage([&] { new TBriselSession(&module); }), "This auto-session already exists");

  session->SetAutoSessionName(false);
  EXPECT_NO_THROW(session->SetSessionName("Plain"));
}

TEST_F(ComponentsTest, AnAutoSessionMustBeTheOnlySessionOfItsOwner) {
  TComponent module;
  auto* first = new TBriselSession(&module);
  first->SetSessionName("First");
  auto* second = new TBriselSession(&module);
  // The first session has never been started; sharing the owner is enough for the refusal, and the
  // flag must stay off afterwards.
  EXPECT_EQ(RaisedMessage([&] { second->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
  EXPECT_FALSE(second->AutoSessionName());
}

}  // namespace
}  // namespace brisel
