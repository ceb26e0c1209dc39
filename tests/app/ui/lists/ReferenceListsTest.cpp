// The seven reference list windows over the list-form base: captions, help,
// columns and hints; filling and the commands an empty list stands down;
// marking by mouse and keys; sorting by a header click and the sort and
// widths kept per list; New and Edit through the record form; the delete
// flows with their in-use questions, the users' last update access, the
// document types' storage-box dates; undo and print; and a record that
// another workstation (a real process) holds opening view-only.
#include "app/ui/lists/ReferenceLists.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "app/data/TDocType.h"
#include "app/data/TPeriod.h"
#include "app/data/TQ3VUser.h"
#include "app/ui/records/ReferenceRec.h"
#include "app/ui/widgets/QSHeaderDesign.h"
#include "engine/lib/DateTime.h"
#include "tests/app/ui/lists/ListTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Adds the rows and the marking gesture that the list tests share. The row helpers write to the
// database and not to an open window, so a list shows new rows only once it is opened or refilled.
// Tests therefore add rows first, or add them late on purpose to see whether a refill took place.
class ReferenceListsTest : public testing_support::ListTest {
 protected:
  // One row in every list, and a few more where a test needs them.
  void AddRows() {
    AddLabelCategory(1, "Vendors");
    AddLabel(5, "Acme & Sons");
    // The link gives label 5 the text Vendors in its category column, and it puts category 1 in
    // use, which the delete test needs for its question. The ID 5 also differs from the 1 used by
    // the other rows.
    SetLabelCategory(5, 1);
    AddCategory(1, "Finance");
    // The 7 and "Y" show as "7 Years" in the retention column, and the closing 1 is the category,
    // shown as Finance. No box location is added here; the tests that need one add it themselves.
    AddDocType(1, "Invoices", 7, "Y", 1);
    AddPeriod(1, "2024");
    AddUser("tester", "A");
  }
  // Marks rows as Ctrl-clicks do, after a plain click on the first.
  void MarkRows(TfrmRecList& list, std::initializer_list<int> rows) {
    // The plain click drops any earlier marking, so the result does not depend on what was marked
    // before. Each further Ctrl-click toggles its row, so a row given twice would end up unmarked
    // again. An empty list of rows leaves the marking as it is.
    bool first = true;
    for (const int row : rows) {
      list.RowPressed(row, Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier);
      first = false;
    }
  }
};

TEST_F(ReferenceListsTest, EachListHasItsCaptionHelpStateColumnsAndHints) {
  struct TCase {
    const char* Form;
    const char* Caption;
    std::int32_t Help;
    const char* State;
    std::vector<std::string> Sections;
    const char* EditHint;
  };
  // One entry per window. Sections holds the visible headings from left to right, and its length
  // also gives the expected index of the ID column.
  const TCase cases[] = {
      {"TfrmLabelCategories",
       "Label Name Categories",
       316000,
       "LabelCategory",
       {"Catagory", "Active"},
       "Edit Label Name Category"},
      {"TfrmDocTypes",
       "Document Types",
       313000,
       "DocType",
       {"Document Type", "Category", "Retention Period", "Active"},
       "Edit Document Type"},
      {"TfrmDocCategories",
       "Document Categories",
       320000,
       "DocCategory",
       {"Document Category", "Active"},
       "Edit Document Category"},
      {"TfrmBoxLocations", "Storage Box Locations", 309000, "BoxLocation", {"Location", "Active"}, "Edit Box Location"},
      {"TfrmLabelNames", "Label Names", 300000, "LabelName", {"Label Name", "Category", "Active"}, "Edit Label Name"},
      {"TfrmPeriods", "Folder Periods", 307000, "Period", {"Period", "Active"}, "Edit Period"},
      {"TfrmUsers", "Cartavelo Users", 323000, "Users", {"User ID", "Access Type"}, "Edit Cartavelo User"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Form);
    TfrmReferenceList& list = OpenList(c.Form);
    EXPECT_EQ(list.windowTitle().toStdString(), c.Caption);
    EXPECT_EQ(list.HelpContext, c.Help);
    EXPECT_EQ(list.StateName, c.State);
    std::vector<std::string> sections;
    for (int i = 0; i < list.hdrRecList->SectionCount(); ++i)
      sections.push_back(list.hdrRecList->Section(i).Text.toStdString());
    EXPECT_EQ(sections, c.Sections);
    // The record ID sits in the model column right after the visible ones, so its index equals the
    // number of headings. The label names have three headings, which puts their ID in column 3.
    EXPECT_EQ(list.IDColumn, static_cast<int>(c.Sections.size()));
    // The ID column must exist for the list to find its records, but it has no heading and must
    // not be seen.
    EXPECT_TRUE(list.grdRecList->isColumnHidden(list.IDColumn));
    EXPECT_EQ(list.spdEdit->toolTip().toStdString(), c.EditHint);
    EXPECT_EQ(list.spdUndo->toolTip().toStdString(), "Undo Delete");
  }
}

