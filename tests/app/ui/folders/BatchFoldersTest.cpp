// Create Multiple Folders: a run of 120 names in commit groups, names whose
// combination exists already reported and leaving no row, the label
// printing handed the new folders, the lists' moves, and a run that an
// engine failure ends midway leaving whole groups only, each folder with
// its content, and no transaction open.
#include "app/ui/folders/BatchFolders.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <cerrno>
#include <cstdio>
#include <set>

#include "app/data/TFolder.h"
#include "app/ui/widgets/QSCombo.h"
#include "tests/app/ui/folders/FolderFormsTestSupport.h"
#include "tests/support/FaultInjection.h"

namespace cartavelo {
namespace {

using testing_support::TContentRow;

class BatchFoldersTest : public testing_support::FolderFormsTest {
 protected:
  BatchFoldersTest() {
    AddPeriod(1, "2023");
    AddPeriod(2, "2024");
    AddCategory(1, "Finance");
    AddDocType(1, "Taxes", 7, "Y", 1);
    Execute("INSERT INTO LabelCategory (LabelCategoryID, CategoryDesc, ActiveFlag) VALUES (1, 'Clients', 'Y')");
    Execute("INSERT INTO LabelCategory (LabelCategoryID, CategoryDesc, ActiveFlag) VALUES (2, 'Staff', 'Y')");
  }
  void AddNames(int count, std::int32_t category = 0) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Name %03d", i);
      Execute("INSERT INTO LabelName (LabelID, LabelName, LabelCategoryID, ActiveFlag) VALUES (" +
              std::to_string(100 + i) + ", " + Quoted(name) + ", " + std::to_string(category) + ", 'Y')");
    }
  }
  // Every folder with exactly one content of its own period and type, and
  // every content in a folder.
  void ExpectWholeFolders() {
    std::set<std::int32_t> folders;
    for (const std::int32_t id : FolderIDs()) folders.insert(id);
    std::map<std::int32_t, int> contents;
    for (const TContentRow& row : ContentRows()) ++contents[row.FolderID];
    for (const std::int32_t id : folders) EXPECT_EQ(contents[id], 1) << "folder " << id;
    for (const auto& [id, count] : contents) EXPECT_TRUE(folders.count(id)) << "content of no folder " << id;
  }
  static void Choose(TQSComboBox& combo, const char* text) { combo.setCurrentIndex(IndexOf(combo, text)); }
  static std::vector<std::string> Items(const QListWidget& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.count(); ++i) items.push_back(list.item(i)->text().toStdString());
    return items;
  }
};

TEST_F(BatchFoldersTest, HundredTwentyNamesMakeHundredTwentyWholeFolders) {
  AddNames(120);
  TfrmBatchFolders batch(Forms);
  EXPECT_EQ(batch.windowTitle().toStdString(), "Create Multiple Folders");
  EXPECT_EQ(batch.lstSource->count(), 120);
  batch.IncAllBtn->click();
  EXPECT_EQ(batch.lstDestination->count(), 120);
  EXPECT_FALSE(batch.IncludeBtn->isEnabled());
  EXPECT_TRUE(batch.ExAllBtn->isEnabled());
  Choose(*batch.cboPeriod, "2024");
  Choose(*batch.cboDocType, "Taxes");
  batch.cboDocTypeClick();
  EXPECT_EQ(batch.cboDocCategory->currentText().toStdString(), "Finance");
  batch.cmdOK->click();
  EXPECT_EQ(batch.result(), mrOk);
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(FolderIDs().size(), 120u);
  ExpectWholeFolders();
  for (const TContentRow& row : ContentRows()) EXPECT_EQ(row.PeriodID, 2);
  ASSERT_EQ(Ui.Progress.size(), 1u);
  EXPECT_EQ(Ui.Progress[0]->Message, " Creating File Folders...");
  EXPECT_EQ(Ui.Progress[0]->Max, 120);
  EXPECT_EQ(Ui.Progress[0]->Steps, 120);
  EXPECT_FALSE(AnyTransaction());
  EXPECT_FALSE(Module->FlushSuspended);
}

TEST_F(BatchFoldersTest, NamesFiledAlreadyAreListedAndLeaveNoRow) {
  AddNames(4);
  const std::int32_t existing = SaveFolder("", 1, 1, 1, {101});
  for (const bool print : {false, true}) {
    SCOPED_TRACE(print ? "with label printing" : "without");
    TfrmBatchFolders batch(Forms);
    batch.IncAllBtn->click();
    Choose(*batch.cboPeriod, "2023");
    Choose(*batch.cboDocType, "Taxes");
    batch.cboDocTypeClick();
    batch.chkPrintFolders->setChecked(print);
    Ui.Messages.clear();
    Forms.Calls.clear();
    batch.cmdOK->click();
    EXPECT_EQ(Headings(), std::vector<std::string>{"Duplication File Folders"});
    // The first run skips Name 001; the second skips all four.
    EXPECT_EQ(Forms.Calls, std::vector<std::string>{print ? "NameSelect 1 Name 000 Name 001 Name 002 Name 003"
                                                          : "NameSelect 1 Name 001"});
    EXPECT_EQ(batch.result(), 0);
    EXPECT_EQ(batch.lstDestination->count(), 4);
    EXPECT_EQ(FolderIDs().size(), 4u);
    ExpectWholeFolders();
    EXPECT_FALSE(AnyTransaction());
  }
  EXPECT_EQ(FolderIDs().front(), existing);
  EXPECT_TRUE(Ui.Progress.empty());  // 20 names or fewer show no progress window
}

