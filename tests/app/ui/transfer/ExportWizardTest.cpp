// The export wizard driven page by page: "File Folder Details" through each
// shipped plug-in with and without a filter equals the golden files; the
// checks of Next keep their page with the texts the user is shown; Cancel
// on any page writes nothing; the record filter's states; a plug-in that
// cannot be loaded keeps the wizard from opening.
#include "app/ui/transfer/ExportWizard.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <filesystem>

#include "app/data/TPrefer.h"
#include "app/ui/transfer/TransferForms.h"
#include "app/ui/widgets/DateEdit.h"
#include "engine/components/BriselTable.h"
#include "tests/app/output/transfer/FolderDetailsFixture.h"
#include "tests/app/ui/transfer/TransferWizardTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::testing_support::ReadFileText;
using brisel::testing_support::WriteFileText;
using testing_support::TFolderDetailsGolden;

// Drives the export form through its own widgets and compares the file written, the page reached
// and the messages gathered with what is expected. The fixture stores its rows first; a test then
// opens a wizard, walks it with Next and reads the widgets back. Pages have to be taken in order:
// data set on page 1, format and file on 2, fields on 3, filter on 4, summary and export on 5, and
// pages 1 to 3 hold Next until they are filled in. Answers to questions must be queued in
// Ui.Answers before the click that asks them.
class ExportWizardTest : public testing_support::TransferWizardTest {
 protected:
  // Runs before the test body, so the rows are there when a wizard opens. A fixture row carries
  // the bare table name, which is looked up with "tbl" put in front.
  ExportWizardTest() {
    for (const testing_support::TFixtureRow& row : testing_support::FolderDetailsRows()) {
      brisel::TBriselTable& table = *Module->Table("tbl" + row.Table);
      table.Append();
      for (const auto& [name, value] : row.Values) {
        // An empty value is skipped, so the field keeps the state Append gave it instead of being
        // assigned an empty string.
        if (!value.empty()) table.FieldByName(name)->SetAsString(value);
      }
      table.Post();
    }
  }

  // Each call builds a new form and hands it to the caller, so the test decides when it is
  // destroyed. It has to be shown, because Qt reports isVisible as false for every child of a
  // window that is not on screen.
  std::unique_ptr<TfrmExport> Open() {
    auto wizard = std::make_unique<TfrmExport>(Context(), TRANSFER_PLUGIN_FOLDER);
    wizard->show();
    return wizard;
  }
  // Through page 2 with the data set, format and file chosen.
  void ToFields(TfrmExport& wizard, const char* set, const char* plugin, const std::string& file) {
    // This click leaves page 0, so the helper needs a wizard that opened there; with the skip
    // preference set it would start one page too far.
    wizard.cmdNext->click();
    Choose(wizard.cboDataType, set);
    wizard.cmdNext->click();
    Choose(wizard.cboFileType, plugin);
    wizard.txtExportFile->setText(QString::fromStdString(file));
    wizard.cmdNext->click();
    // A failed ASSERT in a helper returns from the helper alone and the test goes on. The last
    // message is printed because it usually tells which check kept the page.
    ASSERT_EQ(wizard.PageNumber(), 3) << (Ui.Messages.empty() ? "" : Ui.Messages.back().Text);
  }
  // Puts order and tick into one string per entry, such as "[x] Doc Type", so that a single
  // comparison covers both.
  std::vector<std::string> Entries(const TfrmExport& wizard) const {
    std::vector<std::string> entries;
    for (int i = 0; i < wizard.lstDataElements->count(); ++i) {
      const QListWidgetItem* item = wizard.lstDataElements->item(i);
      entries.push_back((item->checkState() == Qt::Checked ? "[x] " : "[ ] ") + item->text().toStdString());
    }
    return entries;
  }
  // Types the bounds as key presses, which add to what the boxes already hold; an empty bound
  // sends no keys and leaves its box as it is. Choosing the field comes first, since that brings
  // up the boxes for its type.
  void SetTextFilter(TfrmExport& wizard, const char* field, const char* start, const char* end) {
    Choose(wizard.cboFilterFields, field);
    QTest::keyClicks(wizard.txtStartValue, start);
    QTest::keyClicks(wizard.txtEndValue, end);
    wizard.spdFilter->click();
  }
};

