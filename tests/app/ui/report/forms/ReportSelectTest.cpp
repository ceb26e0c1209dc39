// The report selection and parameter windows, driven as real widgets: the
// key's captions and lists, moving items and the buttons that follow, the
// file folders' source switch, and the jobs they hand the generator (with a
// runner that records the pages instead of showing them).
#include "app/ui/report/forms/ReportSelect.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "app/data/TStorageBox.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/QSCombo.h"
#include "engine/lib/DateTime.h"
#include "tests/app/data/FolderTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Opens the report selection and parameter windows over a small set of tables, works their lists,
// check boxes and buttons, and checks both the widgets and the jobs that come out. Print, Preview
// and Export end in TRecordingRunner, which generates the report at once and stores its transcript
// with the options used. TFileDialogUi answers the save dialog from a preset and keeps what was
// asked. The fixture fills the tables in its constructor, so each test starts from the same boxes,
// and it owns the job list, to which the runners hold only a reference.
class TRecordingRunner : public TReportRunner {
 public:
  // Holds copies, so an entry stays readable after the generator is gone. Run fills it by
  // position, so the order of the fields has to match the braces there.
  struct TJob {
    TReportAction Action;
    std::string Key, FolderGroup, FileName, Format;
    bool NewPageEach;
    std::string Transcript;
  };
  // The list has to outlive the runner, which is handed over to a window. Passing false for
  // canPrint plays a machine without a printer.
  explicit TRecordingRunner(std::vector<TJob>& jobs, bool canPrint = true) : Jobs(jobs), Printer(canPrint) {}
  const report::TFontMetrics& Metrics() override { return FixedMetrics; }
  bool CanPrint() override { return Printer; }
  void Run(TReportGen& generator, TReportAction action, const std::string& fileName,
           const std::string& format) override {
    // Braces are evaluated from left to right, so the key, group and page option are read before
    // Generate runs.
    Jobs.push_back({action, generator.ReportKey(), generator.FolderGroup, fileName, format, generator.NewPageEach,
                    report::Transcript(generator.Generate().value())});
  }

 private:
  std::vector<TJob>& Jobs;
  bool Printer;
  report::TFixedFontMetrics FixedMetrics;
};

// Replaces only the file dialog; message boxes stay with the scripted base class, which takes its
// replies from Answers and records Messages.
class TFileDialogUi : public testing_support::TScriptedUiServices {
 public:
  // The request is copied before it is changed, so Requests shows what the window asked for and
  // not what was answered.
  bool ExecuteFileDialog(TFileDialogRequest& request) override {
    Requests.push_back(request);
    if (!Answer) return false;
    request.FileName = Answer->first;
    request.FilterIndex = Answer->second;
    return true;
  }
  std::vector<TFileDialogRequest> Requests;
  // The path and the number of the chosen file type. Left empty, it makes the dialog return false,
  // as when the user cancels.
  std::optional<std::pair<std::string, std::int32_t>> Answer;
};

// Keeps the order of the rows, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> Texts(const TQSListBox& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

class ReportSelectTest : public testing_support::FolderTablesTest {
 protected:
  ReportSelectTest() {
    // The destruction test relies on this format, both for the dates it types and for the range
    // printed in the report's heading.
    State.ProgramDateFormat = "mm/dd/yyyy";
    // Added out of alphabetical order on purpose of the check: the location list is expected to
    // show Attic before Basement.
    AddLocation(1, "Basement");
    AddLocation(2, "Attic");
    AddPeriod(1, "2024");
    AddCategory(1, "Finance");
    AddDocType(1, "Invoices", 7, "Y", 1);
    AddDocType(2, "Payroll", 3, "Y", 1);
    // The descriptions run against the box numbers: A-1, A-2, B-1 go up while Taxes, Leases, Deeds
    // go down the alphabet. A report in number order can therefore be told from one in description
    // order.
    Box1 = SaveBox("A-1", "Taxes", EncodeDate(2024, 1, 31));
    Box2 = SaveBox("A-2", "Leases", EncodeDate(2024, 2, 29));
    Box3 = SaveBox("B-1", "Deeds", EncodeDate(2024, 3, 31));
  }
  // The boxes differ only in number, description and the date in until, which is what the
  // destruction report selects on. The ID is read after Save.
  std::int32_t SaveBox(std::string_view number, std::string_view desc, brisel::TDateTime until) {
    TStorageBoxRecClass box(Context());
    box.SetBoxNum(number);
    box.SetBoxDesc(desc);
    box.SetLocationID(1);
    box.SetCreateDate(EncodeDate(2020, 1, 1));
    box.SetShreadDate(until);
    EXPECT_TRUE(box.Save("tester"));
    return box.BoxID;
  }
  // Each window gets a runner of its own, but all of them add to the fixture's Jobs. The window is
  // shown here because isVisible on its controls is false until then.
  std::unique_ptr<TfrmReportSelect> Select(const char* key) {
    auto window = std::make_unique<TfrmReportSelect>(FileUiContext(), std::make_unique<TRecordingRunner>(Jobs));
    window->SetReportKey(key);
    window->show();
    return window;
  }
  // Puts FileUi in the place of the user interface services, so the windows' file dialogs and
  // messages both reach the test.
  TDataContext FileUiContext() { return TDataContext(*Module, State, FileUi, Deleted.get()); }

