// The folder search window: a table of searches over the five keys, both
// match modes and the filters, text with quotes, wildcards and non-ASCII
// letters found exactly as written, the criteria controls' rules, the
// commands on a row, and the list handed to the report service.
#include "app/ui/folders/FolderSearch.h"
#include "app/ui/widgets/QSHeaderDesign.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <algorithm>

#include "app/ui/widgets/QSCombo.h"
#include "tests/app/ui/folders/FolderFormsTestSupport.h"

namespace cartavelo {
namespace {

using Names = std::vector<std::string>;

// Fills a test database with five folders in two periods, two categories and two boxes, then
// drives the search window's own controls over it. A test sets criteria, clicks Search and reads
// the result from the grid's model, or from the messages, file dialogs and call log that the
// fixture's Ui and Forms record. Tests set combo boxes from code and then call the window's change
// handler themselves, so a handler call has to follow the index it reacts to. The label texts and
// comments hold quotes, percent signs and underscores so that a pattern read as a wildcard finds a
// wrong set of folders.
class FolderSearchFormTest : public testing_support::FolderFormsTest {
 protected:
  // The labels come in pairs that a faulty match would confuse: snake_case and snakeXcase differ
  // in one character, which an unescaped underscore would match in both. The folder saved with a
  // text as its first argument is named by that text; the others take the name of their label.
  // Tests count on exactly these five rows, so a folder added here changes expected lists and row
  // counts throughout the class.
  FolderSearchFormTest() {
    AddLabel(5, "Ann Lee");
    AddLabel(6, "Bob O'Hara");
    AddLabel(7, "Zo\xC3\xAB M\xC3\xBCller");
    AddLabel(8, "100% Cotton");
    AddLabel(9, "snake_case");
    AddLabel(10, "snakeXcase");
    AddPeriod(1, "2023");
    AddPeriod(2, "2024");
    AddCategory(1, "Finance");
    AddCategory(2, "Staff");
    AddDocType(1, "Taxes", 7, "Y", 1);
    AddDocType(2, "Payroll", 3, "Y", 2);
    const std::int32_t taxBox = SavedBox("A-1", "Tax returns 2023", 1, "Shelf 5, top");
    const std::int32_t payBox = SavedBox("B-7", "Payroll 50%_off", 2, "O'Brien's corner");
    Ann = SaveFolder("", 1, 1, 1, {5}, taxBox, "Audit pending");
    Family = SaveFolder("Family M\xC3\xBCller", 2, 2, 2, {6, 7}, payBox, "100% done");
    SaveFolder("", 1, 1, 1, {8});
    SaveFolder("", 1, 2, 2, {9});
    SaveFolder("", 2, 1, 1, {10});
  }

  // Sets the name condition the way the user does.
  void NameCondition(TfrmFolderSearch& form, const char* by, const char* mode, const char* text) {
    // Clicking a checked box would switch the condition off and clear the text, so the click is
    // made only when the box is unchecked. This lets one form serve many searches in a row.
    if (!form.chkName->isChecked()) form.chkName->click();
    form.cboSearchBy->setCurrentIndex(IndexOf(*form.cboSearchBy, by));
    // The handler refills the list of match modes for the chosen key, so it has to run before the
    // mode is looked up. After a search in comments, for example, the list holds only "Containing"
    // until another key is handled.
    form.cboSearchByChange();
    form.cboName->setCurrentIndex(IndexOf(*form.cboName, mode));
    form.txtName->setText(QString::fromUtf8(text));
  }
  // Collects column 0, the folder name, from every row and sorts by byte value, so that
  // comparisons do not depend on the grid's order. In byte order "snakeXcase" comes before
  // "snake_case", since X is 0x58 and the underscore is 0x5F.
  static Names Found(const TfrmFolderSearch& form) {
    Names names;
    for (int row = 0; row < form.Model->rowCount(); ++row) names.push_back(form.Model->Cell(row, 0));
    std::sort(names.begin(), names.end());
    return names;
  }

