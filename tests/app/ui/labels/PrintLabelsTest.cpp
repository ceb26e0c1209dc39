// The folder and box label windows, driven as real widgets over the shipped
// label-format plug-ins: first-run defaults, the field rows' renumbering,
// the buttons that follow the lists and the label size, the folder filter
// through the dialog factory, the composed labels handed to the generator,
// and the settings kept between sessions (a before-text with a comma, a
// saved value that does not read).
#include "app/ui/labels/PrintLabels.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/data/TStorageBox.h"
#include "app/ui/main/ProgramDialogs.h"
#include "app/ui/widgets/QSCombo.h"
#include "engine/lib/DateTime.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/FolderTestSupport.h"
#include "tests/support/FileContents.h"

#include <QCryptographicHash>
#include <QRadioButton>
#include <QTabBar>
#include <filesystem>
#include <map>

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Opens the folder and box label windows as shown widgets and records what they would print. A
// window passes its generator to the runner below, which copies action, key, composed lines, start
// position and fonts into a job, and the tests compare those jobs with the settings made in the
// window. The fixture owns the list of jobs and the dialog factory, and both outlive the windows,
// which are created inside the tests. Settings travel from one window to the next through the
// registry, so closing a window before opening another is part of several tests.
struct TLabelJob {
  TReportAction Action;
  std::string Key;
  std::vector<std::array<std::string, 4>> Lines;
  TAVLabelPosClass Start;
  std::array<report::TReportFont, 4> Fonts;
};

// Takes the place of the real report runner. The window owns its runner, so the jobs go into a
// list owned by the fixture, where they can still be read after the window is gone.
class TLabelRunner : public TReportRunner {
 public:
  // The second argument plays a computer without a printer when it is false.
  explicit TLabelRunner(std::vector<TLabelJob>& jobs, bool canPrint = true) : Jobs(jobs), Printer(canPrint) {}
  // Fixed metrics keep the layout independent of the fonts installed on the machine.
  const report::TFontMetrics& Metrics() override { return FixedMetrics; }
  bool CanPrint() override { return Printer; }
  // Copies everything out of the generator, since the generator belongs to the caller and may not
  // last beyond this call. The path arguments are not recorded.
  void Run(TReportGen& generator, TReportAction action, const std::string&, const std::string&) override {
    TLabelJob job{action, generator.ReportKey(), {}, *generator.LabelStart, {}};
    for (const TAVLabelTextClass& label : *generator.Labels)
      job.Lines.push_back({label.GetLine(1), label.GetLine(2), label.GetLine(3), label.GetLine(4)});
    // Fonts and label lines are numbered from 1 in the generator and from 0 in the job's arrays,
    // hence the i + 1.
    for (int i = 0; i < 4; ++i) job.Fonts[static_cast<std::size_t>(i)] = generator.LabelFonts->GetFont(i + 1);
    // Runs the real layout too, so that labels which cannot be laid out fail the test. The job is
    // recorded only after that has succeeded.
    generator.Generate();  // the sheets lay out
    Jobs.push_back(job);
  }

 private:
  // Held by reference: the list has to outlive every runner that writes to it.
  std::vector<TLabelJob>& Jobs;
  bool Printer;
  report::TFixedFontMetrics FixedMetrics;
};

class TFilterDialogs : public TProgramDialogs {
 public:
  using TProgramDialogs::TProgramDialogs;
  // Notes the filter the window passes in, then plays the user: with no Answer the dialog counts
  // as cancelled and ids stays untouched, otherwise ids is replaced by the answer.
  bool FolderFilter(TFolderFilterIDs& ids) override {
    Seen.push_back(ids);
    if (!Answer) return false;
    ids = *Answer;
    return true;
  }
  std::vector<TFolderFilterIDs> Seen;
  std::optional<TFolderFilterIDs> Answer;
};