// Each list's buttons and messages name its record in its own words, some
// worded apart from the rest (the periods' hints, a misspelling kept).
TEST_F(ReferenceListsTest, EachListsHintsAndMessagesNameItsRecordInItsOwnWords) {
  struct TCase {
    const char* Form;
    std::vector<std::string> Hints;     // Help, New, Edit, Print, Delete
    std::vector<std::string> Messages;  // missing heading and text, delete error, in-use heading
  };
  // The shared tail of the missing-record texts; each case puts its own record name in front.
  const std::string gone = " has been deleted by another user and is no longer available.";
  const TCase cases[] = {
      {"TfrmLabelCategories",
       {"Label Name Categories Help", "New Label Name Category", "Edit Label Name Category",
        "Print Label Name Categories", "Delete Label Name Category"},
       {"Missing Label Name Category record", "This Label Name Category" + gone, "Label Name Category delete error",
        "Delete Label Name Category"}},
      {"TfrmDocTypes",
       {"Document Types Help", "New Document Type", "Edit Document Type", "Print Document Types",
        "Delete Document Type"},
       {"Missing Document Type record", "This Document Type" + gone, "Document Type delete error",
        "Delete Document Type"}},
      {"TfrmDocCategories",
       {"Document Categories Help", "New Document Category", "Edit Document Category", "Print Document Categories",
        "Delete Document Category"},
       {"Missing Document Category record", "This Dcoument Category" + gone, "Document Category delete error",
        "Delete Document Category"}},
      {"TfrmBoxLocations",
       {"Box Locations Help", "New Box Location", "Edit Box Location", "Print Box Locations", "Delete Box Location"},
       {"Missing Box Location record", "This Box Location" + gone, "Box Location delete error", "Delete Box Location"}},
      {"TfrmLabelNames",
       {"Label Names Help", "New Label Name", "Edit Label Name", "Print Label Names", "Delete Label Name"},
       {"Missing Label Name record", "This Label Name" + gone, "Label Name delete error"}},
      {"TfrmPeriods",
       {"Periods Help", "New Period", "Edit Period", "Print Period List", "Delete Period"},
       {"Missing Folder Period", "This Folder Period" + gone, "Folder Period delete error", "Delete Folder Period"}},
      {"TfrmUsers",
       {"Cartavelo Users Help", "New Cartavelo User", "Edit Cartavelo User", "Print Cartavelo Users",
        "Delete Cartavelo User"},
       {"", "", "Cartavelo User delete error"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Form);
    TfrmReferenceList& list = OpenList(c.Form);
    std::vector<std::string> hints;
    for (const QToolButton* button : {list.spdHelp, list.spdNewRec, list.spdEdit, list.spdPrint, list.spdDelete})
      hints.push_back(button->toolTip().toStdString());
    EXPECT_EQ(hints, c.Hints);
    // The lists that never ask before a delete, and the users whose record
    // is never missing, have no use for the rest.
    const TReferenceListForm& form = list.Form;
    // The three texts are collected in the order of the Messages member, so that one comparison
    // covers them and a failure prints both sides in full.
    std::vector<std::string> messages = {std::string(form.MissingHeading), std::string(form.MissingText),
                                         std::string(form.DeleteErrorHeading)};
    // The in-use heading is added only where the list asks a question. A case with three messages
    // thus also checks that its list has no prompt, since a fourth entry would make the vectors
    // differ.
    if (form.InUsePrompt) messages.push_back(std::string(form.InUseHeading));
    // An empty first message in the case, as for the users, blanks the two missing-record texts
    // before the comparison. Whatever the form holds there is then not compared.
    if (c.Messages[0].empty()) messages[0] = messages[1] = "";
    EXPECT_EQ(messages, c.Messages);
  }
}

TEST_F(ReferenceListsTest, AnEmptyListStandsEditDeleteAndPrintDownAndAFilledOneShowsItsRows) {
  // The loop expects every list to open empty. The other tables are taken as they are, while
  // Location is cleared first because it may already hold rows.
  Execute("DELETE FROM Location");
  for (const std::string_view form : ReferenceListNames()) {
    SCOPED_TRACE(std::string(form));
    TfrmReferenceList& list = OpenList(form);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.spdEdit->isEnabled());
    EXPECT_FALSE(list.spdDelete->isEnabled());
    EXPECT_FALSE(list.spdPrint->isEnabled());
    EXPECT_TRUE(list.spdNewRec->isEnabled());
    // Delete on an empty list does nothing; a double click opens a new record.
    list.spdDeleteClick();
    EXPECT_TRUE(list.Cancelled);
  }
  // The same windows are opened a second time below, after the rows are in, so the filled state
  // comes from a new fill and not from the empty lists above.
  AddRows();
  AddLocation(1, "Basement");
  // The cells are compared as the model holds them, so the last one in each row is the hidden
  // record ID. The document type shows how stored values turn into text: 7 with "Y" becomes "7
  // Years", and category 1 becomes Finance.
  const std::vector<std::pair<const char*, std::vector<std::string>>> rows = {
      {"TfrmLabelCategories", {"Vendors", "Yes", "1"}},
      {"TfrmDocTypes", {"Invoices", "Finance", "7 Years", "Yes", "1"}},
      {"TfrmDocCategories", {"Finance", "Yes", "1"}},
      {"TfrmBoxLocations", {"Basement", "Yes", "1"}},
      {"TfrmLabelNames", {"Acme & Sons", "Vendors", "Yes", "5"}},
      {"TfrmPeriods", {"2024", "Yes", "1"}},
      {"TfrmUsers", {"tester", "Update Access", "1"}},
  };
  for (const auto& [form, cells] : rows) {
    SCOPED_TRACE(form);
    TfrmReferenceList& list = OpenList(form);
    // A fatal check, because Row(0) below needs a row to read.
    ASSERT_EQ(list.Model->rowCount(), 1);
    EXPECT_EQ(list.Model->Row(0).Cells, cells);
    EXPECT_TRUE(list.spdEdit->isEnabled());
    EXPECT_TRUE(list.spdDelete->isEnabled());
    // A freshly filled list marks its first row and makes it current. That gives Edit and Delete a
    // row to act on before the user has clicked anything.
    EXPECT_EQ(Marked(list), std::vector<int>{0});
    EXPECT_EQ(list.CurrentRow(), 0);
  }
}

