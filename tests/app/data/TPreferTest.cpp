/*
 * Checks the preference classes against both of their stores: settings values kept in a file below
 * the test's config folder, and rows of the Prefer table. The first fixture has an unconnected
 * data module over which preferences and lists are made; the second derives from it, connects the
 * database, creates the tables and opens Prefer, in that order. Tests take a preference through
 * load, change, lock, save and unlock, then compare the object's own state with what is read back
 * independently of it. The last group covers the list's locking inside transactions and locks
 * written to the same files by a child process.
 */
#include "app/data/TPrefer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::ERegistryException;
using brisel::TBriselQuery;
using brisel::TBriselTable;
using brisel::TRegistry;

// The last part of this path and of the next is the Section that a preference reports for its
// source, and also the section name in the settings file written by hand further down.
constexpr const char* InitializationKey = "\\Software\\Quillan\\Cartavelo\\Initialization";
constexpr const char* FoldersKey = "\\Software\\Quillan\\Cartavelo\\Folders";

// The seven interface preferences in list order with their defaults on a
// 24-bit screen of 96 pixels per inch.
const std::vector<std::pair<std::string, std::string>> InterfaceDefaults = {
    {"ShowButtonBorder", "1"}, {"ToolBar", "3"},        {"FontSettings", "96"},    {"StartupState", "0"},
    {"Printer", "0"},          {"FilterSettings", "0"}, {"DataBackupSetting", "1"}};

// A data module for the preferences to be made over, its database not
// connected: the settings preferences need none.
class PreferenceTest : public testing_support::AppDataTest {
 protected:
  // Ends in a slash, so callers append a name directly, as in ConfigFolder() + "Quillan".
  std::string ConfigFolder() const { return Scratch.Path + "config/"; }
  // Objects made from this context work over the one Module, so a table, transaction or message
  // list that a test inspects is the one the preference used.
  TDataContext Context() { return Module.Context(); }

  // Writes past the preference classes, so that a test sets the stored value independently of the
  // code it checks. A failed ASSERT leaves only this helper; the calling test runs on.
  static void WriteSetting(const char* key, std::string_view name, std::string_view value) {
    TRegistry settings;
    ASSERT_TRUE(settings.OpenKey(key, true));
    settings.WriteString(name, value);
  }
  // The stored text, or none when the value is missing.
  static std::optional<std::string> ReadSetting(const char* key, std::string_view name) {
    // Opened read-only, so looking does not create the key. A missing key and a missing value both
    // give none, while a stored empty text comes back as an empty string and stays
    // distinguishable.
    TRegistry settings;
    if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return std::nullopt;
    return settings.ReadString(name);
  }
  // A plain file where the company's folder belongs: no settings file can be
  // made below it.
  void MakeSettingsUnwritable() {
    // The config folder has to exist before a file can be put in it. The single quotes keep a path
    // with spaces together as one shell argument.
    ASSERT_EQ(std::system(("mkdir -p '" + ConfigFolder() + "'").c_str()), 0);
    brisel::testing_support::WriteFileText(ConfigFolder() + "Quillan", "");
  }

  // Built on the base fixture's State and Ui, which exist before it and outlive it. Screen values
  // that a test changes in Ui are picked up by a list loaded afterwards.
  TAppDBDataMod Module{State, Ui};
};

// A default counts as Modified because nothing is stored for it yet, and that flag is what makes
// SaveChanged write it. The load itself leaves the settings untouched.
TEST_F(PreferenceTest, AFirstLoadGivesTheDefaultsMarkedModifiedAndSaveChangedWritesAllSeven) {
  TPreferenceListClass list(Context());
  ASSERT_TRUE(list.Load());
  ASSERT_EQ(list.Count(), 7);
  for (const auto& [name, value] : InterfaceDefaults) {
    EXPECT_EQ(list.GetValue(name), value) << name;
    EXPECT_TRUE(list.Preference(name).Modified) << name;
    EXPECT_EQ(ReadSetting(InitializationKey, name), std::nullopt) << name << " was written by the load";
  }

  ASSERT_TRUE(list.SaveChanged());
  for (const auto& [name, value] : InterfaceDefaults) EXPECT_EQ(ReadSetting(InitializationKey, name), value) << name;
  EXPECT_TRUE(Ui.Messages.empty());

  // The next run finds the values: nothing is modified.
  TPreferenceListClass next(Context());
  ASSERT_TRUE(next.Load());
  for (const auto& [name, value] : InterfaceDefaults) {
    EXPECT_EQ(next.GetValue(name), value) << name;
    EXPECT_FALSE(next.Preference(name).Modified) << name;
  }
}

