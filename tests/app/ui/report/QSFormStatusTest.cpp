// The status window's page text and Cancel, the wait window's texts per
// format, and the Qt report windows around a generator's job.
#include "app/ui/report/QSFormStatus.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/ui/report/ReportWindows.h"
#include "tests/app/ui/report/ReportWindowsTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

// Works the status, wait and report windows as real widgets and reads their texts back through Qt
// object names. The status and wait windows are first checked alone. Then a TReportGen runs a job
// against TQtReportWindows, and looking among the owner's child dialogs tells which window is up
// during the body routine and after it. The last test answers the setup and status steps in code,
// so that a print can be cancelled, succeed or fail, and compares the outcome with the messages
// the recording services kept.
TEST(QSFormStatus, ShowsThePageAndCancelEndsGeneration) {
  TQSStatusForm status;
  status.show();
  EXPECT_TRUE(status.Update(1));
  EXPECT_EQ(status.findChild<QLabel*>("StatusLabel")->text(), "Generating page 1");
  EXPECT_EQ(status.windowTitle(), "Report Status");
  status.findChild<QPushButton*>("CancelButton")->click();
  // The click shows itself in the return value of the next Update. The label still moves on to
  // page 2, so the text is set even when the run is being ended.
  EXPECT_FALSE(status.Update(2));
  EXPECT_EQ(status.findChild<QLabel*>("StatusLabel")->text(), "Generating page 2");
}

TEST(QSFormStatus, WaitWindowTextsFollowTheFormat) {
  struct TCase {
    TSaveFormat Format;
    const char* Caption;
    const char* Message;
  } cases[] = {
      {TSaveFormat::Pdf, "Save As PDF File", "Your PDF file is being created.  Please wait..."},
      {TSaveFormat::Html, "Save As HTML Pages", "Your HTML pages are being created.  Please wait..."},
      {TSaveFormat::Rtf, "Save As RTF File", "Your RTF file is being created.  Please wait..."},
      {TSaveFormat::Text, "Save As Text File", "Your Text file is being created.  Please wait..."},
  };
  for (const TCase& c : cases) {
    TfrmWait wait(c.Format);
    EXPECT_EQ(wait.windowTitle(), c.Caption);
    EXPECT_EQ(wait.findChild<QLabel*>("lblWaitMsg")->text(), c.Message);
  }
}

TEST(QtReportWindows, SaveAsRunsUnderTheStatusWindowThenTheWaitWindow) {
  testing_support::TRecordingUiServices ui;
  brisel::testing_support::TTempFolder folder;
  QWidget owner;
  TQtReportWindows windows(ui, &owner, true);
  report::TFixedFontMetrics metrics;
  TReportGen generator(metrics);
  generator.SetReportKey("FolderList");
  // The body runs in the middle of the job, so a lookup here catches the status window while it is
  // up. The same lookup after SaveAs has to find nothing.
  generator.BodyRoutine = [&](report::TReportWriter& w) {
    EXPECT_NE(owner.findChild<QDialog*>("TQSStatusForm"), nullptr);
    w.NewPage();
  };
  EXPECT_TRUE(generator.SaveAs(windows, folder / "list.rtf", "RTF"));
  EXPECT_EQ(owner.findChild<QDialog*>("TQSStatusForm"), nullptr);
  // The windows have no meta-object of their own: found by name.
  QDialog* wait = owner.findChild<QDialog*>("TfrmWait");
  // ASSERT stops the test here, because the next line reads through the pointer.
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->windowTitle(), "Save As RTF File");
  // rfind from position 0 can match only at the very start, so 0 means the file opens with the RTF
  // signature.
  EXPECT_EQ(brisel::testing_support::ReadFileText(folder / "list.rtf").rfind("{\\rtf1", 0), 0u);
}

// The report windows with the setup dialog answered in place: the job goes
// into the file the test names.
class TAnsweredSetupWindows : public TQtReportWindows {
 public:
  using TQtReportWindows::TQtReportWindows;
  // Answering false ends the print as SetupCancelled.
  bool ShowSetup(report::TPrintSettings& settings, std::int32_t) override {
    settings.OutputFile = OutputFile;
    return Answer;
  }
  // With CancelAtPage 1, page 1 gives false at once and the base class is not called. With 0, page
  // 1 goes on to the real status window.
  bool ShowStatus(std::int32_t page) override { return page != CancelAtPage && TQtReportWindows::ShowStatus(page); }
  std::string OutputFile;
  bool Answer = true;
  std::int32_t CancelAtPage = 0;
};

TEST(QtReportWindows, APrintThePrinterFailsIsReportedAndACancelledOneIsNot) {
  brisel::testing_support::TTempFolder folder;
  // The folder in this path is never created, so a job that gets as far as writing has to fail.
  // The two cancelled cases use the same path and expect no message.
  const std::string unwritable = folder / "no such folder/list.pdf";
  struct TCase {
    const char* Name;
    bool Answer;
    std::int32_t CancelAtPage;
    std::string OutputFile;
    report::TPrintOutcome Outcome;
    std::vector<std::string> Messages;
  } cases[] = {
      {"setup cancelled", false, 0, unwritable, report::TPrintOutcome::SetupCancelled, {}},
      {"run cancelled", true, 1, unwritable, report::TPrintOutcome::RunCancelled, {}},
      {"printed", true, 0, folder / "list.pdf", report::TPrintOutcome::Printed, {}},
      {"failed",
       true,
       0,
       unwritable,
       report::TPrintOutcome::Failed,
       {"Print failed: \"Folder List\" could not be printed. The file \"" + unwritable + "\" could not be written."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing_support::TRecordingUiServices ui;
    QWidget owner;
    TAnsweredSetupWindows windows(ui, &owner, false);
    windows.Answer = c.Answer;
    windows.CancelAtPage = c.CancelAtPage;
    windows.OutputFile = c.OutputFile;
    report::TFixedFontMetrics metrics;
    TReportGen generator(metrics);
    generator.SetReportKey("FolderList");
    generator.BodyRoutine = [](report::TReportWriter& w) { w.PrintLn("Ambervale Restoration"); };
    EXPECT_EQ(generator.Print(windows, {}).Outcome, c.Outcome);
    EXPECT_EQ(ui.Messages, c.Messages);
  }
  // Only the "printed" case names this file, so its presence shows that the job wrote it.
  EXPECT_TRUE(brisel::testing_support::PathExists(folder / "list.pdf"));
}

}  // namespace
}  // namespace cartavelo