TEST_F(BatchFoldersTest, TheLabelPrintingGetsTheNewFolders) {
  AddNames(2);
  TfrmBatchFolders batch(Forms);
  batch.IncAllBtn->click();
  Choose(*batch.cboPeriod, "2023");
  Choose(*batch.cboDocType, "Taxes");
  batch.chkPrintFolders->setChecked(true);
  batch.cmdOK->click();
  EXPECT_EQ(batch.result(), mrOk);
  EXPECT_EQ(Forms.Calls.back(), "PrintFolderLabels 2 period 1 type 1");
  ASSERT_EQ(Forms.LabelFolders.size(), 2u);
  EXPECT_EQ(Forms.LabelFolders[0].Text, "Name 000 - 2023 Taxes");
  EXPECT_EQ(Forms.LabelFolders[1].Text, "Name 001 - 2023 Taxes");
  EXPECT_EQ(FolderIDs(), (std::vector<std::int32_t>{Forms.LabelFolders[0].FolderID, Forms.LabelFolders[1].FolderID}));
}

TEST_F(BatchFoldersTest, MovesKeepTheirIDsAndAnotherCategoryEmptiesTheChoice) {
  AddNames(3, 1);
  AddLabel(50, "Zed");
  Execute("UPDATE LabelName SET LabelCategoryID = 2 WHERE LabelID = 50");
  TfrmBatchFolders batch(Forms);
  EXPECT_EQ(batch.cboCategory->currentText().toStdString(), "<All Categories>");
  EXPECT_EQ(Items(*batch.lstSource), (std::vector<std::string>{"Name 000", "Name 001", "Name 002", "Zed"}));
  batch.lstSource->item(1)->setSelected(true);
  batch.lstSource->item(3)->setSelected(true);
  batch.IncludeBtn->click();
  EXPECT_EQ(Items(*batch.lstDestination), (std::vector<std::string>{"Name 001", "Zed"}));
  EXPECT_EQ(batch.lstDestination->item(1)->data(Qt::UserRole).toInt(), 50);
  EXPECT_EQ(batch.lstSource->currentRow(), 1);
  batch.lstDestination->item(0)->setSelected(true);
  batch.ExcludeBtn->click();
  EXPECT_EQ(Items(*batch.lstSource), (std::vector<std::string>{"Name 000", "Name 001", "Name 002"}));
  Choose(*batch.cboCategory, "Staff");
  batch.cboCategoryChange();
  EXPECT_EQ(Items(*batch.lstSource), std::vector<std::string>{"Zed"});
  EXPECT_EQ(batch.lstDestination->count(), 0);
  EXPECT_FALSE(batch.ExAllBtn->isEnabled());

  // OK with nothing chosen writes nothing and closes.
  batch.cmdOK->click();
  EXPECT_EQ(batch.result(), mrOk);
  EXPECT_TRUE(FolderIDs().empty());
}

// The engine fails to flush one of the files at the k-th flush of the run,
// for k = 0, 1, 2, ... until a run gets through: a failed commit ends the
// run with the group it was committing rolled back, so each run leaves 0, 50
// or 100 folders (or all 120 when the failure came after the last commit
// was in), every folder with its content, no transaction open and the
// per-post flushing back on.
TEST_F(BatchFoldersTest, AnEngineFailureMidwayLeavesWholeGroupsAndNoOpenTransaction) {
  AddNames(120);
  std::set<std::size_t> leftBehind;
  std::size_t before = 0;
  bool through = false;
  for (int skip = 0; skip < 60 && !through; ++skip) {
    SCOPED_TRACE("flush " + std::to_string(skip));
    const std::int32_t period = 10 + skip;
    AddPeriod(period, "P" + std::to_string(period));
    TfrmBatchFolders batch(Forms);
    batch.IncAllBtn->click();
    batch.cboPeriod->setCurrentIndex(batch.cboPeriod->IndexOfItemData(period));
    Ui.Messages.clear();
    {
      brisel::testing_support::TOsFaultGuard fault(brisel::TOsCall::Flush, EIO, 1, skip);
      batch.cmdOK->click();
      through = fault.Pending(brisel::TOsCall::Flush) > 0;
    }
    EXPECT_EQ(batch.result(), mrOk);
    EXPECT_FALSE(AnyTransaction());
    EXPECT_FALSE(Module->FlushSuspended);
    const std::size_t made = FolderIDs().size() - before;
    before += made;
    if (!through) {
      EXPECT_TRUE(made == 0 || made == 50 || made == 100 || made == 120) << made;
      // A run that stopped short says so. (The sync of an emptied commit
      // journal that fails is no failure: that commit stands.)
      if (made < 120) {
        EXPECT_FALSE(Ui.Messages.empty());
      }
      leftBehind.insert(made);
    } else {
      EXPECT_EQ(made, 120u);
    }
    ExpectWholeFolders();
  }
  EXPECT_TRUE(through);
  EXPECT_TRUE(leftBehind.count(0) && leftBehind.count(50) && leftBehind.count(100));
}

}  // namespace
}  // namespace cartavelo