  // The IDs of the only two folders stored in a box. Tests find their rows by ID, because a row
  // number changes with each search.
  std::int32_t Ann = 0;
  std::int32_t Family = 0;
};

TEST_F(FolderSearchFormTest, SearchesOverTheFiveKeysFindExactlyTheNamedFolders) {
  const std::string family = "Family M\xC3\xBCller";
  struct TCase {
    const char *By, *Mode, *Text;
    Names Expected;
  };
  // Each row is one search: key, match mode, text and the folders it must find. "e_c" shows the
  // method: read as a wildcard, the underscore would also match the X of snakeXcase, so finding
  // snake_case alone proves it was taken literally. The lone "%" would match every label in the
  // same way, yet only "100% Cotton" may come back.
  const TCase cases[] = {
      {"Folder Name", "Starting with", "ann", {"Ann Lee"}},
      {"Folder Name", "Starting with", "lee", {}},
      {"Folder Name", "Containing", "LEE", {"Ann Lee"}},
      {"Folder Name", "Containing", "M\xC3\x9CLLER", {family}},  // upper-case U with diaeresis
      // A folder with a folder label is named by it, not by its labels.
      {"Folder Name", "Starting with", "Zo\xC3\xAB", {}},
      {"Label Name", "Starting with", "Zo\xC3\xAB", {family}},
      {"Label Name", "Containing", "o'h", {family}},
      {"Label Name", "Containing", "'", {family}},
      {"Label Name", "Containing", "%", {"100% Cotton"}},
      {"Label Name", "Starting with", "100%", {"100% Cotton"}},
      {"Label Name", "Containing", "e_c", {"snake_case"}},
      {"Label Name", "Containing", "_", {"snake_case"}},
      {"Label Name", "Starting with", "snake", {"snakeXcase", "snake_case"}},
      {"Label Name", "Containing", "\\", {}},
      {"Folder Comments", "Containing", "PENDING", {"Ann Lee"}},
      {"Folder Comments", "Containing", "0% d", {family}},
      {"Box Description", "Starting with", "tax", {"Ann Lee"}},
      {"Box Description", "Starting with", "returns", {}},
      {"Box Description", "Containing", "50%_", {family}},
      {"Box Description", "Containing", "0%x", {}},
      {"Box Comments", "Containing", "o'brien", {family}},
      {"Box Comments", "Containing", "shelf 5", {"Ann Lee"}},
  };
  // One window runs all the cases, so a condition left over from an earlier search would show up
  // as a wrong result in a later one.
  TfrmFolderSearch form(Forms);
  form.FormActivate();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.By) + " " + c.Mode + " " + c.Text);
    NameCondition(form, c.By, c.Mode, c.Text);
    // Stops the test if the wanted mode is not the one selected, since the search would otherwise
    // run in another mode and its result would mean nothing.
    ASSERT_EQ(form.cboName->currentText().toStdString(), c.Mode);
    // The message log is shared by all the cases; clearing it makes the check of the headings
    // below speak for this search alone.
    Ui.Messages.clear();
    form.cmdSearch->click();
    Names expected = c.Expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Found(form), expected);
    // Export follows the result: enabled when at least one row was found, disabled again by a
    // later search that finds none.
    EXPECT_EQ(form.cmdExport->isEnabled(), !expected.empty());
    // An empty result is reported by exactly one message, and a search with rows reports nothing.
    EXPECT_EQ(Headings(), expected.empty() ? Names{"File Folder seach failed"} : Names{});
  }
}