// One list meets three cases: ShowButtonBorder is stored empty and falls back to its default,
// Printer is stored and loads unmodified, and StartupState is stored under the other key and so
// gets its default "0" instead of "5".
TEST_F(PreferenceTest, StoredValuesWinAndAnEmptyOneBehavesAsMissing) {
  WriteSetting(InitializationKey, "ShowButtonBorder", "");
  WriteSetting(InitializationKey, "Printer", "1");
  WriteSetting(FoldersKey, "StartupState", "5");  // another key: not the list's

  TPreferenceListClass list(Context());
  ASSERT_TRUE(list.Load());
  EXPECT_EQ(list.GetValue("ShowButtonBorder"), "1");
  EXPECT_TRUE(list.Preference("ShowButtonBorder").Modified);
  EXPECT_EQ(list.GetValue("Printer"), "1");
  EXPECT_FALSE(list.Preference("Printer").Modified);
  EXPECT_EQ(list.GetValue("StartupState"), "0");
  EXPECT_TRUE(list.Preference("StartupState").Modified);

  // A single preference: an empty value answers false and keeps the value
  // the object held.
  TPreferenceRecClass single(Context());
  single.PreferID = "ShowButtonBorder";
  // A value set beforehand shows whether a failed load overwrites it. A settings load keeps it; a
  // table load of a missing row empties it.
  single.Value = "kept";
  EXPECT_FALSE(single.Load());
  EXPECT_EQ(single.Value, "kept");
  single.PreferID = "NotThere";
  EXPECT_FALSE(single.Load());
  EXPECT_EQ(single.Value, "kept");
}

// The color depths sit on both sides of the switch: 15 bits and fewer give tool bar "1", 16 and
// more give "3". FontSettings is the pixels per inch as text, so 120 becomes "120".
TEST_F(PreferenceTest, DefaultsFollowTheScreen) {
  struct TCase {
    std::int32_t ColorDepth;
    std::int32_t PixelsPerInch;
    const char* ToolBar;
    const char* FontSettings;
  };
  for (const TCase& item :
       {TCase{16, 96, "3", "96"}, TCase{15, 120, "1", "120"}, TCase{8, 144, "1", "144"}, TCase{32, 72, "3", "72"}}) {
    Ui.Colors = item.ColorDepth;
    Ui.PixelsPerInch = item.PixelsPerInch;
    // Nothing is saved in this loop, so each new list finds no stored values and works out its
    // defaults from the screen just set.
    TPreferenceListClass list(Context());
    list.Load();
    EXPECT_EQ(list.GetValue("ToolBar"), item.ToolBar) << item.ColorDepth << " bits";
    EXPECT_EQ(list.GetValue("FontSettings"), item.FontSettings) << item.PixelsPerInch << " pixels per inch";
  }
}

// SetValue compares with the value held at that moment, not with the one loaded. Printer goes from
// "1" to "1" and stays unmodified, to "0" and becomes modified, and back to "1" without losing the
// flag.
TEST_F(PreferenceTest, ModifiedFollowsChangesAndARegistryPreferenceStaysModifiedAfterSave) {
  WriteSetting(InitializationKey, "Printer", "1");
  TPreferenceListClass list(Context());
  list.Load();

  ASSERT_TRUE(list.SetValue("printer", "1")) << "names ignore case";
  EXPECT_FALSE(list.Preference("Printer").Modified) << "the value already held";
  list.SetValue("Printer", "0");
  EXPECT_TRUE(list.Preference("Printer").Modified);
  list.SetValue("Printer", "1");
  EXPECT_TRUE(list.Preference("Printer").Modified) << "a change back is still a change";

  ASSERT_TRUE(list.SaveChanged());
  // Printer is modified by the changes above and the other six as defaults without a stored value,
  // so all seven are expected to keep the flag through the save.
  for (const auto& [name, value] : InterfaceDefaults)
    EXPECT_TRUE(list.Preference(name).Modified) << name << " is written again by the next SaveChanged";

  // Someone changes the stored value; the next SaveChanged writes the
  // list's value over it.
  WriteSetting(InitializationKey, "Printer", "0");
  // The list still holds the default "3" for ToolBar, so the next save replaces this "2" without
  // noticing that it was changed meanwhile.
  WriteSetting(InitializationKey, "ToolBar", "2");
  ASSERT_TRUE(list.SaveChanged());
  EXPECT_EQ(ReadSetting(InitializationKey, "Printer"), "1");
  EXPECT_EQ(ReadSetting(InitializationKey, "ToolBar"), "3");
}

