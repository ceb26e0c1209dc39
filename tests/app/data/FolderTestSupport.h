// Test support for folders and their contents: the program's schema on the
// test's data folder with every table open and the deleted-records module,
// rows of the reference tables, boxes and labels written by SQL, and
// folders saved through the record class.
//
//   class FolderSaveTest : public FolderTablesTest {};
//   AddLabel(5, "Ann");
//   const auto id = SaveFolder("Taxes", 1, 1, 0, {5});
//   EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 1, ""}}));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/data/AppSchema.h"
#include "app/data/TFolder.h"
#include "app/data/TFolderContent.h"
#include "engine/components/BriselQuery.h"
#include "tests/app/data/RecTestSupport.h"

namespace cartavelo::testing_support {

// One row of FolderContent or of its twin (DeletedBy empty for a live row).
struct TContentRow {
  // The four values keep this order because tests write rows as plain braces: {id, 5, 1, "L5"} is
  // folder, label, period and mark.
  std::int32_t FolderID = 0;
  std::int32_t LabelID = 0;
  std::int32_t PeriodID = 0;
  std::string DeletedBy;

  // Compares all four values, so comparing two vectors of rows checks the DeletedBy mark and the
  // order of the rows as well as the IDs.
  friend bool operator==(const TContentRow&, const TContentRow&) = default;
  // GoogleTest prints a row through this operator when a comparison fails. The mark stands in
  // quotes so that an empty one still shows, as in {1, 5, 1, ""}.
  friend std::ostream& operator<<(std::ostream& out, const TContentRow& row) {
    return out << "{" << row.FolderID << ", " << row.LabelID << ", " << row.PeriodID << ", \"" << row.DeletedBy
               << "\"}";
  }
};

// Live rows are reached through Module and deleted ones through Deleted, which have separate
// sessions and databases. Rows go in through SQL, the record classes or the twin table, and the
// reading helpers return plain vectors that a test can compare in one step.
class FolderTablesTest : public TRecordTablesTest {
 protected:
  FolderTablesTest() {
    // The schema has to exist before the loop below can open a table from it.
    CreateTables(DataFolder, false, nullptr);
    for (const TTableSchema& schema : AppTables()) {
      // The table component is looked up by "tbl" plus the schema's name, so Folder gives
      // tblFolder. A schema entry without such a component gives null and is passed over.
      if (brisel::TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
  }

  // Goes straight to the database and past the record classes, so the rows added this way get none
  // of the locking or checking that a record's Save does.
  void Execute(const std::string& sql) { Module->CartaveloDB->Execute(sql); }
  // Makes an SQL string literal. A quote inside the text is doubled so that it does not end the
  // literal early: O'Neil becomes 'O''Neil'.
  static std::string Quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  }

  // Fills three columns and leaves the others out of the insert, among them LockedBy, so the label
  // starts with no holder. The caller chooses the ID, and nothing here looks for one already in
  // use.
  void AddLabel(std::int32_t id, std::string_view name) {
    Execute("INSERT INTO LabelName (LabelID, LabelName, ActiveFlag) VALUES (" + std::to_string(id) + ", " +
            Quoted(name) + ", 'Y')");
  }
  void AddPeriod(std::int32_t id, std::string_view desc) {
    Execute("INSERT INTO Period (PeriodID, PeriodDesc, ActiveFlag) VALUES (" + std::to_string(id) + ", " +
            Quoted(desc) + ", 'Y')");
  }
  void AddCategory(std::int32_t id, std::string_view desc) {
    Execute("INSERT INTO DocCategory (DocCategoryID, CategoryDesc, ActiveFlag) VALUES (" + std::to_string(id) + ", " +
            Quoted(desc) + ", 'Y')");
  }
  // The retention is a number and goes into the statement bare, while its unit is text and is
  // quoted.
  void AddDocType(std::int32_t id, std::string_view desc, int retention, std::string_view unit,
                  std::int32_t categoryID) {
    Execute(
        "INSERT INTO DocType (DocTypeID, TypeDesc, Retention, RetentionPeriod, DocCategoryID, ActiveFlag) "
        "VALUES (" +
        std::to_string(id) + ", " + Quoted(desc) + ", " + std::to_string(retention) + ", " + Quoted(unit) + ", " +
        std::to_string(categoryID) + ", 'Y')");
  }
  void AddLocation(std::int32_t id, std::string_view desc) {
    Execute("INSERT INTO Location (LocationID, LocationDesc, ActiveFlag) VALUES (" + std::to_string(id) + ", " +
            Quoted(desc) + ", 'Y')");
  }
  // Unlike the other reference rows, a box is inserted without an ActiveFlag.
  void AddBox(std::int32_t id, std::string_view number, std::string_view desc, std::int32_t locationID,
              std::string_view comments) {
    Execute("INSERT INTO Box (BoxID, BoxNum, BoxDesc, LocationID, Comments) VALUES (" + std::to_string(id) + ", " +
            Quoted(number) + ", " + Quoted(desc) + ", " + std::to_string(locationID) + ", " + Quoted(comments) + ")");
  }

  // A new folder with the labels as its contents, saved; its ID.
  std::int32_t SaveFolder(std::string_view desc, std::int32_t periodID, std::int32_t docTypeID,
                          std::int32_t docCategoryID, const std::vector<std::int32_t>& labels, std::int32_t boxID = 0,
                          std::string_view comments = "") {
    // The contents are attached before the save, so one Save call writes the folder together with
    // its labels. The ID is not set here and is read from the record afterwards.
    TFolderRecClass folder(Context());
    folder.SetFolderDesc(desc);
    folder.SetPeriodID(periodID);
    folder.SetDocTypeID(docTypeID);
    folder.SetDocCategoryID(docCategoryID);
    folder.SetBoxID(boxID);
    folder.SetComments(comments);
    for (const std::int32_t label : labels) AddContent(folder, label);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and this
    // function has to return the ID. After a failed save the test goes on with whatever ID the
    // record holds.
    EXPECT_TRUE(folder.Save("tester"));
    return folder.FolderID;
  }
  TFolderContentRecClass& AddContent(TFolderRecClass& folder, std::int32_t labelID) {
    auto content = std::make_unique<TFolderContentRecClass>(Context());
    content->SetLabelID(labelID);
    // The reference is taken before the move, since the pointer is empty afterwards. The object
    // itself stays where it is on the heap, so the reference holds for as long as the folder keeps
    // that content.
    TFolderContentRecClass& added = *content;
    folder.Contents.Add(std::move(content));
    return added;
  }

  // The rows of a query's result, by key order.
  std::vector<TContentRow> ContentRowsOf(brisel::TBriselQuery& query, bool withDeletedBy) {
    std::vector<TContentRow> rows;
    // The caller must have set the session, the database and the SQL before this call. The order
    // of the rows comes from the query's own "order by".
    query.Open();
    for (; !query.Eof(); query.Next()) {
      // DeletedBy is asked for only when the caller says that the query selects it. The query on
      // the live table has no such column, and its rows get an empty mark.
      rows.push_back({query.FieldByName("FolderID")->AsInteger(), query.FieldByName("LabelID")->AsInteger(),
                      query.FieldByName("PeriodID")->AsInteger(),
                      withDeletedBy ? query.FieldByName("DeletedBy")->AsString() : std::string()});
    }
    query.Close();
    return rows;
  }
  std::vector<TContentRow> ContentRows() {
    brisel::TBriselQuery query;
    query.SetSessionName(Module->AppSession->SessionName());
    query.SetDatabaseName(Module->CartaveloDB->DatabaseName());
    // The order by folder and then label lets a test list the rows it expects in a fixed order,
    // however they were written.
    query.SetSQL("select FolderID, LabelID, PeriodID from FolderContent order by FolderID, LabelID");
    return ContentRowsOf(query, false);
  }
  std::vector<TContentRow> DeletedContentRows() {
    brisel::TBriselQuery query;
    // The twins are read through the session of the deleted-records module, not through the
    // program's own session that the live query uses.
    query.SetSessionName(Deleted->DeletedSession->SessionName());
    query.SetDatabaseName("Memory");
    query.SetSQL("select FolderID, LabelID, PeriodID, DeletedBy from DeletedFolderContent order by FolderID, LabelID");
    return ContentRowsOf(query, true);
  }
  // The folder IDs of the live table, or of the twin with their DeletedBy.
  std::vector<std::int32_t> FolderIDs() {
    std::vector<std::int32_t> ids;
    brisel::TBriselTable& table = *Module->tblFolder;
    // This is the module's shared table component. The refresh comes before the walk so that it
    // sees the present rows, and the walk leaves the cursor at the end, so a test must find its
    // row again before it edits or deletes one.
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("FolderID")->AsInteger());
    return ids;
  }
  std::vector<std::pair<std::int32_t, std::string>> DeletedFolders() {
    std::vector<std::pair<std::int32_t, std::string>> rows;
    brisel::TBriselTable& table = *Deleted->tblFolderDelete;
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next())
      rows.emplace_back(table.FieldByName("FolderID")->AsInteger(), table.FieldByName("DeletedBy")->AsString());
    return rows;
  }
  // A content row put straight into the twin, as an earlier delete left it.
  void AddDeletedContent(std::int32_t folderID, std::int32_t labelID, std::int32_t periodID,
                         std::string_view deletedBy) {
    // Writes to the twin alone, without a live row or a deleted folder to go with it. The mark is
    // stored exactly as the caller gives it.
    brisel::TBriselTable& twin = *Deleted->tblFolderContentDelete;
    twin.Append();
    twin.FieldByName("FolderID")->SetAsInteger(folderID);
    twin.FieldByName("LabelID")->SetAsInteger(labelID);
    twin.FieldByName("PeriodID")->SetAsInteger(periodID);
    twin.FieldByName("DeletedBy")->SetAsString(deletedBy);
    twin.Post();
  }
  bool AnyTransaction() {
    // Both databases are asked because a delete or restore writes to the live tables and to the
    // twins. A transaction left open on either side makes this true.
    return Module->CartaveloDB->InTransaction() || Deleted->tblFolderDelete->Database()->InTransaction();
  }
};

}  // namespace cartavelo::testing_support