  std::int32_t Box1 = 0, Box2 = 0, Box3 = 0;
  std::vector<TRecordingRunner::TJob> Jobs;
  TFileDialogUi FileUi;
};

TEST_F(ReportSelectTest, EachKeyCaptionsTheWindowAndFillsItsList) {
  struct TCase {
    const char* Key;
    const char *Caption, *Available, *NewPage;
    std::int32_t Help;
    std::vector<std::string> Items;
    bool PrintGroup, HistoryGroup, FolderSource;
  } cases[] = {
      {"StorageBoxContents",
       "Box Contents Report Selection",
       "Available Storage Boxes",
       "New page for each Storage Box",
       328000,
       {"A-1 (Taxes)", "A-2 (Leases)", "B-1 (Deeds)"},
       true,
       false,
       false},
      {"StorageBoxLocation",
       "Box Location Report Selection",
       "Available Locations",
       "New page for each Location",
       330000,
       {"Attic", "Basement"},
       false,
       false,
       false},
      {"StorageBoxHistory",
       "Box Check Out/In History Selection",
       "Available Storage Boxes",
       "New page for each Storage Box",
       442000,
       {"A-1 (Taxes)", "A-2 (Leases)", "B-1 (Deeds)"},
       false,
       true,
       false},
      {"FileFolders",
       "File Folders Report Selection",
       "Available Document Types",
       "New page for each Document Type",
       331000,
       {"Invoices", "Payroll"},
       false,
       false,
       true},
      {"LabelNames",
       "Label Names Report Selection",
       "Available Label Name Categories",
       "New page for each Label Name Category",
       332000,
       {},
       false,
       false,
       false},
  };
  // LabelNames expects an empty list because the fixture adds no label name categories.
  for (const TCase& c : cases) {
    auto window = Select(c.Key);
    EXPECT_EQ(window->windowTitle().toStdString(), c.Caption);
    EXPECT_EQ(window->lblAvailable->text().toStdString(), c.Available);
    EXPECT_EQ(window->chkNewPage->text().toStdString(), c.NewPage);
    EXPECT_EQ(window->HelpContext(), c.Help);
    EXPECT_EQ(Texts(*window->lstSource), c.Items) << c.Key;
    EXPECT_EQ(window->grpBoxContent->isVisible(), c.PrintGroup) << c.Key;
    EXPECT_EQ(window->grpHistory->isVisible(), c.HistoryGroup) << c.Key;
    EXPECT_EQ(window->cboFolderSelect->isVisible(), c.FolderSource) << c.Key;
    // The buttons sit 15 below the frame, the window ends 8 below them.
    EXPECT_EQ(window->cmdPrint->y(), window->Bevel1->height() + 15) << c.Key;
    // QRect::bottom() is the last row inside the rectangle, hence the added 1. A button at y 100
    // and 25 high has its bottom at 124, so the window should be 124 + 1 + 8 = 133 high.
    EXPECT_EQ(window->height(), window->cmdPrint->geometry().bottom() + 1 + 8) << c.Key;
  }
}

