#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::TTempFolder;

constexpr const char* Folders = "\\Software\\Quillan\\Cartavelo\\Folders";

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    setenv("XDG_CONFIG_HOME", (Home.Path + "user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (Home.Path + "machine:/etc/xdg").c_str(), 1);
  }
  TTempFolder Home;
};

TEST_F(RegistryTest, ValuesRoundTripThroughTheUserFileOfTheKeyPath) {
  TRegistry settings;
  EXPECT_FALSE(settings.OpenKeyReadOnly(Folders)) << "nothing was written yet";
  ASSERT_TRUE(settings.OpenKey(Folders, true));
  settings.WriteString("AppDataDir", "/data/office");
  settings.WriteInteger("Count", -12);
  settings.CloseKey();

  const std::string text = testing_support::ReadFileText(Home.Path + "user/Quillan/Cartavelo.ini");
  EXPECT_NE(text.find("[Folders]"), std::string::npos) << text;

  TRegistry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly("/Software/Quillan/Cartavelo/Folders"));
  EXPECT_EQ(reader.ReadString("AppDataDir"), "/data/office");
  EXPECT_EQ(reader.ReadString("Missing"), "");
  EXPECT_EQ(reader.ReadInteger("Count"), -12);
  EXPECT_TRUE(reader.ValueExists("AppDataDir"));
  EXPECT_FALSE(reader.ValueExists("Missing"));
  EXPECT_THROW(reader.WriteString("AppDataDir", "x"), ERegistryException) << "opened read-only";

  TRegistry machine(TRegistryRoot::LocalMachine);
  EXPECT_FALSE(machine.OpenKeyReadOnly(Folders)) << "the machine root is a file of its own";
}

TEST_F(RegistryTest, AValueOfAnotherTypeRaisesWhenReadAsAString) {
  ASSERT_EQ(system(("mkdir -p '" + Home.Path + "user/Quillan'").c_str()), 0);
  testing_support::WriteFileText(Home.Path + "user/Quillan/Cartavelo.ini",
                                 "[Initialization]\nShowTips=1, 2\nName=text\nBytes=@ByteArray(abc)\n");
  TRegistry settings;
  ASSERT_TRUE(settings.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Initialization"));
  EXPECT_EQ(settings.ReadString("Name"), "text");
  EXPECT_THROW(settings.ReadString("ShowTips"), ERegistryException);
  EXPECT_THROW(settings.ReadString("Bytes"), ERegistryException);
  EXPECT_THROW(settings.ReadInteger("Name"), ERegistryException);
  EXPECT_THROW(settings.ReadInteger("Missing"), ERegistryException);
}

TEST_F(RegistryTest, AWriteThatCannotReachTheFileIsReported) {
  // A file where the company's folder belongs: the INI file cannot be made.
  ASSERT_EQ(system(("mkdir -p '" + Home.Path + "user'").c_str()), 0);
  testing_support::WriteFileText(Home.Path + "user/Quillan", "");
  TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(Folders, true));
  EXPECT_THROW(settings.WriteString("AppDataDir", "/data"), ERegistryException);
}

TEST_F(RegistryTest, PathsOutsideACompanyAndProductKeyDoNotOpen) {
  TRegistry settings;
  for (const char* key : {"", "\\Software", "\\Software\\Quillan", "\\Hardware\\Quillan\\Cartavelo"})
    EXPECT_FALSE(settings.OpenKey(key, true)) << key;
}

}  // namespace
}  // namespace brisel