// The first rows widen a column to its widest cell, and the window with it,
// so that a long name shows whole.
TEST_F(ReferenceListsTest, TheFirstRowsWidenTheColumnsToTheirValues) {
  const char* const name = "Customer Correspondence Files";
  AddDocType(1, name, 7, "Y", 0);
  TfrmReferenceList& list = OpenList("TfrmDocTypes");
  // The window is shown first because the checks below read widths that the layout gives the grid
  // and its viewport.
  list.show();
  const QTableView& grid = *list.grdRecList;
  // The column must hold the text as measured in the grid's own font, with at least 8 pixels to
  // spare.
  EXPECT_GE(grid.columnWidth(0), grid.fontMetrics().horizontalAdvance(name) + 8);
  EXPECT_GE(list.hdrRecList->Section(0).Width, grid.columnWidth(0));
  // The viewport has to hold the widened first column and the one beside it together, which shows
  // that the window grew and the name did not just push the next column out of sight.
  EXPECT_GE(grid.viewport()->width(), grid.columnWidth(0) + grid.columnWidth(1));
}

TEST_F(ReferenceListsTest, MarkingByShiftCtrlPlainClicksArrowsAndTheWheel) {
  for (int i = 1; i <= 8; ++i) AddPeriod(i, "P" + std::to_string(i));
  TfrmReferenceList& list = OpenList("TfrmPeriods");
  // The plain click on row 2 is the fixed end of the range; the Shift-click on row 5 then marks
  // everything between, 2 to 5.
  list.RowPressed(2, Qt::LeftButton, Qt::NoModifier);
  list.RowPressed(5, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(Marked(list), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_TRUE(list.MultiSelect);
  EXPECT_EQ(list.RowsToProcess(), (std::vector<int>{2, 3, 4, 5}));
  // A Ctrl-click on a marked row takes that row out and leaves the rest, so the marking can have
  // gaps: 2, 4 and 5.
  list.RowPressed(3, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(Marked(list), (std::vector<int>{2, 4, 5}));
  // A plain click replaces the whole marking by one row, and MultiSelect falls back to false. The
  // row commands then work on that single row.
  list.RowPressed(7, Qt::LeftButton, Qt::NoModifier);
  EXPECT_EQ(Marked(list), std::vector<int>{7});
  EXPECT_FALSE(list.MultiSelect);
  EXPECT_EQ(list.RowsToProcess(), std::vector<int>{7});
  // The first argument is true for down and false for up, the second is the Shift state. Row 7 is
  // the last of eight, so moving down has nowhere to go.
  list.ArrowKey(true, false);
  EXPECT_EQ(list.CurrentRow(), 7);  // the last row stays
  // With Shift the step up from 7 keeps row 7 marked and adds row 6, which is also the new current
  // row.
  list.ArrowKey(false, true);
  EXPECT_EQ(Marked(list), (std::vector<int>{6, 7}));
  EXPECT_TRUE(list.MultiSelect);
  // Without Shift the step starts from row 6 and lands on 5, and the two-row marking shrinks to
  // the current row.
  list.ArrowKey(false, false);
  EXPECT_EQ(list.CurrentRow(), 5);
  EXPECT_FALSE(list.MultiSelect);
  EXPECT_EQ(list.Model->Marked(5), true);
  EXPECT_EQ(list.Model->Marked(6), false);
  // The wheel moves the current row as an unshifted arrow does: from 5 up to 4, and the mark goes
  // with it.
  list.Wheel(false, false);
  EXPECT_EQ(list.CurrentRow(), 4);
  EXPECT_FALSE(list.Model->Marked(5));
  // A right click marks the row the pop-up menu then acts on.
  list.RowPressed(1, Qt::RightButton, Qt::NoModifier);
  EXPECT_EQ(list.RowsToProcess(), std::vector<int>{1});
  // A double click never opens a record of a multi-row marking.
  list.RowPressed(3, Qt::LeftButton, Qt::ShiftModifier);
  // The first argument false asks for an edit and the second marks the call as a double click.
  // Rows 1 to 3 are marked by now, so the call must end before it reaches the record form, and the
  // script records nothing.
  list.spdRecClick(false, true);
  EXPECT_TRUE(Script.Calls.empty());
}

TEST_F(ReferenceListsTest, AHeaderClickSortsAndTheSortIsKeptPerList) {
  // The names are added out of order so that sorting has work to do. The letters give three access
  // texts, A for Update Access, R for Read-Only Access and X for Other, and two users share R to
  // show how ties fall.
  AddUser("bob", "R");
  AddUser("ann", "A");
  AddUser("zed", "X");
  AddUser("carl", "R");
  TfrmReferenceList& list = OpenList("TfrmUsers");
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"ann", "bob", "carl", "zed"}));
  // The first click on a new section sorts it ascending by the shown text, so Other comes before
  // Read-Only Access and Update Access. The tied users stay in name order, bob before carl.
  list.SectionClick(1);
  EXPECT_EQ(Column(list, 1),
            (std::vector<std::string>{"Other", "Read-Only Access", "Read-Only Access", "Update Access"}));
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"zed", "bob", "carl", "ann"}));
  // A second click on the same section turns the whole order round, ties included: zed, bob, carl,
  // ann becomes ann, carl, bob, zed. Equal rows therefore do not keep their earlier order when the
  // direction changes.
  list.SectionClick(1);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"ann", "carl", "bob", "zed"}));
  // The sorted section carries image 1 while it sorts descending, and a section that is not sorted
  // carries -1 for no image.
  EXPECT_EQ(list.hdrRecList->Section(1).ImageIndex, 1);
  EXPECT_EQ(list.hdrRecList->Section(0).ImageIndex, -1);
  // Closing the first window before opening the next one means that the new list can take its sort
  // only from what was kept, not from the window still open.
  list.reject();
  TfrmReferenceList& again = OpenList("TfrmUsers");
  EXPECT_EQ(again.hdrRecList->SortSection, 1);
  EXPECT_FALSE(again.hdrRecList->SortAscending);
  EXPECT_EQ(Column(again, 0), (std::vector<std::string>{"ann", "carl", "bob", "zed"}));
  // Another list keeps its own.
  AddPeriod(1, "B");
  AddPeriod(2, "a");
  // The untouched periods list still sorts ascending on its first column, and case is ignored: by
  // character codes "B" would come before "a".
  EXPECT_EQ(Column(OpenList("TfrmPeriods"), 0), (std::vector<std::string>{"a", "B"}));
}