class PrintLabelsTest : public testing_support::FolderTablesTest {
 protected:
  // The date format is set here because box labels print dates, and the expected text depends on
  // it. The factory needs the context before a window uses it. The two folders differ in period
  // and label, so a filter by period leaves exactly one.
  PrintLabelsTest() : Dialogs(Ui) {
    State.ProgramDateFormat = "mm/dd/yyyy";
    Dialogs.BindContext(Context());
    AddLocation(1, "Basement");
    AddPeriod(1, "2024");
    AddPeriod(2, "2025");
    AddCategory(1, "Finance");
    AddDocType(1, "Invoices", 7, "Y", 1);
    AddLabel(1, "Acme");
    AddLabel(2, "Brill");
    SaveFolder("Payables", 1, 1, 1, {1});  // shown as "Acme"
    SaveFolder("Receivables", 2, 1, 1, {2});
  }
  // Box A-1, "Taxes", in the basement, made on 15 January 2024.
  void SaveTaxesBox() {
    // No destroy date is set, which gives the box label test its empty date. The ASSERT below
    // leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
    // well.
    TStorageBoxRecClass box(Context());
    box.SetBoxNum("A-1");
    box.SetBoxDesc("Taxes");
    box.SetLocationID(1);
    box.SetCreateDate(EncodeDate(2024, 1, 15));
    ASSERT_TRUE(box.Save("tester"));
  }
  // Each window gets a new runner that writes to the shared Jobs. It is shown at once because the
  // tests click its buttons with simulated mouse events and ask for visible state.
  std::unique_ptr<TfrmPrintFolderLabels> FolderWindow(bool canPrint = true) {
    auto window = std::make_unique<TfrmPrintFolderLabels>(Dialogs, std::make_unique<TLabelRunner>(Jobs, canPrint),
                                                          LABEL_PLUGIN_FOLDER);
    window->show();
    return window;
  }
  std::unique_ptr<TfrmPrintBoxLabels> BoxWindow(bool canPrint = true) {
    auto window = std::make_unique<TfrmPrintBoxLabels>(Context(), std::make_unique<TLabelRunner>(Jobs, canPrint),
                                                       LABEL_PLUGIN_FOLDER);
    window->show();
    return window;
  }
  // Gives a field's place as "line.position", both counted from 1. The lists count from 0, so
  // indexes 0 and 1 read as "1.2"; a field whose lists are cleared has index -1 and reads as
  // "0.0".
  static std::string Pos(const TfrmPrintFolderLabels& w, int n) {
    return std::to_string(w.cboFieldLine[n]->currentIndex() + 1) + "." +
           std::to_string(w.cboFieldPos[n]->currentIndex() + 1);
  }

  TFilterDialogs Dialogs;
  std::vector<TLabelJob> Jobs;
};

TEST_F(PrintLabelsTest, FolderWindowOpensWithTheFirstRunDefaults) {
  auto window = FolderWindow();
  EXPECT_EQ(window->windowTitle().toStdString(), "Print Folder Labels");
  EXPECT_TRUE(window->chkField[0]->isChecked());
  EXPECT_EQ(Pos(*window, 0), "1.1");
  // Only the first field is on at the first run; the lists and texts of the other three are locked
  // until their box is checked.
  for (int n = 1; n < 4; ++n) {
    EXPECT_FALSE(window->chkField[n]->isChecked());
    EXPECT_FALSE(window->cboFieldLine[n]->isEnabled());
    EXPECT_FALSE(window->txtBeforeField[n]->isEnabled());
  }
  EXPECT_FALSE(window->chkSaveSettings->isChecked());
  EXPECT_EQ(window->Fonts.GetFont(1), (report::TReportFont{"Arial", 10}));
  // The folders in no box, and sizes from the shipped plug-ins.
  EXPECT_EQ(window->lstSource->count(), 2);
  // Stops here if no label format was loaded, since the size checks below would have nothing to
  // look at.
  ASSERT_GT(window->cboLabelSize->count(), 0);
  // Compares each size with the one before it, which proves the whole list is sorted; equal names
  // are allowed.
  for (int i = 1; i < window->cboLabelSize->count(); ++i)
    EXPECT_LE(window->cboLabelSize->itemText(i - 1), window->cboLabelSize->itemText(i));
  // The first size is chosen and applied; the preview waits for folders.
  EXPECT_EQ(window->cboLabelSize->currentIndex(), 0);
  EXPECT_EQ(window->cboCol->currentText().toStdString(), "1");
  // A size alone is not enough: printing needs at least one chosen folder too. Including all
  // enables the buttons, and excluding all takes them away again.
  EXPECT_FALSE(window->cmdPreview->isEnabled());
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  EXPECT_TRUE(window->cmdPreview->isEnabled());
  EXPECT_TRUE(window->cmdPrint->isEnabled());
  EXPECT_GT(window->cboRow->count(), 0);
  EXPECT_EQ(window->cboRow->currentText().toStdString(), "1");
  QTest::mouseClick(window->ExAllBtn, Qt::LeftButton);
  EXPECT_FALSE(window->cmdPreview->isEnabled());
}