TEST_F(ExportWizardTest, FolderDetailsThroughEachPluginEqualTheGoldenFiles) {
  // All cases share this path, so the file is removed and the messages are cleared at the start of
  // each round; otherwise an export that wrote nothing could pass on the result of the round
  // before.
  const std::string file = Scratch.Path + "export.txt";
  for (const TFolderDetailsGolden& c : testing_support::FolderDetailsGolden(file)) {
    SCOPED_TRACE(std::string(c.Plugin) + (c.Filtered ? " filtered" : ""));
    std::filesystem::remove(file);
    Ui.Messages.clear();
    auto wizard = Open();
    ToFields(*wizard, "File Folder Details", c.Plugin, file);
    // Only the tab case touches the delimiter; the others keep what the format page starts with.
    if (c.Options.Delimiter == "TAB") wizard->Format->btnTabs->click();
    // A click toggles the tick, and the wizard is new in each round, so one click per caption
    // ticks exactly the golden fields.
    for (const std::string& caption : testing_support::FolderDetailsGoldenCaptions())
      ClickEntry(wizard->lstDataElements, caption);
    wizard->cmdNext->click();
    ASSERT_EQ(wizard->PageNumber(), 4);
    if (c.Filtered) SetTextFilter(*wizard, "Folder Name", "a", "c");
    wizard->cmdNext->click();
    ASSERT_EQ(wizard->PageNumber(), 5);
    EXPECT_EQ(wizard->cmdNext->text(), "&Export");
    // The comparison stops before the Destination part. The filter adds its "where" line directly
    // under the data set's name, and without one the Format part follows at once.
    EXPECT_EQ(wizard->BuildSummary().substr(0, wizard->BuildSummary().find("\r\rDestination")),
              std::string("Export:\tFile Folder Details") +
                  (c.Filtered ? "\r\twhere the Folder Name is between a and c" : "") + "\r\rFormat:\t" + c.Plugin);
    // Titles are offered by the comma and delimited formats only; the
    // golden files were written without them but for the first.
    if (!wizard->Format->chkFirstRecord->isHidden())
      wizard->Format->chkFirstRecord->setChecked(c.Options.TitlesIncluded);
    // No answer is queued for the question that follows, so the wizard closes as accepted instead
    // of going back for another export.
    wizard->cmdNext->click();
    ASSERT_FALSE(Ui.Messages.empty());
    EXPECT_EQ(Ui.Messages.back().Heading, "Create new export file ?");
    EXPECT_EQ(Ui.Messages.back().Text, "Export complete.  Do you want to Export another file?");
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_EQ(ReadFileText(file), c.Expected);
    // The bar went through the rows.
    EXPECT_EQ(wizard->ProgressBar->maximum(), c.Filtered ? 3 : 5);
    EXPECT_EQ(wizard->ProgressBar->value(), wizard->ProgressBar->maximum());
  }
}

// "Export another file": the choices stay, the next export applies only
// the filter set for it.
TEST_F(ExportWizardTest, ItsTextsNameTheExportButtonAndEveryPageHasItsPicture) {
  auto wizard = Open();
  ToFields(*wizard, "File Folder Details", "CSV (Comma Delimited)", Scratch.Path + "export.txt");
  // One ticked field is enough for page 3 to let Next pass, and the last page has to be reached
  // for the button to read Export.
  ClickEntry(wizard->lstDataElements, testing_support::FolderDetailsGoldenCaptions().front());
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 5);
  ExpectTextsNameItsButtonsAndPagesShowPictures(*wizard);
}