// An unknown name throws instead of giving an empty text. Even a listed name is unknown before
// Load and again after Clear, because the names come into the list with the load.
TEST_F(PreferenceTest, OnlyTheListedNamesAreKnown) {
  TPreferenceListClass list(Context());
  EXPECT_THROW(list.GetValue("Printer"), std::out_of_range) << "an empty list";
  list.Load();
  EXPECT_THROW(list.GetValue("ShowTips"), std::out_of_range);
  EXPECT_THROW(list.SetValue("ShowTips", "1"), std::out_of_range);
  EXPECT_THROW(list.Preference(""), std::out_of_range);
  EXPECT_EQ(list.GetValue("TOOLBAR"), "3");

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_THROW(list.GetValue("ToolBar"), std::out_of_range);
}

// SetSource decides the section that Load and Save use, so it has to come before them. A new
// object starts at "Initialization", and switching to the table source sets that section again.
TEST_F(PreferenceTest, TheSourcePicksTheKey) {
  TPreferenceRecClass folder(Context());
  EXPECT_EQ(folder.DisplayName, "Preferences");
  EXPECT_EQ(folder.TableComponentName, "tblPreferences");
  EXPECT_EQ(folder.Section, "Initialization");
  folder.SetSource(PreferFolders);
  EXPECT_EQ(folder.Section, "Folders");
  folder.PreferID = "AppDataDir";
  folder.SetValue("/data/office");
  ASSERT_TRUE(folder.Save("tester"));
  EXPECT_EQ(ReadSetting(FoldersKey, "AppDataDir"), "/data/office");
  EXPECT_EQ(ReadSetting(InitializationKey, "AppDataDir"), std::nullopt);

  TPreferenceRecClass reader(Context());
  reader.PreferID = "AppDataDir";
  EXPECT_FALSE(reader.Load()) << "\"Initialization\" holds no such value";
  reader.SetSource(PreferFolders);
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ(reader.Value, "/data/office");
  reader.SetSource(PreferTable);
  EXPECT_EQ(reader.Section, "Initialization");

  // Settings preferences take no lock.
  reader.SetSource(PreferFolders);
  EXPECT_TRUE(reader.Lock("tester"));
  EXPECT_TRUE(reader.Unlock("tester"));
  // Lock answered true but recorded no holder, unlike a table preference, whose Lock sets
  // LockHolder even while its row does not exist.
  EXPECT_EQ(reader.LockHolder, "");
}

// In Qt's settings files an unquoted comma makes a list and @ByteArray(...) marks bytes. The
// expected texts show that a preference gets the raw characters, with neither form interpreted.
TEST_F(PreferenceTest, AHandWrittenValueLoadsAsWritten) {
  ASSERT_EQ(std::system(("mkdir -p '" + ConfigFolder() + "Quillan'").c_str()), 0);
  // The file mirrors the registry path: Quillan is the folder, Cartavelo the file and the last
  // part of the key the section.
  brisel::testing_support::WriteFileText(ConfigFolder() + "Quillan/Cartavelo.ini",
                                         "[Initialization]\nPrinter=1, 2\n[Folders]\nAppDataDir=@ByteArray(abc)\n");
  TPreferenceListClass list(Context());
  list.Load();
  EXPECT_EQ(list.Preference("Printer").Value, "1, 2");

  TPreferenceRecClass folder(Context());
  folder.SetSource(PreferFolders);
  folder.PreferID = "AppDataDir";
  ASSERT_TRUE(folder.Load());
  EXPECT_EQ(folder.Value, "@ByteArray(abc)");
}