TEST_F(ReferenceListsTest, NewAndEditOpenTheRecordFormAndOkSelectsTheSavedRow) {
  AddPeriod(1, "2023");
  AddPeriod(2, "2024");
  TfrmReferenceList& list = OpenList("TfrmPeriods");
  // The handler takes the place of the record form. It receives the record already locked for the
  // current user, saves a new description and answers OK, which is what tells the list to show the
  // result.
  Script.OnRecord = [&](TSQLRecClass& record, TReferenceFormFlags&) {
    auto& period = static_cast<TPeriodRecClass&>(record);
    EXPECT_EQ(period.LockHolder, "tester");
    period.SetPeriodDesc("2025");
    EXPECT_TRUE(period.Save("tester"));
    return mrOk;
  };
  // True asks for a new record. The saved 2025 sorts in as the third row, so the current row must
  // move to index 2; staying where it was would leave it on an older period.
  list.spdRecClick(true);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"2023", "2024", "2025"}));
  EXPECT_EQ(list.CurrentRow(), 2);
  // Edit of the current row; Cancel keeps the row.
  list.SetCurrentRow(1);
  // With the handler gone, the queued mrCancel is the form's answer. A cancelled edit must leave
  // the current row at 1.
  Script.OnRecord = nullptr;
  Script.RecordAnswers = {mrCancel};
  list.spdRecClick(false);
  EXPECT_EQ(list.CurrentRow(), 1);
  EXPECT_EQ(Script.Calls.back(), "Record Period");
  // A row another workstation deleted meanwhile.
  Execute("DELETE FROM Period WHERE PeriodID = 1");
  // Row 0 still shows 2023, because the row was removed behind the open list. The record is found
  // missing only when Edit loads it.
  list.SetCurrentRow(0);
  // The earlier calls are cleared so that an empty call list below proves that the form was not
  // opened for the missing record.
  Script.Calls.clear();
  list.spdRecClick(false);
  EXPECT_TRUE(Script.Calls.empty());
  ASSERT_FALSE(Ui.Messages.empty());
  EXPECT_EQ(Ui.Messages.back().Heading, "Missing Folder Period");
  EXPECT_EQ(Ui.Messages.back().Text, "This Folder Period has been deleted by another user and is no longer available.");
}