TEST_F(ExportWizardTest, AnotherExportKeepsTheChoicesAndUsesItsOwnFilter) {
  const std::string file = Scratch.Path + "again.csv";
  auto wizard = Open();
  ToFields(*wizard, "File Folder Details", "CSV (Comma Delimited)", file);
  // Without a title line the file holds nothing but rows, so the comparisons below show exactly
  // which records passed the filter.
  wizard->Format->chkFirstRecord->setChecked(false);
  ClickEntry(wizard->lstDataElements, "Folder Name");
  wizard->cmdNext->click();
  // An empty end leaves the range open upwards, which the description words as "equal to or
  // greater than" instead of "between".
  SetTextFilter(*wizard, "Folder Name", "d", "");
  EXPECT_EQ(wizard->FilterDescription(), "Folder Name is equal to or greater than d");
  EXPECT_TRUE(wizard->imgFilter1->property("FilterSet").toBool());
  wizard->cmdNext->click();
  // The question is asked inside the next click, so the answer must be waiting. Yes brings the
  // wizard back to page 1 with Next in place of Export.
  Ui.Answers.push_back(mrYes);
  wizard->cmdNext->click();
  EXPECT_EQ(ReadFileText(file), "Delta box\r\n");
  EXPECT_EQ(wizard->PageNumber(), 1);
  EXPECT_EQ(wizard->cmdNext->text(), "&Next");
  EXPECT_EQ(wizard->cboDataType->currentText(), "File Folder Details");

  // Through the pages again: the field list is rebuilt, the filter kept.
  wizard->cmdNext->click();
  // Page 2 lets Next pass without new input, because format and file are still those of the first
  // export.
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 3);
  // Folder Name was ticked for the first export and comes back unticked, so it must be clicked
  // again or page 3 would hold Next.
  EXPECT_EQ(Entries(*wizard)[0], "[ ] Folder Name");
  ClickEntry(wizard->lstDataElements, "Folder Name");
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->Filter().Kind, TExportFilter::TKind::Text);
  // Picking this entry only changes the button to Clear Filter; the filter goes when the button is
  // pressed.
  Choose(wizard->cboFilterFields, "<Remove Filter>");
  EXPECT_EQ(wizard->spdFilter->text(), "Clear Filter");
  wizard->spdFilter->click();
  EXPECT_EQ(wizard->Filter().Kind, TExportFilter::TKind::None);
  EXPECT_FALSE(wizard->imgFilter1->property("FilterSet").toBool());
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  // All five rows and nothing before them: the second export replaced the file's earlier "Delta
  // box" line and did not append to it.
  EXPECT_EQ(ReadFileText(file),
            "Acme invoices\r\nCZZZA & co <x>\r\n\xC3\x89tienne\r\nC\xC3\xA9lestine\r\nDelta box\r\n");
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
}

