// The import wizard driven page by page: a small file's names are stored in
// the chosen category and the names in use listed through the label-name
// selection; a bad value stores nothing and the import is not called
// complete; the checks of Next with their texts; the preview of records
// with and without a title line; Cancel on any page stores nothing.
#include "app/ui/transfer/ImportWizard.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include "app/data/AppState.h"
#include "app/data/TLabelCategory.h"
#include "app/ui/widgets/QSHeaderDesign.h"
#include "engine/components/BriselTable.h"
#include "tests/app/ui/transfer/TransferWizardTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::testing_support::WriteFileText;

// Drives the import form through its widgets and checks the preview, the messages and the label
// names stored. The fixture seeds one category and one name, so a file can meet a name already in
// use. A test writes its file, opens a wizard and goes by Next through the format and file on page
// 1 and the field map on page 2 to the summary on page 3, where the next click imports. Messages
// land in Ui.Messages, and the calls for name selection and the reference form in Transfer.Calls.
// An answer to a question must be queued before the click that asks it.
class ImportWizardTest : public testing_support::TransferWizardTest {
 protected:
  // The numbers matter to the tests: imports into Clients appear as "/7", the name Delta starts as
  // "Delta/0", and a category added later is expected to get a key above 7.
  ImportWizardTest() {
    Execute("INSERT INTO LabelCategory (LabelCategoryID, CategoryDesc, ActiveFlag) VALUES (7, 'Clients', 'Y')");
    Execute("INSERT INTO LabelName (LabelID, LabelName, LabelCategoryID, ActiveFlag) VALUES (1, 'Delta', 0, 'Y')");
  }

  // Transfer is passed in besides the context, so that the tests can read which forms the wizard
  // asked for.
  std::unique_ptr<TfrmImport> Open() {
    auto wizard = std::make_unique<TfrmImport>(Transfer, Context(), TRANSFER_PLUGIN_FOLDER);
    wizard->show();
    return wizard;
  }
  // Through page 1 with the format and file chosen.
  void ToSetup(TfrmImport& wizard, const char* plugin, const std::string& file, bool titles) {
    // Leaves page 0; format, file and title setting all belong to page 1. The title box is set
    // either way, so no test depends on its starting state.
    wizard.cmdNext->click();
    Choose(wizard.cboFileType, plugin);
    wizard.txtImportFile->setText(QString::fromStdString(file));
    wizard.Format->chkFirstRecord->setChecked(titles);
    wizard.cmdNext->click();
    ASSERT_EQ(wizard.PageNumber(), 2) << (Ui.Messages.empty() ? "" : Ui.Messages.back().Text);
  }
  // Reads one column of the field map from top to bottom, a cell without an item as an empty
  // string. Column 0 holds the file's field names, 1 the sample values, and 2 and 3 the mapping of
  // the row that is chosen.
  static std::vector<std::string> Column(const TfrmImport& wizard, int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < wizard.grdFieldMap->rowCount(); ++row) {
      const QTableWidgetItem* item = wizard.grdFieldMap->item(row, column);
      cells.push_back(item != nullptr ? item->text().toStdString() : "");
    }
    return cells;
  }
  // Every label name with its category.
  std::set<std::string> Names() {
    // A set makes the order of the rows irrelevant, but a name stored twice in the same category
    // would show up once.
    std::set<std::string> names;
    brisel::TBriselTable& labels = *Module->tblLabelName;
    // The rows are read again, so that names stored since the table was last read are seen.
    labels.Refresh();
    for (labels.First(); !labels.Eof(); labels.Next())
      names.insert(labels.FieldByName("LabelName")->AsString() + "/" +
                   labels.FieldByName("LabelCategoryID")->AsString());
    return names;
  }
};