TEST_F(PrintLabelsTest, WithoutAPrinterBothLabelWindowsPreviewButDoNotOfferPrint) {
  ASSERT_NO_FATAL_FAILURE(SaveTaxesBox());
  // Takes the common base class, so the same steps and checks run for both kinds of window.
  const auto ready = [](TLabelWindowBase& window) {
    QTest::mouseClick(window.IncAllBtn, Qt::LeftButton);
    window.cboLabelSize->setCurrentIndex(0);
    // Setting the index from code stands for the user's choice, and the handler that applies the
    // size is then called directly.
    window.cboLabelSizeClick();
    EXPECT_TRUE(window.cmdPreview->isEnabled());
    EXPECT_FALSE(window.cmdPrint->isEnabled());
  };
  // The window lives until the end of this statement, so it exists for the whole call of ready.
  ready(*FolderWindow(false));
  ready(*BoxWindow(false));
}

TEST_F(PrintLabelsTest, FieldRowsRenumberAsTheyAreSwitchedAndMoved) {
  auto window = FolderWindow();
  QTest::mouseClick(window->chkField[2], Qt::LeftButton);
  EXPECT_EQ(Pos(*window, 2), "1.2");
  QTest::mouseClick(window->chkField[1], Qt::LeftButton);
  EXPECT_EQ(Pos(*window, 1), "1.3");
  // The type moves to line 2: the period closes up on line 1.
  window->cboFieldLine[2]->setCurrentIndex(1);
  // Moving field 2 away leaves a gap at 1.2, and field 1 moves from 1.3 into it. Positions on a
  // line stay numbered from 1 without gaps.
  window->cboFieldLineClick(2);
  EXPECT_EQ(Pos(*window, 2), "2.1");
  EXPECT_EQ(Pos(*window, 1), "1.2");
  // The period first on its line.
  window->cboFieldPos[1]->setCurrentIndex(0);
  // Field 1 asks for the first place, so field 0 has to give way from 1.1 to 1.2; no two fields
  // share a place.
  window->cboFieldPosClick(1);
  EXPECT_EQ(Pos(*window, 1), "1.1");
  EXPECT_EQ(Pos(*window, 0), "1.2");
  // Switched off: its lists and texts are cleared.
  window->txtBeforeField[1]->setText("x");
  QTest::mouseClick(window->chkField[1], Qt::LeftButton);
  EXPECT_EQ(window->cboFieldLine[1]->currentIndex(), -1);
  EXPECT_TRUE(window->txtBeforeField[1]->text().isEmpty());
  // With field 1 gone, field 0 closes up from 1.2 to 1.1.
  EXPECT_EQ(Pos(*window, 0), "1.1");
}