TEST_F(ExportWizardTest, NextChecksEachPageAndStaysWithTheMessage) {
  // The user's documents folder, as the desktop's settings name it.
  const std::string documents = Scratch.Path + "documents";
  std::filesystem::create_directories(documents);
  // The folder is set through the XDG user directories file below the scratch path. The ASSERT
  // after it makes sure the setting took effect before a file name is resolved against it.
  WriteFileText(Scratch.Path + "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
  ASSERT_EQ(Ui.DocumentsFolder(), documents);
  auto wizard = Open();
  wizard->cmdNext->click();
  EXPECT_TRUE(wizard->cmdBack->isEnabled());
  // The first click left page 0; this one finds no data set chosen and gives the first of the five
  // messages compared below.
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->PageNumber(), 1);
  Choose(wizard->cboDataType, "Storage Box Summaries");
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->PageNumber(), 2);
  EXPECT_FALSE(wizard->spdBrowse->isEnabled());
  Choose(wizard->cboFileType, "Delimited Text");
  EXPECT_TRUE(wizard->spdBrowse->isEnabled());
  // A format is chosen but no file, which gives the third message; the second came from the Next
  // without a format.
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->PageNumber(), 2);
  // A bare name goes into the documents folder with the format's extension.
  wizard->txtExportFile->setText("boxes");
  wizard->Format->btnChars->click();
  wizard->cmdNext->click();
  // The name is completed although the page is held: the click resolves the file first and then
  // stops at the missing delimiter character.
  EXPECT_EQ(wizard->txtExportFile->text().toStdString(), Ui.DocumentsFolder() + "/boxes.txt");
  EXPECT_EQ(wizard->PageNumber(), 2);
  wizard->Format->txtChars->setText(";");
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->PageNumber(), 3);
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->PageNumber(), 3);
  std::vector<std::string> texts;
  for (const auto& message : Ui.Messages) {
    EXPECT_EQ(message.Heading, "Cartavelo export");
    EXPECT_EQ(message.Kind, mkInformation);
    texts.push_back(message.Text);
  }
  // Five refused clicks, five messages, in the order in which the pages check their input. The
  // clicks that passed added none.
  EXPECT_EQ(texts, (std::vector<std::string>{"Please select the type of data you wish to export.",
                                             "Please select the export format for your data.",
                                             "Please select the destination file for your data.",
                                             "Please enter the  Record Delimiter  for your data.",
                                             "Please select the Inventory Fields you wish to export."}));
  // Back from the summary turns Export into Next again.
  ClickEntry(wizard->lstDataElements, wizard->lstDataElements->item(0)->text().toStdString());
  // Page 4 passes without a filter, so two clicks lead from the field list to the summary.
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->cmdNext->text(), "&Export");
  wizard->cmdBack->click();
  EXPECT_EQ(wizard->cmdNext->text(), "&Next");
  EXPECT_EQ(wizard->PageNumber(), 4);
}

TEST_F(ExportWizardTest, CancelOnAnyPageWritesNothing) {
  const std::string file = Scratch.Path + "cancelled.csv";
  // The steps add up: round 3, for instance, leaves page 0, chooses the data set, then format and
  // file, and cancels on the field list.
  for (int page = 0; page <= 5; ++page) {
    auto wizard = Open();
    if (page >= 1) wizard->cmdNext->click();
    if (page >= 2) {
      Choose(wizard->cboDataType, "File Folder Details");
      wizard->cmdNext->click();
    }
    if (page >= 3) {
      Choose(wizard->cboFileType, "CSV (Comma Delimited)");
      wizard->txtExportFile->setText(QString::fromStdString(file));
      wizard->cmdNext->click();
    }
    if (page >= 4) {
      wizard->spdSelectAll->click();
      wizard->cmdNext->click();
    }
    if (page >= 5) wizard->cmdNext->click();
    // Makes sure Cancel is pressed on the page meant; a step that was held back would otherwise
    // test an earlier page twice.
    ASSERT_EQ(wizard->PageNumber(), page);
    wizard->cmdCancel->click();
    EXPECT_EQ(wizard->result(), QDialog::Rejected);
    EXPECT_FALSE(std::filesystem::exists(file)) << page;
  }
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(ExportWizardTest, FieldListFollowsTheFormatAndTheArrows) {
  const std::string file = Scratch.Path + "fields.csv";
  auto wizard = Open();
  ToFields(*wizard, "File Folder Details", "CSV (Comma Delimited)", file);
  // The comma format takes memo fields; the delimited one does not.
  EXPECT_EQ(Entries(*wizard).back(), "[ ] Folder Comments");
  // A memo field can be exported but is not offered as a filter field.
  for (int i = 0; i < wizard->cboFilterFields->count(); ++i)
    EXPECT_NE(wizard->cboFilterFields->itemText(i), "Folder Comments");
  EXPECT_EQ(wizard->cboFilterFields->itemText(0), "<Remove Filter>");
  // A click toggles exactly once; the arrows move the selected entries.
  ClickEntry(wizard->lstDataElements, "Label Name");
  // Three clicks leave the entry ticked if each toggles once. If a click toggled twice, any number
  // of them would leave it unticked.
  ClickEntry(wizard->lstDataElements, "Doc Type");
  ClickEntry(wizard->lstDataElements, "Doc Type");
  ClickEntry(wizard->lstDataElements, "Doc Type");
  // The arrows act on the entry clicked last, Doc Type. Two presses bring it to the top, while
  // Label Name stays near the end with its tick.
  wizard->spdUp->click();
  wizard->spdUp->click();
  EXPECT_EQ(Entries(*wizard), (std::vector<std::string>{"[x] Doc Type", "[ ] Folder Name", "[ ] Doc Category",
                                                        "[ ] Retention Period", "[ ] Retention Code",
                                                        "[ ] Folder Period", "[x] Label Name", "[ ] Folder Comments"}));
  // At the top a further press changes nothing.
  wizard->spdUp->click();
  EXPECT_EQ(Entries(*wizard)[0], "[x] Doc Type");
  wizard->spdSelectAll->click();
  EXPECT_EQ(Entries(*wizard).back(), "[x] Folder Comments");
  // The two buttons change the ticks and leave the order alone, so Doc Type is still first.
  wizard->spdUnselectAll->click();
  EXPECT_EQ(Entries(*wizard)[0], "[ ] Doc Type");

  // Choosing another format rebuilds the list: Folder Comments, the memo field, is gone and Label
  // Name is last.
  wizard->cmdBack->click();
  Choose(wizard->cboFileType, "Delimited Text");
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 3);
  EXPECT_EQ(Entries(*wizard).back(), "[ ] Label Name");
}

