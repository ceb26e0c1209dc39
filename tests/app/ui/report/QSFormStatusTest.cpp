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

TEST(QSFormStatus, ShowsThePageAndCancelEndsGeneration) {
  TQSStatusForm status;
  status.show();
  EXPECT_TRUE(status.Update(1));
  EXPECT_EQ(status.findChild<QLabel*>("StatusLabel")->text(), "Generating page 1");
  EXPECT_EQ(status.windowTitle(), "Report Status");
  status.findChild<QPushButton*>("CancelButton")->click();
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
  generator.BodyRoutine = [&](report::TReportWriter& w) {
    EXPECT_NE(owner.findChild<QDialog*>("TQSStatusForm"), nullptr);
    w.NewPage();
  };
  EXPECT_TRUE(generator.SaveAs(windows, folder / "list.rtf", "RTF"));
  EXPECT_EQ(owner.findChild<QDialog*>("TQSStatusForm"), nullptr);
  // The windows have no meta-object of their own: found by name.
  QDialog* wait = owner.findChild<QDialog*>("TfrmWait");
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->windowTitle(), "Save As RTF File");
  EXPECT_EQ(brisel::testing_support::ReadFileText(folder / "list.rtf").rfind("{\\rtf1", 0), 0u);
}

}  // namespace
}  // namespace cartavelo