TEST_F(PrintLabelsTest, PreviewHandsTheComposedLabelsAndTheStartPosition) {
  auto window = FolderWindow();
  QTest::mouseClick(window->chkField[1], Qt::LeftButton);
  window->txtBeforeField[1]->setText("Period ");
  window->cboFieldLine[1]->setCurrentIndex(1);
  // The handler moves the period from 1.2 to 2.1, so it prints as the second line of the label
  // instead of following the name.
  window->cboFieldLineClick(1);
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  window->cboLabelSize->setCurrentIndex(0);
  window->cboLabelSizeClick();
  // The last row is chosen so that a start position that was ignored could not pass as the default
  // of 1. Index count - 1 must arrive as row count, since rows are counted from 1.
  window->cboRow->setCurrentIndex(window->cboRow->count() - 1);
  window->Fonts.SetFont(1, {"Verdana", 9});
  QTest::mouseClick(window->cmdPreview, Qt::LeftButton);
  ASSERT_EQ(Jobs.size(), 1u);
  EXPECT_EQ(Jobs[0].Action, TReportAction::Preview);
  EXPECT_EQ(Jobs[0].Key, "FolderLabels");
  EXPECT_EQ(Jobs[0].Start.Row, window->cboRow->count());
  EXPECT_EQ(Jobs[0].Start.Column, 1);
  ASSERT_EQ(Jobs[0].Lines.size(), 2u);
  // The text set before the field is joined to its value, and lines without a field stay empty.
  // The folders keep the order of the list.
  EXPECT_EQ(Jobs[0].Lines[0], (std::array<std::string, 4>{"Acme", "Period 2024", "", ""}));
  EXPECT_EQ(Jobs[0].Lines[1], (std::array<std::string, 4>{"Brill", "Period 2025", "", ""}));
  // Only font 1 was set, yet all four lines must print in Verdana.
  for (const report::TReportFont& font : Jobs[0].Fonts) EXPECT_EQ(font.Name, "Verdana");
}

TEST_F(PrintLabelsTest, TheFolderFilterComesFromTheFactoryAndEmptiesTheSelection) {
  auto window = FolderWindow();
  // All folders are chosen first, so that the empty selection after the filter is a real change.
  QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
  Dialogs.Answer = TFolderFilterIDs{2, 0, 0};
  QTest::mouseClick(window->spdFilter, Qt::LeftButton);
  ASSERT_EQ(Dialogs.Seen.size(), 1u);
  // A period of 0 stands for no filter, which is what the dialog receives the first time.
  EXPECT_EQ(Dialogs.Seen[0].PeriodID, 0);
  EXPECT_EQ(window->PeriodFilter, 2);
  EXPECT_EQ(window->lstDestination->count(), 0);
  ASSERT_EQ(window->lstSource->count(), 1);
  // Only the start of the text is compared: rfind with position 0 finds "Brill" only at the very
  // beginning.
  EXPECT_EQ(window->lstSource->item(0)->text().toStdString().rfind("Brill", 0), 0u);
  // Cancelled: the filter stays, the lists are filled again.
  Dialogs.Answer.reset();
  QTest::mouseClick(window->spdFilter, Qt::LeftButton);
  EXPECT_EQ(window->PeriodFilter, 2);
  // The second time the dialog must receive the filter in force, period 2, so that it opens with
  // the user's last choice.
  EXPECT_EQ(Dialogs.Seen[1].PeriodID, 2);
}

TEST_F(PrintLabelsTest, SettingsComeBackIncludingACommaAndSurviveAnUnreadableValue) {
  std::string sizeName;
  {
    auto window = FolderWindow();
    window->chkSaveSettings->setChecked(true);
    QTest::mouseClick(window->chkField[3], Qt::LeftButton);
    // Both texts contain a comma, the character that also separates the parts of a stored field
    // setting, so they come back whole only if storing and reading agree on how to treat it.
    window->txtBeforeField[3]->setText("Dept, ");
    window->txtAfterField[3]->setText(", kept");
    // The last size is chosen because the first is what a window without settings would show.
    window->cboLabelSize->setCurrentIndex(window->cboLabelSize->count() - 1);
    window->cboLabelSizeClick();
    sizeName = window->cboLabelSize->currentText().toStdString();
  }
  {
    auto window = FolderWindow();
    EXPECT_TRUE(window->chkField[3]->isChecked());
    EXPECT_EQ(window->txtBeforeField[3]->text().toStdString(), "Dept, ");
    EXPECT_EQ(window->txtAfterField[3]->text().toStdString(), ", kept");
    EXPECT_EQ(Pos(*window, 3), "1.2");
    EXPECT_EQ(window->cboLabelSize->currentText().toStdString(), sizeName);
    EXPECT_TRUE(window->chkSaveSettings->isChecked());
    // Closing this window must come before the values are written below, or it could still touch
    // the stored settings after them.
    window->chkSaveSettings->setChecked(false);
  }
  brisel::TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Quillan\\Cartavelo\\FolderLabels", true));
  // A field setting that does not read, and below it a size name that does not exist. The window
  // must still open, with this field switched off and the first size chosen.
  registry.WriteString("CategorySettings", "1,a,b,,");
  registry.WriteString("LabelName", "No such size");
  auto window = FolderWindow();
  EXPECT_FALSE(window->chkField[3]->isChecked());
  EXPECT_EQ(window->cboLabelSize->currentIndex(), 0) << "a size no longer there gives the first";
  // The damage stays with the one field: the first field's setting is still read.
  EXPECT_TRUE(window->chkField[0]->isChecked());
}

