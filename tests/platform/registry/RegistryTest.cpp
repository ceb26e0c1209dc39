/*
 * Checks registry-style keys that are stored in INI files. The company and product parts of a key
 * path choose the file, and what follows them chooses the section and any deeper levels. The
 * fixture points the configuration folders at a temporary one, so each test begins without
 * settings. Values are mostly written by one object, by hand or through QSettings and then read by
 * another TRegistry, so that the file on disk is what carries them. A key must be opened before
 * its values are used, and opening another key on the same object moves it there.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::TTempFolder;

// The last part, Folders, becomes the section name in the INI file, which is why the files written
// by hand below contain [Folders].
constexpr const char* Folders = "\\Software\\Quillan\\Cartavelo\\Folders";

class RegistryTest : public ::testing::Test {
 protected:
  // Home is a member and so already exists when this body runs. The variables must be set before a
  // test opens a key. User and machine settings get separate folders, so a value written under one
  // root cannot turn up under the other.
  RegistryTest() {
    setenv("XDG_CONFIG_HOME", (Home.Path + "user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (Home.Path + "machine:/etc/xdg").c_str(), 1);
  }
  TTempFolder Home;
};

TEST_F(RegistryTest, ValuesRoundTripThroughTheUserFileOfTheKeyPath) {
  TRegistry settings;
  // Opening read-only does not create a key: it answers false, while the next call, with true as
  // its second argument, makes the key available for writing.
  EXPECT_FALSE(settings.OpenKeyReadOnly(Folders)) << "nothing was written yet";
  ASSERT_TRUE(settings.OpenKey(Folders, true));
  settings.WriteString("AppDataDir", "/data/office");
  settings.WriteInteger("Count", -12);
  settings.CloseKey();

  const std::string text = testing_support::ReadFileText(Home.Path + "user/Quillan/Cartavelo.ini");
  EXPECT_NE(text.find("[Folders]"), std::string::npos) << text;

  TRegistry reader;
  // The same key is opened with forward slashes here, so both separators must lead to the same
  // section.
  ASSERT_TRUE(reader.OpenKeyReadOnly("/Software/Quillan/Cartavelo/Folders"));
  EXPECT_EQ(reader.ReadString("AppDataDir"), "/data/office");
  // A missing string reads as empty, just like a stored empty one; ValueExists is what tells them
  // apart.
  EXPECT_EQ(reader.ReadString("Missing"), "");
  EXPECT_EQ(reader.ReadInteger("Count"), -12);
  EXPECT_TRUE(reader.ValueExists("AppDataDir"));
  EXPECT_FALSE(reader.ValueExists("Missing"));
  EXPECT_THROW(reader.WriteString("AppDataDir", "x"), ERegistryException) << "opened read-only";

  TRegistry machine(TRegistryRoot::LocalMachine);
  EXPECT_FALSE(machine.OpenKeyReadOnly(Folders)) << "the machine root is a file of its own";
}

// What a person writes into the settings file is the value, byte for byte:
// no list at a comma, no escapes outside quotes, no change of bytes that are
// not UTF-8. A value in double quotes is one the program wrote (or a person
// quoted), read with the escapes that the program's writing uses.
TEST_F(RegistryTest, AHandWrittenValueIsReadAsTheTextWritten) {
  struct TCase {
    const char* Line;  // after "Value=" in the file
    std::string Expected;
  };
  // These are C++ literals, so the file holds half the backslashes seen here. Escapes count only
  // when the whole value is in quotes: there a doubled backslash reads as one and an escaped quote
  // as a quote, while C:\Data\New without quotes stays as it is. Blanks around an unquoted value
  // are dropped.
  const std::vector<TCase> cases = {
      {"/data/Smith, Jones", "/data/Smith, Jones"},
      {"/data/a,b,c", "/data/a,b,c"},
      {"/data/x; y", "/data/x; y"},
      {"/data/1=2", "/data/1=2"},
      {"C:\\Data\\New", "C:\\Data\\New"},
      {"/data/\"odd\" name", "/data/\"odd\" name"},
      {"@ByteArray(abc)", "@ByteArray(abc)"},
      {"@Variant(x)", "@Variant(x)"},
      {"1, 2", "1, 2"},
      {"  /data/padded  ", "/data/padded"},
      {"/data/caf\xc3\xa9", "/data/caf\xc3\xa9"},
      {"/data/caf\xe9", "/data/caf\xe9"},            // Latin-1, not UTF-8
      {"/data/\xff\xfe\x80", "/data/\xff\xfe\x80"},  // no encoding at all
      {"\"/data/quoted\"", "/data/quoted"},
      {"\"/data/a, b\\\\c \\\"d\\\"\"", "/data/a, b\\c \"d\""},
      {"", ""},
  };
  // The folder is made by hand because the file is put there before any TRegistry has written one.
  ASSERT_EQ(system(("mkdir -p '" + Home.Path + "user/Quillan'").c_str()), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    // Both line endings are tried: a carriage return must not become part of the value. Reading
    // Other as well shows that the line after the value is still understood.
    for (const char* end : {"\n", "\r\n"}) {
      testing_support::WriteFileText(
          Home.Path + "user/Quillan/Cartavelo.ini",
          std::string("; written by hand") + end + "[Folders]" + end + "Value=" + c.Line + end + "Other=x" + end);
      TRegistry settings;
      ASSERT_TRUE(settings.OpenKeyReadOnly(Folders));
      EXPECT_EQ(settings.ReadString("Value"), c.Expected);
      EXPECT_EQ(settings.ReadString("Other"), "x");
    }
  }
}

TEST_F(RegistryTest, WhatTheProgramWritesComesBackExactly) {
  // Unlike a value written by hand, one written by the program must keep its outer blanks, line
  // breaks, quotes and even a zero byte. That entry gives its length, 10, because a plain literal
  // would end at the zero after three characters.
  const std::vector<std::string> values = {
      "/data/office",
      "/data/Smith, Jones",
      "/data/x; y = z",
      "C:\\Data\\New\\",
      "\"/data/quoted\"",
      "\"",
      "/data/\"odd\" name\\",
      "  padded  ",
      "\t/data/tab",
      "line one\nline two\r\n",
      std::string("nul\0inside", 10),
      "@ByteArray(abc)",
      "@@x",
      "; not a comment",
      "# not a comment",
      "[NotASection]",
      "/data/caf\xc3\xa9",
      "/data/caf\xe9",
      "/data/\xff\xfe\x80\xc3",
      "\\x41",
      "",
  };
  {
    // The inner scope ends the writer before the file is read, and the values are then read by a
    // new object.
    TRegistry settings;
    ASSERT_TRUE(settings.OpenKey(Folders, true));
    for (std::size_t i = 0; i < values.size(); ++i) settings.WriteString("Value" + std::to_string(i), values[i]);
  }
  const std::string text = testing_support::ReadFileText(Home.Path + "user/Quillan/Cartavelo.ini");
  // The numbers in these names are positions in the list above, so a value inserted there shifts
  // them. Value3 ends in a backslash and must still be written without quotes.
  EXPECT_NE(text.find("Value0=/data/office\n"), std::string::npos) << "a plain value is written as it is:\n" << text;
  EXPECT_NE(text.find("Value1=/data/Smith, Jones\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Value3=C:\\Data\\New\\\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Value16=/data/caf\xc3\xa9\n"), std::string::npos) << text;
  // Decoding replaces bytes that are not UTF-8, so the two sides match only if the file has none,
  // although some of the values do. The right side also stops at a zero byte, so a raw one in the
  // file would fail the check as well.
  EXPECT_TRUE(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() == QByteArray(text.c_str()))
      << "the file stays UTF-8 text, so that an editor keeps it as it is";

  TRegistry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly(Folders));
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reader.ReadString("Value" + std::to_string(i)), values[i]);
  }
}

TEST_F(RegistryTest, FilesWrittenEarlierThroughQtsOwnIniFormatReadTheSame) {
  const std::vector<std::string> values = {"/data/office", "/data/Smith, Jones", "/data/x; y",
                                           "  padded ",    "/data/caf\xc3\xa9",  "/data/\"odd\""};
  {
    // QSettings writes its changes at the latest when it is destroyed, so the scope must close
    // before the reader opens the file.
    QSettings earlier(QString::fromStdString(Home.Path + "user/Quillan/Cartavelo.ini"), QSettings::IniFormat);
    for (std::size_t i = 0; i < values.size(); ++i)
      earlier.setValue("Folders/Value" + QString::number(i), QString::fromStdString(values[i]));
    // Qt uses only the first part, Forms, as the section; the rest goes into the key name with its
    // blank escaped. The reader has to undo both to find Left.
    earlier.setValue("Forms/Main Window/Left", "10");
    // A key without a group goes into Qt's General section, and it must be found under the product
    // key itself.
    earlier.setValue("Version", "3");
  }
  TRegistry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly(Folders));
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(reader.ReadString("Value" + std::to_string(i)), values[i]) << i;
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Forms\\Main Window"));
  EXPECT_EQ(reader.ReadInteger("Left"), 10);
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo"));
  EXPECT_EQ(reader.ReadString("Version"), "3");
}

TEST_F(RegistryTest, OnlyANumberReadsAsAnInteger) {
  ASSERT_EQ(system(("mkdir -p '" + Home.Path + "user/Quillan'").c_str()), 0);
  // Blanks around 12 are allowed. Huge is above the 32-bit limit of 2147483647, and a list, a
  // text, an empty value and a missing one are no numbers either. These raise, so a caller never
  // gets a silent zero.
  testing_support::WriteFileText(Home.Path + "user/Quillan/Cartavelo.ini",
                                 "[Initialization]\nCount= 12 \nNegative=-7\nList=1, 2\nName=text\nHuge=99999999999\n"
                                 "Empty=\n");
  TRegistry settings;
  ASSERT_TRUE(settings.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Initialization"));
  EXPECT_EQ(settings.ReadInteger("Count"), 12);
  EXPECT_EQ(settings.ReadInteger("Negative"), -7);
  for (const char* name : {"List", "Name", "Huge", "Empty", "Missing"})
    EXPECT_THROW(settings.ReadInteger(name), ERegistryException) << name;
}

TEST_F(RegistryTest, ValuesKeepTheirSectionsAndOtherWritersValues) {
  ASSERT_EQ(system(("mkdir -p '" + Home.Path + "user/Quillan'").c_str()), 0);
  // The file already holds a value in each of two sections, one of them with a comma. The writes
  // below must leave both unchanged.
  testing_support::WriteFileText(Home.Path + "user/Quillan/Cartavelo.ini",
                                 "[Initialization]\nShowTips=1\n\n[Folders]\nAppDataDir=/data/a, b\n");
  {
    // Three objects are open on the same file at once, each writing to a different key. A write
    // that put back an older copy of the file would lose what the others stored.
    TRegistry settings;
    ASSERT_TRUE(settings.OpenKey(Folders, true));
    settings.WriteString("SampleDataDir", "/data/sample");
    TRegistry deeper;
    ASSERT_TRUE(deeper.OpenKey("\\Software\\Quillan\\Cartavelo\\Forms\\Main Window", true));
    deeper.WriteInteger("Left", 10);
    TRegistry top;
    ASSERT_TRUE(top.OpenKey("\\Software\\Quillan\\Cartavelo", true));
    top.WriteString("Version", "3");
  }
  TRegistry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly(Folders));
  EXPECT_EQ(reader.ReadString("AppDataDir"), "/data/a, b");
  EXPECT_EQ(reader.ReadString("SampleDataDir"), "/data/sample");
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Initialization"));
  EXPECT_EQ(reader.ReadString("ShowTips"), "1");
  // The value exists in the file but under Folders, so a lookup must stay within its own section.
  EXPECT_FALSE(reader.ValueExists("AppDataDir"));
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Forms\\Main Window"));
  EXPECT_EQ(reader.ReadInteger("Left"), 10);
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo"));
  EXPECT_EQ(reader.ReadString("Version"), "3");
  // Left is stored two levels further down, and a key does not show the values of the keys below
  // it.
  EXPECT_FALSE(reader.ValueExists("Left"));
}

TEST_F(RegistryTest, AWriteThatCannotReachTheFileIsReported) {
  // A file where the company's folder belongs: the INI file cannot be made.
  ASSERT_EQ(system(("mkdir -p '" + Home.Path + "user'").c_str()), 0);
  // An empty file now has the name that the folder needs, so the folder cannot be created,
  // whatever rights the test runs with.
  testing_support::WriteFileText(Home.Path + "user/Quillan", "");
  TRegistry settings;
  // Opening still succeeds; the failure shows only when a value is written, so a caller must
  // expect the exception there.
  ASSERT_TRUE(settings.OpenKey(Folders, true));
  EXPECT_THROW(settings.WriteString("AppDataDir", "/data"), ERegistryException);
}

TEST_F(RegistryTest, PathsOutsideACompanyAndProductKeyDoNotOpen) {
  TRegistry settings;
  // A path needs the Software part, a company and a product before it names a file. Asking for
  // creation does not help the shorter paths or the one with another first part.
  for (const char* key : {"", "\\Software", "\\Software\\Quillan", "\\Hardware\\Quillan\\Cartavelo"})
    EXPECT_FALSE(settings.OpenKey(key, true)) << key;
}

}  // namespace
}  // namespace brisel

namespace brisel {
namespace {

// A key goes with its values and the keys below it; its neighbours stay.
TEST_F(RegistryTest, DeletingAKeyTakesWhatIsBelowIt) {
  TRegistry settings;
  ASSERT_TRUE(settings.OpenKey("\\Software\\Quillan\\Cartavelo\\State", true));
  settings.WriteString("MainSettings", "60,180");
  ASSERT_TRUE(settings.OpenKey("\\Software\\Quillan\\Cartavelo\\State\\Deeper", true));
  settings.WriteString("Inner", "1");
  // This is the key left open. The deletion below names its target by full path, so it does not
  // depend on the open key and must not close it.
  ASSERT_TRUE(settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Initialization", true));
  settings.WriteString("ShowTips", "Y");

  EXPECT_TRUE(settings.DeleteKey("\\Software\\Quillan\\Cartavelo\\State"));

  EXPECT_FALSE(settings.KeyExists("\\Software\\Quillan\\Cartavelo\\State"));
  EXPECT_FALSE(settings.KeyExists("\\Software\\Quillan\\Cartavelo\\State\\Deeper"));
  EXPECT_EQ(settings.ReadString("ShowTips"), "Y") << "the open key stays open";
  // Deleting a key that does not exist answers false and raises nothing.
  EXPECT_FALSE(settings.DeleteKey("\\Software\\Quillan\\Cartavelo\\State")) << "gone already";
  // A second object reads the neighbour again, so the check does not rest on what the first one
  // may still hold in memory.
  TRegistry again;
  ASSERT_TRUE(again.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Initialization"));
  EXPECT_EQ(again.ReadString("ShowTips"), "Y");
}

}  // namespace
}  // namespace brisel