TEST_F(ReferenceListsTest, DeletingARowInUseAsksTheListsQuestionAndNoKeepsIt) {
  AddRows();
  AddLocation(3, "Cellar");
  // Box 1 stands at location 3, which is what puts Cellar in use.
  AddBox(1, "B-1", "Box", 3, "");
  // The folder uses period 1, document type 1, category 1 and label 5. This one folder is behind
  // the folder questions of three lists.
  const std::int32_t folder = SaveFolder("Taxes", 1, 1, 1, {5});
  ASSERT_NE(folder, 0);
  // Legal is used by a document type alone, while Finance is used by both a type and the folder.
  // The two categories thus bring up two different wordings of the same list's question.
  AddCategory(2, "Legal");
  AddDocType(2, "Contracts", 3, "Y", 2);
  struct TCase {
    const char* Form;
    const char* Name;
    const char* Heading;
    std::string Text;
  };
  // The cases share one database and each ends with its row deleted, so the order counts. Deleting
  // Finance leaves the folder with its document type and period, so the later questions for
  // Invoices and 2024 still come up.
  const TCase cases[] = {
      {"TfrmLabelCategories", "Vendors", "Delete Label Name Category",
       "Label Names for the label name category Vendors have been created and will be marked as <No Label Name "
       "Category>.\r\rAre you sure you want to delete this Label Name Category?"},
      {"TfrmDocCategories", "Legal", "Delete Document Category",
       "Document Types for this document category have been created and will be marked as <No Document "
       "Category>.\r\rAre you sure you want to delete this Document Category?"},
      {"TfrmDocCategories", "Finance", "Delete Document Category",
       "Both Document Types and File Folders for this document category have been created and will be marked as "
       "<No Document Category>.\r\rAre you sure you want to delete this Document Category?"},
      {"TfrmDocTypes", "Invoices", "Delete Document Type",
       "File Folders for the document type Invoices have been created and will be marked as <Unassigned Document "
       "Type> and <No Document Category>.  Store Until dates for storage boxes containing this document type may "
       "also be affected.\r\rAre you sure you want to delete this Document Type?"},
      {"TfrmBoxLocations", "Cellar", "Delete Box Location",
       "Storage Boxes for the box location Cellar have been created and will be marked as <Unknown "
       "Location>.\r\rAre you sure you want to delete this Box Location?"},
      {"TfrmPeriods", "2024", "Delete Folder Period",
       "File Folders for the folder period 2024 have been created and will be marked as <No Folder "
       "Period>.\r\rAre you sure you want to delete this Folder Period?"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Form) + " " + c.Name);
    TfrmReferenceList& list = OpenList(c.Form);
    // The inner function finds the row by its visible name; its hidden ID cell is then read as a
    // number and RowOf turns that ID back into a row. The detour also checks that the ID cells and
    // RowOf agree.
    const int row = list.Model->RowOf(std::stoi(list.Model->Cell(
        [&] {
          for (int r = 0; r < list.Model->rowCount(); ++r)
            if (list.Model->Cell(r, 0) == c.Name) return r;
          return -1;
        }(),
        list.IDColumn)));
    ASSERT_GE(row, 0);
    list.SetCurrentRow(row);
    Ui.Messages.clear();
    // The same row is deleted twice. The first time the answer is No, so the question is raised
    // and nothing is lost; the second time the answer is Yes and the row goes.
    Ui.Answers = {mrNo};
    list.spdDeleteClick();
    // Exactly one message: the question itself, with no error or second question after it.
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, c.Heading);
    EXPECT_EQ(Ui.Messages[0].Text, c.Text);
    EXPECT_EQ(Ui.Messages[0].Kind, mkConfirmation);
    EXPECT_NE(std::find(Column(list, 0).begin(), Column(list, 0).end(), c.Name), Column(list, 0).end());
    Ui.Answers = {mrYes};
    list.spdDeleteClick();
    const std::vector<std::string> names = Column(list, 0);
    EXPECT_EQ(std::find(names.begin(), names.end(), c.Name), names.end());
    // Once a record has been deleted there is something to restore, so Undo must be available.
    EXPECT_TRUE(list.spdUndo->isEnabled());
  }
  // The label name's category went with its delete.
  EXPECT_EQ(Column(OpenList("TfrmLabelNames"), 1), std::vector<std::string>{"<No Label Name Category>"});
}

TEST_F(ReferenceListsTest, MarkedLabelNamesAreDeletedWithoutAQuestionAndTheCurrentRowStaysAtTheLastIndex) {
  for (int id = 1; id <= 5; ++id) AddLabel(id, "Name " + std::to_string(id));
  TfrmReferenceList& list = OpenList("TfrmLabelNames");
  // Rows 1 to 3 are Name 2, Name 3 and Name 4, as the list sorts by name and counts from 0.
  MarkRows(list, {1, 2, 3});
  list.spdDeleteClick();
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"Name 1", "Name 5"}));
  // Two rows are left, with indexes 0 and 1. The current row ends on 1, which is Name 5, and it is
  // also the one row marked, so no mark of a deleted row lingers.
  EXPECT_EQ(list.CurrentRow(), 1);
  EXPECT_EQ(Marked(list), std::vector<int>{1});
}

TEST_F(ReferenceListsTest, TheLastUserWithUpdateAccessIsNeverDeleted) {
  AddUser("ann", "A");
  AddUser("bob", "A");
  AddUser("carl", "R");
  TfrmReferenceList& list = OpenList("TfrmUsers");
  auto& users = static_cast<TfrmUsers&>(list);
  EXPECT_EQ(users.UpdateUserCount, 2);
  // Both users with Update Access are marked together. The limit is checked for each row as it is
  // deleted: ann goes while two are left, which brings the count to 1, and bob is then refused.
  MarkRows(list, {0, 1});
  list.spdDeleteClick();
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"bob", "carl"}));
  // One message only, for bob. In a delete of several rows the text names the user, since the
  // reader could not tell otherwise which one was kept; a delete of a single row says "This
  // Cartavelo User" instead.
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo User delete error");
  EXPECT_EQ(Ui.Messages[0].Text,
            "Cartavelo User bob cannot be deleted at this time.  You must have at least 1 user with Update Access.");
  EXPECT_EQ(users.UpdateUserCount, 1);
  // Row 0 is now bob, the last user with Update Access, so a delete of him alone is refused too.
  list.SetCurrentRow(0);
  list.spdDeleteClick();
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"bob", "carl"}));
  EXPECT_EQ(Ui.Messages.back().Text,
            "This Cartavelo User cannot be deleted at this time.  You must have at least 1 user with Update Access.");
  // A read-only user goes.
  list.SetCurrentRow(1);
  list.spdDeleteClick();
  EXPECT_EQ(Column(list, 0), std::vector<std::string>{"bob"});
  // The user form is handed the count.
  list.spdRecClick(false);
  EXPECT_EQ(Script.LastFlags.UpdateUserCount, 1);
}