TEST_F(PrintLabelsTest, BoxLabelsFirstRunAndAnEmptyStoreUntilDate) {
  ASSERT_NO_FATAL_FAILURE(SaveTaxesBox());
  {
    auto window = BoxWindow();
    EXPECT_EQ(window->windowTitle().toStdString(), "Print Storage Box Labels");
    EXPECT_TRUE(window->chkField[0]->isChecked());
    // Unlike the folder window, this one starts with saving switched on, so this first window's
    // settings are stored when it closes.
    EXPECT_TRUE(window->chkSaveSettings->isChecked());
    EXPECT_EQ(window->Fonts.GetFont(1), (report::TReportFont{"Arial", 16, true}));
    EXPECT_EQ(window->cboLabelSize->currentIndex(), 0) << "the first size, ready to print";
    EXPECT_EQ(window->cboRow->currentText().toStdString(), "1");
    window->chkField[1]->setChecked(true);
    window->chkField[2]->setChecked(true);
    QTest::mouseClick(window->IncAllBtn, Qt::LeftButton);
    // Chooses and applies the size again after the box has been included, so that Print is enabled
    // before it is clicked.
    window->cboLabelSize->setCurrentIndex(0);
    window->cboLabelSizeClick();
    QTest::mouseClick(window->cmdPrint, Qt::LeftButton);
    ASSERT_EQ(Jobs.size(), 1u);
    EXPECT_EQ(Jobs[0].Key, "BoxLabels");
    EXPECT_EQ(Jobs[0].Action, TReportAction::Print);
    ASSERT_EQ(Jobs[0].Lines.size(), 1u);
    // Three fields fill four lines: the dates take two of them. The date follows the format set in
    // the fixture, and the box has no destroy date, so that line ends after its caption.
    EXPECT_EQ(Jobs[0].Lines[0],
              (std::array<std::string, 4>{"Box # A-1", "Taxes", "Create Date: 01/15/2024", "Destroy Date: "}));
    EXPECT_EQ(Jobs[0].Fonts[3], Jobs[0].Fonts[2]);
  }
  // Saved once: the next window opens with the check box unchecked.
  auto window = BoxWindow();
  EXPECT_FALSE(window->chkSaveSettings->isChecked());
  // The third field was switched on only in the window before, so its state must have come from
  // the stored settings.
  EXPECT_TRUE(window->chkField[2]->isChecked());
}

// The download link leads to the office's own site: without one set, the
// windows show no link that nothing would answer.
TEST_F(PrintLabelsTest, TheDownloadLinkShowsOnlyWhenASiteIsSet) {
  // A new window is made for every check, because the link is shown or hidden when a window is set
  // up.
  EXPECT_TRUE(FolderWindow()->lblMoreFormats->isHidden());
  EXPECT_TRUE(BoxWindow()->lblMoreFormats->isHidden());
  brisel::TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Quillan\\Cartavelo\\Initialization", true));
  registry.WriteString("WebSite", "https://records.example.org");
  EXPECT_FALSE(FolderWindow()->lblMoreFormats->isHidden());
  EXPECT_FALSE(BoxWindow()->lblMoreFormats->isHidden());
}