TEST_F(PreferenceTest, AFailedWriteIsReportedAndStopsSaveChanged) {
  TPreferenceListClass list(Context());
  list.Load();
  // The list is loaded first, so it already holds seven modified defaults when writing becomes
  // impossible. ShowButtonBorder is first in list order, which is why the single message names it.
  MakeSettingsUnwritable();
  // Set by hand so that the check below can see the failed save clear it.
  Ui.Busy = true;

  EXPECT_FALSE(list.SaveChanged());
  ASSERT_EQ(Ui.Messages.size(), 1u) << "the first failure stops the saving";
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo Preference save error");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The following error occurred saving the preference: Failed to set data for 'ShowButtonBorder' - The "
            "record was NOT saved.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
  EXPECT_EQ(Ui.Messages[0].HelpContext, 0);
  EXPECT_FALSE(Ui.Busy) << "the default cursor before the message";
  // The flag survives a failed write, so the value still counts as unsaved.
  EXPECT_TRUE(list.Preference("ShowButtonBorder").Modified);

  TPreferenceRecClass folder(Context());
  folder.SetSource(PreferFolders);
  folder.PreferID = "AppDataDir";
  folder.SetValue("/data");
  EXPECT_FALSE(folder.Save("tester"));
  EXPECT_EQ(Ui.Messages.size(), 2u);
}

TEST_F(PreferenceTest, TheInterfaceSettingsAreSavedWithoutAnOpenDatabase) {
  // Each step runs only if the one before it succeeded, so a refused lock or a failed save makes
  // the whole call false. Every call loads a new list, and the second one finds the values that
  // the first stored.
  const auto saveAll = [this] {
    TPreferenceListClass list(Context());
    list.Load();
    list.SetValue("Printer", "1");
    const bool locked = list.LockAll("tester");
    const bool saved = locked && list.SaveChanged();
    return locked && saved && list.UnlockAll("tester");
  };
  ASSERT_FALSE(Module.CartaveloDB->Connected());
  EXPECT_TRUE(saveAll()) << "a data module whose database was never connected";
  Module.CartaveloDB->SetDirectory(DataFolder);
  Module.CartaveloDB->SetConnected(true);
  Module.CartaveloDB->SetConnected(false);
  EXPECT_TRUE(saveAll()) << "a data module whose database is connected no more";
  EXPECT_EQ(ReadSetting(InitializationKey, "Printer"), "1");
  EXPECT_TRUE(Ui.Messages.empty());
}

// ---------------------------------------------------------------------------
// The Prefer table

// A data module on the test's data folder with the program's tables made and
// the Prefer table open, as the program has it while it runs.
class PreferTableTest : public PreferenceTest {
 protected:
  // The order matters: the tables are created once the database is connected, and Prefer can be
  // opened only after it has been created.
  PreferTableTest() {
    Module.CartaveloDB->SetDirectory(DataFolder);
    Module.CartaveloDB->SetConnected(true);
    CreateTables(DataFolder, false, nullptr);
    TBriselTable& table = *Module.tblPreferences;
    table.Open();
  }
  // A failed ASSERT can end a test inside a transaction. This body runs before the base fixture
  // destroys Module, so the database is still there to roll back.
  ~PreferTableTest() override {
    if (Module.CartaveloDB->InTransaction()) Module.CartaveloDB->Rollback();
  }

  // Appends through the module's own table, so that table must be open and any BeforePost handler
  // on it runs here too. No preference object is involved, which lets a test plant any holder in
  // LockedBy.
  void PutRow(std::string_view id, std::string_view value, std::string_view lockedBy) {
    TBriselTable& table = *Module.tblPreferences;
    table.Append();
    table.FieldByName("PreferID")->SetAsString(id);
    table.FieldByName("PreferValue")->SetAsString(value);
    table.FieldByName("LockedBy")->SetAsString(lockedBy);
    table.Post();
  }
  // Value and holder are compared together, so a save that disturbs the lock, or an unlock that
  // disturbs the value, fails the same check.
  struct TRow {
    std::string Value;
    std::string LockedBy;
    bool operator==(const TRow&) const = default;
  };
  // GoogleTest uses this to print a failed comparison. It is a friend of the fixture, yet
  // argument-dependent lookup finds it, because the class enclosing TRow is associated with TRow.
  friend std::ostream& operator<<(std::ostream& out, const TRow& row) {
    return out << "{" << row.Value << ", " << row.LockedBy << "}";
  }
  // The row as a query reads it from the table's files.
  std::optional<TRow> Row(std::string_view id) {
    // A separate query leaves the position of the module's table alone and works while that table
    // is closed. It joins the module's session and database by name, so it also sees changes in a
    // transaction that is still open there.
    TBriselQuery query;
    query.SetSessionName("DASession");
    query.SetDatabaseName("AppDatabase");
    query.SetSQL("select PreferValue, LockedBy from Prefer where PreferID = :id");
    query.ParamByName("id")->SetAsString(id);
    query.Open();
    // None means that no row exists, which differs from a row whose texts are empty.
    std::optional<TRow> row;
    if (!query.IsEmpty())
      row = TRow{query.FieldByName("PreferValue")->AsString(), query.FieldByName("LockedBy")->AsString()};
    query.Close();
    return row;
  }
  // The object is neither loaded nor locked: a test has to call Load or SetValue before its value
  // means anything.
  std::unique_ptr<TPreferenceRecClass> TablePreference(std::string_view id) {
    auto preference = std::make_unique<TPreferenceRecClass>(Context());
    preference->SetSource(PreferTable);
    preference->PreferID = std::string(id);
    return preference;
  }
};

