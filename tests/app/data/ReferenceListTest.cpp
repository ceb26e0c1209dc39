/*
 * Puts the five reference lists (label categories, document categories, document types, periods,
 * box locations) through saving, deleting, restoring and listing on tables in a data folder. Rows
 * are written through the record classes or plain SQL, then read back by separate queries, so that
 * a value still held in a record cannot pass for one in the table. Deleted rows are looked for in
 * the twin tables of the deleted-records module. Steps within a test build on each other: a record
 * needs its ID before it is loaded or restored, and a scripted answer is queued before the save
 * that asks. Refusals are provoked by a second cursor in this process or by a child process that
 * holds a table.
 */
#include "app/data/TReferenceList.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/TBoxLocation.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TPeriod.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/DateTime.h"
#include "tests/app/data/RecTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::TDataSetState;
using brisel::Variant;

// The program's schema on the data folder with every table open, and the
// deleted-records module.
class ReferenceListTest : public testing_support::TRecordTablesTest {
 protected:
  // The base constructor has already opened the module on the data folder, so the schema can be
  // created through the folder here. The tables must exist before OpenTables opens their
  // components.
  ReferenceListTest() {
    CreateTables(DataFolder, false, nullptr);
    OpenTables();
  }

  // Kept apart from the constructor because a test that closes and reopens the modules must open
  // the tables again without creating them.
  void OpenTables() {
    // The component name is "tbl" plus the schema name: Period gives tblPeriod. A schema table for
    // which the module has no such component is passed over.
    for (const TTableSchema& schema : AppTables()) {
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    Module->tblPreferences->Open();
    // CloseModules resets Deleted, so a second call after it makes a new module; otherwise the one
    // in use stays.
    if (Deleted == nullptr) Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
  }

  // Runs on the module's own database, past the record classes: no lock, no change flag and no
  // question to the user. The tests use it to play the part of someone else changing the data.
  void Execute(const std::string& sql) { Module->CartaveloDB->Execute(sql); }

  // The result is dereferenced without a check, so the list's ComponentName must name a component
  // of the module.
  TBriselTable& LiveTable(const TReferenceList& list) { return *Module->Table(list.ComponentName); }
  TDataSetState LiveTableState(const TReferenceList& list) { return LiveTable(list).State(); }

  // The integer a one-row, one-column select gives; none when it gives no
  // row.
  std::optional<std::int32_t> IntOf(const std::string& sql) {
    // A query of its own leaves the position, index and state of the live table components alone,
    // so a check between two steps does not disturb the next step.
    brisel::TBriselQuery query;
    query.SetSessionName(Module->AppSession->SessionName());
    query.SetDatabaseName(Module->CartaveloDB->DatabaseName());
    query.SetSQL(sql);
    query.Open();
    std::optional<std::int32_t> value;
    if (!query.IsEmpty()) value = query.Fields()[0]->AsInteger();
    query.Close();
    return value;
  }
  // Works as IntOf does, for text. None means that no row was found, which is how the tests tell a
  // missing row from one whose column reads as an empty string.
  std::optional<std::string> TextOf(const std::string& sql) {
    brisel::TBriselQuery query;
    query.SetSessionName(Module->AppSession->SessionName());
    query.SetDatabaseName(Module->CartaveloDB->DatabaseName());
    query.SetSQL(sql);
    query.Open();
    std::optional<std::string> value;
    if (!query.IsEmpty()) value = query.Fields()[0]->AsString();
    query.Close();
    return value;
  }

  bool TwinHoldsRow(const TReferenceList& list, std::int32_t id) {
    TBriselTable* twin = Deleted->Table(std::string(list.ComponentName) + "Delete");
    // The empty index name selects the primary index, so that the single value is compared with
    // the ID and not with the leading column of some other index. The twin's cursor moves to the
    // row when it is found.
    twin->SetIndexName("");
    return twin->FindKeyValues({Variant(id)});
  }

  // Saves a new row of the list through its record class; answers its ID.
  std::int32_t AddRow(TReferenceRecClass& rec, const std::string& description, bool active = true) {
    // ID 0 marks the record as new. Setting it after Clear lets one record object add several rows
    // in turn.
    rec.Clear();
    rec.ID = 0;
    rec.SetDescription(description);
    rec.SetActiveFlag(active);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that gives one. A caller that depends on the save has to check the ID itself.
    EXPECT_TRUE(rec.Save("tester")) << description;
    return rec.ID;
  }
};

// A row of another table that points to a list row, and how to read its key.
struct TChild {
  std::string Insert;  // "%ID%" stands for the list row's ID
  std::string Read;    // a select of the pointing key
};

// What differs from list to list, so that one test body can serve them all: Make builds the record
// class behind the common base, Duplicate is the exception type its save must raise, and
// InUseTests are the names passed to InUse, which must turn true once the rows of Children exist.
struct TListCase {
  const TReferenceList* List;
  std::function<std::unique_ptr<TReferenceRecClass>(const TDataContext&)> Make;
  // A type_index and not a type_info, because type_info cannot be copied into a struct that lives
  // in a vector.
  std::type_index Duplicate;
  std::vector<TChild> Children;
  std::vector<std::string> InUseTests;
};

// Replaces each "%ID%" by the number: "values (900, 1, %ID%)" with ID 7 becomes "values (900, 1,
// 7)". Searching from the start again comes to an end, since digits and a minus sign cannot form a
// new "%ID%".
std::string WithID(std::string text, std::int32_t id) {
  for (std::size_t at = text.find("%ID%"); at != std::string::npos; at = text.find("%ID%")) {
    text.replace(at, 4, std::to_string(id));
  }
  return text;
}

// The pointing rows use the fixed key 900, so that Read finds exactly the row that Insert made.
// The same key comes back in Folder and FolderContent for several lists, which works because the
// test empties these tables before each list. A new list that is pointed to from a further table
// needs that table in the emptying loop as well if another case shares it.
std::vector<TListCase> ListCases() {
  return {
      {&LabelCategoryList,
       [](const TDataContext& context) { return std::make_unique<TLabelCategoryRecClass>(context); },
       typeid(EDupLabelCategoryError),
       {{"insert into LabelName (LabelID, LabelName, LabelCategoryID) values (900, 'Smith', %ID%)",
         "select LabelCategoryID from LabelName where LabelID = 900"}},
       {"HasLabelNames"}},
      {&DocCategoryList,
       [](const TDataContext& context) { return std::make_unique<TDocCategoryRecClass>(context); },
       typeid(EDupDocCategoryError),
       {{"insert into DocType (DocTypeID, TypeDesc, DocCategoryID) values (900, 'Invoices', %ID%)",
         "select DocCategoryID from DocType where DocTypeID = 900"},
        {"insert into Folder (FolderID, DocCategoryID) values (900, %ID%)",
         "select DocCategoryID from Folder where FolderID = 900"},
        {"insert into FolderContent (FolderID, LabelID, DocCategoryID) values (900, 1, %ID%)",
         "select DocCategoryID from FolderContent where FolderID = 900"}},
       {"HasFolderContents", "HasDocTypes"}},
      {&DocTypeList,
       [](const TDataContext& context) { return std::make_unique<TDocTypeRecClass>(context); },
       typeid(EDupDocTypeError),
       {{"insert into Folder (FolderID, DocTypeID) values (900, %ID%)",
         "select DocTypeID from Folder where FolderID = 900"},
        {"insert into FolderContent (FolderID, LabelID, DocTypeID) values (900, 1, %ID%)",
         "select DocTypeID from FolderContent where FolderID = 900"}},
       {"HasFolderContents"}},
      {&PeriodList,
       [](const TDataContext& context) { return std::make_unique<TPeriodRecClass>(context); },
       typeid(EDupPeriodError),
       {{"insert into Folder (FolderID, PeriodID) values (900, %ID%)",
         "select PeriodID from Folder where FolderID = 900"},
        {"insert into FolderContent (FolderID, LabelID, PeriodID) values (900, 1, %ID%)",
         "select PeriodID from FolderContent where FolderID = 900"}},
       {"HasFolderContents"}},
      {&BoxLocationList,
       [](const TDataContext& context) { return std::make_unique<TBoxLocationRecClass>(context); },
       typeid(EDupBoxLocationError),
       {{"insert into Box (BoxID, BoxNum, LocationID) values (900, 'B1', %ID%)",
         "select LocationID from Box where BoxID = 900"}},
       {"HasBoxes"}},
  };
}

// One pass takes a single row through its whole life: saved, refused as a duplicate, pointed to,
// deleted, restored, lost to another user and written again. The steps share rec and id, so their
// order matters.
TEST_F(ReferenceListTest, EachListSavesRefusesDuplicatesDeletesWithItsChildrenDetachedAndRestoresThem) {
  for (const TListCase& c : ListCases()) {
    const TReferenceList& list = *c.List;
    SCOPED_TRACE(std::string(list.DisplayName));
    const std::string table(list.TableName);
    const std::string idColumn(list.IDColumn);
    const std::string descColumn(list.DescColumn);
    const auto descOf = [&](std::int32_t id) {
      return TextOf("select " + descColumn + " from " + table + " where " + idColumn + " = " + std::to_string(id));
    };
    // The earlier list's pass ends with the questions of its two re-create saves still recorded;
    // the counts below are for this list alone.
    Ui.Messages.clear();
    // Each list begins with no rows of its own and none pointing to it.
    for (const std::string emptied : {"LabelName", "DocType", "Folder", "FolderContent", "Box"}) {
      // DocType is both a table that points to categories and a list of its own. Without this, the
      // type 900 inserted in the category pass would still be there in the type pass, and the row
      // counts of 1 would fail.
      Execute("delete from " + emptied);
    }

    // A new row gets its ID from NextID and is written unlocked.
    State.DataChanged = false;
    // The flag is cleared just before, so that finding it set after AddRow proves that this save
    // set it.
    std::unique_ptr<TReferenceRecClass> rec = c.Make(Context());
    EXPECT_EQ(rec->DisplayName, list.DisplayName);
    EXPECT_EQ(rec->TableComponentName, list.ComponentName);
    const std::int32_t id = AddRow(*rec, "Alpha & Co");
    // Fatal on purpose: with an ID of 0 the later check for a negated key would prove nothing,
    // since -0 equals 0.
    ASSERT_GT(id, 0);
    EXPECT_TRUE(State.DataChanged);
    EXPECT_FALSE(rec->GetModified());
    EXPECT_EQ(descOf(id), "Alpha & Co");
    EXPECT_EQ(TextOf("select ActiveFlag from " + table + " where " + idColumn + " = " + std::to_string(id)), "Y");
    EXPECT_EQ(TextOf("select LockedBy from " + table + " where " + idColumn + " = " + std::to_string(id)), "");
    // The record is emptied first, so the values compared after Load must have come from the table
    // and not from the earlier setters.
    rec->Clear();
    rec->ID = id;
    rec->Load();
    EXPECT_EQ(rec->Description, "Alpha & Co");
    EXPECT_TRUE(rec->Active);

    // The same description in another letter case is the member's own
    // duplicate; nothing is written.
    std::unique_ptr<TReferenceRecClass> other = c.Make(Context());
    other->SetDescription("ALPHA & CO");
    // A try block and not EXPECT_THROW, because the test needs the exception object: both its
    // exact class and its text depend on the list.
    try {
      other->Save("tester");
      ADD_FAILURE() << "no duplicate raised";
    } catch (const EDupRecordError& error) {
      // The catch names the common base, but typeid on a reference to a polymorphic object gives
      // the class that was really thrown. A save that raised the plain base or another list's
      // class would fail here.
      EXPECT_EQ(std::type_index(typeid(error)), c.Duplicate);
      EXPECT_EQ(error.what(), std::string(list.Texts.Duplicate));
    }
    EXPECT_EQ(IntOf("select count(*) from " + table), 1);
    // The refused save must not leave the shared table component in an insert or edit, where the
    // next user of the component would find it.
    EXPECT_EQ(LiveTableState(list), TDataSetState::dsBrowse);

    // Rows that point to it: each in-use test sees them.
    for (const std::string& test : c.InUseTests) EXPECT_FALSE(rec->InUse(test)) << test;
    for (const TChild& child : c.Children) Execute(WithID(child.Insert, id));
    for (const std::string& test : c.InUseTests) EXPECT_TRUE(rec->InUse(test)) << test;

    // Delete: the row goes to the twin, every child's key is negated.
    State.DataChanged = false;
    // The row is locked for the same user who then deletes it. Both calls are fatal when they
    // fail, as the checks below describe a row that is gone.
    ASSERT_TRUE(rec->Lock("tester"));
    ASSERT_TRUE(rec->Delete("tester", false));
    EXPECT_TRUE(Ui.Messages.empty());
    // A delete that succeeds sets the record's ID to 0, which is why the ID is assigned again
    // before the restore.
    EXPECT_EQ(rec->ID, 0);
    EXPECT_TRUE(State.DataChanged);
    EXPECT_EQ(descOf(id), std::nullopt);
    EXPECT_TRUE(TwinHoldsRow(list, id));
    // With ID 7 the children now hold -7. That no longer matches the live row's key, yet it still
    // tells which row they belonged to, so the restore can turn -7 back into 7.
    for (const TChild& child : c.Children) EXPECT_EQ(IntOf(child.Read), -id) << child.Read;
    // The delete works with exclusive access and inside a transaction; both must be given up
    // again, with the table left open for the rest of the program.
    EXPECT_FALSE(Module->CartaveloDB->InTransaction());
    EXPECT_FALSE(LiveTable(list).Exclusive());
    EXPECT_TRUE(LiveTable(list).Active());
    // Three views of the same deleted row: the twin table itself, the list of rows that can be
    // restored, and the grid's HasDeleted mark.
    const std::vector<TListRow> deletedRows = FillDeletedReferenceList(Context(), list);
    ASSERT_EQ(deletedRows.size(), 1u);
    EXPECT_EQ(deletedRows[0].Text, "Alpha & Co");
    EXPECT_EQ(deletedRows[0].ID, id);
    EXPECT_TRUE(FillReferenceGrid(Context(), list).HasDeleted);

    // Restore: the row and the children's keys come back; no data change.
    State.DataChanged = false;
    // Only the ID is needed: the row is not in the live table now, so there is nothing to load
    // first.
    rec->ID = id;
    ASSERT_TRUE(rec->Restore("tester"));
    EXPECT_TRUE(Ui.Messages.empty());
    EXPECT_EQ(rec->ID, 0);
    EXPECT_FALSE(State.DataChanged);
    EXPECT_EQ(descOf(id), "Alpha & Co");
    EXPECT_FALSE(TwinHoldsRow(list, id));
    for (const TChild& child : c.Children) EXPECT_EQ(IntOf(child.Read), id) << child.Read;
    EXPECT_FALSE(FillReferenceGrid(Context(), list).HasDeleted);

    // Another user deletes the row while it is edited here: the save asks,
    // No writes nothing, Yes writes the row again under its ID.
    rec->ID = id;
    rec->Load();
    rec->SetDescription("Beta");
    // Plain SQL removes the row without a copy in the twin, as distinct from the record's own
    // Delete. The record still holds its ID and the unsaved "Beta".
    Execute("delete from " + table + " where " + idColumn + " = " + std::to_string(id));
    Ui.Answers.push_back(mrNo);
    EXPECT_FALSE(rec->Save("tester"));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, list.Texts.MissingHeading);
    EXPECT_EQ(Ui.Messages[0].Text,
              "The " + std::string(list.DisplayName) +
                  " record no longer exists in the database. Do you want to re-create the record?");
    EXPECT_EQ(Ui.Messages[0].Kind, mkConfirmation);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
    EXPECT_EQ(descOf(id), std::nullopt);
    // The record was not reloaded after the refusal, so "Beta" appearing in the table shows that a
    // No keeps the user's changes for another attempt.
    Ui.Answers.push_back(mrYes);
    EXPECT_TRUE(rec->Save("tester"));
    EXPECT_EQ(rec->ID, id);
    EXPECT_EQ(descOf(id), "Beta");
    EXPECT_EQ(IntOf("select count(*) from " + table), 1);

    // Missing rows travel as exceptions with the member's column name.
    rec->ID = 4711;
    try {
      rec->Load();
      ADD_FAILURE() << "no missing row raised";
    } catch (const ERecNotFoundError& error) {
      EXPECT_EQ(error.what(),
                "Could not locate the " + std::string(list.DisplayName) + " record for " + idColumn + " 4711.");
    }
    EXPECT_THROW(rec->Restore("tester"), ERecRestoreFailedError);
  }
}