TEST_F(ReportSelectTest, MovingItemsEnablesTheButtonsThatApply) {
  auto window = Select("StorageBoxContents");
  // Nothing has been chosen yet, so there is nothing to print and nothing to exclude.
  EXPECT_FALSE(window->cmdPrint->isEnabled());
  EXPECT_FALSE(window->ExcludeBtn->isEnabled());
  // The first item is selected when the window opens.
  QTest::mouseClick(window->IncludeBtn, Qt::LeftButton);
  EXPECT_EQ(Texts(*window->lstDestination), std::vector<std::string>{"A-1 (Taxes)"});
  EXPECT_TRUE(window->cmdPrint->isEnabled());
  EXPECT_TRUE(window->cmdPreview->isEnabled());
  EXPECT_TRUE(window->cmdExport->isEnabled());
  EXPECT_TRUE(window->ExcludeBtn->isEnabled());
  // A-1 was moved before, so this brings over the other two and leaves the source empty, which has
  // to switch off both include buttons.
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  EXPECT_EQ(window->lstSource->count(), 0);
  EXPECT_FALSE(window->IncludeBtn->isEnabled());
  EXPECT_FALSE(window->IncAllBtn->isEnabled());
  // Excluding the last item leaves the selection on the nearest one.
  window->lstDestination->clearSelection();
  // Row 2 is the last one, B-1. Once it has gone there is no row 2, so the selection has to fall
  // back to row 1, A-2.
  window->lstDestination->item(2)->setSelected(true);
  QTest::mouseClick(window->ExcludeBtn, Qt::LeftButton);
  EXPECT_EQ(Texts(*window->lstDestination), (std::vector<std::string>{"A-1 (Taxes)", "A-2 (Leases)"}));
  // ASSERT guards the access to the first selected item on the next line.
  ASSERT_EQ(window->lstDestination->selectedItems().size(), 1);
  EXPECT_EQ(window->lstDestination->selectedItems()[0]->text().toStdString(), "A-2 (Leases)");
  QTest::mouseClick(window->ExAllBtn, Qt::LeftButton);
  EXPECT_FALSE(window->cmdPrint->isEnabled());
  EXPECT_FALSE(window->ExAllBtn->isEnabled());
  EXPECT_EQ(window->lstSource->count(), 3);
}

TEST_F(ReportSelectTest, TheReportRunsOnTheSelectedItemsWithTheWindowsOptions) {
  auto window = Select("StorageBoxContents");
  window->lstSource->clearSelection();
  // Selected in reverse, row 2 before row 0. The report must still print A-1 ahead of B-1, so the
  // order comes from the list and not from the selecting.
  window->lstSource->item(2)->setSelected(true);
  window->lstSource->item(0)->setSelected(true);
  QTest::mouseClick(window->IncludeBtn, Qt::LeftButton);
  window->chkNewPage->setChecked(false);
  window->chkBoxLocation->setChecked(true);
  QTest::mouseClick(window->cmdPreview, Qt::LeftButton);
  ASSERT_EQ(Jobs.size(), 1u);
  EXPECT_EQ(Jobs[0].Action, TReportAction::Preview);
  EXPECT_EQ(Jobs[0].Key, "StorageBoxContents");
  EXPECT_FALSE(Jobs[0].NewPageEach);
  // A copy, not a reference: the second run adds to Jobs, and a growing vector may move its
  // elements.
  const std::string transcript = Jobs[0].Transcript;
  EXPECT_LT(transcript.find("\"A-1 (Taxes)\""), transcript.find("\"B-1 (Deeds)\""));
  EXPECT_EQ(transcript.find("\"A-2 (Leases)\""), std::string::npos);
  EXPECT_NE(transcript.find("\"Box Location:\""), std::string::npos);
  // The selection stays for the next run.
  QTest::mouseClick(window->cmdPrint, Qt::LeftButton);
  ASSERT_EQ(Jobs.size(), 2u);
  EXPECT_EQ(Jobs[1].Action, TReportAction::Print);
  // Equal transcripts show that the first run changed neither the chosen items nor the options.
  EXPECT_EQ(Jobs[1].Transcript, transcript);
}