TEST_F(PreferTableTest, AMissingRowIsAppendedAndLoadsBack) {
  auto writer = TablePreference("LastBackup");
  writer->SetValue("2026-12-01");
  EXPECT_TRUE(writer->Lock("tester")) << "no row yet: the lock is the object's";
  EXPECT_EQ(writer->LockHolder, "tester");
  ASSERT_TRUE(writer->Save("tester"));
  // A table save clears the flag, whereas a settings save leaves it set.
  EXPECT_FALSE(writer->Modified);
  EXPECT_EQ(Row("LastBackup"), (TRow{"2026-12-01", ""})) << "the save writes no lock";
  EXPECT_TRUE(writer->Unlock("tester"));
  EXPECT_EQ(Row("LastBackup"), (TRow{"2026-12-01", ""}));

  PutRow("Other", "x", "clerk");
  auto reader = TablePreference("Other");
  reader->Value = "stale";
  ASSERT_TRUE(reader->Load());
  EXPECT_EQ(reader->Value, "x");
  // Load also takes over the row's LockedBy, which is how an object learns of a lock that it did
  // not take itself.
  EXPECT_EQ(reader->LockHolder, "clerk");
  reader->PreferID = "Missing";
  EXPECT_FALSE(reader->Load());
  EXPECT_EQ(reader->Value, "") << "a table load empties the value first";
  EXPECT_TRUE(Ui.Messages.empty());
}

// The preference is neither loaded nor locked here, so Save must decide from the LockedBy stored
// in the row. The user's own name and "an Unknown User" pass; an empty holder and another user's
// name are refused under different headings.
TEST_F(PreferTableTest, SavingAnExistingRowReChecksItsLock) {
  struct TCase {
    const char* LockedBy;
    bool Saved;
    const char* Heading;
  };
  for (const TCase& item :
       {TCase{"tester", true, ""}, TCase{"an Unknown User", true, ""}, TCase{"", false, "Cartavelo data lock error"},
        TCase{"clerk", false, "Cartavelo data record locked"}}) {
    SCOPED_TRACE(item.LockedBy);
    Ui.Messages.clear();
    // PreferID has to differ from case to case, so the holder is made part of it: "Tipstester",
    // "Tipsclerk", and plain "Tips" for the empty holder.
    const std::string id = std::string("Tips") + item.LockedBy;
    PutRow(id, "1", item.LockedBy);
    auto preference = TablePreference(id);
    preference->SetValue("0");

    EXPECT_EQ(preference->Save("tester"), item.Saved);
    EXPECT_EQ(preference->Modified, !item.Saved);
    // The holder is the same whether or not the save succeeds: Save neither takes nor releases the
    // lock.
    EXPECT_EQ(Row(id), (TRow{item.Saved ? "0" : "1", item.LockedBy}));
    if (item.Saved) {
      EXPECT_TRUE(Ui.Messages.empty());
    } else {
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, item.Heading);
    }
  }
}

// Lock writes the user into the row at once, Save changes the value and keeps the holder, and
// Unlock empties the holder and keeps the value.
TEST_F(PreferTableTest, LockAndUnlockAnExistingRow) {
  PutRow("ShowTips", "1", "");
  auto preference = TablePreference("ShowTips");
  ASSERT_TRUE(preference->Lock("tester"));
  EXPECT_EQ(Row("ShowTips"), (TRow{"1", "tester"}));
  preference->SetValue("0");
  ASSERT_TRUE(preference->Save("tester"));
  EXPECT_EQ(Row("ShowTips"), (TRow{"0", "tester"}));
  ASSERT_TRUE(preference->Unlock("tester"));
  EXPECT_EQ(Row("ShowTips"), (TRow{"0", ""}));

  PutRow("NextTip", "4", "clerk");
  auto other = TablePreference("NextTip");
  EXPECT_FALSE(other->Lock("tester"));
  // A refused lock marks the object as read-only, and the row keeps its holder.
  EXPECT_TRUE(other->ReadOnly);
  EXPECT_TRUE(other->Unlock("tester")) << "another user's lock is left alone";
  EXPECT_EQ(Row("NextTip"), (TRow{"4", "clerk"}));
}