TEST_F(ImportWizardTest, ACsvFileStoresItsNamesAndListsTheOnesInUse) {
  const std::string file = Scratch.Path + "names.csv";
  // The last name has a comma inside quotes and must come through as one value. The first line
  // gives the field names, which leaves three records.
  WriteFileText(file, "Code,Name & Co\r\n1,Acme\r\n2,Delta\r\n3,\"Zeta, & Sons\"\r\n");
  auto wizard = Open();
  ToSetup(*wizard, "CSV (Comma Delimited)", file, true);
  EXPECT_EQ(Column(*wizard, 0), (std::vector<std::string>{"Code", "Name & Co"}));
  EXPECT_EQ(Column(*wizard, 1), (std::vector<std::string>{"1", "Acme"}));
  // The first field is mapped to the label name until the user picks another row.
  EXPECT_EQ(Column(*wizard, 2), (std::vector<std::string>{"LabelName", ""}));
  EXPECT_EQ(wizard->lblRecNumber->text(), "Record 1");
  EXPECT_FALSE(wizard->spdPrevRec->isEnabled());
  // Stepping past the last record keeps its values on show.
  for (int i = 0; i < 3; ++i) wizard->spdNextRec->click();
  // From record 1 the clicks lead to 2 and 3, and the third finds nothing further: values and
  // number stay at the last record.
  EXPECT_EQ(Column(*wizard, 1), (std::vector<std::string>{"3", "Zeta, & Sons"}));
  EXPECT_EQ(wizard->lblRecNumber->text(), "Record 3");
  EXPECT_FALSE(wizard->spdNextRec->isEnabled());
  wizard->spdPrevRec->click();
  EXPECT_EQ(wizard->lblRecNumber->text(), "Record 2");
  EXPECT_TRUE(wizard->spdNextRec->isEnabled());

  // The names are in the second column.
  wizard->grdFieldMap->setCurrentCell(1, 0);
  // Selecting row 1 moves the mapping there and empties it in row 0, so one field at a time
  // supplies the names.
  EXPECT_EQ(Column(*wizard, 2), (std::vector<std::string>{"", "LabelName"}));
  EXPECT_EQ(Column(*wizard, 3), (std::vector<std::string>{"", "0"}));
  EXPECT_EQ(wizard->cboLabelCategory->itemText(0), "<No Label Name Category>");
  Choose(wizard->cboLabelCategory, "Clients");
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 3);
  EXPECT_EQ(wizard->cmdNext->text(), "&Import");
  const std::string summary = wizard->BuildSummary();
  // The part from "From:" up to the field is left out of both comparisons.
  EXPECT_EQ(summary.substr(0, summary.find("\r\rFrom:")), "Import:\tClients Label Names");
  EXPECT_EQ(summary.substr(summary.find("\nField:")),
            "\nField:\tName & Co\r\rFormat:\tCSV (Comma Delimited)\nEncoding:\tUTF-8");
  EXPECT_TRUE(Ui.Messages.empty());

  wizard->cmdNext->click();
  // Delta exists in category 0, so it is neither stored again under 7 nor moved there; it is
  // handed to the name selection instead. Acme and the quoted name are new and go into Clients.
  EXPECT_EQ(Names(), (std::set<std::string>{"Delta/0", "Acme/7", "Zeta, & Sons/7"}));
  EXPECT_EQ(Transfer.Calls, (std::vector<std::string>{"NameSelect 2: Delta"}));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Import more data ?");
  EXPECT_EQ(Ui.Messages[0].Text, "Your data import is complete. Do you want to Import another file?");
  EXPECT_TRUE(State.DataChanged);
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  // Four lines, the first of titles: the request, the answer and three
  // records.
  EXPECT_EQ(wizard->ProgressBar->maximum(), 5);
  EXPECT_EQ(wizard->ProgressBar->value(), 5);
}