TEST_F(ReferenceListsTest, DeletingADocumentTypeRecomputesTheDatesOfItsLiveBoxes) {
  AddCategory(1, "Finance");
  AddDocType(1, "Invoices", 7, "Y", 1);
  AddDocType(2, "Receipts", 2, "Y", 1);
  AddPeriod(1, "2024");
  AddLabel(5, "Acme");
  // The box starts with the date its longest folder asks for: 2020 plus the 7 years of Invoices
  // gives 2027. The second folder, under Receipts, would need only 2 years.
  const std::int32_t box = SaveBox("A-1", "Taxes", 1, EncodeDate(2020, 1, 1), EncodeDate(2027, 1, 1));
  SaveFolder("One", 1, 1, 1, {5}, box);
  SaveFolder("Two", 1, 2, 1, {5}, box);
  // Confirms the starting point: the box is found through its folder's document type, which has to
  // happen while the folder still carries that type.
  ASSERT_EQ(ListBoxesWithDocType(Context(), 1), std::vector<std::int32_t>{box});
  TfrmReferenceList& list = OpenList("TfrmDocTypes");
  auto& types = static_cast<TfrmDocTypes&>(list);
  list.SetCurrentRow(list.Model->RowOf(1));
  // The type is in use by a folder, so the delete asks first and needs a Yes to go on.
  Ui.Answers = {mrYes};
  list.spdDeleteClick();
  EXPECT_TRUE(types.BoxesChanged);
  // A new record object reads the box again, so the date comes from the database. With Invoices
  // gone, the 2 years of Receipts decide: 2020 plus 2 gives 2022.
  TStorageBoxRecClass reread(Context());
  reread.BoxID = box;
  reread.Load();
  EXPECT_EQ(reread.ShreadDate, EncodeDate(2022, 1, 1));
  // The main window rebuilds its grid after the list: OpenForm answers it.
  EXPECT_EQ(Column(list, 0), std::vector<std::string>{"Receipts"});
}