TEST_F(PreferTableTest, AClosedTableAnswersWithoutTouchingIt) {
  PutRow("ShowTips", "1", "");
  // Closed only after PutRow, which appends through this table. From here Load and Save answer
  // false, Lock and Unlock answer true without recording a holder, and no message appears.
  Module.tblPreferences->Close();
  auto preference = TablePreference("ShowTips");
  preference->Value = "kept";
  preference->Modified = true;
  EXPECT_FALSE(preference->Load());
  EXPECT_EQ(preference->Value, "kept");
  EXPECT_FALSE(preference->Save("tester"));
  EXPECT_TRUE(preference->Modified);
  EXPECT_TRUE(preference->Lock("tester"));
  EXPECT_TRUE(preference->Unlock("tester"));
  EXPECT_EQ(preference->LockHolder, "");
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(Row("ShowTips"), (TRow{"1", ""}));
}

TEST_F(PreferTableTest, AnEngineErrorAtThePostIsReportedAndTheEditCancelled) {
  // Another workstation adds the same preference between the look-up and
  // the post: the append meets a duplicate key.
  auto preference = TablePreference("ShowTips");
  preference->SetValue("0");
  TBriselTable& table = *Module.tblPreferences;
  bool raced = false;
  // BeforePost runs after Save has looked for the row and chosen to append, which is exactly the
  // gap where a rival's row makes the post fail. The flag limits the rival insert to one, should
  // this table post again.
  table.BeforePost = [&](brisel::TDataSet*) {
    if (raced) return;
    raced = true;
    TBriselTable other;
    other.SetSessionName("DASession");
    other.SetDatabaseName("AppDatabase");
    other.SetTableName("Prefer");
    other.Open();
    other.Append();
    other.FieldByName("PreferID")->SetAsString("ShowTips");
    // Differs from the "0" being saved, so the final row check tells whose value survived.
    other.FieldByName("PreferValue")->SetAsString("1");
    other.Post();
    other.Close();
  };

  EXPECT_FALSE(preference->Save("tester"));
  EXPECT_TRUE(preference->Modified);
  EXPECT_EQ(table.State(), brisel::TDataSetState::dsBrowse) << "the append was cancelled";
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo Preference save error");
  EXPECT_TRUE(Ui.Messages[0].Text.starts_with("The following error occurred saving the preference: "))
      << Ui.Messages[0].Text;
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with(" - The record was NOT saved.")) << Ui.Messages[0].Text;
  EXPECT_NE(Ui.Messages[0].Text.find("Brisel Engine Error # 9729 "), std::string::npos) << Ui.Messages[0].Text;
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
  EXPECT_EQ(Row("ShowTips"), (TRow{"1", ""}));
}

TEST_F(PreferTableTest, AnotherExceptionAtThePostPassesAndLeavesTheTableBrowsing) {
  // Locked by "tester" so that Save passes its lock check and reaches the post. The row goes in
  // before the handler is set, because PutRow posts through the same table.
  PutRow("ShowTips", "1", "tester");
  TBriselTable& table = *Module.tblPreferences;
  table.BeforePost = [](brisel::TDataSet*) { throw std::runtime_error("lost"); };
  // The two ids cover both ways to the post: "ShowTips" exists and is edited, "NextTip" is missing
  // and is appended. Both must leave the table browsing.
  for (const char* id : {"ShowTips", "NextTip"}) {
    SCOPED_TRACE(id);
    auto preference = TablePreference(id);
    preference->SetValue("0");
    EXPECT_THROW(preference->Save("tester"), std::runtime_error);
    EXPECT_EQ(table.State(), brisel::TDataSetState::dsBrowse) << "no edit is left pending for the next user";
  }
  table.BeforePost = nullptr;
  EXPECT_EQ(Row("ShowTips"), (TRow{"1", "tester"}));
  EXPECT_EQ(Row("NextTip"), std::nullopt);
  EXPECT_TRUE(Ui.Messages.empty());
}

// ---------------------------------------------------------------------------
// LockAll and UnlockAll