// The preview and the summary name the encoding the file is read in, so
// that text read in the ANSI code page is never taken for UTF-8 unseen.
TEST_F(ImportWizardTest, ThePreviewAndTheSummaryNameTheEncoding) {
  const std::string file = Scratch.Path + "names.txt";
  std::string utf16;
  // Each ASCII character is followed by a zero byte, low byte first, which is UTF-16
  // little-endian: A becomes 41 00. No byte-order mark is written. The two-character string is
  // built from a list because a literal would end at the zero.
  for (const char c : std::string("Alpha\r\nBeta\r\n")) utf16 += std::string{c, '\0'};
  // The literals are split before the e of the second word because e is a hex digit and would be
  // taken into the escape in front of it.
  const struct {
    std::string Bytes;
    std::string Encoding;
    // The value expected in the preview, in UTF-8 whatever the file holds: the single byte E9 of
    // the Windows-1252 case shows as C3 A9.
    std::string First;
  } cases[] = {
      {"Caf\xC3\xA9\r\nStra\xC3\x9F"
       "e\r\n",
       "UTF-8", "Caf\xC3\xA9"},
      {"Caf\xE9\r\nStra\xDF"
       "e\r\n",
       "Windows-1252", "Caf\xC3\xA9"},
      {utf16, "UTF-16 little-endian, recognised without a byte-order mark", "Alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Encoding);
    WriteFileText(file, c.Bytes);
    auto wizard = Open();
    ToSetup(*wizard, "CSV (Comma Delimited)", file, false);
    EXPECT_EQ(Column(*wizard, 1), std::vector<std::string>{c.First});
    // UTF-8 and Windows-1252, which bytes alone may not tell apart, are
    // named in a choice the user may change.
    const bool choice = !c.Encoding.starts_with("UTF-16");
    // For UTF-16 the box is hidden and the label carries the encoding's name; for the other two
    // the label is just "Read as" and the name stands in the box.
    EXPECT_EQ(wizard->cboEncoding->isVisible(), choice);
    EXPECT_EQ(wizard->lblEncoding->text().toStdString(), choice ? "Read as" : "Read as " + c.Encoding);
    if (choice) {
      EXPECT_EQ(wizard->cboEncoding->currentText().toStdString(), c.Encoding);
    }
    wizard->cmdNext->click();
    ASSERT_EQ(wizard->PageNumber(), 3);
    const std::string summary = wizard->BuildSummary();
    // The encoding is the summary's last line, so comparing to the end of the text also shows that
    // nothing follows it.
    EXPECT_EQ(summary.substr(summary.find("\nEncoding:")), "\nEncoding:\t" + c.Encoding);
  }
}

// The summary's values start at one edge, the encoding's too, though its
// caption is the longest, at the label's font and at one 30 % larger.
TEST_F(ImportWizardTest, TheSummaryValuesLineUpWhateverTheirCaptions) {
  const std::string file = Scratch.Path + "names.csv";
  WriteFileText(file,
                "Caf\xC3\xA9\r\nStra\xC3\x9F"
                "e\r\n");
  auto wizard = Open();
  ToSetup(*wizard, "CSV (Comma Delimited)", file, false);
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 3);
  const QLabel& label = *wizard->lblSummary;
  // The font is taken from the label afresh in each round, so the second one is 1.3 times the
  // label's size and does not build on the first.
  for (const double scale : {1.0, 1.3}) {
    QFont font = label.font();
    font.setPointSizeF(font.pointSizeF() * scale);
    // A QLabel does not tell where its text is placed, so the same HTML is laid out in a document
    // with the label's width and the scaled font, and the positions are read from there.
    QTextDocument shown;
    shown.setDefaultFont(font);
    shown.setHtml(label.text());
    shown.setTextWidth(label.width());
    // The left edge of each text block, keyed by the block's text. Blocks with equal text would
    // share one entry, the later one winning.
    std::map<std::string, double> starts;
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
      starts[block.text().toStdString()] = shown.documentLayout()->blockBoundingRect(block).left();
    // Stops the test if the value is missing, since at() below would throw for an unknown key.
    ASSERT_EQ(starts.count("UTF-8"), 1u) << "at " << scale;
    for (const char* value : {"<No Label Name Category> Label Names", "Field1", "CSV (Comma Delimited)"}) {
      ASSERT_EQ(starts.count(value), 1u) << value;
      EXPECT_EQ(starts.at("UTF-8"), starts.at(value)) << value << " at " << scale;
    }
  }
}