TEST_F(ExportWizardTest, TheFilterPageEnablesAndDescribes) {
  auto wizard = Open();
  ToFields(*wizard, "File Folder Details", "CSV (Comma Delimited)", Scratch.Path + "f.csv");
  wizard->spdSelectAll->click();
  wizard->cmdNext->click();
  EXPECT_TRUE(wizard->lblDescription->text().isEmpty());
  Choose(wizard->cboFilterFields, "Folder Name");
  // The chosen field's type decides which panel shows: Panel1 for text, Panel2 for dates, Panel3
  // for numbers.
  EXPECT_TRUE(wizard->Panel1->isVisible());
  EXPECT_FALSE(wizard->Panel3->isVisible());
  EXPECT_FALSE(wizard->spdFilter->isEnabled());
  EXPECT_EQ(wizard->lblDescription->text().toStdString(),
            "Type the Starting Value of your filter in the first box and the Ending Value in the second box. For "
            "instance, if you wanted to view every item that started with the letter 'C', type 'C' in the first box "
            "and 'C' in the second box.");
  struct TCase {
    const char* Start;
    const char* End;
    bool Enabled;
  };
  // A start is required and an end is not. Letter case is ignored: b to C is accepted, though in
  // byte order b (98) comes after C (67), and c to B is refused.
  for (const TCase& c : {TCase{"", "x", false}, TCase{"b", "", true}, TCase{"b", "C", true}, TCase{"c", "B", false}}) {
    wizard->txtStartValue->setText(c.Start);
    wizard->txtEndValue->setText(c.End);
    EXPECT_EQ(wizard->spdFilter->isEnabled(), c.Enabled) << c.Start << ".." << c.End;
  }
  // The last case left c and B in the boxes. With the end cleared, c alone is a valid range and
  // the button can be clicked.
  wizard->txtEndValue->clear();
  wizard->spdFilter->click();
  EXPECT_EQ(wizard->Filter().Kind, TExportFilter::TKind::Text);

  // Another field removes the filter until the button is pressed again.
  Choose(wizard->cboFilterFields, "Retention Period");
  EXPECT_EQ(wizard->Filter().Kind, TExportFilter::TKind::None);
  EXPECT_TRUE(wizard->FilterDescription().empty());
  EXPECT_TRUE(wizard->Panel3->isVisible());
  // Unlike the text boxes, the number boxes start filled with 0.00, so the button is enabled at
  // once.
  EXPECT_TRUE(wizard->spdFilter->isEnabled());
  EXPECT_EQ(wizard->spdFilter->text(), "Filter Records");
  EXPECT_EQ(wizard->txtStartNum->text(), "0.00");
  // An end of 0 counts as no end, so 5 and 0 is accepted while 5 and 3 is refused. A start that is
  // not a number disables the button.
  for (const TCase& c :
       {TCase{"5", "0", true}, TCase{"5", "3", false}, TCase{"5", "9", true}, TCase{"x", "9", false}}) {
    wizard->txtStartNum->setText(c.Start);
    wizard->txtEndNum->setText(c.End);
    EXPECT_EQ(wizard->spdFilter->isEnabled(), c.Enabled) << c.Start << ".." << c.End;
  }
  wizard->txtStartNum->setText("5");
  wizard->txtEndNum->setText("0");
  wizard->spdFilter->click();
  EXPECT_EQ(wizard->FilterDescription(), "Retention Period is equal to or greater than 5");
  wizard->cmdNext->click();
  EXPECT_NE(wizard->lblSummary->text().toStdString().find("where the Retention Period is equal to or greater than 5"),
            std::string::npos);
}