// --- document categories and types deleted and restored in any order

// A category X with the types T and U, a category Y; folder 1 of type T in
// X, folder 2 of type U in X, folder 3 of type T in Y (another category than
// its type's); each folder holds one content with the folder's keys.
class CategoryTypeOrderTest : public ReferenceListTest {
 protected:
  // Categories are saved first because the types need their IDs, and the types before the folders
  // for the same reason. The folders go in by plain SQL with keys chosen here, which is how folder
  // 3 gets a category that is not its type's.
  CategoryTypeOrderTest() {
    X = AddRow(Category, "Tax");
    Y = AddRow(Category, "Legal");
    T = AddType("Invoices", X);
    U = AddType("Receipts", X);
    AddFolder(1, T, X);
    AddFolder(2, U, X);
    AddFolder(3, T, Y);
  }

  // The record Type is reused for each new type, so the ID is set to 0 to get a new row.
  std::int32_t AddType(const std::string& description, std::int32_t category) {
    Type.Clear();
    Type.ID = 0;
    Type.SetTypeDesc(description);
    Type.SetDocCategoryID(category);
    EXPECT_TRUE(Type.Save("tester"));
    return Type.ID;
  }
  void AddFolder(std::int32_t folder, std::int32_t type, std::int32_t category) {
    // Both inserts end with the same pair of keys. With T = 5 and Y = 2, AddFolder(3, T, Y) writes
    // (3, 5, 2) to Folder and (3, 3, 5, 2) to FolderContent, the folder number serving as label ID
    // too.
    const std::string keys = std::to_string(type) + ", " + std::to_string(category);
    Execute("insert into Folder (FolderID, DocTypeID, DocCategoryID) values (" + std::to_string(folder) + ", " + keys +
            ")");
    Execute("insert into FolderContent (FolderID, LabelID, DocTypeID, DocCategoryID) values (" +
            std::to_string(folder) + ", " + std::to_string(folder) + ", " + keys + ")");
  }