// Where the program's reading of the file is not the user's, the user
// changes it before anything is stored: the preview, the summary and the
// names stored follow the choice, and a file chosen afresh is read as its
// bytes suggest again.
TEST_F(ImportWizardTest, TheUserCorrectsTheEncodingBeforeTheImport) {
  const std::string file = Scratch.Path + "names.txt";
  // UTF-8 names in rare letters, whose bytes read as Windows-1252 too.
  WriteFileText(file, "\xC9\x92 Phonetics\r\nLength \xCB\x90\r\n");
  auto wizard = Open();
  ToSetup(*wizard, "CSV (Comma Delimited)", file, false);
  // The bytes C9 92 are one letter in UTF-8, U+0252, but two characters in Windows-1252, a capital
  // E with acute and a right quotation mark. The preview shows those two, in UTF-8.
  EXPECT_EQ(Column(*wizard, 1), std::vector<std::string>{"\xC3\x89\xE2\x80\x99 Phonetics"});
  EXPECT_EQ(wizard->cboEncoding->currentText(), "Windows-1252");
  // The choice reads the file again at once; the preview changes without leaving the page.
  Choose(wizard->cboEncoding, "UTF-8");
  EXPECT_EQ(Column(*wizard, 1), std::vector<std::string>{"\xC9\x92 Phonetics"});
  EXPECT_EQ(wizard->cboEncoding->currentText(), "UTF-8");
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 3);
  const std::string summary = wizard->BuildSummary();
  EXPECT_EQ(summary.substr(summary.find("\nEncoding:")), "\nEncoding:\tUTF-8");
  wizard->cmdNext->click();
  // No category was chosen, so the new names are stored under 0.
  EXPECT_EQ(Names(), (std::set<std::string>{"Delta/0", "\xC9\x92 Phonetics/0", "Length \xCB\x90/0"}));

  WriteFileText(Scratch.Path + "other.txt", "\xC9\x92 Other\r\n");
  // A new wizard with another file goes by the bytes again; the UTF-8 chosen above is not carried
  // over.
  auto again = Open();
  ToSetup(*again, "CSV (Comma Delimited)", Scratch.Path + "other.txt", false);
  EXPECT_EQ(again->cboEncoding->currentText(), "Windows-1252");
}

TEST_F(ImportWizardTest, ItsTextsNameTheImportButtonAndEveryPageHasItsPicture) {
  const std::string file = Scratch.Path + "names.csv";
  WriteFileText(file, "Acme\r\nDelta\r\n");
  auto wizard = Open();
  ToSetup(*wizard, "CSV (Comma Delimited)", file, false);
  wizard->cmdNext->click();
  // The summary page has to be reached, because that is where the button reads Import.
  ASSERT_EQ(wizard->PageNumber(), 3);
  ExpectTextsNameItsButtonsAndPagesShowPictures(*wizard);
}

TEST_F(ImportWizardTest, ABadValueStoresNothingAndTheImportIsNotComplete) {
  const std::string file = Scratch.Path + "bad.csv";
  // There is no title line, so the first line is record 1 and the refused value of 60 characters
  // is record 3, the number the message must name.
  WriteFileText(file, "Echo\r\nDelta\r\n" + std::string(60, 'x') + "\r\nFoxtrot\r\n");
  auto wizard = Open();
  ToSetup(*wizard, "CSV (Comma Delimited)", file, false);
  EXPECT_EQ(Column(*wizard, 0), (std::vector<std::string>{"Field1"}));
  EXPECT_EQ(Column(*wizard, 1), (std::vector<std::string>{"Echo"}));
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  // Echo came before the bad value and is still not stored: one bad record keeps the whole file
  // out.
  EXPECT_EQ(Names(), (std::set<std::string>{"Delta/0"}));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Inventory information Import");
  // With a start position of 0, rfind returns 0 only if the text begins with the phrase. What
  // follows it is left open.
  EXPECT_EQ(Ui.Messages[0].Text.rfind("An error was found in data record 3 - ", 0), 0u) << Ui.Messages[0].Text;
  // The names in use found before the error are still listed.
  EXPECT_EQ(Transfer.Calls, (std::vector<std::string>{"NameSelect 2: Delta"}));
  EXPECT_EQ(wizard->PageNumber(), 3);
  // No import was completed in this wizard, so Cancel closes it as rejected.
  wizard->cmdCancel->click();
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
}

