/*
 * Generates the sample office and checks the stored rows against one another, against the counts
 * the generator returned and against a second run, then checks the prebuilt archive in the same
 * spirit. SampleDataTest generates and opens the data in its constructor, so its cases read
 * through Module at once and call CloseDatabase before they compare raw files. The SamplePackTest
 * cases build their own data modules, because how the database gets opened is part of what they
 * test. Most checks turn rows into text maps and follow IDs from table to table, so a null column
 * shows up as a missing key.
 */
#include "app/data/sample/SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/DBArchive.h"
#include "app/data/DataErrors.h"
#include "app/data/DelDataMod.h"
#include "app/data/TFolder.h"
#include "app/data/TLabelName.h"
#include "app/data/TNextID.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/DateTime.h"
#include "platform/zip/ZipArchive.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/support/FileContents.h"
#include "util/Dates.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::TDateTime;

// A table's rows as column name to text, dates as their day numbers; null
// columns are left out.
using TRow = std::map<std::string, std::string>;

// The generated office in DataFolder, open shared through a data module that
// was there before the generator ran (the generator then borrows it).
class SampleDataTest : public testing_support::AppDataTest {
 protected:
  // The generator refuses a folder that already holds tables, so DataFolder must be without them
  // here. Each test gets a new fixture, and the directory is set only once the files have been
  // written.
  SampleDataTest() {
    Module = std::make_unique<TAppDBDataMod>(State, Ui);
    Written = GenerateSampleData(*Module, DataFolder);
    Module->CartaveloDB->SetDirectory(DataFolder);
    OpenTables(*Module, amShared);
  }
  ~SampleDataTest() override {
    // The condition is on AppDBDataMod, not on Module: closing is skipped once that pointer is
    // null. The members are still alive while this body runs, so Module can be used here.
    if (AppDBDataMod != nullptr) Module->CloseDatabase();
  }
  TDataContext Context() { return Module->Context(); }