// The file's kind follows an extension typed that names one of the
// offered kinds, else the type chosen, whose extension is added; the dialog
// opens where the last report was saved.
TEST_F(ReportSelectTest, SaveAsNamesTheFileByItsKindAndOpensWhereTheLastWasSaved) {
  auto window = Select("StorageBoxHistory");
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  // FileUi.Answer is still empty here, so the dialog returns false and no job may follow.
  QTest::mouseClick(window->cmdExport, Qt::LeftButton);  // cancelled
  EXPECT_TRUE(Jobs.empty());
  ASSERT_EQ(FileUi.Requests.size(), 1u);
  EXPECT_EQ(FileUi.Requests[0].Title, "Save Report As");
  EXPECT_FALSE(FileUi.Requests[0].Open);
  // File types count from 1. As the cases below show, 1 is PDF, 2 RTF, 3 HTML and 4 text.
  EXPECT_EQ(FileUi.Requests[0].FilterIndex, 1);
  EXPECT_TRUE(FileUi.Requests[0].OverwritePrompt);
  EXPECT_EQ(FileUi.Requests[0].Filter, ReportSaveFilter);
  struct TCase {
    std::string Typed;
    int Filter;
    std::string File, Format;
  };
  // The recording runner writes no report files, so the folder has to be made here for old.txt to
  // be put in it later.
  const std::string folder = Scratch.Path + "saved";
  std::filesystem::create_directories(folder);
  // Three kinds of name are covered. "contents2" has no extension and gets .rtf from type 2.
  // "Pages.HTM" keeps its name and becomes HTML although type 4 was chosen, whatever the case of
  // its letters. "v1.2" ends in something that is no offered kind, so .pdf is added after it.
  const TCase cases[] = {
      {folder + "/contents.rtf", 1, folder + "/contents.rtf", "RTF"},
      {folder + "/contents", 1, folder + "/contents.pdf", "PDF"},
      {folder + "/contents2", 2, folder + "/contents2.rtf", "RTF"},
      {folder + "/contents-txt", 4, folder + "/contents-txt.txt", "TXT"},
      {folder + "/pages", 3, folder + "/pages.html", "HTML"},
      {folder + "/Pages.HTM", 4, folder + "/Pages.HTM", "HTML"},
      {folder + "/notes.doc", 2, folder + "/notes.doc.rtf", "RTF"},
      {folder + "/v1.2", 1, folder + "/v1.2.pdf", "PDF"},
      {folder + "/report.PDF", 4, folder + "/report.PDF", "PDF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    FileUi.Answer = {c.Typed, c.Filter};
    const std::size_t jobs = Jobs.size();
    QTest::mouseClick(window->cmdExport, Qt::LeftButton);
    // Exactly one job per click; ASSERT keeps the checks below from reading the entry of an
    // earlier case.
    ASSERT_EQ(Jobs.size(), jobs + 1);
    EXPECT_EQ(Jobs.back().Action, TReportAction::SaveAs);
    EXPECT_EQ(Jobs.back().Format, c.Format);
    EXPECT_EQ(Jobs.back().FileName, c.File);
    // The first request was the cancelled one and the second belongs to the first case, when
    // nothing had been saved yet. From the third on there is an earlier save whose folder the
    // dialog should open in.
    if (FileUi.Requests.size() > 2) {
      EXPECT_EQ(FileUi.Requests.back().InitialFolder, folder);
    }
  }
  // A name that the added extension turns into an existing file is taken
  // only when the user agrees to replace that file.
  brisel::testing_support::WriteFileText(folder + "/old.txt", "kept");
  // Type 4 turns "old" into "old.txt", a name the dialog itself never saw, so the window has to
  // ask about replacing it.
  FileUi.Answer = {folder + "/old", 4};
  FileUi.Answers.push_back(mrNo);
  QTest::mouseClick(window->cmdExport, Qt::LeftButton);
  ASSERT_EQ(FileUi.Messages.size(), 1u);
  EXPECT_EQ(FileUi.Messages[0].Text, folder + "/old.txt already exists.\rDo you want to replace it?");
  // After No the last job is still the one from the final case above.
  EXPECT_NE(Jobs.back().FileName, folder + "/old.txt");
  // The preset file name is still in place, so the second click meets the same question and only
  // the reply differs.
  FileUi.Answers.push_back(mrYes);
  QTest::mouseClick(window->cmdExport, Qt::LeftButton);
  EXPECT_EQ(Jobs.back().FileName, folder + "/old.txt");
}

TEST_F(ReportSelectTest, FileFoldersSwitchesItsSourceAndGroup) {
  auto window = Select("FileFolders");
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  QTest::mouseClick(window->cmdPrint, Qt::LeftButton);
  // The group letter follows the source: T for document types, P for folder periods, C for
  // categories.
  EXPECT_EQ(Jobs.back().FolderGroup, "T");
  window->cboFolderSelect->setCurrentIndex(1);
  // Qt sends a combo box's activated signal only for a user's own choice, not for setCurrentIndex.
  // Calling the handler directly makes the switch happen either way.
  window->cboFolderSelectClick();
  // Document types chosen earlier mean nothing among folder periods, so the switch has to empty
  // the chosen list, and with it goes the right to print.
  EXPECT_EQ(window->lstDestination->count(), 0);
  EXPECT_EQ(Texts(*window->lstSource), std::vector<std::string>{"2024"});
  EXPECT_EQ(window->lblAvailable->text().toStdString(), "Available Folder Periods");
  EXPECT_EQ(window->chkNewPage->text().toStdString(), "New page for each Folder Period");
  EXPECT_FALSE(window->cmdPrint->isEnabled());
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  QTest::mouseClick(window->cmdPrint, Qt::LeftButton);
  EXPECT_EQ(Jobs.back().FolderGroup, "P");
  EXPECT_NE(Jobs.back().Transcript.find("File Folders Report - By Folder Period"), std::string::npos);
  window->cboFolderSelect->setCurrentIndex(2);
  window->cboFolderSelectClick();
  EXPECT_EQ(Texts(*window->lstSource), std::vector<std::string>{"Finance"});
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  QTest::mouseClick(window->cmdPrint, Qt::LeftButton);
  EXPECT_EQ(Jobs.back().FolderGroup, "C");
}

TEST_F(ReportSelectTest, HistoryTakesItsIncludeChoice) {
  auto window = Select("StorageBoxHistory");
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  window->btnOnlyHistory->setChecked(true);
  window->chkNewPage->setChecked(false);
  QTest::mouseClick(window->cmdPrint, Qt::LeftButton);
  // No box has a history: nothing but the headings.
  EXPECT_EQ(Jobs.back().Transcript.find("(Taxes)"), std::string::npos);
  // The chosen boxes stay as they were and only the radio button changes, so Taxes appearing now
  // is due to that choice alone.
  window->btnIncludeAll->setChecked(true);
  QTest::mouseClick(window->cmdPrint, Qt::LeftButton);
  EXPECT_NE(Jobs.back().Transcript.find("(Taxes)"), std::string::npos);
}

TEST_F(ReportSelectTest, DestructionRangeIsInclusiveAndInDescriptionOrder) {
  // Built by hand because Select makes only the selection window.
  TfrmReportParameter window(FileUiContext(), std::make_unique<TRecordingRunner>(Jobs));
  window.SetReportKey("StorageBoxDestroy");
  window.show();
  EXPECT_EQ(window.windowTitle().toStdString(), "Box Destruction Report Selection");
  EXPECT_EQ(window.HelpContext(), 329000);
  EXPECT_FALSE(window.chkNewPage->isEnabled());
  // Both ends fall exactly on a box's date, 01/31 for Taxes and 02/29 for Leases, so leaving out
  // either end would lose a box. Deeds, at 03/31, lies outside.
  window.txtFromDate->SetDate(EncodeDate(2024, 1, 31));
  window.txtToDate->SetDate(EncodeDate(2024, 2, 29));
  // A real click toggles the box and runs whatever follows from a click. The page option depends
  // on it, since it is enabled only while contents are printed.
  QTest::mouseClick(window.chkBoxContents, Qt::LeftButton);
  EXPECT_TRUE(window.chkNewPage->isEnabled());
  // Ticked so that the next click has something to clear: turning contents off must untick this
  // option as well as disable it.
  window.chkNewPage->setChecked(true);
  QTest::mouseClick(window.chkBoxContents, Qt::LeftButton);
  EXPECT_FALSE(window.chkNewPage->isEnabled());
  EXPECT_FALSE(window.chkNewPage->isChecked());
  QTest::mouseClick(window.cmdPreview, Qt::LeftButton);
  ASSERT_EQ(Jobs.size(), 1u);
  const std::string transcript = Jobs[0].Transcript;
  EXPECT_NE(transcript.find("\"From 01/31/2024 to 02/29/2024\""), std::string::npos);
  // Leases before Taxes (description order); Deeds is out of the range.
  EXPECT_LT(transcript.find("\"Leases\""), transcript.find("\"Taxes\""));
  EXPECT_EQ(transcript.find("\"Deeds\""), std::string::npos);
}

TEST_F(ReportSelectTest, WithoutAPrinterBothWindowsOfferPreviewAndExportButNotPrint) {
  // The false makes CanPrint answer no; the table and list contents are the same as in the other
  // tests.
  TfrmReportSelect select(FileUiContext(), std::make_unique<TRecordingRunner>(Jobs, false));
  select.SetReportKey("StorageBoxContents");
  select.show();
  // With items chosen, the missing printer is the only thing left that can keep Print disabled.
  QTest::mouseClick(select.IncAllBtn, Qt::LeftButton);
  EXPECT_TRUE(select.cmdPreview->isEnabled());
  EXPECT_TRUE(select.cmdExport->isEnabled());
  EXPECT_FALSE(select.cmdPrint->isEnabled());

  TfrmReportParameter destruction(FileUiContext(), std::make_unique<TRecordingRunner>(Jobs, false));
  destruction.SetReportKey("StorageBoxDestroy");
  destruction.show();
  EXPECT_TRUE(destruction.cmdPreview->isEnabled());
  EXPECT_FALSE(destruction.cmdPrint->isEnabled());
  destruction.txtFromDate->setText("01/01/2024");
  destruction.txtToDate->setText("12/31/2024");
  // Leaving a date field with a valid range sets the buttons anew, and this must not bring Print
  // back when there is no printer.
  destruction.txtDateExit(destruction.txtToDate, destruction.cmdPreview);
  EXPECT_TRUE(destruction.cmdPreview->isEnabled());
  EXPECT_FALSE(destruction.cmdPrint->isEnabled());
}

// The window is never shown here: the exit handler is called directly, and isEnabled, unlike
// isVisible, does not depend on showing.
TEST_F(ReportSelectTest, DateChecksOnLeavingAndNoneWhenClosing) {
  TfrmReportParameter window(FileUiContext(), std::make_unique<TRecordingRunner>(Jobs));
  window.SetReportKey("StorageBoxDestroy");
  window.txtFromDate->setText("");
  // With the Close button as the second argument the empty date is let pass, so a user can leave
  // the window without filling it in.
  window.txtDateExit(window.txtFromDate, window.cmdClose);
  EXPECT_TRUE(FileUi.Messages.empty());
  // The same empty field, now left for Print, has to bring up exactly one message.
  window.txtDateExit(window.txtFromDate, window.cmdPrint);
  ASSERT_EQ(FileUi.Messages.size(), 1u);
  EXPECT_EQ(FileUi.Messages[0].Heading, "From Date required");
  EXPECT_EQ(FileUi.Messages[0].Text, "Please enter a date for the From Date entry.");
  // There is no month 13 and no day 45, so the text is refused as a date, under a different
  // heading than a missing one.
  window.txtToDate->setText("13/45/2024");
  window.txtDateExit(window.txtToDate, window.cmdPrint);
  ASSERT_EQ(FileUi.Messages.size(), 2u);
  EXPECT_EQ(FileUi.Messages[1].Heading, "Invalid date error");
  window.txtFromDate->setText("01/01/2024");
  window.txtToDate->setText("12/31/2024");
  // Both fields now hold valid dates in the right order, so leaving the second one has to enable
  // the buttons after the earlier errors.
  window.txtDateExit(window.txtToDate, window.cmdPrint);
  EXPECT_TRUE(window.cmdPrint->isEnabled());
  EXPECT_TRUE(window.cmdExport->isEnabled());
}

}  // namespace
}  // namespace cartavelo