TEST_F(ImportWizardTest, AnotherFileAfterAnImportThenCancelStillClosesWithOk) {
  const std::string file = Scratch.Path + "one.txt";
  // The second field is in single quotes, with the quote inside doubled, and must read as Hotel's.
  // The first field has no quotes and is read all the same.
  WriteFileText(file, "Gamma;'Hotel''s'\nIndia;Juliet\n");
  auto wizard = Open();
  wizard->cmdNext->click();
  Choose(wizard->cboFileType, "Delimited Text");
  wizard->txtImportFile->setText(QString::fromStdString(file));
  wizard->Format->chkFirstRecord->setChecked(false);
  wizard->Format->btnChars->click();
  wizard->Format->txtChars->setText(";");
  // Turns quoting on before the single quote is picked as the mark.
  wizard->Format->chkQuoted->click();
  wizard->Format->btnSingle->click();
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 2);
  EXPECT_EQ(Column(*wizard, 1), (std::vector<std::string>{"Gamma", "Hotel's"}));
  // Maps the second field, so Hotel's and Juliet are stored while Gamma and India are not.
  wizard->grdFieldMap->setCurrentCell(1, 0);
  wizard->cmdNext->click();
  Ui.Answers.push_back(mrYes);
  wizard->cmdNext->click();
  EXPECT_EQ(Names(), (std::set<std::string>{"Delta/0", "Hotel's/0", "Juliet/0"}));
  EXPECT_EQ(wizard->PageNumber(), 1);
  EXPECT_EQ(wizard->cmdNext->text(), "&Next");
  // The same click as on any other page, but one import has gone through in this session, so the
  // result is accepted.
  wizard->cmdCancel->click();
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
}

TEST_F(ImportWizardTest, NextChecksTheFormatPage) {
  auto wizard = Open();
  wizard->cmdNext->click();
  EXPECT_TRUE(wizard->cmdBack->isEnabled());
  // The first of four refused clicks on page 1: no format yet. The next ones lack a file, name a
  // file that does not exist, and lack the delimiter character.
  wizard->cmdNext->click();
  Choose(wizard->cboFileType, "Delimited Text");
  EXPECT_TRUE(wizard->spdFileBrowse->isEnabled());
  wizard->cmdNext->click();
  wizard->txtImportFile->setText(QString::fromStdString(Scratch.Path + "none.txt"));
  wizard->cmdNext->click();
  const std::string file = Scratch.Path + "names.txt";
  WriteFileText(file, "Kilo\r\n");
  wizard->txtImportFile->setText(QString::fromStdString(file));
  wizard->Format->btnChars->click();
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->PageNumber(), 1);
  std::vector<std::string> shown;
  // Heading and text are joined, so that one comparison checks both and their order.
  for (const auto& message : Ui.Messages) {
    EXPECT_EQ(message.Kind, mkInformation);
    shown.push_back(message.Heading + ": " + message.Text);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Data file format required: Please select your data file format.",
                       "Import data file required: Please select your import data file.",
                       "Import file missing: The file you have selected was not found.  Please check your file and "
                       "location and try again.",
                       "Field delimiter required: Please enter the delimiter for fields in your import data file."}));
  // Tabs need no character typed in, so the page that was held now passes.
  wizard->Format->btnTabs->click();
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->PageNumber(), 2);
  wizard->cmdBack->click();
  wizard->cmdBack->click();
  EXPECT_FALSE(wizard->cmdBack->isEnabled());
  // isHidden is true only for a widget hidden on its own account, not for one whose window is
  // merely not shown.
  EXPECT_TRUE(wizard->Separator->isHidden());
}