  // Walks the whole table and leaves its cursor at the end, so a caller that needs a current row
  // must position the table again. Since null columns are skipped, row.contains(column) means "not
  // null" to the tests.
  std::vector<TRow> Rows(TBriselTable* table) {
    std::vector<TRow> rows;
    table->Refresh();
    for (table->First(); !table->Eof(); table->Next()) {
      TRow row;
      for (int i = 0; i < table->FieldCount(); ++i) {
        const brisel::TField* field = table->Fields()[i];
        if (field->IsNull()) continue;
        row[std::string(field->FieldName())] = field->AsString();
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::int32_t Count(std::string_view table) {
    // The table name goes into the SQL unquoted, so it must be a plain identifier. The alias gives
    // the count a column name to read it by.
    auto query = Module->NewQuery("select count(*) as Total from " + std::string(table));
    query->Open();
    const std::int32_t total = query->FieldByName("Total")->AsInteger();
    query->Close();
    return total;
  }
  // Each row's integer column, keyed by the table's ID column.
  static std::map<std::int32_t, TRow> ById(const std::vector<TRow>& rows, const std::string& idColumn) {
    // A row without the ID column makes at() throw. Of two rows with the same ID the later one
    // replaces the earlier, so the map's size is the number of distinct IDs.
    std::map<std::int32_t, TRow> byId;
    for (const TRow& row : rows) byId[std::stoi(row.at(idColumn))] = row;
    return byId;
  }
  // Gives 0 for a null column, so null and a stored 0 look alike. The tests rely on this for
  // BoxID, where 0 stands for a folder in no box.
  static std::int32_t Int(const TRow& row, const std::string& column) {
    const auto it = row.find(column);
    return it == row.end() ? 0 : std::stoi(it->second);
  }
  // Gives an empty string for a null column, so a check for emptiness covers both null and blank
  // text.
  static std::string Text(const TRow& row, const std::string& column) {
    const auto it = row.find(column);
    return it == row.end() ? std::string() : it->second;
  }
  // Reads the row the table's cursor is on, so it belongs inside a First/Next loop. A null date
  // becomes 0, which callers take as "not set".
  TDateTime Date(TBriselTable* table, std::string_view column) {
    const brisel::TField* field = table->FieldByName(column);
    return field->IsNull() ? 0 : field->AsDateTime();
  }

  // The tables' headers keep the time of their last change; a fixed clock
  // leaves the rows as the only thing that could differ between two runs.
  brisel::TTestClock Clock{brisel::EncodeDate(2025, 6, 30) + brisel::EncodeTime(17, 0, 0, 0)};
  // Declared after Clock, so the fixed clock exists before the module is created and outlives it
  // on destruction.
  std::unique_ptr<TAppDBDataMod> Module;
  // The counts the generator reported for this run, which the tests use as expected values instead
  // of fixed numbers.
  TSampleDataSummary Written;
};

TEST_F(SampleDataTest, TheOfficeHasTheSizeAndTheListsItPromises) {
  // Pairs each table with the count the generator claims to have written. Prefer is expected to be
  // empty, so generating an office must not add preferences.
  const std::vector<std::pair<std::string, std::int32_t>> counts = {{"Users", Written.Users},
                                                                    {"Location", Written.Locations},
                                                                    {"LabelCategory", Written.LabelCategories},
                                                                    {"DocCategory", Written.DocCategories},
                                                                    {"DocType", Written.DocTypes},
                                                                    {"Period", Written.Periods},
                                                                    {"LabelName", Written.LabelNames},
                                                                    {"Box", Written.Boxes},
                                                                    {"Folder", Written.Folders},
                                                                    {"FolderContent", Written.FolderContents},
                                                                    {"BoxControl", Written.CheckOuts},
                                                                    {"NextID", Written.NextIDs},
                                                                    {"Prefer", 0}};
  for (const auto& [table, expected] : counts) EXPECT_EQ(Count(table), expected) << table;

  // A small office: a few locations, about fifty boxes, several hundred
  // folders and names, something in every state the program shows apart.
  EXPECT_GE(Written.Locations, 4);
  EXPECT_LE(Written.Locations, 6);
  EXPECT_GE(Written.Boxes, 40);
  EXPECT_LE(Written.Boxes, 65);
  EXPECT_GE(Written.Folders, 300);
  EXPECT_GE(Written.LabelNames, 200);
  // Strictly more contents than folders means that some folder has several label names: 300
  // folders with one each would give 300 contents and fail.
  EXPECT_GT(Written.FolderContents, Written.Folders);
  EXPECT_GT(Written.DestroyedBoxes, 0);
  EXPECT_GT(Written.DestroyedFolders, 0);
  EXPECT_GT(Written.UnboxedFolders, 0);
  EXPECT_GT(Written.OpenCheckOuts, 0);
  // The difference is the check-outs that were returned, so both open and closed ones must exist.
  EXPECT_GT(Written.CheckOuts, Written.OpenCheckOuts);
  // One counter for each of the ten keys that NewRecordsOfEveryKindGetFreshIDs goes through.
  EXPECT_EQ(Written.NextIDs, 10);

  std::set<std::string> labelCategories;
  for (const TRow& row : Rows(Module->tblLabelCategory)) labelCategories.insert(Text(row, "CategoryDesc"));
  // Comparing whole sets rejects an extra category as well as a missing one, though a duplicate
  // description would collapse and pass.
  EXPECT_EQ(labelCategories, (std::set<std::string>{"Customer", "Vendor", "Employee"}));
  std::set<std::string> docCategories;
  for (const TRow& row : Rows(Module->tblDocCategory)) docCategories.insert(Text(row, "CategoryDesc"));
  EXPECT_EQ(docCategories, (std::set<std::string>{"Payables", "Receivables", "Payroll"}));
  std::set<std::string> periods;
  for (const TRow& row : Rows(Module->tblPeriod)) periods.insert(Text(row, "PeriodDesc"));
  // Only membership is checked here, one whole-year and one quarterly period, so other periods may
  // be added freely.
  EXPECT_TRUE(periods.contains("2023"));
  EXPECT_TRUE(periods.contains("Q1 2024"));
  for (const TRow& row : Rows(Module->tblDocType)) {
    // A null Retention reads as 0 and fails too, so every document type must carry a positive
    // length and one of the two units.
    EXPECT_GT(Int(row, "Retention"), 0) << Text(row, "TypeDesc");
    EXPECT_TRUE(Text(row, "RetentionPeriod") == "Y" || Text(row, "RetentionPeriod") == "M") << Text(row, "TypeDesc");
  }
  std::set<std::string> access;
  for (const TRow& row : Rows(Module->tblUsers)) access.insert(Text(row, "UserAccess"));
  EXPECT_EQ(access, (std::set<std::string>{"A", "R"}));
}

TEST_F(SampleDataTest, EveryReferenceLeadsToARowOfTheRightKind) {
  // Each table is read once into a map by ID, and the reference checks below become lookups in
  // these snapshots.
  const auto boxes = ById(Rows(Module->tblBox), "BoxID");
  const auto folders = ById(Rows(Module->tblFolder), "FolderID");
  const auto labels = ById(Rows(Module->tblLabelName), "LabelID");
  const auto types = ById(Rows(Module->tblDocType), "DocTypeID");
  const auto periods = ById(Rows(Module->tblPeriod), "PeriodID");
  const auto locations = ById(Rows(Module->tblLocation), "LocationID");
  const auto docCategories = ById(Rows(Module->tblDocCategory), "DocCategoryID");
  const auto labelCategories = ById(Rows(Module->tblLabelCategory), "LabelCategoryID");

  for (const auto& [id, box] : boxes) {
    EXPECT_TRUE(locations.contains(Int(box, "LocationID"))) << "box " << id;
    EXPECT_FALSE(Text(box, "BoxNum").empty()) << "box " << id;
    EXPECT_FALSE(Text(box, "CreatedBy").empty()) << "box " << id;
    // A set DateShreaded marks a destroyed box. ShreadedBy and UpdatedWhen must then be set as
    // well, and must be null on every other box.
    const bool destroyed = box.contains("DateShreaded");
    EXPECT_EQ(box.contains("ShreadedBy"), destroyed) << "box " << id;
    EXPECT_EQ(box.contains("UpdatedWhen"), destroyed) << "box " << id;
  }
  for (const auto& [id, label] : labels) {
    EXPECT_TRUE(labelCategories.contains(Int(label, "LabelCategoryID"))) << "label " << id;
  }
  for (const auto& [id, type] : types) {
    EXPECT_TRUE(docCategories.contains(Int(type, "DocCategoryID"))) << "type " << id;
  }

  for (const auto& [id, folder] : folders) {
    const std::int32_t boxID = Int(folder, "BoxID");
    EXPECT_TRUE(boxID == 0 || boxes.contains(boxID)) << "folder " << id << " in box " << boxID;
    // This has to be an assertion that stops the test, since the next check looks the type up with
    // at(), which throws on a missing key.
    ASSERT_TRUE(types.contains(Int(folder, "DocTypeID"))) << "folder " << id;
    // The folder stores its category beside its type, so the copy must agree with the category the
    // type itself belongs to.
    EXPECT_EQ(Int(folder, "DocCategoryID"), Int(types.at(Int(folder, "DocTypeID")), "DocCategoryID"))
        << "folder " << id;
    EXPECT_TRUE(periods.contains(Int(folder, "PeriodID"))) << "folder " << id;
    // A folder is destroyed exactly when its box is.
    const bool boxDestroyed = boxID != 0 && boxes.at(boxID).contains("DateShreaded");
    EXPECT_EQ(Text(folder, "ShreadedFlag"), boxDestroyed ? "True" : "False") << "folder " << id;
  }

  std::set<std::int32_t> foldersWithContents;
  for (const TRow& content : Rows(Module->tblFolderContent)) {
    const std::int32_t folderID = Int(content, "FolderID");
    ASSERT_TRUE(folders.contains(folderID)) << "content of folder " << folderID;
    ASSERT_TRUE(labels.contains(Int(content, "LabelID"))) << "content of folder " << folderID;
    const TRow& folder = folders.at(folderID);
    // A content row repeats these three columns of its folder. A change to how folders are filed
    // has to write both places alike.
    for (const char* column : {"PeriodID", "DocTypeID", "DocCategoryID"})
      EXPECT_EQ(Int(content, column), Int(folder, column)) << column << " of folder " << folderID;
    foldersWithContents.insert(folderID);
  }
  // Every ID in the set was found among the folders above, so equal sizes mean that no folder is
  // without contents.
  EXPECT_EQ(foldersWithContents.size(), folders.size());

  // Counts the check-outs without a return date per box. A box enters the map only with its first
  // open one.
  std::map<std::int32_t, int> openCheckOuts;
  TBriselTable* checkOuts = Module->tblBoxControl;
  for (checkOuts->First(); !checkOuts->Eof(); checkOuts->Next()) {
    const std::int32_t boxID = checkOuts->FieldByName("BoxID")->AsInteger();
    ASSERT_TRUE(boxes.contains(boxID)) << "check-out of box " << boxID;
    const TDateTime out = Date(checkOuts, "CheckOutDate");
    const TDateTime in = Date(checkOuts, "CheckInDate");
    EXPECT_GT(out, 0) << "box " << boxID;
    EXPECT_FALSE(checkOuts->FieldByName("CheckedOutTo")->AsString().empty()) << "box " << boxID;
    EXPECT_LE(out, SampleAsOfDate()) << "box " << boxID;
    // Date gives 0 for a null CheckInDate, so this branch is the box that is still out, and a
    // destroyed box cannot be.
    if (in == 0) {
      ++openCheckOuts[boxID];
      EXPECT_FALSE(boxes.at(boxID).contains("DateShreaded")) << "destroyed box " << boxID << " is out";
    } else {
      EXPECT_GE(in, out) << "box " << boxID;
      EXPECT_LE(in, SampleAsOfDate()) << "box " << boxID;
    }
  }
  // Boxes without an open check-out are not in the map, so this means at most one per box: two
  // open rows for one box would count 2 and fail.
  for (const auto& [boxID, open] : openCheckOuts) EXPECT_EQ(open, 1) << "box " << boxID;
}

// The folder form saves a folder of one label name with an empty folder
// label (the folder is known by the label's current name) and refuses one of
// several without a label; the office is filed the same way, so that renaming
// a label name renames its folders everywhere.
TEST_F(SampleDataTest, FoldersAreNamedAsTheFolderFormSavesThem) {
  std::map<std::int32_t, int> labelsPerFolder;
  for (const TRow& content : Rows(Module->tblFolderContent)) ++labelsPerFolder[Int(content, "FolderID")];
  int single = 0;
  for (const auto& [id, folder] : ById(Rows(Module->tblFolder), "FolderID")) {
    // The lookup adds 0 for a folder without contents, which then falls into the branch that
    // requires a label of its own.
    const int labels = labelsPerFolder[id];
    if (labels == 1) {
      ++single;
      EXPECT_EQ(Text(folder, "FolderDesc"), "") << "folder " << id << " of one label name";
    } else {
      EXPECT_NE(Text(folder, "FolderDesc"), "") << "folder " << id << " of " << labels << " label names";
    }
  }
  // Without at least one such folder the empty-label check above would pass without having tested
  // anything, and the renaming below would have no subject.
  EXPECT_GT(single, 0);

  // The folder list shows such a folder by the label name it has now.
  std::int32_t renamed = 0;
  // The first folder with a single label name decides which label is renamed; 0 means none chosen
  // yet. Folders of several names are passed over even if they contain that label, because they
  // show their own description.
  std::set<std::int32_t> filedUnderIt;
  for (const TRow& content : Rows(Module->tblFolderContent)) {
    const std::int32_t folderID = Int(content, "FolderID");
    if (labelsPerFolder[folderID] != 1) continue;
    if (renamed == 0) renamed = Int(content, "LabelID");
    if (Int(content, "LabelID") == renamed) filedUnderIt.insert(folderID);
  }
  // Only the LabelName row changes. The folder rows stay as they are, so the new name can reach
  // the list only if it is looked up when the list is filled.
  Module->CartaveloDB->Execute("UPDATE LabelName SET LabelName = 'Renamed Label' WHERE LabelID = " +
                               std::to_string(renamed));
  TDeletedDataMod deleted(State, Ui);  // the list asks it for folders to undelete
  int shown = 0;
  for (const TGridRow& row : FillFolderGrid(Module->Context(&deleted), {}).Rows) {
    if (!filedUnderIt.contains(row.ID)) continue;
    ++shown;
    EXPECT_EQ(row.Cells[0], "Renamed Label") << "folder " << row.ID;
  }
  // The loop checks only the rows the list returned; comparing the number also catches folders
  // that the list left out.
  EXPECT_EQ(shown, static_cast<int>(filedUnderIt.size()));
}

TEST_F(SampleDataTest, DestroyDatesAreTheLargestRetentionOfEachBoxsFolders) {
  // Retention as the folder record reads it, per box.
  std::map<std::int32_t, std::int32_t> months;
  TBriselTable* folders = Module->tblFolder;
  // The IDs are collected first, so the walk over tblFolder is finished before any folder record
  // is loaded through the same data module.
  std::vector<std::pair<std::int32_t, std::int32_t>> boxOfFolder;
  for (folders->First(); !folders->Eof(); folders->Next())
    boxOfFolder.emplace_back(folders->FieldByName("FolderID")->AsInteger(), folders->FieldByName("BoxID")->AsInteger());
  for (const auto& [folderID, boxID] : boxOfFolder) {
    if (boxID == 0) continue;
    TFolderRecClass folder(Context());
    folder.FolderID = folderID;
    folder.Load();
    // A box's entry starts at 0 and keeps the longest retention seen: folders of 36, 84 and 12
    // months leave 84.
    months[boxID] = std::max(months[boxID], folder.GetRetentionMonths());
  }

  TBriselTable* boxes = Module->tblBox;
  int emptyBoxes = 0;
  for (boxes->First(); !boxes->Eof(); boxes->Next()) {
    const std::int32_t boxID = boxes->FieldByName("BoxID")->AsInteger();
    const TDateTime created = Date(boxes, "CreateDate");
    ASSERT_GT(created, 0) << "box " << boxID;
    EXPECT_LE(created, SampleAsOfDate()) << "box " << boxID;
    // This must come before the next check, whose months[boxID] adds an entry for a box that has
    // none and would hide that it is empty.
    emptyBoxes += months.contains(boxID) ? 0 : 1;
    // For a box without folders the lookup gives 0 months, so its destroy date is the creation
    // date with nothing added.
    EXPECT_EQ(Date(boxes, "ShreadDate"), qsutil::AddMonths(created, months[boxID])) << "box " << boxID;
    const TDateTime destroyed = Date(boxes, "DateShreaded");
    // Null dates arrive as 0, so only destroyed boxes are checked: not destroyed before they were
    // due, nor after the office's as-of date.
    if (destroyed > 0) {
      EXPECT_GE(destroyed, Date(boxes, "ShreadDate")) << "box " << boxID << " destroyed before its date";
      EXPECT_LE(destroyed, SampleAsOfDate()) << "box " << boxID;
    }
  }
  // Makes sure the case of a box without folders really occurred in the loop.
  EXPECT_GT(emptyBoxes, 0);
}

TEST_F(SampleDataTest, NewRecordsOfEveryKindGetFreshIDs) {
  // The counter's key is kept apart from the table's name because they can differ: boxes are
  // counted under StorageBox but stored in Box.
  struct TKey {
    const char* Key;
    const char* Table;
    const char* IdColumn;
  };
  const TKey keys[] = {{"LabelCategory", "LabelCategory", "LabelCategoryID"},
                       {"DocCategory", "DocCategory", "DocCategoryID"},
                       {"DocType", "DocType", "DocTypeID"},
                       {"Period", "Period", "PeriodID"},
                       {"Location", "Location", "LocationID"},
                       {"Folder", "Folder", "FolderID"},
                       {"LabelName", "LabelName", "LabelID"},
                       {"BoxControl", "BoxControl", "ControlID"},
                       {"StorageBox", "Box", "BoxID"},
                       {"Users", "Users", "UserID"}};
  for (const TKey& key : keys) {
    auto query = Module->NewQuery("select max(" + std::string(key.IdColumn) + ") as Highest from " + key.Table);
    query->Open();
    const std::int32_t highest = query->FieldByName("Highest")->AsInteger();
    query->Close();
    // The stored counter already stands one above the highest ID: the
    // allocation hands it out as it is.
    TBriselTable* counters = Module->tblNextID;
    // Moves the table's cursor to the key's row, which the next line reads. A missing key stops
    // the test before a wrong row is compared.
    ASSERT_TRUE(counters->FindKeyValues({brisel::Variant(std::string(key.Key))})) << key.Key;
    EXPECT_EQ(counters->FieldByName("NextID")->AsInteger(), highest + 1) << key.Key;
    // Asked for after the stored value was checked, so the allocation cannot influence that check.
    // With a highest ID of 50, the counter must hold 51 and 51 must be handed out.
    EXPECT_EQ(GetNextID(*Module, key.Key), highest + 1) << key.Key;
  }
}

TEST_F(SampleDataTest, AFolderThatHoldsTablesIsRefusedAndLeftAlone) {
  // Closing first means the bytes are compared, and the refusal tested, with no table held open by
  // this module.
  Module->CloseDatabase();
  const auto before = brisel::testing_support::FolderBytes(DataFolder);
  EXPECT_THROW(GenerateSampleData(*Module, DataFolder), EDataLayerError);
  // Compares names and contents of the whole folder, so a refusal that came after a file had been
  // added or changed would fail.
  EXPECT_EQ(brisel::testing_support::FolderBytes(DataFolder), before);
}

TEST_F(SampleDataTest, TheSameSeedWritesTheSameTableFiles) {
  Module->CloseDatabase();
  const std::string again = Scratch.Path + "again/";
  // Neither run passes a seed, so both use the default, and the fixed clock gives them the same
  // time.
  GenerateSampleData(*Module, again);
  const auto first = brisel::testing_support::FolderBytes(DataFolder);
  const auto second = brisel::testing_support::FolderBytes(again);
  std::set<std::string> tableFiles;
  for (const auto& [name, bytes] : first) {
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only table files have to match; whatever else lies in the folder is ignored.
    if (extension != ".DAT" && extension != ".IDX" && extension != ".BLB") continue;
    tableFiles.insert(name);
    ASSERT_TRUE(second.contains(name)) << name;
    // Compared inside EXPECT_TRUE so that a difference reports the file's name instead of printing
    // both files' contents.
    EXPECT_TRUE(second.at(name) == bytes) << name << " differs";
  }
  // Thirteen tables with a .DAT and an .IDX file each make 26; .BLB files come on top. The bound
  // also keeps the loop from passing on an empty folder.
  EXPECT_GE(tableFiles.size(), 26u);
}

// The sample archive the build made beside the program, unpacked the way
// the program's sample command unpacks it.
using SamplePackTest = testing_support::AppDataTest;

std::string UpperCase(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(SamplePackTest, TheBuiltArchiveHoldsTheOfficeAsADatabaseThatOpens) {
  TAppDBDataMod module{State, Ui};
  // The office of the default seed, written afresh for comparison.
  const std::string fresh = Scratch.Path + "fresh/";
  const TSampleDataSummary written = GenerateSampleData(module, fresh);

  // Table files only, under plain names, each of the program's tables
  // complete with its data and index file.
  std::set<std::string> entries;
  {
    // The inner scope ends the reader's use of the archive before the archiver opens the same file
    // further down.
    brisel::TZipArchive zip;
    ASSERT_TRUE(zip.Open(CARTAVELO_SAMPLE_PACK)) << CARTAVELO_SAMPLE_PACK << ": " << zip.LastErrorMessage();
    for (const brisel::TZipEntry& entry : zip.Entries()) {
      EXPECT_TRUE(IsTableFileEntry(entry.Name)) << entry.Name;
      entries.insert(UpperCase(entry.Name));
    }
    zip.Close();
  }
  std::set<std::string> freshTables;
  for (const auto& [name, bytes] : brisel::testing_support::FolderBytes(fresh)) {
    if (IsTableFileEntry(name)) freshTables.insert(UpperCase(name));
  }
  // Both sides are in upper case, so only the set of files counts, not how their names are
  // written.
  EXPECT_EQ(entries, freshTables);
  // Checked against the program's own schema as well, since a table missing from both the archive
  // and the fresh office would pass the comparison above.
  for (const TTableSchema& schema : AppTables()) {
    EXPECT_TRUE(entries.contains(UpperCase(std::string(schema.Name) + ".DAT"))) << schema.Name;
    EXPECT_TRUE(entries.contains(UpperCase(std::string(schema.Name) + ".IDX"))) << schema.Name;
  }

  TDBArchiver archiver(module.Context());
  // Set before the call, as the archiver is to unpack in sample mode. Success is read from
  // RestoreOK, and no message may have been shown on the way.
  archiver.SampleCreateMode = true;
  archiver.CreateSampleDatabase(CARTAVELO_SAMPLE_PACK, DataFolder);
  ASSERT_TRUE(archiver.RestoreOK);
  EXPECT_TRUE(Ui.Messages.empty());

  module.CartaveloDB->SetDirectory(DataFolder);
  OpenTables(module, amClosed);
  for (const TTableSchema& schema : AppTables()) {
    // The table component is named "tbl" plus the schema name, except for Prefer, whose component
    // is tblPreferences.
    TBriselTable* table = module.Table("tbl" + std::string(schema.Name == "Prefer" ? "Preferences" : schema.Name));
    ASSERT_NE(table, nullptr) << schema.Name;
    EXPECT_TRUE(table->VerifyTable()) << schema.Name;
  }
  // The queries below need the tables open, so they are reopened shared once each has been
  // verified.
  OpenTables(module, amShared);
  // The expected counts come from the office generated above, so an archive built from different
  // sample data fails here.
  const std::vector<std::pair<std::string, std::int32_t>> counts = {{"Box", written.Boxes},
                                                                    {"Folder", written.Folders},
                                                                    {"FolderContent", written.FolderContents},
                                                                    {"LabelName", written.LabelNames},
                                                                    {"BoxControl", written.CheckOuts},
                                                                    {"NextID", written.NextIDs}};
  for (const auto& [name, expected] : counts) {
    auto query = module.NewQuery("select count(*) as Total from " + name);
    query->Open();
    EXPECT_EQ(query->FieldByName("Total")->AsInteger(), expected) << name;
    query->Close();
  }
  module.CloseDatabase();
}

TEST_F(SamplePackTest, TheProgramsSampleStartOpensTheBuiltArchive) {
  TAppDBDataMod module{State, Ui};
  // The archive and the sample mode must both be set before OpenDatabase, which takes its course
  // from them.
  module.SampleArchive = CARTAVELO_SAMPLE_PACK;
  State.SampleMode = true;
  const std::string sampleFolder = Scratch.Path + "sample/";
  // Queues the reply to the folder prompt, so the sample start runs without a user.
  Ui.SelectFolderAnswers.push_back(sampleFolder);
  std::string folder = DataFolder;

  module.OpenDatabase(folder, true);

  // OpenDatabase received DataFolder and must have replaced it, through the reference, with the
  // folder that was picked.
  EXPECT_EQ(folder, sampleFolder);
  // Reports each message with its text, so a failed start shows what the user would have read.
  for (const auto& message : Ui.Messages) ADD_FAILURE() << message.Heading << ": " << message.Text;
  EXPECT_FALSE(State.ExitRequested);
  ASSERT_TRUE(module.TablesOpen);
  // Counts only boxes that are not destroyed, so the opened sample must have some in use.
  auto query = module.NewQuery("select count(*) as Total from Box where DateShreaded is null");
  query->Open();
  EXPECT_GT(query->FieldByName("Total")->AsInteger(), 0);
  query->Close();
  module.CloseDatabase();
  ReleaseWorkstationSlot(module);
}

// The sample start with a folder picked that holds an office's own data:
// the user is asked, and on No the office's tables stay as they were.
TEST_F(SamplePackTest, TheSampleStartAsksBeforeReplacingAFolderWithOtherData) {
  const std::string office = Scratch.Path + "office/";
  const auto boxes = [&](TAppDBDataMod& module) {
    auto query = module.NewQuery("select count(*) as Total from Box");
    query->Open();
    const std::int32_t total = query->FieldByName("Total")->AsInteger();
    query->Close();
    return total;
  };
  {
    // Creates the office in ordinary mode with exactly two boxes, the number the question must
    // quote later. The scope destroys this module before the sample start gets its own.
    TAppDBDataMod module{State, Ui};
    std::string folder = office;
    module.OpenDatabase(folder, true);
    ASSERT_TRUE(module.TablesOpen);
    module.CartaveloDB->Execute("INSERT INTO Box (BoxID, BoxNum) VALUES (1, 'B-1')");
    module.CartaveloDB->Execute("INSERT INTO Box (BoxID, BoxNum) VALUES (2, 'B-2')");
    module.CloseDatabase();
    ReleaseWorkstationSlot(module);
  }
  // Drops whatever the setup showed, so the count of one message below belongs to the sample start
  // alone.
  Ui.Messages.clear();

  State.SampleMode = true;
  {
    TAppDBDataMod module{State, Ui};
    module.SampleArchive = CARTAVELO_SAMPLE_PACK;
    Ui.SelectFolderAnswers.push_back(office);
    // Answers the one question expected. The folder comes from the other queue, so the two replies
    // do not depend on each other's order.
    Ui.Answers.push_back(mrNo);
    std::string folder = DataFolder;
    module.OpenDatabase(folder, true);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Replace data with Sample Data ?");
    EXPECT_NE(
        Ui.Messages[0].Text.find("The folder " + office + " already holds Cartavelo data: Storage Boxes (2 records)"),
        std::string::npos)
        << Ui.Messages[0].Text;
    // After No nothing is opened, yet the program is not asked to exit either, so the user can go
    // on.
    EXPECT_FALSE(module.TablesOpen);
    EXPECT_FALSE(State.ExitRequested);
  }

  // Back to ordinary mode, so that reopening shows the folder's own data instead of starting the
  // sample again.
  State.SampleMode = false;
  TAppDBDataMod module{State, Ui};
  std::string folder = office;
  module.OpenDatabase(folder, false);
  ASSERT_TRUE(module.TablesOpen);
  // Both boxes inserted at the start must still be there; the archive's tables would give a
  // different count.
  EXPECT_EQ(boxes(module), 2);
  module.CloseDatabase();
  ReleaseWorkstationSlot(module);
}

}  // namespace
}  // namespace cartavelo
