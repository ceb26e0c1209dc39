// A folder is either served or opened by workstations, never both at once
// under two lock file names: the server's ("brisel.lck") and the program's
// ("cartavelo.lck") would each keep locks and a commit journal that the
// other never looks at. Each kind refuses a folder the other holds, saying
// who holds it; the server runs in a process of its own, and each
// workstation is a process of its own.
#include <gtest/gtest.h>

#include <string>

#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

class SharedFolders : public TServedSales {
 protected:
  SharedFolders() : TServedSales({"lockfile=brisel.lck"}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    RunLocalSql(Root() / "sales", {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20))"});
    ASSERT_NO_FATAL_FAILURE(LogIn(Carol, "carol"));
  }

  std::string Sales() const { return (Root() / "sales").string(); }

  // The program's engine, as a workstation opens the folder: the message of
  // what it raises, "" when it opens.
  static std::string OpenAsWorkstation(TDataEngine& engine, const std::string& folder) {
    engine.Activate("cartavelo.lck");
    return RaisedMessage([&] { engine.CreateSession().OpenDirectory("Local", folder, false); });
  }

  TTestClient Carol;
};

TEST_F(SharedFolders, AWorkstationIsRefusedAFolderThatAServerServes) {
  auto workstationOpens = [&] {
    TDataEngine engine;
    return InChildProcess([&] {
      const std::string message = OpenAsWorkstation(engine, Sales());
      if (message.empty()) return 0;
      EXPECT_NE(message.find("is served by a database server"), std::string::npos) << message;
      return 1;
    });
  };
  EXPECT_EQ(workstationOpens(), 0) << "nothing serves the folder yet";

  const std::uint32_t sales = OpenDatabase(Carol, "Sales");
  ASSERT_NE(sales, 0u);
  EXPECT_EQ(workstationOpens(), 1);
  // The server still serves it as before.
  EXPECT_EQ(RunStatement(Carol, sales, "INSERT INTO Box VALUES (1, 'one')").Code, 0);

  EXPECT_EQ(Carol.Call(REQUEST_CLOSEDATADIR, Handle(sales)).Code, 0);
  EXPECT_EQ(workstationOpens(), 0) << "the server let the folder go";
}

TEST_F(SharedFolders, AServerIsRefusedAFolderThatWorkstationsUse) {
  {
    THeldChild workstation([&] {
      auto* engine = new TDataEngine;  // held until the child ends
      return OpenAsWorkstation(*engine, Sales()).empty();
    });
    ASSERT_TRUE(workstation.Succeeded());
    // Also a second workstation: the workstations share the folder.
    THeldChild another([&] {
      auto* engine = new TDataEngine;
      return OpenAsWorkstation(*engine, Sales()).empty();
    });
    ASSERT_TRUE(another.Succeeded());

    int code = 0;
    EXPECT_EQ(OpenDatabase(Carol, "Sales", &code), 0u);
    EXPECT_EQ(code, BRISEL_DATABASEINUSE);
    workstation.Release();
    EXPECT_EQ(OpenDatabase(Carol, "Sales", &code), 0u);
    EXPECT_EQ(code, BRISEL_DATABASEINUSE) << "one workstation still uses it";
  }
  const std::uint32_t sales = OpenDatabase(Carol, "Sales");
  ASSERT_NE(sales, 0u) << "the workstations let the folder go";
  EXPECT_EQ(RunStatement(Carol, sales, "INSERT INTO Box VALUES (1, 'one')").Code, 0);
}

}  // namespace
}  // namespace brisel