TEST_F(ImportWizardTest, AFileThatCannotBeReadShowsTheFetchProblem) {
  const std::string file = Scratch.Path + "unreadable.csv";
  WriteFileText(file, "Lima\r\n");
  auto wizard = Open();
  wizard->cmdNext->click();
  Choose(wizard->cboFileType, "CSV (Comma Delimited)");
  wizard->txtImportFile->setText(QString::fromStdString(file));
  // Access is taken away only now, after the file has been written and its name entered, so the
  // failure comes when the field names are fetched and not from the check for a missing file.
  std::filesystem::permissions(file, std::filesystem::perms::none);
  wizard->cmdNext->click();
  // Restored before the first check, so that no early return leaves the file without its
  // permissions.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Permission bits do not stop the superuser, so the wizard would read the file and the checks
  // below could not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads any file";
  EXPECT_EQ(wizard->PageNumber(), 1);
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Inventory information import");
  EXPECT_EQ(Ui.Messages[0].Text.rfind(
                "The following problem occurred fetching the field names from your selected import file:\r\r", 0),
            0u);
}

TEST_F(ImportWizardTest, AnEmptyFileImportsNothing) {
  const std::string file = Scratch.Path + "empty.csv";
  WriteFileText(file, "");
  auto wizard = Open();
  ToSetup(*wizard, "CSV (Comma Delimited)", file, false);
  // An empty file has no fields, yet the map page and the summary let Next pass, and the import
  // counts as complete with nothing stored.
  EXPECT_EQ(wizard->grdFieldMap->rowCount(), 0);
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  EXPECT_EQ(Names(), (std::set<std::string>{"Delta/0"}));
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Import more data ?"}));
  EXPECT_TRUE(Transfer.Calls.empty());
}

TEST_F(ImportWizardTest, ALongValueIsShownCutTo80Characters) {
  const std::string file = Scratch.Path + "long.csv";
  WriteFileText(file, "Name\r\n" + std::string(90, 'y') + "\r\n");
  auto wizard = Open();
  ToSetup(*wizard, "CSV (Comma Delimited)", file, true);
  // 80 of the 90 characters show. The test cancels after this, so it tells nothing about what an
  // import would store.
  EXPECT_EQ(Column(*wizard, 1), (std::vector<std::string>{std::string(80, 'y')}));
  wizard->cmdCancel->click();
  EXPECT_EQ(Names(), (std::set<std::string>{"Delta/0"}));
}