TEST_F(ExportWizardTest, ADateRangeEndingBeforeItsStartIsRefused) {
  auto wizard = Open();
  ToFields(*wizard, "Storage Box Summaries", "CSV (Comma Delimited)", Scratch.Path + "d.csv");
  wizard->spdSelectAll->click();
  wizard->cmdNext->click();
  std::string dateField;
  // Index 0 is "<Remove Filter>", so the search starts at 1. It selects field after field until
  // the date panel shows, and stops there with that field still chosen, which the steps below rely
  // on.
  for (int i = 1; i < wizard->cboFilterFields->count() && dateField.empty(); ++i) {
    Choose(wizard->cboFilterFields, wizard->cboFilterFields->itemText(i).toStdString());
    if (wizard->Panel2->isVisible()) dateField = wizard->cboFilterFields->itemText(i).toStdString();
  }
  ASSERT_FALSE(dateField.empty());
  EXPECT_FALSE(wizard->spdFilter->isEnabled());
  wizard->txtStartDate->setText("03/02/2024");
  EXPECT_TRUE(wizard->spdFilter->isEnabled());
  wizard->txtEndDate->setText("03/01/2024");
  // A click on a disabled button does nothing in Qt, so the message also shows that a reversed
  // date range leaves the button enabled. The range is checked on the press, not while typing as
  // for text and numbers.
  wizard->spdFilter->click();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Date filter range");
  EXPECT_EQ(Ui.Messages[0].Text.substr(0, 11), "The Ending ");
  EXPECT_EQ(wizard->Filter().Kind, TExportFilter::TKind::None);
  // Start and end on the same day is a valid range.
  wizard->txtEndDate->setText("03/02/2024");
  wizard->spdFilter->click();
  EXPECT_EQ(wizard->FilterDescription(), dateField + " between 03/02/2024 and 03/02/2024");
  wizard->txtEndDate->clear();
  wizard->spdFilter->click();
  EXPECT_EQ(wizard->FilterDescription(), dateField + " on or after 03/02/2024");
  EXPECT_EQ(Ui.Messages.size(), 1u);
}