  // The load takes the row as it stands now, since an earlier step may have changed its keys in
  // the table. A failing ASSERT ends this helper but not the calling test, which goes on to its
  // key checks.
  void Remove(TReferenceRecClass& rec, std::int32_t id) {
    rec.Clear();
    rec.ID = id;
    rec.Load();
    ASSERT_TRUE(rec.Lock("tester"));
    ASSERT_TRUE(rec.Delete("tester", false));
  }
  // Unlike Remove it loads and locks nothing, as the row is in the twin and not in the live table.
  void Bring(TReferenceRecClass& rec, std::int32_t id) {
    rec.ID = id;
    ASSERT_TRUE(rec.Restore("tester"));
  }

  // Every key as the deletes in effect want it: a type holds its category
  // negated while the category is deleted; a folder (and its content) holds
  // its type negated while the type is deleted, and its category negated
  // while the category is deleted or while its type is deleted and the
  // folder is in the type's own category.
  void ExpectKeys(bool categoryDeleted, bool typeDeleted) {
    // Gives the key as the table should hold it: sign(true, 7) is -7 and sign(false, 7) is 7.
    const auto sign = [](bool negated, std::int32_t id) { return negated ? -id : id; };
    // While T is deleted it has no row in DocType, and the query would give none instead of a key.
    // U is not deleted in these tests, so its row is checked in each state.
    if (!typeDeleted) {
      EXPECT_EQ(IntOf("select DocCategoryID from DocType where DocTypeID = " + std::to_string(T)),
                sign(categoryDeleted, X));
      // Uses the same Type record as Remove and Bring. This does no harm to the steps, because
      // both of them set the ID they work on first.
      Type.ID = T;
      Type.Load();
      EXPECT_EQ(Type.GetCategoryDesc(), categoryDeleted ? "<No Document Category>" : "Tax");
    }
    EXPECT_EQ(IntOf("select DocCategoryID from DocType where DocTypeID = " + std::to_string(U)),
              sign(categoryDeleted, X));
    struct TFolderKeys {
      std::int32_t Folder, Type, Category;
    };
    // With X = 1, Y = 2, T = 5 and both deleted, folder 1 is expected as (-5, -1) and folder 3 as
    // (-5, 2). With the type restored but the category still deleted, folder 1 becomes (5, -1):
    // bringing back the type must not bring back a category that is itself deleted.
    const std::array<TFolderKeys, 3> folders = {{
        {1, sign(typeDeleted, T), sign(categoryDeleted || typeDeleted, X)},
        {2, U, sign(categoryDeleted, X)},
        {3, sign(typeDeleted, T), Y},
    }};
    for (const TFolderKeys& keys : folders) {
      // FolderContent carries its own copy of both keys, so a detach that reached only one of the
      // two tables shows up here.
      for (const std::string table : {"Folder", "FolderContent"}) {
        SCOPED_TRACE(table + " " + std::to_string(keys.Folder));
        const std::string where = " from " + table + " where FolderID = " + std::to_string(keys.Folder);
        EXPECT_EQ(IntOf("select DocTypeID" + where), keys.Type);
        EXPECT_EQ(IntOf("select DocCategoryID" + where), keys.Category);
      }
    }
  }