TEST_F(FolderSearchFormTest, TheFiltersAndNoNameConditionListEveryMatchingFolder) {
  TfrmFolderSearch form(Forms);
  form.FormActivate();
  // Opening the window runs no search: the grid stays empty, and Print disabled, until the user
  // asks.
  EXPECT_EQ(form.Model->rowCount(), 0);
  EXPECT_FALSE(form.cmdPrint->isEnabled());
  // The name box was never checked and the filters stand at their first entries, so there is no
  // condition at all and all five folders are listed.
  form.cmdSearch->click();
  EXPECT_EQ(Found(form), (Names{"100% Cotton", "Ann Lee", "Family M\xC3\xBCller", "snakeXcase", "snake_case"}));
  form.cboPeriod->setCurrentIndex(IndexOf(*form.cboPeriod, "2024"));
  form.cmdSearch->click();
  EXPECT_EQ(Found(form), (Names{"Family M\xC3\xBCller", "snakeXcase"}));
  // Entry 0 takes the period filter away again. Without this step the category search below would
  // be narrowed to 2024 and would lose snake_case, which was saved in 2023.
  form.cboPeriod->setCurrentIndex(0);
  form.cboDocCategory->setCurrentIndex(IndexOf(*form.cboDocCategory, "Staff"));
  // Choosing a category narrows the document types to those of the category and puts the type
  // filter back on its first entry.
  form.cboDocCategoryChange();
  EXPECT_EQ(form.cboDocType->count(), 2);  // "<All Document Types>" and Payroll
  EXPECT_EQ(form.cboDocType->currentText().toStdString(), "<All Document Types>");
  form.cmdSearch->click();
  EXPECT_EQ(Found(form), (Names{"Family M\xC3\xBCller", "snake_case"}));
  form.cboDocCategory->setCurrentIndex(0);
  form.cboDocCategoryChange();
  // With no category chosen both types are back: the entry for all types, Taxes and Payroll make
  // three.
  EXPECT_EQ(form.cboDocType->count(), 3);

  // A folder in no box has empty box columns.
  form.cboDocCategory->setCurrentIndex(0);
  // With every filter back at entry 0 the search lists all five folders, so the loop meets rows
  // with a box and rows without one.
  form.cboDocType->setCurrentIndex(0);
  form.cmdSearch->click();
  for (int row = 0; row < form.Model->rowCount(); ++row) {
    const bool inBox = form.Model->RowID(row) == Ann || form.Model->RowID(row) == Family;
    // Column 3 shows the box number. It and the box ID column must agree, because the box commands
    // decide by the ID whether a row has a box.
    EXPECT_EQ(form.Model->Cell(row, 3).empty(), !inBox);
    EXPECT_EQ(form.Model->Cell(row, TfrmFolderSearch::BoxIDColumn).empty(), !inBox);
  }
}

// The first results widen the columns of short values (period, type, box
// number) to their widest cell: a box number shows whole, not "BX-1...". A
// column keeps to the room it takes: the last one still ends at the grid's
// edge.
TEST_F(FolderSearchFormTest, TheFirstResultsWidenTheColumnsToTheirValues) {
  // The period text and the box number below are longer than those of the fixture, so the columns
  // have to grow to show them.
  AddPeriod(3, "Q3 2025 Extra");
  const std::int32_t box = SavedBox("BX-100234", "Vendor invoices", 1);
  SaveFolder("", 3, 1, 1, {5}, box);
  TfrmFolderSearch form(Forms);
  // The window is shown before the search because the column widths are measured against the real
  // width of the grid's viewport.
  form.show();
  form.FormActivate();
  form.cmdSearch->click();
  const QTableView& grid = *form.grdFolderSearch;
  // Column 1 is the period and column 3 the box number. Each must hold its longest text in the
  // grid's own font plus 8 pixels of margin.
  for (const auto& [column, widest] : {std::pair{1, "Q3 2025 Extra"}, {3, "BX-100234"}})
    EXPECT_GE(grid.columnWidth(column), grid.fontMetrics().horizontalAdvance(widest) + 8) << widest;
  // The widths of all sections must add up to the viewport's width exactly: less would leave a gap
  // at the right, more would push the last column out of view.
  int used = 0;
  for (int column = 0; column < form.hdrFolderSearch->SectionCount(); ++column) used += grid.columnWidth(column);
  EXPECT_EQ(used, grid.viewport()->width());
}