// Plays the web site: a path in the map is answered with its text, any other fails as a missing
// file would. The map belongs to the test, which changes it between two clicks.
class TServedFiles : public TLabelUpdateFetcher {
 public:
  explicit TServedFiles(std::map<std::string, std::string>& files) : Files(files) {}
  std::string Get(const std::string& path, std::size_t) override {
    auto it = Files.find(path);
    // The text of this exception turns up in the message to the user, where the test looks for it.
    if (it == Files.end()) throw ELabelUPdateError("404 Not Found");
    return it->second;
  }
  std::map<std::string, std::string>& Files;
};

// Gives the digest as lowercase hex, the form in which the published list states it.
std::string Sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

TEST_F(PrintLabelsTest, MoreLabelFormatsAsksFetchesAndInstallsWhatTheUserChose) {
  // The content of a real plug-in is served under new names, so an installed file truly adds
  // layouts to the size list.
  const std::string plugin = brisel::testing_support::ReadFileText(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet13.plg");
  std::map<std::string, std::string> served;
  auto window = FolderWindow();
  window->UserPluginFolder = Scratch.Path + "user plugins";
  // The window asks for a new fetcher for each connection; all of them read the same map, so files
  // added later are found.
  window->MakeFetcher = [&] { return std::make_unique<TServedFiles>(served); };
  std::vector<std::vector<std::string>> offered;
  // Takes the place of the selection dialog and accepts everything offered. The record of offers
  // also shows whether the dialog was reached at all.
  window->ChooseFormats = [&](const std::vector<TLabelUpdateRecClass>& records) {
    std::vector<std::string> names;
    for (const TLabelUpdateRecClass& record : records) names.push_back(record.Name);
    offered.push_back(names);
    return names;
  };
  const int sizesBefore = window->cboLabelSize->count();

  // No: nothing is fetched.
  Ui.Answers.push_back(mrNo);
  window->lblMoreFormatsClick();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Label formats internet connection");
  EXPECT_EQ(Ui.Messages[0].Text, "May we connect to the Internet to check for new label formats?");
  EXPECT_TRUE(offered.empty());
  // The list cannot be had.
  Ui.Answers.push_back(mrYes);
  window->lblMoreFormatsClick();
  // Messages add up over the test: the refused question, then a second question and its error make
  // three.
  ASSERT_EQ(Ui.Messages.size(), 3u);
  EXPECT_EQ(Ui.Messages[2].Heading, "Unable To Obtain Label Formats");
  EXPECT_EQ(Ui.Messages[2].Text,
            "Cartavelo was unable to connect to its web site to obtain the latest list of label formats for the "
            "following reason: 404 Not Found");
  // Everything published is installed already.
  served["/q3v/download/pluginlist.xml"] = "<l><labelfile type=\"US\" name=\"AVSheet13.plg\" sha256=\"" +
                                           std::string(64, 'a') + "\"><labelformat>x</labelformat></labelfile></l>";
  // AVSheet13.plg is among the shipped formats, so it counts as installed and is never fetched.
  // The made-up checksum in the list therefore does not matter here.
  Ui.Answers.push_back(mrYes);
  window->lblMoreFormatsClick();
  ASSERT_EQ(Ui.Messages.size(), 5u);
  EXPECT_EQ(Ui.Messages[4].Heading, "Label formats installed");
  // Only the opening sentence is compared; the rest of the message is left open.
  EXPECT_EQ(Ui.Messages[4].Text.rfind("All available Label Formats have already been installed.\r\r", 0), 0u);
  EXPECT_TRUE(offered.empty());
  // A new file: installed into the user's folder, its layouts offered.
  served["/q3v/download/pluginlist.xml"] = "<l><labelfile type=\"US\" name=\"AVSheetNew.plg\" sha256=\"" +
                                           Sha256(plugin) + "\"><labelformat>x</labelformat></labelfile></l>";
  served["/q3v/download/AVSheetNew.plg"] = plugin;
  Ui.Answers.push_back(mrYes);
  window->lblMoreFormatsClick();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], std::vector<std::string>{"AVSheetNew.plg"});
  EXPECT_TRUE(std::filesystem::exists(window->UserPluginFolder + "/AVSheetNew.plg"));
  // The size list is refilled in the open window, so the new layouts can be used without opening
  // it again.
  EXPECT_GT(window->cboLabelSize->count(), sizesBefore);
  // A file whose checksum does not match is not installed.
  served["/q3v/download/pluginlist.xml"] = "<l><labelfile type=\"A4\" name=\"AVSheetBad.plg\" sha256=\"" +
                                           std::string(64, 'c') + "\"><labelformat>x</labelformat></labelfile></l>";
  served["/q3v/download/AVSheetBad.plg"] = plugin;
  Ui.Answers.push_back(mrYes);
  // Counted just before the click: the question and one error message must follow, and nothing
  // else.
  const std::size_t before = Ui.Messages.size();
  window->lblMoreFormatsClick();
  ASSERT_EQ(Ui.Messages.size(), before + 2);
  EXPECT_EQ(Ui.Messages.back().Heading, "Label Format Download Failed");
  // The file was served but its digest is not the 64 times "c" of the list, so nothing may be left
  // in the user's folder.
  EXPECT_FALSE(std::filesystem::exists(window->UserPluginFolder + "/AVSheetBad.plg"));
}