// A filter set on a field of one data set goes when another data set is
// chosen: its column is none of the new query's, and the export would fail
// on it or filter on the wrong thing.
TEST_F(ExportWizardTest, AFilterGoesWithItsDataSet) {
  const std::string file = Scratch.Path + "switched.csv";
  auto wizard = Open();
  ToFields(*wizard, "File Folder Details", "CSV (Comma Delimited)", file);
  wizard->spdSelectAll->click();
  wizard->cmdNext->click();
  SetTextFilter(*wizard, "Folder Name", "d", "");
  ASSERT_EQ(wizard->Filter().Kind, TExportFilter::TKind::Text);
  ASSERT_EQ(wizard->PageNumber(), 4);
  // Three clicks, from page 4 back to page 1.
  for (int page = 4; page > 1; --page) wizard->cmdBack->click();
  Choose(wizard->cboDataType, "Storage Box Summaries");
  wizard->cmdNext->click();
  wizard->Format->chkFirstRecord->setChecked(false);
  wizard->cmdNext->click();
  ASSERT_EQ(wizard->PageNumber(), 3) << (Ui.Messages.empty() ? "" : Ui.Messages.back().Text);
  EXPECT_EQ(wizard->Filter().Kind, TExportFilter::TKind::None);
  EXPECT_TRUE(wizard->FilterDescription().empty());
  EXPECT_FALSE(wizard->imgFilter1->property("FilterSet").toBool());
  wizard->spdSelectAll->click();
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  EXPECT_EQ(wizard->BuildSummary().find("where"), std::string::npos);
  wizard->cmdNext->click();
  ASSERT_FALSE(Ui.Messages.empty());
  // The last message must be the question asked after a finished export; an error would carry
  // another heading, and its text is printed on failure.
  EXPECT_EQ(Ui.Messages.back().Heading, "Create new export file ?") << Ui.Messages.back().Text;
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The plug-in cannot write the file: its text in the wizard's message, and
// the summary page stays for another try.
TEST_F(ExportWizardTest, APluginFailureIsShownAndTheSummaryStays) {
  const std::string file = Scratch.Path + "taken.csv";
  // A directory in the file's place cannot be opened for writing by any user, so the failure does
  // not depend on who runs the test.
  std::filesystem::create_directories(file);
  auto wizard = Open();
  ToFields(*wizard, "File Folder Details", "CSV (Comma Delimited)", file);
  wizard->spdSelectAll->click();
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  wizard->cmdNext->click();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Data export error");
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  // The message is the wizard's opening, the plug-in's own text and the wizard's closing. What may
  // stand between the file name and the closing is not compared.
  const std::string start =
      "The following error occurred while exporting your data: \r\rCannot open Output file " + file;
  const std::string end = ".\r\rThe export file was not successfully created.";
  EXPECT_EQ(Ui.Messages[0].Text.substr(0, start.size()), start);
  EXPECT_EQ(Ui.Messages[0].Text.substr(Ui.Messages[0].Text.size() - end.size()), end);
  EXPECT_EQ(wizard->PageNumber(), 5);
  // Rejected is also the result a QDialog has before it is closed, so the visibility check is what
  // shows that the wizard is still open.
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
  EXPECT_TRUE(wizard->isVisible());
}

TEST_F(ExportWizardTest, TheSkipPreferenceOpensOnTheDataPage) {
  {
    // The inner block destroys this wizard before the next is opened, so the tick can reach the
    // second one only through the stored preference.
    auto wizard = Open();
    EXPECT_EQ(wizard->PageNumber(), 0);
    EXPECT_FALSE(wizard->cmdBack->isEnabled());
    wizard->chkSkip->setChecked(true);
  }
  auto wizard = Open();
  EXPECT_EQ(wizard->PageNumber(), 1);
  EXPECT_TRUE(wizard->cmdBack->isEnabled());
  EXPECT_TRUE(wizard->chkSkip->isChecked());
  EXPECT_EQ(wizard->Pages->currentWidget()->objectName(), "pnlWizard2");
}

TEST_F(ExportWizardTest, APluginThatCannotBeLoadedKeepsTheWizardShut) {
  // A folder of its own, so that the faulty plug-in is the only one found there.
  const std::string folder = Scratch.Path + "Transfer/";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::string(TEST_TRANSFER_PLUGIN_FOLDER) + "/EITestNoDesc.plg",
                             folder + "EITestNoDesc.plg");
  EXPECT_FALSE(OpenExportWizard(Transfer, Context(), folder));
  EXPECT_FALSE(OpenImportWizard(Transfer, Context(), folder));
  ASSERT_EQ(Ui.Messages.size(), 2u);
  for (const auto& message : Ui.Messages)
    EXPECT_EQ(message.Text, "Error: File: EITestNoDesc.plg is not a valid Export/Import plug-in.");
  // Built directly, the form throws; the two Open functions above report the failure as a message
  // and return false.
  EXPECT_THROW(TfrmExport(Context(), folder), EExportImportError);
}

}  // namespace
}  // namespace cartavelo