  // These initializers run after the base constructor, which has opened the module and made the
  // deleted-records module, so Context() is complete. Moving the records into the base class ahead
  // of that would break this.
  TDocCategoryRecClass Category{Context()};
  TDocTypeRecClass Type{Context()};
  std::int32_t X = 0, Y = 0, T = 0, U = 0;
};

TEST_F(CategoryTypeOrderTest, EveryOrderOfDeletesAndRestoresLeavesEachTypeAndFolderOnItsCategory) {
  // The enumerators index names below, so both must keep the same order.
  enum TStep { DeleteCategory, DeleteType, RestoreCategory, RestoreType };
  // These are all the orders in which each delete comes before its own restore: 4! / (2 * 2) = 6.
  // Each order ends with both rows restored, so the next one starts from the same keys.
  const std::vector<std::vector<TStep>> orders = {
      {DeleteCategory, DeleteType, RestoreCategory, RestoreType},
      {DeleteCategory, DeleteType, RestoreType, RestoreCategory},
      {DeleteCategory, RestoreCategory, DeleteType, RestoreType},
      {DeleteType, DeleteCategory, RestoreCategory, RestoreType},
      {DeleteType, DeleteCategory, RestoreType, RestoreCategory},
      {DeleteType, RestoreType, DeleteCategory, RestoreCategory},
  };
  const char* names[] = {"delete category", "delete type", "restore category", "restore type"};
  for (const std::vector<TStep>& order : orders) {
    std::string trace;
    bool categoryDeleted = false;
    bool typeDeleted = false;
    for (const TStep step : order) {
      // Grows with each step, so that a failure names the path that led to it, for example "delete
      // type, delete category".
      trace += std::string(trace.empty() ? "" : ", ") + names[step];
      SCOPED_TRACE(trace);
      switch (step) {
        case DeleteCategory: Remove(Category, X); break;
        case DeleteType: Remove(Type, T); break;
        case RestoreCategory: Bring(Category, X); break;
        case RestoreType: Bring(Type, T); break;
      }
      // Each flag is set by its own delete, kept through the other record's steps and cleared by
      // its own restore. For delete category, delete type, restore category the pair goes (true,
      // false), (true, true), (false, true).
      categoryDeleted = step == DeleteCategory || (categoryDeleted && step != RestoreCategory);
      typeDeleted = step == DeleteType || (typeDeleted && step != RestoreType);
      // Checked after each step and not just at the end, because a wrong sign in between could be
      // undone by a later restore.
      ExpectKeys(categoryDeleted, typeDeleted);
    }
  }
  EXPECT_TRUE(Ui.Messages.empty());
}

// --- fillers

std::vector<std::string> TextsOf(const std::vector<TListRow>& rows) {
  std::vector<std::string> texts;
  for (const TListRow& row : rows) texts.push_back(row.Text);
  return texts;
}