TEST_F(PrintLabelsTest, TheFormatsDialogListsByTabAndAnswersEachFileOnce) {
  // One file with two formats and one with a single format: this tells apart lists that show
  // formats from answers that name files.
  std::vector<TLabelUpdateRecClass> records(2);
  records[0].Name = "AVUs.plg";
  records[0].Type = "US";
  records[0].Size = "1\" x 2-5/8\"";
  records[0].AddFormat("5160");
  records[0].AddFormat("8160");
  records[1].Name = "AVA4.plg";
  records[1].Type = "A4";
  records[1].Size = "38 x 21 mm";
  records[1].AddFormat("L7160");
  TfrmLabelFormats dialog(Ui, records);
  // A widget counts as visible only when its window is shown, so the visibility checks below
  // depend on this call.
  dialog.show();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Additional Label Formats");
  EXPECT_EQ(dialog.TabControl->currentIndex(), 0);
  // The US list has one line per format, so the single file AVUs.plg fills two lines, each with
  // the format's number and the file's size.
  ASSERT_EQ(dialog.lstUSLabels->count(), 2);
  EXPECT_EQ(dialog.lstUSLabels->item(0)->text().toStdString(), "5160 (1\" x 2-5/8\")");
  EXPECT_TRUE(dialog.lstUSLabels->isVisible());
  EXPECT_FALSE(dialog.lstA4Labels->isVisible());
  dialog.lstUSLabels->item(0)->setCheckState(Qt::Checked);
  dialog.lstUSLabels->item(1)->setCheckState(Qt::Checked);
  dialog.lstA4Labels->item(0)->setCheckState(Qt::Checked);
  // Both US lines belong to one file, so three ticks give two names, in the order of the records.
  EXPECT_EQ(dialog.Chosen(), (std::vector<std::string>{"AVUs.plg", "AVA4.plg"}));
  dialog.TabControl->setCurrentIndex(1);
  EXPECT_TRUE(dialog.lstA4Labels->isVisible());
  // Switches from a list by format to a list by size, where one line stands for a file and names
  // the formats in it.
  dialog.btnLabelSize->setChecked(true);
  EXPECT_TRUE(dialog.scbA4Labels->isVisible());
  EXPECT_EQ(dialog.scbA4Labels->item(0)->text().toStdString(), "38 x 21 mm - Included Formats: L7160");
  // The ticks were made in the lists by format. Once the lists by size are in use they no longer
  // count, and nothing is ticked there yet.
  EXPECT_TRUE(dialog.Chosen().empty());
}

}  // namespace
}  // namespace cartavelo