// A preference whose lock fails in the middle of the list's work.
class TFailingPreference : public TPreferenceRecClass {
 public:
  explicit TFailingPreference(const TDataContext& context) : TPreferenceRecClass(context) {}
  // Throws instead of answering false, so the list takes its exception path and not the one for a
  // refused lock.
  bool Lock(std::string_view) override { throw std::runtime_error("lost"); }
  bool Unlock(std::string_view) override { throw std::runtime_error("lost"); }
};

// LockAll and UnlockAll each start a transaction when none is open and have ended it by the time
// they return. When the caller already has one open, they work inside it and leave it open.
TEST_F(PreferTableTest, TheInterfaceListOpensAndCommitsOnlyItsOwnTransaction) {
  TPreferenceListClass list(Context());
  list.Load();
  brisel::TBriselDatabase& database = *Module.CartaveloDB;
  EXPECT_TRUE(list.LockAll("tester"));
  EXPECT_FALSE(database.InTransaction());
  EXPECT_TRUE(list.SaveChanged());
  EXPECT_TRUE(list.UnlockAll("tester"));
  EXPECT_FALSE(database.InTransaction());

  database.StartTransaction();
  EXPECT_TRUE(list.LockAll("tester"));
  EXPECT_TRUE(database.InTransaction()) << "the caller's transaction is the caller's to end";
  EXPECT_TRUE(list.UnlockAll("tester"));
  EXPECT_TRUE(database.InTransaction());
  database.Commit(true);
}

TEST_F(PreferTableTest, ARefusedLockRollsBackOnlyATransactionStartedHere) {
  PutRow("First", "1", "");
  PutRow("Second", "2", "clerk");
  TPreferenceListClass list(Context());
  // The order of adding matters: First is locked before Second is refused, so there is a lock to
  // roll back.
  list.Add("First", TablePreference("First"));
  list.Add("Second", TablePreference("Second"));
  brisel::TBriselDatabase& database = *Module.CartaveloDB;

  EXPECT_FALSE(list.LockAll("tester"));
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(Row("First"), (TRow{"1", ""})) << "the first lock was rolled back";
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");

  // Inside the caller's transaction the first lock stays until the caller
  // decides.
  TPreferenceListClass again(Context());
  // New objects, so that nothing from the refused attempt, such as ReadOnly, carries over into
  // this one.
  again.Add("First", TablePreference("First"));
  again.Add("Second", TablePreference("Second"));
  database.StartTransaction();
  EXPECT_FALSE(again.LockAll("tester"));
  ASSERT_TRUE(database.InTransaction());
  EXPECT_EQ(Row("First"), (TRow{"1", "tester"}));
  database.Rollback();
  EXPECT_EQ(Row("First"), (TRow{"1", ""}));
}

TEST_F(PreferTableTest, AnExceptionInTheMiddleLeavesNoTransactionOfTheirsOpen) {
  PutRow("First", "1", "");
  brisel::TBriselDatabase& database = *Module.CartaveloDB;
  // First locks normally and Broken then throws, so the exception arrives with one lock already
  // written.
  const auto failingList = [&] {
    auto list = std::make_unique<TPreferenceListClass>(Context());
    list->Add("First", TablePreference("First"));
    list->Add("Broken", std::make_unique<TFailingPreference>(Context()));
    return list;
  };

  auto list = failingList();
  EXPECT_THROW(list->LockAll("tester"), std::runtime_error);
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(Row("First"), (TRow{"1", ""}));

  database.StartTransaction();
  EXPECT_THROW(failingList()->LockAll("tester"), std::runtime_error);
  EXPECT_TRUE(database.InTransaction()) << "the caller's transaction is left to the caller";
  database.Rollback();

  // UnlockAll visits the preferences this user holds: the failing one too.
  list->Preference("Broken").LockHolder = "tester";
  // Locked outside a transaction, so the holder is in the row before UnlockAll begins and its
  // rollback brings "tester" back.
  ASSERT_TRUE(list->Preference("First").Lock("tester"));
  EXPECT_THROW(list->UnlockAll("tester"), std::runtime_error);
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(Row("First"), (TRow{"1", "tester"})) << "the unlock was rolled back";
}