TEST_F(FolderSearchFormTest, CommentSearchesOfferOnlyContainingAndTheNameBoxTurnsOff) {
  TfrmFolderSearch form(Forms);
  form.FormActivate();
  // The text field can be used only while the name box is checked; the first check also brings up
  // "Folder Name" and "Containing" as the starting choices.
  EXPECT_FALSE(form.txtName->isEnabled());
  form.chkName->click();
  EXPECT_TRUE(form.txtName->isEnabled());
  EXPECT_EQ(form.cboSearchBy->currentText().toStdString(), "Folder Name");
  EXPECT_EQ(form.cboName->currentText().toStdString(), "Containing");
  for (const char* by : {"Folder Comments", "Box Comments"}) {
    form.cboSearchBy->setCurrentIndex(IndexOf(*form.cboSearchBy, by));
    form.cboSearchByChange();
    EXPECT_EQ(form.cboName->count(), 1) << by;
    EXPECT_EQ(form.cboName->currentText().toStdString(), "Containing");
  }
  // Leaving the comment keys must bring the second mode back, with "Starting with" first in the
  // list.
  form.cboSearchBy->setCurrentIndex(IndexOf(*form.cboSearchBy, "Label Name"));
  form.cboSearchByChange();
  EXPECT_EQ(form.cboName->itemText(0).toStdString(), "Starting with");
  EXPECT_EQ(form.cboName->count(), 2);
  // No folder matches "zz". If the text still counted after the box is switched off, the search
  // below would find nothing instead of all five folders.
  form.txtName->setText("zz");
  form.chkName->click();
  EXPECT_FALSE(form.txtName->isEnabled());
  EXPECT_TRUE(form.txtName->text().isEmpty());
  form.cmdSearch->click();
  EXPECT_EQ(form.Model->rowCount(), 5);
}

// Export and preview hand over one and the same list and differ only in where it goes. Two rows
// whose order depends on letter case are enough to show that the printout follows the grid.
TEST_F(FolderSearchFormTest, SaveAsHandsTheSortedListToTheReportService) {
  TfrmFolderSearch form(Forms);
  form.FormActivate();
  NameCondition(form, "Label Name", "Starting with", "snake");
  form.cmdSearch->click();
  // Cancelled: nothing is printed.
  Ui.FileAnswers = {std::nullopt};
  // The empty answer plays a user who closes the file dialog; the dialog must have been asked for
  // once, as a save dialog that warns before overwriting.
  form.cmdExport->click();
  EXPECT_TRUE(Forms.Printouts.empty());
  ASSERT_EQ(Ui.FileDialogs.size(), 1u);
  EXPECT_EQ(Ui.FileDialogs[0].Title, "Save Data As");
  EXPECT_EQ(Ui.FileDialogs[0].FilterIndex, 1);
  EXPECT_TRUE(Ui.FileDialogs[0].OverwritePrompt);
  EXPECT_FALSE(Ui.FileDialogs[0].Open);

  Ui.FileAnswers = {std::string("/tmp/found.pdf")};
  form.cmdExport->click();
  ASSERT_EQ(Forms.Printouts.size(), 1u);
  // The call log holds one line of text for each request to the service, so its last entry shows
  // the list, the target file and the format together.
  EXPECT_EQ(Forms.Calls.back(), "OutputList SearchList to file /tmp/found.pdf as PDF");
  const TListPrintout& printout = Forms.Printouts[0];
  // Six headings and six cells in a row: the two counts have to stay equal for the values to stand
  // under their headings.
  ASSERT_EQ(printout.Sections.size(), 6u);
  EXPECT_EQ(printout.Sections[0].Text, "Folder Name");
  EXPECT_EQ(printout.Sections[5].Text, "Location");
  ASSERT_EQ(printout.Rows.size(), 2u);
  EXPECT_EQ(printout.Rows[0][0], "snake_case");  // the grid's order: "_" before "X" case-insensitively
  EXPECT_EQ(printout.Rows[1][0], "snakeXcase");
  EXPECT_EQ(printout.Rows[0].size(), 6u);

  form.cmdPreview->click();
  EXPECT_EQ(Forms.Calls.back(), "OutputList SearchList to preview");
}