TEST_F(ReferenceListsTest, UndoOpensTheRestoreOfTheListsLetterAndPrintHandsOverTheMarkedRows) {
  AddRows();
  const std::vector<std::pair<const char*, const char*>> lists = {
      {"TfrmLabelCategories", "C"}, {"TfrmDocTypes", "T"}, {"TfrmDocCategories", "D"}, {"TfrmBoxLocations", "L"},
      {"TfrmLabelNames", "N"},      {"TfrmPeriods", "P"},  {"TfrmUsers", "U"}};
  for (const auto& [form, letter] : lists) {
    SCOPED_TRACE(form);
    // Cleared for each list, so that the two calls checked below are this list's undo and print,
    // in that order.
    Script.Calls.clear();
    TfrmReferenceList& list = OpenList(form);
    list.spdUndoClick();
    list.spdPrintClick();
    ASSERT_EQ(Script.Calls.size(), 2u);
    EXPECT_EQ(Script.Calls[0], std::string("UnDelete ") + letter);
    EXPECT_EQ(Script.Calls[1], "Print " + std::string(ReferenceListForm(form).ReportKey));
    // The single row marked by the fill does not count as a selection, so the whole list is
    // printed.
    EXPECT_FALSE(Script.Printouts.back().PickedOnly);
  }
  AddPeriod(2, "2025");
  AddPeriod(3, "2026");
  TfrmReferenceList& list = OpenList("TfrmPeriods");
  // With two rows marked, the printout still receives all the rows, together with one flag per
  // row. Rows 0 and 2 give true, false, true, and the printout keeps its row numbers, so the flags
  // and rows must stay in step.
  MarkRows(list, {0, 2});
  list.spdPrintClick();
  const TListPrintout& printout = Script.Printouts.back();
  EXPECT_TRUE(printout.PickedOnly);
  EXPECT_EQ(printout.Picked, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(printout.Rows[2][0], "2026");
  EXPECT_EQ(printout.Sections[0].Text, "Period");
}

TEST_F(ReferenceListsTest, AReadOnlyUserSeesViewAndNoNewDeleteOrImport) {
  AddRows();
  // Set before any list is opened, so the buttons and menus are built or set for a read-only user
  // from the start.
  State.AccessRights = ReadOnlyAccessRights;
  for (const std::string_view form : ReferenceListNames()) {
    SCOPED_TRACE(std::string(form));
    TfrmReferenceList& list = OpenList(form);
    EXPECT_EQ(list.spdEdit->text().toStdString(), "&View");
    EXPECT_FALSE(list.spdNewRec->isEnabled());
    EXPECT_FALSE(list.spdDelete->isEnabled());
    EXPECT_FALSE(list.mnuNewRec->isVisible());
    EXPECT_FALSE(list.mnuDelete->isVisible());
    EXPECT_FALSE(list.mnuUndo->isVisible());
    // The handlers refuse as well as the buttons.
    const int rows = list.Model->rowCount();
    list.spdDeleteClick();
    EXPECT_EQ(list.Model->rowCount(), rows);
  }
  auto& names = static_cast<TfrmLabelNames&>(OpenList("TfrmLabelNames"));
  EXPECT_FALSE(names.spdImport->isEnabled());
  // The button exists but is disabled, while the menu entry is not made at all. Code that uses
  // mnuImport has to allow for a null pointer.
  EXPECT_EQ(names.mnuImport, nullptr);
}

TEST_F(ReferenceListsTest, ARecordLockedByAnotherWorkstationOpensViewOnly) {
  AddPeriod(1, "2024");
  // The lock is taken in a real second process under the name "other", and the result of Lock
  // becomes the process's success. The lock stays until Release at the end of the test, so it
  // covers both the edit and the delete.
  auto other = StartOtherProcess([this] {
    TAppDBDataMod& module = OpenAsAnotherCopy();
    TPeriodRecClass period(module.Context());
    period.SetPeriodID(1);
    period.Load();
    return period.Lock("other");
  });
  ASSERT_TRUE(other->Succeeded());
  Script.BindContext(Context());
  TfrmReferenceList& list = OpenList("TfrmPeriods");
  // Starts as true so that the test fails if the record form is not opened at all; only a form
  // with OK disabled can turn it false.
  bool okEnabled = true;
  Script.OnRecord = [&](TSQLRecClass& record, TReferenceFormFlags& flags) {
    // Here the real record form is built in place of a scripted answer. It is not shown, so
    // FormActivate is called by hand before the button is read.
    auto form = MakeReferenceRecordForm(Script, record, flags);
    form->FormActivate();
    okEnabled = form->cmdOK->isEnabled();
    return mrCancel;
  };
  list.spdRecClick(false);
  EXPECT_FALSE(okEnabled);
  ASSERT_FALSE(Ui.Messages.empty());
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
  // Its delete ends at the lock and deletes nothing.
  list.spdDeleteClick();
  EXPECT_EQ(Column(list, 0), std::vector<std::string>{"2024"});
  EXPECT_TRUE(other->Release());
}

TEST_F(ReferenceListsTest, TheLastColumnTakesTheRestAndLeavesRoomForTheScrollBarFromTenRows) {
  for (int i = 1; i <= 9; ++i) AddPeriod(i, "P" + std::to_string(i));
  TfrmReferenceList& list = OpenList("TfrmPeriods");
  list.show();
  list.Refill();
  const int nine = list.grdRecList->columnWidth(1);
  // With nine rows the last column takes the grid's width less the first column and two single
  // pixels, with nothing held back for a scroll bar.
  EXPECT_EQ(nine, list.grdRecList->width() - list.grdRecList->columnWidth(0) - 1 - 1);
  // The tenth row is the turning point: after the refill the last column gives up width for the
  // scroll bar.
  AddPeriod(10, "P10");
  list.Refill();
  const int ten = list.grdRecList->columnWidth(1);
  EXPECT_LT(ten, nine);
  // The header sections still fill the header to its full width, so no gap shows above the scroll
  // bar although the grid column below is narrower.
  EXPECT_EQ(list.hdrRecList->Section(0).Width + list.hdrRecList->Section(1).Width, list.hdrRecList->width());
  list.hide();
}

TEST_F(ReferenceListsTest, TheImportRefillsTheLabelNamesOnlyWhenItImported) {
  AddLabel(1, "Acme");
  auto& names = static_cast<TfrmLabelNames&>(OpenList("TfrmLabelNames"));
  // Added behind the open list, so whether Bolt shows tells if the list was refilled.
  AddLabel(2, "Bolt");
  names.spdImportClick();
  EXPECT_EQ(Script.Calls, std::vector<std::string>{"ImportWizard"});
  EXPECT_EQ(Column(names, 0), std::vector<std::string>{"Acme"});
  // The wizard's answer is now true, which means that something was imported, and only then does
  // the list read its rows again.
  Script.OpenFormAnswer = true;
  names.spdImportClick();
  EXPECT_EQ(Column(names, 0), (std::vector<std::string>{"Acme", "Bolt"}));
  EXPECT_EQ(names.mnuImport->text().toStdString(), "&Import...");
  EXPECT_EQ(names.spdImport->toolTip().toStdString(), "Import Label Names");
}

TEST_F(ReferenceListsTest, DocumentTypesNoteRecomputedDatesFromTheFormAndARestoreAndKeepThem) {
  AddCategory(1, "Finance");
  AddDocType(1, "Invoices", 7, "Y", 1);
  auto& types = static_cast<TfrmDocTypes&>(OpenList("TfrmDocTypes"));
  // The flags are passed by reference, so the form can report through them that it recomputed box
  // dates. The list must read them after the form returns.
  Script.OnRecord = [](TSQLRecClass&, TReferenceFormFlags& flags) {
    flags.BoxDatesUpdated = true;
    return mrOk;
  };
  types.spdRecClick(false);
  EXPECT_TRUE(types.BoxesChanged);
  // A later form without recomputed dates does not take the note back.
  Script.OnRecord = [](TSQLRecClass&, TReferenceFormFlags&) { return mrOk; };
  types.spdRecClick(false);
  EXPECT_TRUE(types.BoxesChanged);
  // A newly opened list starts without the note, so what follows is due to the restore alone.
  auto& fresh = static_cast<TfrmDocTypes&>(OpenList("TfrmDocTypes"));
  // The answers are used in order: the cancelled restore leaves the note unset, the accepted one
  // sets it.
  Script.UnDeleteAnswers = {mrCancel, mrOk};
  fresh.spdUndoClick();
  EXPECT_FALSE(fresh.BoxesChanged);
  fresh.spdUndoClick();
  EXPECT_TRUE(fresh.BoxesChanged);
}

TEST_F(ReferenceListsTest, TheGridsOwnMouseAndKeyEventsMarkRowsAndTheDeleteKeyDeletes) {
  for (int id = 1; id <= 5; ++id) AddLabel(id, "Name " + std::to_string(id));
  TfrmReferenceList& list = OpenList("TfrmLabelNames");
  list.show();
  QWidget* viewport = list.grdRecList->viewport();
  // Gives the centre of a row's first cell in viewport coordinates, which are the ones the mouse
  // events below are sent with.
  const auto rowPoint = [&](int row) { return list.grdRecList->visualRect(list.Model->index(row, 0)).center(); };
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, rowPoint(1));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowPoint(3));
  EXPECT_EQ(Marked(list), (std::vector<int>{1, 2, 3}));
  QTest::keyClick(list.grdRecList, Qt::Key_X);  // discarded
  EXPECT_EQ(Marked(list), (std::vector<int>{1, 2, 3}));
  // The range marked with the mouse goes on with the keyboard: Shift and Down extend rows 1 to 3
  // by row 4.
  QTest::keyClick(list.grdRecList, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Marked(list), (std::vector<int>{1, 2, 3, 4}));
  // Only the release of the key is sent, so the delete must hang on the release and not on the
  // press. Rows 1 to 4 go without a question, which leaves Name 1.
  QTest::keyRelease(list.grdRecList, Qt::Key_Delete);
  EXPECT_EQ(Column(list, 0), std::vector<std::string>{"Name 1"});
  list.hide();
}