TEST_F(ImportWizardTest, CancelOnAnyPageStoresNothing) {
  const std::string file = Scratch.Path + "cancel.csv";
  WriteFileText(file, "Mike\r\nNovember\r\n");
  // The steps add up: round 2, for instance, leaves page 0, then fills in page 1 and passes it,
  // and cancels on the field map.
  for (int page = 0; page <= 3; ++page) {
    auto wizard = Open();
    if (page >= 1) wizard->cmdNext->click();
    if (page >= 2) {
      Choose(wizard->cboFileType, "CSV (Comma Delimited)");
      wizard->txtImportFile->setText(QString::fromStdString(file));
      wizard->cmdNext->click();
    }
    if (page >= 3) wizard->cmdNext->click();
    ASSERT_EQ(wizard->PageNumber(), page);
    wizard->cmdCancel->click();
    EXPECT_EQ(wizard->result(), QDialog::Rejected);
  }
  // Checked once after all rounds, so a name stored in any one of them would show here.
  EXPECT_EQ(Names(), (std::set<std::string>{"Delta/0"}));
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(ImportWizardTest, TheFieldMapKeepsItsColumnWidths) {
  {
    auto wizard = Open();
    EXPECT_EQ(wizard->hdrFieldMap->Section(0).Text, "Data Field");
    EXPECT_EQ(wizard->hdrFieldMap->Section(1).Text, "Sample Data");
    // The two mapping columns are kept in the grid for the wizard's own use and never shown to the
    // user.
    EXPECT_TRUE(wizard->grdFieldMap->isColumnHidden(2));
    EXPECT_TRUE(wizard->grdFieldMap->isColumnHidden(3));
    // The inner block ends right after this, so the width has to be stored by the time the wizard
    // is gone for the next one to find it.
    wizard->hdrFieldMap->SetWidth(0, 120);
  }
  auto wizard = Open();
  EXPECT_EQ(wizard->hdrFieldMap->Section(0).Width, 120);
  // A grid column is one pixel narrower than its header section: 120 in the header gives 119 here.
  EXPECT_EQ(wizard->grdFieldMap->columnWidth(0), 119);
  EXPECT_TRUE(wizard->grdFieldMap->isColumnHidden(3));
}

// A file read in the wrong format shows its whole title line as one field
// name, wider than the map: the sample column keeps its caption on show.
// Each reading fits the columns again: Back and the right format bring the
// name column back to the names, the sample values show whole, and that
// width, not the wide one, is what the next session opens with.
TEST_F(ImportWizardTest, AFieldNameWiderThanTheMapLeavesTheSampleColumnAndIsNotKept) {
  const std::string file = Scratch.Path + "folders.csv";
  WriteFileText(file,
                "Folder Number,Folder Description,Box Number,Stored On,Retention Period,Destroy Date,Category,"
                "Document Type,Check Out Status\r\nF-1,Leases,B-7,01/02/2024,7,01/02/2031,Legal,Lease,In\r\n");
  // The name section and the room the second heading needs must fit into the header together, and
  // the second column must be at least as wide as its heading. The one pixel taken off is the
  // difference between a section and its grid column.
  const auto expectSampleShown = [](const TfrmImport& wizard) {
    const TQSHeaderControl& header = *wizard.hdrFieldMap;
    EXPECT_LE(header.Section(0).Width + header.HeadingWidth(1), header.width());
    EXPECT_GE(header.Section(1).Width, header.HeadingWidth(1));
    EXPECT_GE(wizard.grdFieldMap->columnWidth(1), header.HeadingWidth(1) - 1);
  };
  // Kept outside the block, because the width fitted in the first session is compared again in the
  // second.
  int fitted = 0;
  {
    auto wizard = Open();
    wizard->cmdNext->click();
    Choose(wizard->cboFileType, "Delimited Text");
    // The file is separated by commas, so with tabs each line is a single field. That makes one
    // row whose name is the whole title line.
    wizard->Format->btnTabs->setChecked(true);
    wizard->txtImportFile->setText(QString::fromStdString(file));
    wizard->Format->chkFirstRecord->setChecked(true);
    wizard->cmdNext->click();
    ASSERT_EQ(wizard->PageNumber(), 2);
    ASSERT_EQ(wizard->grdFieldMap->rowCount(), 1);
    expectSampleShown(*wizard);
    const int wide = wizard->grdFieldMap->columnWidth(0);
    wizard->cmdBack->click();
    Choose(wizard->cboFileType, "CSV (Comma Delimited)");
    wizard->cmdNext->click();
    ASSERT_EQ(wizard->PageNumber(), 2);
    // Read with commas, the title line yields its nine names.
    ASSERT_EQ(wizard->grdFieldMap->rowCount(), 9);
    expectSampleShown(*wizard);
    const QTableWidget& grid = *wizard->grdFieldMap;
    int widest = 0;
    for (int row = 0; row < grid.rowCount(); ++row)
      widest = std::max(widest, grid.fontMetrics().horizontalAdvance(grid.item(row, 0)->text()) + 8);
    fitted = grid.columnWidth(0);
    // The column takes the larger of two widths: the widest name plus 8, or the starting width
    // worked out for the heading, less the pixel between section and column.
    EXPECT_EQ(fitted, std::max(widest, ColumnStartWidth({"Data Field", 80}, *wizard->hdrFieldMap) - 1));
    EXPECT_LT(fitted, wide);
    for (int row = 0; row < grid.rowCount(); ++row) {
      const QString value = grid.item(row, 1)->text();
      EXPECT_GE(grid.columnWidth(1), grid.fontMetrics().horizontalAdvance(value)) << value.toStdString();
    }
    // The file has one record, so there is nothing to step to and the first record's values must
    // stay.
    wizard->spdNextRec->click();
    EXPECT_EQ(wizard->grdFieldMap->item(0, 1)->text(), "F-1");
    wizard->cmdCancel->click();
  }
  auto wizard = Open();
  // Checked before a file is read in this session, so the width can only come from the one before.
  EXPECT_EQ(wizard->grdFieldMap->columnWidth(0), fitted);
  wizard->cmdNext->click();
  Choose(wizard->cboFileType, "CSV (Comma Delimited)");
  wizard->txtImportFile->setText(QString::fromStdString(file));
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 2);
  expectSampleShown(*wizard);
}