TEST_F(FolderSearchFormTest, EditingAFolderSoThatItNoLongerMatchesSelectsTheFirstRow) {
  TfrmFolderSearch form(Forms);
  form.FormActivate();
  // Four of the five names contain an "e"; "100% Cotton" does not. Ann's folder is among the four
  // and drops out once it is named after Bob O'Hara, which has none.
  NameCondition(form, "Folder Name", "Containing", "e");
  form.cmdSearch->click();
  EXPECT_EQ(form.Model->rowCount(), 4);
  // Cancelled: the row stays selected.
  form.SelectRow(form.Model->RowOf(Ann));
  // No answer is set for the folder form yet, so the edit ends without a change and the selection
  // must stay on the same folder.
  form.mnuEditFolderClick();
  EXPECT_EQ(form.CurrentRow(), form.Model->RowOf(Ann));
  // This function takes the place of the modal folder form: it receives the loaded folder, changes
  // and saves it, and returns the button the user pressed.
  Forms.FolderAnswer = [](TFolderRecClass& folder) {
    // The form's work: Ann's folder now holds Bob's papers only.
    folder.Contents.GetItem(0)->Removed = true;
    auto content = std::make_unique<TFolderContentRecClass>(folder.Context);
    content->SetLabelID(6);
    folder.Contents.Add(std::move(content));
    // EXPECT is used here because an ASSERT can only stand in a function that returns nothing, and
    // this one has to return mrOk.
    EXPECT_TRUE(folder.Save("tester"));
    return mrOk;
  };
  form.mnuEditFolderClick();
  EXPECT_EQ(Forms.Calls.back(), "FolderRecord " + std::to_string(Ann));
  EXPECT_EQ(form.Model->rowCount(), 3);
  // A row number of -1 means the folder is no longer listed. The search was evidently applied
  // again after the edit, and the selection falls to row 0.
  EXPECT_EQ(form.Model->RowOf(Ann), -1);
  EXPECT_EQ(form.CurrentRow(), 0);

  // A folder deleted meanwhile by another workstation.
  Execute("DELETE FROM FolderContent WHERE FolderID = " + std::to_string(Family));
  // The rows in FolderContent go first, since they refer to the folder by its ID.
  Execute("DELETE FROM Folder WHERE FolderID = " + std::to_string(Family));
  // The grid has not been searched again, so it still lists the deleted folder and its row can be
  // selected. The command has to notice the loss when it loads the record.
  form.SelectRow(form.Model->RowOf(Family));
  Ui.Messages.clear();
  form.mnuEditFolderClick();
  EXPECT_EQ(Headings(), Names{"Missing File Folder"});
}

TEST_F(FolderSearchFormTest, TheBoxCommandsOpenTheBoxFormOrTheDestroyedViewAndPrintTheRecords) {
  TfrmFolderSearch form(Forms);
  form.FormActivate();
  form.cmdSearch->click();
  form.SelectRow(form.Model->RowOf(Ann));
  // The ID is read from the selected row as text and compared as text with the call log, which
  // also shows that each command acts on the box of this row.
  const std::string box = form.CurrentCell(TfrmFolderSearch::BoxIDColumn);
  form.mnuEditStorageBoxClick();
  EXPECT_EQ(Forms.Calls.back(), "StorageBox " + box);
  form.mnuPrintFolderClick();
  EXPECT_EQ(Forms.Calls.back(), "PrintRecord FolderContents Ann Lee " + std::to_string(Ann));
  form.mnuPrintBoxClick();
  EXPECT_EQ(Forms.Calls.back(), "PrintRecord StorageBoxContents Tax returns 2023 " + box);
  // The date is set directly in the table while the grid keeps its old rows. The command must
  // therefore look at the box's present state to choose the view of a destroyed box.
  Execute("UPDATE Box SET DateShreaded = CURRENT_DATE WHERE BoxID = " + box);
  form.mnuEditStorageBoxClick();
  EXPECT_EQ(Forms.Calls.back(), "DestroyedBox " + box);
  // A folder in no box offers no box command.
  form.SelectRow(0);
  // Row 0 is taken by position, so this check makes sure that it really is a folder without a box
  // before the commands are tried on it.
  ASSERT_TRUE(form.CurrentCell(TfrmFolderSearch::BoxIDColumn).empty());
  // Comparing the number of logged calls before and after proves that neither command reached a
  // form or a printout.
  const auto calls = Forms.Calls.size();
  form.mnuEditStorageBoxClick();
  form.mnuPrintBoxClick();
  EXPECT_EQ(Forms.Calls.size(), calls);
}

}  // namespace
}  // namespace cartavelo
