/*
 * Checks the progress window in two stages. The first fixture builds it on a bare data module and
 * looks at texts, positions and the cancel button with no database work behind them. The second
 * runs backup, restore and sample creation on a real folder and reads the outcome from the
 * window's OK flags and the scripted messages. Tests that need a mode set its flag before show(),
 * because the texts, the arrow and the cancel button are expected to match the mode as soon as the
 * window is up.
 */
#include "app/data/forms/DBProgress.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QLabel>

#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <filesystem>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/TLabelName.h"
#include "tests/app/data/FolderTestSupport.h"
#include "tests/app/data/forms/FormsTestSupport.h"

namespace cartavelo {
namespace {

// The window on a data module that the tests of its looks never open.
class DBProgressTest : public testing_support::FormsTest {
 protected:
  // The windows borrow this module's context. They are locals of the test bodies, so they are gone
  // before the fixture and its module are destroyed.
  TAppDBDataMod Module{State, Ui};
};

TEST_F(DBProgressTest, StartsAsTheSmallWindowWithItsDesignTexts) {
  TfrmDBProgress window(Module.Context());
  EXPECT_EQ(window.windowTitle(), "Please wait...");
  EXPECT_EQ(window.size(), QSize(385, 73));
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window.lblLocked->text(), "Releasing records you may still have locked");
  EXPECT_EQ(window.lblDeleted->text(), "Removing records you deleted");
  EXPECT_FALSE(window.BackupMode || window.RestoreMode || window.SampleCreateMode || window.SampleRestoreMode);
  EXPECT_FALSE(window.BackupOK || window.RestoreOK);
  // The lines above reach the labels through members; this looks them up by object name, which
  // would break separately if a control lost its name.
  for (const char* name : {"lblLocked", "lblDeleted", "imgArrow", "ProgressBar"}) {
    EXPECT_NE(window.findChild<QWidget*>(name), nullptr) << name;
  }
}

TEST_F(DBProgressTest, ShowingSetsTheTextsOfTheModeAndHidesTheSecondLine) {
  struct TMode {
    const char* Name;
    // A pointer to member lets one loop set a different flag for each row; null leaves all four
    // flags false.
    bool TfrmDBProgress::*Flag;
    const char* FirstLine;
    const char* SecondLine;
    bool ArrowShown;
  };
  // The sample modes use only the first line, so their second keeps its design text and stays
  // hidden.
  const TMode modes[] = {
      {"backup", &TfrmDBProgress::BackupMode, "Backing Up Database Files...", "Testing Backup File for errors...",
       true},
      {"restore", &TfrmDBProgress::RestoreMode, "Testing Backup File for errors...", "Restoring Database Files...",
       true},
      {"sample create", &TfrmDBProgress::SampleCreateMode, "Creating Sample Database...",
       "Removing records you deleted", false},
      {"sample restore", &TfrmDBProgress::SampleRestoreMode, "Restoring Sample Database Files...",
       "Removing records you deleted", false},
      {"no mode", nullptr, "Releasing records you may still have locked", "Removing records you deleted", true},
  };
  for (const TMode& mode : modes) {
    SCOPED_TRACE(mode.Name);
    // Each row gets a fresh window, so a flag set for one mode cannot leak into the next.
    TfrmDBProgress window(Module.Context());
    if (mode.Flag != nullptr) window.*mode.Flag = true;
    window.show();
    EXPECT_EQ(window.lblLocked->text(), mode.FirstLine);
    EXPECT_EQ(window.lblDeleted->text(), mode.SecondLine);
    EXPECT_TRUE(window.lblLocked->isVisible());
    // The second line already has its text at this point but stays hidden until ShowSecondLine or
    // the work itself brings it up.
    EXPECT_FALSE(window.lblDeleted->isVisible());
    EXPECT_EQ(window.imgArrow->isVisible(), mode.ArrowShown);
    EXPECT_EQ(window.imgArrow->y(), TfrmDBProgress::FirstLineTop);
    EXPECT_EQ(window.ProgressBar->maximum(), 10001);
  }
}

TEST_F(DBProgressTest, TheSecondLineAppearsWithTheArrowBesideIt) {
  TfrmDBProgress window(Module.Context());
  window.BackupMode = true;
  window.show();
  // Taken before the move, because only the arrow's height may change.
  const int arrowLeft = window.imgArrow->x();
  window.ShowSecondLine();
  EXPECT_TRUE(window.lblDeleted->isVisible());
  EXPECT_EQ(window.imgArrow->pos(), QPoint(arrowLeft, 27));
  // The arrow stands beside the second line, not the first.
  EXPECT_GE(window.imgArrow->geometry().bottom(), window.lblDeleted->geometry().top());
  // With the check above, this means the two vertical ranges overlap: the arrow neither ends above
  // the label nor starts below it.
  EXPECT_LE(window.imgArrow->geometry().top(), window.lblDeleted->geometry().bottom());
  // Overlap alone could also hold for an arrow standing between the lines, so its top must be
  // below the middle of the first one as well.
  EXPECT_GT(window.imgArrow->geometry().top(), window.lblLocked->geometry().center().y());
}

TEST_F(DBProgressTest, ThePositionMovesTheBar) {
  TfrmDBProgress window(Module.Context());
  window.RestoreMode = true;
  window.show();
  TDBProgressView& view = window;
  // 5001 is halfway between 1 and 10001, and the closing 1 shows that the bar also goes back.
  for (std::int32_t position : {1, 5001, 10001, 1}) {
    view.SetPosition(position);
    EXPECT_EQ(window.ProgressBar->value(), position);
  }
}

TEST_F(DBProgressTest, BackupAndRestoreOfferCancelBelowTheBar) {
  struct TMode {
    const char* Name;
    bool TfrmDBProgress::*Flag;
    bool Offered;
  };
  const TMode modes[] = {
      {"backup", &TfrmDBProgress::BackupMode, true},
      {"restore", &TfrmDBProgress::RestoreMode, true},
      {"sample create", &TfrmDBProgress::SampleCreateMode, false},
      {"sample restore", &TfrmDBProgress::SampleRestoreMode, false},
  };
  for (const TMode& mode : modes) {
    SCOPED_TRACE(mode.Name);
    TfrmDBProgress window(Module.Context());
    // No null check is needed here, since every row of this table names a flag.
    window.*mode.Flag = true;
    window.show();
    EXPECT_EQ(window.btnCancel->isVisible(), mode.Offered);
    EXPECT_EQ(window.btnCancel->text(), "Cancel");
    TDBProgressView& view = window;
    EXPECT_FALSE(view.CancelRequested());
    if (!mode.Offered) {
      // Without a cancel button the window keeps its design size; the checks below apply only to
      // the modes that offer one.
      EXPECT_EQ(window.size(), QSize(385, 73));
      continue;
    }
    // Wholly inside the window, below the bar.
    EXPECT_TRUE(window.rect().contains(window.btnCancel->geometry()));
    EXPECT_GT(window.btnCancel->y(), window.ProgressBar->geometry().bottom());
    window.btnCancel->click();
    EXPECT_TRUE(view.CancelRequested());
    // Reading the request must not clear it, or work that asks more than once could miss the stop.
    EXPECT_TRUE(view.CancelRequested()) << "a stop asked for stays asked";
    EXPECT_FALSE(window.btnCancel->isEnabled());
  }
}

TEST_F(DBProgressTest, WithoutAnOwnerItCentresOnTheWorkArea) {
  TfrmDBProgress window(Module.Context());
  window.show();
  const QPoint offset = window.frameGeometry().center() - window.screen()->availableGeometry().center();
  // The distance is |x| + |y|, so one pixel off in both directions passes. That leaves room for
  // the rounding of centres to whole pixels.
  EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
}

// The window on a real data folder: the modes reach the work, and the work's
// progress reaches the window.
class DBProgressWorkTest : public testing_support::FolderTablesTest {
 protected:
  // Runs before the base fixture is torn down, while Module still exists to give its slot back.
  ~DBProgressWorkTest() override { ReleaseWorkstationSlot(*Module); }
};

// The order of the blocks matters: the first writes the archive that the restore and the sample
// creation then read.
TEST_F(DBProgressWorkTest, BackupRestoreAndSampleShowTheirProgressInTheWindow) {
  AddLabel(1, "Acme");
  const std::string archive = Scratch.Path + "cartavelo.zip";
  {
    TfrmDBProgress window(Context());
    window.BackupMode = true;
    window.show();
    window.BackupDatabase(archive);
    EXPECT_TRUE(window.BackupOK);
    EXPECT_TRUE(window.lblDeleted->isVisible());
    EXPECT_EQ(window.lblDeleted->text(), "Testing Backup File for errors...");
    EXPECT_EQ(window.imgArrow->y(), TfrmDBProgress::SecondLineTop);
    EXPECT_EQ(window.ProgressBar->value(), 1);  // a batch's end puts the bar back
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Data backup successful");
  }
  {
    TfrmDBProgress window(Context());
    window.RestoreMode = true;
    window.show();
    window.RestoreDatabase(archive);
    EXPECT_TRUE(window.RestoreOK);
    EXPECT_FALSE(window.BackupOK);
    EXPECT_TRUE(window.lblDeleted->isVisible());
    EXPECT_EQ(window.lblDeleted->text(), "Restoring Database Files...");
    EXPECT_EQ(window.imgArrow->y(), TfrmDBProgress::SecondLineTop);
  }
  {
    const std::string sample = Scratch.Path + "sample/";
    ASSERT_EQ(mkdir(sample.c_str(), 0700), 0);
    TfrmDBProgress window(Context());
    window.SampleCreateMode = true;
    window.show();
    window.CreateSampleDatabase(archive, sample);
    // Sample creation reports its success through RestoreOK; it has no flag of its own here.
    EXPECT_TRUE(window.RestoreOK);
    EXPECT_FALSE(window.imgArrow->isVisible());
    // The sample modes keep the bar where the batch left it.
    EXPECT_GT(window.ProgressBar->value(), 1);
  }
  {
    TfrmDBProgress window(Context());
    window.RestoreMode = true;
    window.show();
    window.RestoreDatabase(Scratch.Path + "missing.zip");
    EXPECT_FALSE(window.RestoreOK);
  }
}

TEST_F(DBProgressWorkTest, CancelStopsTheBackupWithoutAMessageOrAnArchive) {
  AddLabel(1, "Acme");
  const std::string archive = Scratch.Path + "cartavelo.zip";
  TfrmDBProgress window(Context());
  window.BackupMode = true;
  window.show();
  // The stop is asked for before the work starts, so BackupDatabase must notice a request that is
  // already waiting.
  window.btnCancel->click();
  window.BackupDatabase(archive);
  EXPECT_FALSE(window.BackupOK);
  EXPECT_EQ(Ui.Messages.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(archive));
}

}  // namespace
}  // namespace cartavelo