// The three periods are added in an order that is not the sorted one. "a 2023" is written in lower
// case, which a comparison by bytes would put after "B 2024"; the expected lists therefore also
// prove that case is ignored in sorting.
TEST_F(ReferenceListTest, ListFillersHonourNewItemActiveOnlyTheCurrentIDAndTheCategory) {
  TPeriodRecClass period(Context());
  const std::int32_t b = AddRow(period, "B 2024");
  const std::int32_t a = AddRow(period, "a 2023", false);
  AddRow(period, "C 2025");
  struct TCase {
    bool AddNew, ActiveOnly;
    std::int32_t CurrentID;
    std::vector<std::string> Texts;
  };
  // The current ID adds an inactive row to an active-only list but does not repeat an active one:
  // with b, which is active, "B 2024" is still listed once.
  const std::vector<TCase> cases = {
      {true, true, 0, {"<New Period>", "B 2024", "C 2025"}},
      {false, true, a, {"a 2023", "B 2024", "C 2025"}},  // the inactive period still assigned stays listed
      {false, true, b, {"B 2024", "C 2025"}},
      {false, false, 0, {"a 2023", "B 2024", "C 2025"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.AddNew) + std::to_string(c.ActiveOnly) + " " + std::to_string(c.CurrentID));
    const std::vector<TListRow> rows = FillPeriodList(Context(), c.AddNew, c.ActiveOnly, c.CurrentID);
    EXPECT_EQ(TextsOf(rows), c.Texts);
    if (c.AddNew) {
      // The entry for a new item has ID 0, the same value that marks a record as not yet stored.
      EXPECT_EQ(rows.front().ID, 0);
    }
  }
  const std::vector<TListRow> all = FillPeriodList(Context(), false, false, 0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ID, a);
  EXPECT_FALSE(all[0].Active);
  EXPECT_EQ(all[1].ID, b);
  EXPECT_TRUE(all[1].Active);

  // Types by category; -1 lists them all, 0 those without one.
  TDocCategoryRecClass category(Context());
  const std::int32_t tax = AddRow(category, "Tax");
  const std::int32_t legal = AddRow(category, "Legal");
  TDocTypeRecClass type(Context());
  // Saved out of alphabetical order, with one type on category 0, so that sorting and filtering
  // are both put to the test below.
  for (const auto& [text, key] : std::vector<std::pair<std::string, std::int32_t>>{
           {"Wills", legal}, {"Invoices", tax}, {"Notes", 0}, {"Receipts", tax}}) {
    type.Clear();
    type.ID = 0;
    type.SetTypeDesc(text);
    type.SetDocCategoryID(key);
    ASSERT_TRUE(type.Save("tester"));
  }
  EXPECT_EQ(TextsOf(FillDocTypeList(Context(), false, false, 0, tax)),
            (std::vector<std::string>{"Invoices", "Receipts"}));
  EXPECT_EQ(TextsOf(FillDocTypeList(Context(), true, false, 0, legal)),
            (std::vector<std::string>{"<New Document Type>", "Wills"}));
  // 0 is a filter of its own here and does not mean "no filter"; that is what -1 is for.
  EXPECT_EQ(TextsOf(FillDocTypeList(Context(), false, false, 0, 0)), std::vector<std::string>{"Notes"});
  EXPECT_EQ(TextsOf(FillDocTypeList(Context(), false, false, 0, -1)),
            (std::vector<std::string>{"Invoices", "Notes", "Receipts", "Wills"}));
  // A filler leaves the table on its primary index for the record classes.
  EXPECT_EQ(Module->tblDocType->IndexName(), "");
}

TEST_F(ReferenceListTest, GridsGiveRawTextsActiveMarksAndIDsAndAnEmptyTableGivesNoRows) {
  TBoxLocationRecClass location(Context());
  TGridFill empty = FillBoxLocationGrid(Context());
  EXPECT_TRUE(empty.Rows.empty());
  EXPECT_FALSE(empty.HasDeleted);

  // Shed is saved before Attic, yet the grid must give Attic first. The ampersand must come
  // through as a single character, not doubled for display.
  const std::int32_t shed = AddRow(location, "Shed & Loft", false);
  const std::int32_t attic = AddRow(location, "Attic");
  TGridFill fill = FillBoxLocationGrid(Context());
  ASSERT_EQ(fill.Rows.size(), 2u);
  EXPECT_EQ(fill.Rows[0].ID, attic);
  EXPECT_EQ(fill.Rows[0].Cells, (std::vector<std::string>{"Attic", "Yes", std::to_string(attic)}));
  EXPECT_EQ(fill.Rows[1].Cells, (std::vector<std::string>{"Shed & Loft", "No", std::to_string(shed)}));

  // Both deleted: no rows, and the deleted ones can come back.
  for (const std::int32_t id : {shed, attic}) {
    location.ID = id;
    location.Load();
    ASSERT_TRUE(location.Lock("tester"));
    ASSERT_TRUE(location.Delete("tester", false));
  }
  // An empty grid can mean two things: HasDeleted was false for the table that had no rows at the
  // start and must be true now, when rows could be restored.
  fill = FillBoxLocationGrid(Context());
  EXPECT_TRUE(fill.Rows.empty());
  EXPECT_TRUE(fill.HasDeleted);
  EXPECT_EQ(TextsOf(FillDeletedBoxLocationList(Context())), (std::vector<std::string>{"Attic", "Shed & Loft"}));

  // The type grid joins the category; a type without a live one has none.
  TDocCategoryRecClass category(Context());
  const std::int32_t tax = AddRow(category, "Tax & Duty");
  TDocTypeRecClass type(Context());
  type.SetTypeDesc("Invoices");
  type.SetDocCategoryID(tax);
  type.SetRetention(18);
  type.SetRetentionPeriod("M");
  ASSERT_TRUE(type.Save("tester"));
  const std::int32_t invoices = type.ID;
  // Without a new ID of 0 the second save would go to the "Invoices" row. Clear also has to put
  // the retention back to its default, which is why "Notes" is expected with "1 Years" below and
  // not with 18 months.
  type.Clear();
  type.ID = 0;
  type.SetTypeDesc("Notes");
  type.SetActiveFlag(false);
  ASSERT_TRUE(type.Save("tester"));
  const std::int32_t notes = type.ID;
  TGridFill types = FillDocTypeGrid(Context());
  EXPECT_FALSE(types.HasDeleted);
  ASSERT_EQ(types.Rows.size(), 2u);
  // Collected by ID so that the check does not depend on the order of the grid. An ID that is
  // missing gives an empty vector, which fails the comparison and does not crash.
  std::map<std::int32_t, std::vector<std::string>> cells;
  for (const TGridRow& row : types.Rows) cells[row.ID] = row.Cells;
  EXPECT_EQ(cells[invoices],
            (std::vector<std::string>{"Invoices", "Tax & Duty", "18 Months", "Yes", std::to_string(invoices)}));
  EXPECT_EQ(cells[notes],
            (std::vector<std::string>{"Notes", "<No Document Category>", "1 Years", "No", std::to_string(notes)}));
}

// --- document types' own fields

TEST_F(ReferenceListTest, ADocumentTypeKeepsItsRetentionAndTellsWhetherItChanged) {
  // The record keeps two pairs, the current retention and the one last loaded, and
  // RetentionChanged tells whether they differ. Before a first load there is nothing to differ
  // from.
  TDocTypeRecClass type(Context());
  EXPECT_EQ(type.Retention, 1);
  EXPECT_EQ(type.RetentionPeriod, "Y");
  EXPECT_FALSE(type.RetentionChanged()) << "nothing loaded yet";
  type.SetTypeDesc("Invoices");
  type.SetRetention(7);
  ASSERT_TRUE(type.Save("tester"));
  const std::int32_t id = type.ID;
  EXPECT_EQ(type.GetCategoryDesc(), "<No Document Category>");

  type.Clear();
  type.ID = id;
  type.Load();
  EXPECT_EQ(type.Retention, 7);
  EXPECT_EQ(type.LoadedRetention, 7);
  EXPECT_EQ(type.LoadedRetentionPeriod, "Y");
  EXPECT_FALSE(type.RetentionChanged());
  // The number stays 7 and just the unit changes, so a comparison of the numbers alone would miss
  // it.
  type.SetRetentionPeriod("M");
  EXPECT_TRUE(type.RetentionChanged());
  ASSERT_TRUE(type.Save("tester"));
  // The loaded pair outlives both the save and the clear and is replaced by the next load. Code
  // that runs after a save can thus still see what the retention was before.
  EXPECT_EQ(type.LoadedRetentionPeriod, "Y") << "a save keeps the loaded retention";
  type.Clear();
  EXPECT_EQ(type.LoadedRetention, 7) << "a clear keeps the loaded retention";
  type.ID = id;
  type.Load();
  EXPECT_EQ(type.RetentionPeriod, "M");
  type.SetRetention(0);
  EXPECT_TRUE(type.RetentionChanged());
}