// Home, End, Page Up and Page Down move the current row as the arrows do,
// Ctrl or not: to the ends, and a page of rows on, held at the ends.
TEST_F(ReferenceListsTest, TheHomeEndAndPageKeysMoveTheCurrentRow) {
  // The numbers run from 101 to 140 so that text order equals number order. With 1 to 40, "Name
  // 10" would sort before "Name 2".
  for (int id = 1; id <= 40; ++id) AddLabel(id, "Name " + std::to_string(100 + id));
  TfrmReferenceList& list = OpenList("TfrmLabelNames");
  list.show();
  list.SetCurrentRow(20);
  struct TStep {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int Row;  // -1: any row between the ends
  };
  // Each step starts where the one before it ended, so the order matters. Page Up is tried from
  // row 39, where it moves, and from row 0, where it must stay; Page Down likewise from 0 and from
  // 39.
  const TStep steps[] = {
      {Qt::Key_Home, Qt::NoModifier, 0},      {Qt::Key_End, Qt::NoModifier, 39},
      {Qt::Key_PageUp, Qt::NoModifier, -1},   {Qt::Key_Home, Qt::ControlModifier, 0},
      {Qt::Key_PageUp, Qt::NoModifier, 0},    {Qt::Key_PageDown, Qt::NoModifier, -1},
      {Qt::Key_End, Qt::ControlModifier, 39}, {Qt::Key_PageDown, Qt::NoModifier, 39},
  };
  int before = list.CurrentRow();
  for (const TStep& step : steps) {
    SCOPED_TRACE(QKeySequence(step.Key | step.Modifiers).toString().toStdString());
    QTest::keyClick(list.grdRecList, step.Key, step.Modifiers);
    const int row = list.CurrentRow();
    if (step.Row >= 0) {
      EXPECT_EQ(row, step.Row);
    } else {
      // How far a page goes depends on the height of the grid, so the test asks only that the row
      // has moved and has not reached either end.
      EXPECT_GT(row, 0);
      EXPECT_LT(row, 39);
      EXPECT_NE(row, before);
    }
    EXPECT_EQ(Marked(list), std::vector<int>{row}) << "the row moved to is the one marked";
    before = row;
  }
  list.hide();
}

// Opened again and again, a list keeps the size it was closed at, with a
// scroll bar (from ten rows) or without; a list made wider opens wider.
TEST_F(ReferenceListsTest, AListOpensAtTheSizeItWasClosedAt) {
  // Twelve labels bring the scroll bar and three periods do not, so both ways of working out the
  // width are run.
  for (int id = 1; id <= 12; ++id) AddLabel(id, "Label " + std::to_string(id));
  for (int id = 1; id <= 3; ++id) AddPeriod(id, "P" + std::to_string(id));
  for (const char* form : {"TfrmLabelNames", "TfrmPeriods"}) {
    SCOPED_TRACE(form);
    std::vector<int> widths;
    for (int opening = 0; opening < 4; ++opening) {
      // A new window is made in each round, so the size can come only from what the previous one
      // kept when it closed.
      auto list = MakeReferenceList(form, Script, Context());
      list->show();
      // Delivers the layout requests still waiting in the queue, so the width is read after the
      // layout has settled.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      widths.push_back(list->width());
      // The third window is widened by 60 before it closes. The first three widths must therefore
      // be equal, and the fourth is 60 more.
      if (opening == 2) list->resize(list->width() + 60, list->height());
      list->reject();
    }
    EXPECT_EQ(widths[1], widths[0]);
    EXPECT_EQ(widths[2], widths[0]);
    EXPECT_EQ(widths[3], widths[0] + 60);
  }
}

TEST_F(ReferenceListsTest, TheUsersMenuNewMakesANewUserAsTheButtonDoes) {
  AddUser("ann", "A");
  TfrmReferenceList& list = OpenList("TfrmUsers");
  std::vector<std::int32_t> opened;
  // Notes the ID of each record handed to the form. A new user has ID 0, so the menu and the
  // button both give 0, and the edit gives 1, the ID of ann.
  Script.OnRecord = [&](TSQLRecClass& record, TReferenceFormFlags&) {
    opened.push_back(static_cast<TUserRecClass&>(record).UserID);
    return mrCancel;
  };
  list.mnuNewRec->trigger();
  list.spdNewRec->click();
  list.mnuEditRec->trigger();
  EXPECT_EQ(opened, (std::vector<std::int32_t>{0, 0, 1}));
}

}  // namespace
}  // namespace cartavelo