TEST_F(PreferTableTest, UnlockAllReleasesOnlyTheLocksOfTheUser) {
  PutRow("Mine", "1", "");
  PutRow("Theirs", "2", "clerk");
  TPreferenceListClass list(Context());
  list.Add("Mine", TablePreference("Mine"));
  list.Add("Theirs", TablePreference("Theirs"));
  ASSERT_TRUE(list.Preference("Mine").Lock("tester"));
  ASSERT_TRUE(list.Preference("Theirs").Load());
  EXPECT_EQ(list.Preference("Theirs").LockHolder, "clerk");

  // Mine alone becomes modified, so SaveChanged does not try Theirs, which clerk's lock would
  // refuse.
  list.SetValue("Mine", "10");
  ASSERT_TRUE(list.SaveChanged());
  EXPECT_TRUE(list.UnlockAll("tester"));
  EXPECT_FALSE(Module.CartaveloDB->InTransaction());
  EXPECT_EQ(Row("Mine"), (TRow{"10", ""}));
  EXPECT_EQ(Row("Theirs"), (TRow{"2", "clerk"}));
  EXPECT_TRUE(Ui.Messages.empty());
}

// Another workstation: a child process with an engine of its own on the
// same folder writes the LockedBy of the Prefer row id. 0, the engine error
// that stopped it, or -1 when the row is missing.
int SetLockedByElsewhere(const std::string& folder, std::string_view id, std::string_view lockedBy) {
  // A process with its own engine shares nothing with this one but the files in the folder, so the
  // change has to be noticed there. The lambda's result becomes the return value.
  return brisel::testing_support::InChildProcess([&] {
    auto* engine = new brisel::TDataEngine;  // the child leaves with _exit: nothing is freed
    engine->Activate("cartavelo.lck");
    brisel::TDataDirectory& directory = engine->CreateSession().OpenDirectory("Other", folder, false);
    auto* cursor = new brisel::TDataCursor(directory, false);
    cursor->SetTableName("Prefer");
    cursor->OpenCursor(false, false);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    // Walks the rows from the start until the id matches. Any nonzero code ends the loop, and the
    // result is then -1.
    while (cursor->GetNextRecord(record) == 0) {
      bool isNull = true;
      // The text is read up to its first zero byte, so the buffer starts out zeroed. Fields are
      // addressed by number: field 1 is compared with the id and field 3 receives the holder.
      std::array<std::uint8_t, 32> key{};
      cursor->GetField(1, record, isNull, key);
      if (isNull || std::string_view(reinterpret_cast<const char*>(key.data())) != id) continue;
      try {
        if (const std::uint16_t code = cursor->GetCurrentRecord(record, true); code != 0) return static_cast<int>(code);
        std::vector<std::uint8_t> text(lockedBy.begin(), lockedBy.end());
        // The field's text is passed with a closing zero: "clerk" becomes six bytes and an empty
        // holder a single zero byte.
        text.push_back(0);
        cursor->PutField(3, record, false, false, std::span<const std::uint8_t>(text));
        cursor->ModifyRecord(record, {.Unlock = true, .Reposition = true});
        cursor->CloseCursor(0);
      } catch (const brisel::EBriselEngineError& error) {
        // An exception cannot cross into the parent process, so the engine error travels back as
        // its number.
        return error.ErrorCode;
      }
      return 0;
    }
    return -1;
  });
}

TEST_F(PreferTableTest, LocksOfAnotherWorkstationAreSeenAtEveryCheck) {
  PutRow("ShowTips", "1", "");
  auto mine = TablePreference("ShowTips");
  // Loaded while the row is still free. Lock must therefore read the row again, as the object's
  // own copy knows nothing of clerk.
  ASSERT_TRUE(mine->Load());
  ASSERT_EQ(SetLockedByElsewhere(DataFolder, "ShowTips", "clerk"), 0);
  EXPECT_FALSE(mine->Lock("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Text,
            "The Preferences record is already locked by clerk. You may view the information but may not save any "
            "changes. Please try your update again later.");
  EXPECT_EQ(Row("ShowTips"), (TRow{"1", "clerk"}));

  ASSERT_EQ(SetLockedByElsewhere(DataFolder, "ShowTips", ""), 0);
  auto again = TablePreference("ShowTips");
  ASSERT_TRUE(again->Lock("tester"));
  EXPECT_EQ(Row("ShowTips"), (TRow{"1", "tester"}));

  // The lock is emptied behind this workstation's back: the save's re-check
  // refuses.
  ASSERT_EQ(SetLockedByElsewhere(DataFolder, "ShowTips", ""), 0);
  again->SetValue("0");
  // Drops the message of the refused lock, so the single one expected below belongs to the save.
  Ui.Messages.clear();
  EXPECT_FALSE(again->Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data lock error");
  EXPECT_EQ(Row("ShowTips"), (TRow{"1", ""}));
}

}  // namespace
}  // namespace cartavelo