TEST_F(ReferenceListTest, ARetentionTheCalendarCannotHoldIsRefusedWithAMessageAndNothingWritten) {
  struct TCase {
    std::int32_t Retention;
    const char* Period;
    const char* Refusal;  // none: saved
  };
  // Both limits in the text are the same length: 9998 * 12 = 119976.
  const char* tooLong = "The retention period cannot be longer than 9998 years (119976 months).";
  const char* negative = "The retention period cannot be negative.";
  // The cases sit on each limit and one step beyond it. 200000000 years are 2400000000 months,
  // more than a 32-bit integer holds, so the check must come before such a multiplication or be
  // done in a wider type. The smallest integer is written as a subtraction because 2147483648 does
  // not fit an int.
  const std::vector<TCase> cases = {
      {9998, "Y", nullptr},   {119976, "M", nullptr},           {0, "M", nullptr},          {9999, "Y", tooLong},
      {119977, "M", tooLong}, {200000000, "Y", tooLong},        {2147483647, "Y", tooLong}, {2147483647, "M", tooLong},
      {-1, "Y", negative},    {-2147483647 - 1, "M", negative},
  };
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Retention) + " " + c.Period);
    // A new description for each case keeps the duplicate check out of the way and lets the query
    // below count just this case's row.
    const std::string description = "Type " + std::to_string(++number);
    TDocTypeRecClass type(Context());
    type.SetTypeDesc(description);
    type.SetRetention(c.Retention);
    type.SetRetentionPeriod(c.Period);
    if (c.Refusal == nullptr) {
      ASSERT_TRUE(type.Save("tester"));
      // Years are turned into months and months are left as they are: 9998 "Y" gives 119976, the
      // same as 119976 "M".
      EXPECT_EQ(type.RetentionMonths(), std::string(c.Period) == "Y" ? c.Retention * 12 : c.Retention);
      continue;
    }
    try {
      type.Save("tester");
      ADD_FAILURE() << "saved";
    } catch (const ERetentionRangeError& error) {
      EXPECT_EQ(std::string(error.what()), c.Refusal);
    }
    // The refused record is still a new one, so that correcting the retention and saving again
    // will add a row.
    EXPECT_EQ(type.ID, 0);
    EXPECT_TRUE(type.GetModified()) << "the change is kept for the user to correct";
    EXPECT_EQ(IntOf("select count(*) from DocType where TypeDesc = '" + description + "'"), 0);
    EXPECT_EQ(LiveTableState(DocTypeList), TDataSetState::dsBrowse);
  }
  EXPECT_TRUE(Ui.Messages.empty()) << "the form shows the refusal";

  // A changed retention of a stored type is refused the same way; one stored
  // before there was a limit does not keep the type's other changes out.
  TDocTypeRecClass type(Context());
  type.SetTypeDesc("Deeds");
  type.SetRetention(50);
  ASSERT_TRUE(type.Save("tester"));
  const std::int32_t id = type.ID;
  type.SetRetention(10000);
  EXPECT_THROW(type.Save("tester"), ERetentionRangeError);
  // Written by SQL because the record class would refuse the value. The unit is still years.
  Execute("UPDATE DocType SET Retention = 300000000 WHERE DocTypeID = " + std::to_string(id));
  type.Clear();
  type.ID = id;
  type.Load();
  EXPECT_EQ(type.Retention, 300000000);
  // 300000000 * 12 is 3600000000, which in 32 bits would wrap to -694967296. The result is held at
  // the maximum instead.
  EXPECT_EQ(type.RetentionMonths(), MaxRetentionMonths) << "no 32-bit overflow into a short or negative retention";
  // Just the description changes here, so the save must accept the oversized retention it loaded.
  // Had the test touched the retention too, the range check would apply.
  type.SetTypeDesc("Old deeds");
  ASSERT_TRUE(type.Lock("tester"));
  EXPECT_TRUE(type.Save("tester"));
  EXPECT_TRUE(type.Unlock("tester"));
}

// A plain TEST without the fixture, as the function works on dates alone and needs no module or
// tables.
TEST(RetentionEndDateTest, TheEndOfARetentionStaysInTheCalendar) {
  using brisel::EncodeDate;
  struct TCase {
    brisel::TDateTime From;
    std::int32_t Months;
    brisel::TDateTime Expected;
  };
  // The day is held to the length of the target month: 31 January 2024 plus one month is 29
  // February. A time of day is dropped, as the case with + 0.5 shows. A result beyond the calendar
  // becomes 31 December 9999, and a negative number of months gives the start date. From 1 January
  // of year 1 the maximum of 9998 years still fits, ending on 1 January 9999.
  const std::vector<TCase> cases = {
      {EncodeDate(2024, 1, 31), 1, EncodeDate(2024, 2, 29)},
      {EncodeDate(2024, 1, 31), 0, EncodeDate(2024, 1, 31)},
      {EncodeDate(2024, 1, 31) + 0.5, 12, EncodeDate(2025, 1, 31)},
      {EncodeDate(2024, 6, 15), 95 * 12 + 6, EncodeDate(2119, 12, 15)},
      {EncodeDate(9999, 11, 30), 1, EncodeDate(9999, 12, 30)},
      {EncodeDate(9999, 12, 1), 1, EncodeDate(9999, 12, 31)},
      {EncodeDate(2024, 6, 15), MaxRetentionMonths, EncodeDate(9999, 12, 31)},
      {EncodeDate(2024, 6, 15), 2147483647, EncodeDate(9999, 12, 31)},
      {EncodeDate(1, 1, 1), MaxRetentionMonths, EncodeDate(9999, 1, 1)},
      {EncodeDate(2024, 6, 15), -1, EncodeDate(2024, 6, 15)},
      {EncodeDate(2024, 6, 15), -2147483647 - 1, EncodeDate(2024, 6, 15)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + " + " + std::to_string(c.Months));
    EXPECT_EQ(RetentionEndDate(c.From, c.Months), c.Expected);
  }
}