// Field names of the file that begin alike ("Retention Period", "Retention
// Code") show whole, so that the user tells them apart; a heading wider than
// the designed column shows whole too.
TEST_F(ImportWizardTest, TheFieldNamesAndTheHeadingShowWhole) {
  const std::string file = Scratch.Path + "retention.csv";
  WriteFileText(file, "Code,Retention Period,Retention Code,Name\r\n1,7,Y,Acme\r\n");
  auto wizard = Open();
  ToSetup(*wizard, "CSV (Comma Delimited)", file, true);
  ASSERT_EQ(Column(*wizard, 0), (std::vector<std::string>{"Code", "Retention Period", "Retention Code", "Name"}));
  const QTableWidget& grid = *wizard->grdFieldMap;
  for (int row = 0; row < grid.rowCount(); ++row) {
    const QString name = grid.item(row, 0)->text();
    // The 8 is the same allowance beside the text that the test above adds to its widest name.
    EXPECT_GE(grid.columnWidth(0), grid.fontMetrics().horizontalAdvance(name) + 8) << name.toStdString();
  }
  EXPECT_GE(wizard->hdrFieldMap->Section(0).Width, grid.columnWidth(0));
  const TQSHeaderControl& header = *wizard->hdrFieldMap;
  // The heading is measured in the header's own font, which need not be the grid's.
  EXPECT_GE(header.Section(0).Width, header.fontMetrics().horizontalAdvance("Data Field") + 8);
  wizard->cmdCancel->click();
}

TEST_F(ImportWizardTest, ANewCategoryIsMadeThroughTheReferenceForm) {
  auto wizard = Open();
  // Takes the place of the user filling in the form: it saves the record and returns OK. The cast
  // to a reference throws if the wizard passes a record of another kind.
  Transfer.ReferenceForm = [](TSQLRecClass& record) {
    auto& category = dynamic_cast<TLabelCategoryRecClass&>(record);
    category.SetCategoryDesc("Vendors");
    EXPECT_TRUE(category.Save("tester"));
    return mrOk;
  };
  wizard->spdCategory->click();
  EXPECT_EQ(wizard->cboLabelCategory->currentText(), "Vendors");
  // The entry carries the category's key as its data. It must be above the seeded 7, so the entry
  // belongs to a newly added record.
  EXPECT_GT(wizard->cboLabelCategory->currentData().toInt(), 7);
  // Without a handler no category is made. The form is still asked for, as the second recorded
  // call shows, and the earlier choice stays.
  Transfer.ReferenceForm = nullptr;
  wizard->spdCategory->click();
  EXPECT_EQ(wizard->cboLabelCategory->currentText(), "Vendors");
  EXPECT_EQ(Transfer.Calls, (std::vector<std::string>{"ReferenceRecord", "ReferenceRecord"}));
}

}  // namespace
}  // namespace cartavelo