// --- what a delete or restore refuses

TEST_F(ReferenceListTest, ADeleteOrRestoreThatMeetsItsKeyAgainShowsTheMembersMessageAndChangesNothing) {
  TLabelCategoryRecClass rec(Context());
  const std::int32_t id = AddRow(rec, "Clients");
  // AddRow's save leaves the new ID in the record, so it can be loaded without setting the ID.
  rec.Load();
  ASSERT_TRUE(rec.Lock("tester"));
  ASSERT_TRUE(rec.Delete("tester", false));
  // The description made again: the old row cannot come back.
  const std::int32_t again = AddRow(rec, "CLIENTS");
  Ui.Messages.clear();
  rec.ID = id;
  EXPECT_FALSE(rec.Restore("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Label Name Category already exists");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The Clients Label Name Category record has already been re-created.  This record can not be restored.");
  // A refused restore must leave both sides as they were: the old row in the twin and the new one
  // alone in the live table.
  EXPECT_TRUE(TwinHoldsRow(LabelCategoryList, id));
  EXPECT_EQ(IntOf("select count(*) from LabelCategory"), 1);
  EXPECT_FALSE(Module->CartaveloDB->InTransaction());

  // And the new one cannot be deleted while the old one is kept.
  Ui.Messages.clear();
  // The failed restore worked on the old ID; the record has to be pointed at the live row before
  // it can be locked.
  rec.ID = again;
  rec.Load();
  ASSERT_TRUE(rec.Lock("tester"));
  EXPECT_FALSE(rec.Delete("tester", false));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Label Name Category duplicate delete");
  EXPECT_EQ(Ui.Messages[0].Text,
            "You have already deleted a Label Name Category record for CLIENTS.  This record cannot be deleted.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(IntOf("select LabelCategoryID from LabelCategory"), again);
  // The ID stays after a refusal, unlike after a successful delete, so the form still has its
  // record.
  EXPECT_EQ(rec.ID, again);
  EXPECT_FALSE(Module->CartaveloDB->InTransaction());
  EXPECT_FALSE(Module->tblLabelCategory->Exclusive());
  EXPECT_TRUE(Module->tblLabelCategory->Active());

  // A row gone before the delete raises with the member's column.
  Execute("delete from LabelCategory");
  try {
    rec.Delete("tester", false);
    ADD_FAILURE() << "no failure raised";
  } catch (const ERecDeleteFailedError& error) {
    EXPECT_EQ(error.what(),
              "Could not locate Label Name Category record for LabelCategoryID " + std::to_string(again) + ".");
  }
  // Exclusive access must be given up on the way out through an exception too, or others would
  // stay shut out of the table.
  EXPECT_FALSE(Module->tblLabelCategory->Exclusive());
  EXPECT_TRUE(Module->tblLabelCategory->Active());
}

// Two contexts over one data module, as two users of one program run might
// hold: each record works with the state and the services it was made with,
// and the process's own state is not touched.
TEST_F(ReferenceListTest, ARecordWorksWithTheStateAndServicesOfItsOwnContext) {
  TApplicationState otherState;
  otherState.CurrentUser = "ann";
  testing_support::TScriptedUiServices otherUi;
  // Shares the module and the twins with Context() but has its own state and services, so a record
  // that reached for the wrong ones is caught.
  const TDataContext other(*Module, otherState, otherUi, Deleted.get());
  // The value is remembered and compared, not expected to be false, because the process-wide state
  // is not this test's to reset.
  const bool processChanged = AppState().DataChanged;

  TPeriodRecClass theirs(other);
  theirs.SetPeriodDesc("2024");
  ASSERT_TRUE(theirs.Save("ann"));
  EXPECT_TRUE(otherState.DataChanged);
  EXPECT_FALSE(State.DataChanged);
  EXPECT_EQ(AppState().DataChanged, processChanged);

  // The first change of a stored row locks it for the context's user.
  TPeriodRecClass mine(Context());
  mine.ID = theirs.ID;
  mine.Load();
  mine.SetPeriodDesc("2024 and after");
  // The lock is in the table as soon as the setter has run, before a save. The name comes from the
  // context's state, as SetPeriodDesc is given no user.
  EXPECT_EQ(TextOf("select LockedBy from Period where PeriodID = " + std::to_string(mine.ID)), "tester");
  // The refusal is shown through the services of the record that asked for the lock, not those of
  // the one that holds it.
  EXPECT_FALSE(theirs.Lock("ann"));
  ASSERT_EQ(otherUi.Messages.size(), 1u);
  EXPECT_EQ(otherUi.Messages[0].Heading, "Cartavelo data record locked");
  EXPECT_TRUE(Ui.Messages.empty());

  // A filler reads through the context it is given: the same rows either way.
  const std::vector<TListRow> seen = FillPeriodList(other, false, false, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "2024");
  EXPECT_EQ(FillPeriodList(Context(), false, false, 0).size(), 1u);
}

TEST_F(ReferenceListTest, ADeleteWhileAnotherWorkstationHasTheTableOpenIsRefusedAndChangesNothing) {
  std::int32_t id = 0;
  {
    // The inner block ends this record before CloseModules destroys the module it was made on.
    TPeriodRecClass added(Context());
    id = AddRow(added, "2024");
  }
  Execute("insert into Folder (FolderID, PeriodID) values (1, " + std::to_string(id) + ")");
  // The other workstation is a process of its own with its own engine,
  // holding the table open; this one lets go of the folder while it starts.
  CloseModules();
  // A local copy for the lambda to refer to in the child process.
  const std::string folder = DataFolder;
  brisel::testing_support::THeldChild other([&folder] {
    brisel::TDataDirectory& directory = brisel::testing_support::DirectoryOfNewProcess(folder);
    // Not deleted, since the cursor has to stay open for as long as the child is held. Returning
    // true reports that the table is open.
    auto* cursor = new brisel::TDataCursor(directory, false);
    cursor->SetTableName("Period");
    cursor->OpenCursor(false, false);
    return true;
  });
  // Waiting for the child's success before reopening makes sure that the other workstation has the
  // table open when the delete is tried.
  ASSERT_TRUE(other.Succeeded());
  OpenModule();
  OpenTables();

  // A new record, made on the reopened module's context; the row itself was kept in the folder.
  TPeriodRecClass period(Context());
  period.ID = id;
  period.Load();
  ASSERT_TRUE(period.Lock("tester"));
  EXPECT_FALSE(period.Delete("tester", false));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Record delete needs exclusive access");
  EXPECT_EQ(Ui.Messages[0].Text,
            "Other users are currently working in Cartavelo.  You must have exclusive access to Cartavelo to delete a "
            "Period entry.\n\nPlease check with the other users and try again later.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
  EXPECT_EQ(period.ID, id);
  // The refusal must come before the first write: the row, the folder's key and the twin are
  // checked one by one.
  EXPECT_EQ(IntOf("select PeriodID from Period"), id);
  EXPECT_EQ(IntOf("select PeriodID from Folder"), id);
  EXPECT_FALSE(TwinHoldsRow(PeriodList, id));
  EXPECT_FALSE(Module->tblPeriod->Exclusive());
  EXPECT_TRUE(Module->tblPeriod->Active());
  EXPECT_FALSE(Module->CartaveloDB->InTransaction());

  // Once the other workstation is gone the delete goes through.
  ASSERT_TRUE(other.Release());
  Ui.Messages.clear();
  // The lock taken before the first attempt is still in force, so the delete can be repeated
  // without locking again.
  EXPECT_TRUE(period.Delete("tester", false));
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(IntOf("select PeriodID from Folder"), -id);
  EXPECT_TRUE(TwinHoldsRow(PeriodList, id));
}

TEST_F(ReferenceListTest, ADetachThatFailsTakesBackTheWholeDeleteOrRestore) {
  TPeriodRecClass period(Context());
  const std::int32_t id = AddRow(period, "2024");
  // One child in each of two tables, so that a rollback which missed one of them would be seen.
  Execute("insert into Folder (FolderID, PeriodID) values (1, " + std::to_string(id) + ")");
  Execute("insert into FolderContent (FolderID, LabelID, PeriodID) values (1, 1, " + std::to_string(id) + ")");
  // Another form holds the folder's row, so that the detach statement on
  // Folder fails after the period row has moved.
  TBriselTable& holder = *NewTable(*Module, "tblFolderHolder", "Folder");
  holder.Open();
  // Edit takes the engine's lock on folder 1. The refresh comes first because the row's key was
  // changed by statements run outside this cursor. The module's lock settings allow a single try,
  // so the statement that meets this lock fails without a long wait.
  const auto hold = [&] {
    holder.Refresh();
    ASSERT_TRUE(holder.FindKeyValues({Variant(1)}));
    holder.Edit();
  };

  hold();
  period.ID = id;
  period.Load();
  ASSERT_TRUE(period.Lock("tester"));
  State.DataChanged = false;
  EXPECT_FALSE(period.Delete("tester", false));
  // The hold ends before the results are read, so that nothing below depends on it.
  holder.Cancel();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Period delete error");
  // rfind with position 0 can match at the start only, which makes this a test of the prefix. The
  // engine's own wording after the number is left open.
  EXPECT_EQ(Ui.Messages[0].Text.rfind("The following error occurred deleting the Period record: \n\n10258 - ", 0), 0u)
      << Ui.Messages[0].Text;
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with(".")) << Ui.Messages[0].Text;
  EXPECT_FALSE(State.DataChanged);
  EXPECT_EQ(period.ID, id);
  EXPECT_EQ(IntOf("select PeriodID from Period"), id) << "the row is back in the live table";
  EXPECT_FALSE(TwinHoldsRow(PeriodList, id));
  EXPECT_EQ(IntOf("select PeriodID from Folder"), id);
  // FolderContent was not held, so its key proves that the whole transaction was undone and not
  // just the statement that failed.
  EXPECT_EQ(IntOf("select PeriodID from FolderContent"), id);
  EXPECT_FALSE(Module->CartaveloDB->InTransaction());
  EXPECT_FALSE(Module->tblPeriod->Exclusive());
  EXPECT_TRUE(Module->tblPeriod->Active());

  Ui.Messages.clear();
  // Succeeds now that folder 1 is free, on the lock taken earlier, and sets up the deleted state
  // that the restore needs.
  ASSERT_TRUE(period.Delete("tester", false));
  hold();
  period.ID = id;
  EXPECT_FALSE(period.Restore("tester"));
  holder.Cancel();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Period restore error");
  EXPECT_EQ(Ui.Messages[0].Text.rfind("The following error occurred restoring the Period record: \n\n10258 - ", 0), 0u)
      << Ui.Messages[0].Text;
  // The mirror image of the failed delete: the row stays in the twin and both children keep their
  // negated keys, so the restore can be tried again.
  EXPECT_EQ(IntOf("select count(*) from Period"), 0) << "the row stays deleted";
  EXPECT_TRUE(TwinHoldsRow(PeriodList, id));
  EXPECT_EQ(IntOf("select PeriodID from Folder"), -id);
  EXPECT_EQ(IntOf("select PeriodID from FolderContent"), -id);
  EXPECT_FALSE(Module->CartaveloDB->InTransaction());

  // Nothing is left half done: both go through now.
  Ui.Messages.clear();
  // The ID is not set again, as a restore that fails leaves it in the record.
  ASSERT_TRUE(period.Restore("tester"));
  EXPECT_EQ(IntOf("select PeriodID from Folder"), id);
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(ReferenceListTest, ASaveTheEngineRefusesIsReportedAndWritesNothing) {
  TBoxLocationRecClass location(Context());
  const std::int32_t id = AddRow(location, "Attic");
  location.ID = id;
  location.Load();
  // That lock is the user name in the LockedBy column. It is separate from the engine's row lock,
  // which is why the cursor below can still start an edit on the same row.
  location.SetLocationDesc("Cellar");  // locks the row
  // Another form holds the row, so that the engine refuses the edit.
  TBriselTable& holder = *NewTable(*Module, "tblLocationHolder", "Location");
  holder.Open();
  ASSERT_TRUE(holder.FindKeyValues({Variant(id)}));
  holder.Edit();
  State.DataChanged = false;
  // An engine error in a save is turned into a message and a false result, whereas a duplicate or
  // a retention out of range is raised to the caller.
  EXPECT_FALSE(location.Save("tester"));
  holder.Cancel();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Box Location save error");
  EXPECT_EQ(Ui.Messages[0].Text.rfind("The following error occurred saving the record: 10258 - ", 0), 0u)
      << Ui.Messages[0].Text;
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with("\n\nThe record was NOT saved.")) << Ui.Messages[0].Text;
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_FALSE(State.DataChanged);
  // The record keeps "Cellar" as an unsaved change, while the table component is back in browse
  // state and the stored text is still "Attic".
  EXPECT_TRUE(location.GetModified());
  EXPECT_EQ(Module->tblLocation->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(TextOf("select LocationDesc from Location"), "Attic");
}

}  // namespace
}  // namespace cartavelo
