// The folder list: its caption, columns and rows, destroyed folders in grey,
// the filter by period, type and category; New and Edit through the folder
// form; the delete of the current folder and of marked folders (with the
// progress window from 21 on) followed by their undelete; and a marked
// delete in which another workstation (a real process) holds one folder's
// lock, which deletes nothing in either database and names that folder.
#include "app/ui/lists/Folders.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/TFolder.h"
#include "app/ui/widgets/QSHeaderDesign.h"
#include "engine/lib/DateTime.h"
#include "tests/app/ui/lists/ListTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

class FoldersTest : public testing_support::ListTest {
 protected:
  FoldersTest() {
    AddPeriod(1, "2023");
    AddPeriod(2, "2024");
    AddCategory(1, "Finance");
    AddCategory(2, "Legal");
    AddDocType(1, "Invoices", 7, "Y", 1);
    AddDocType(2, "Contracts", 3, "Y", 2);
  }
  // Folders of one label name each, "F01" .., in order, alternating periods
  // and types; saved as the folder form saves them, with no name of their own.
  std::vector<std::int32_t> AddFolders(int count, std::int32_t box = 0) {
    std::vector<std::int32_t> ids;
    for (int i = 1; i <= count; ++i) {
      const std::string name = (i < 10 ? "F0" : "F") + std::to_string(i);
      AddLabel(100 + i, name);
      const std::int32_t type = i % 2 == 0 ? 2 : 1;
      ids.push_back(SaveFolder("", i % 2 == 0 ? 2 : 1, type, type, {100 + i}, box));
    }
    return ids;
  }
  // Many folders written in one transaction: every third named by its label
  // (no description), the others by descriptions that repeat in other
  // letter cases, so that sorts meet ties and case.
  void AddManyFolders(int count) {
    TTransactionScope transaction(*Module->CartaveloDB);
    for (int i = 1; i <= count; ++i) {
      const std::string id = std::to_string(1000 + i);
      const std::string type = std::to_string(i % 2 + 1);
      Execute("INSERT INTO LabelName (LabelID, LabelName, ActiveFlag) VALUES (" + id + ", 'Label " +
              std::to_string((i * 7919) % 1009) + "', 'Y')");
      const std::string desc = i % 3 == 0 ? "" : (i % 2 == 0 ? "box " : "Box ") + std::to_string((i * 31) % 97);
      Execute(
          "INSERT INTO Folder (FolderID, DocCategoryID, DocTypeID, PeriodID, FolderDesc, BoxID, ShreadedFlag) "
          "VALUES (" +
          id + ", " + type + ", " + type + ", " + std::to_string(i % 5 == 0 ? 1 : 2) + ", '" + desc + "', 0, " +
          (i % 7 == 0 ? "true" : "false") + ")");
      Execute("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" + id + ", " +
              id + ", " + std::to_string(i % 5 == 0 ? 1 : 2) + ", " + type + ", " + type + ")");
    }
    transaction.Commit();
  }
  TfrmFolders& Open() {
    Folders.reset();
    Folders = std::make_unique<TfrmFolders>(Script, Context());
    Folders->resize(Folders->width(), 400);
    Folders->FormActivate();
    return *Folders;
  }
  std::unique_ptr<TfrmFolders> Folders;
};

TEST_F(FoldersTest, TheListShowsEveryFolderWithItsColumnsAndDestroyedOnesInGrey) {
  const std::int32_t box = SaveBox("A-1", "Old", 1, EncodeDate(2010, 1, 1), EncodeDate(2017, 1, 1));
  const auto ids = AddFolders(3, box);
  Execute("UPDATE Folder SET ShreadedFlag = true WHERE FolderID = " + std::to_string(ids[1]));
  TfrmFolders& list = Open();
  EXPECT_EQ(list.windowTitle().toStdString(), "File Folders");
  EXPECT_EQ(list.HelpContext, 289000);
  EXPECT_EQ(list.StateName, "Folder");
  std::vector<std::string> sections;
  for (int i = 0; i < list.hdrRecList->SectionCount(); ++i)
    sections.push_back(list.hdrRecList->Section(i).Text.toStdString());
  EXPECT_EQ(sections, (std::vector<std::string>{"Folder Name", "Period", "Document Type", "Document Category"}));
  EXPECT_EQ(list.IDColumn, 5);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"F01", "F02", "F03"}));
  EXPECT_EQ(list.Model->Row(1).Cells,
            (std::vector<std::string>{"F02", "2024", "Contracts", "Legal", "Y", std::to_string(ids[1])}));
  EXPECT_FALSE(list.grdRecList->isColumnHidden(3));
  EXPECT_TRUE(list.grdRecList->isColumnHidden(4));
  EXPECT_TRUE(list.grdRecList->isColumnHidden(5));
  EXPECT_FALSE(list.spdBatch->toolTip().isEmpty());
  EXPECT_EQ(list.spdBatch->toolTip().toStdString(), "Create Multiple File Folders");
  EXPECT_FALSE(list.Filtered());
  // The destroyed folder carries its mark before its name; the window's own
  // buttons have their pictures.
  const QImage shot = list.grdRecList->viewport()->grab().toImage();
  auto redPixels = [&](int row) {
    const QRect cell = list.grdRecList->visualRect(list.grdRecList->model()->index(row, 0));
    int red = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x < cell.left() + 18; ++x) {
        const QColor colour = shot.pixelColor(x, y);
        red += colour.red() > 150 && colour.green() < 100 && colour.blue() < 100 ? 1 : 0;
      }
    return red;
  };
  EXPECT_GT(redPixels(1), 5);
  EXPECT_EQ(redPixels(2), 0);
  for (QToolButton* button : {list.spdNewRec, list.spdEdit, list.spdBatch, list.spdFilter})
    EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
}

// Older sample packs saved a one-label folder with the label's name of the
// day as its own; the list shows the label's name as it is now, as the folder
// form does, and a folder of two labels keeps its own name.
// The window opens with nine rows of grid; made taller, the grid takes the
// height it gains, and back at its first size it shows nine rows again.
TEST_F(FoldersTest, TheGridGrowsAndShrinksWithTheWindow) {
  AddFolders(30);
  TfrmFolders list(Script, Context());
  list.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QSize opened = list.size();
  const int rowHeight = list.grdRecList->verticalHeader()->defaultSectionSize();
  const auto rowsShown = [&] { return list.grdRecList->viewport()->height() / rowHeight; };
  EXPECT_EQ(rowsShown(), 9);
  const int before = list.grdRecList->height();
  list.resize(opened + QSize(0, 200));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(list.grdRecList->height(), before + 200);
  list.resize(opened);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(rowsShown(), 9);
}

TEST_F(FoldersTest, AFolderOfOneLabelNameIsListedByThatNameAfterItIsRenamed) {
  AddLabel(201, "Harbor Freight");
  AddLabel(202, "Harbor Supply");
  SaveFolder("Harbor Freight", 1, 1, 1, {201});
  SaveFolder("Harbor Accounts", 2, 1, 1, {201, 202});
  Execute("UPDATE LabelName SET LabelName = 'Harbour Freight' WHERE LabelID = 201");
  EXPECT_EQ(Column(Open(), 0), (std::vector<std::string>{"Harbor Accounts", "Harbour Freight"}));
}

// A list many fetch blocks long hands its view the first rows only; the
// view reaches the last row by scrolling to the end; every sort orders all
// rows (fetched or not) as a sort of the full read does; and a folder beyond
// what the view holds is found, made current and shown, and stays current
// through a sort.
TEST_F(FoldersTest, AListOfManyBlocksScrollsToItsEndSortsEveryRowAndFindsRowsBeyondTheView) {
  constexpr int Count = 700;
  AddManyFolders(Count);
  TfrmFolders& list = Open();
  list.show();
  ASSERT_EQ(list.Model->Count(), Count);
  EXPECT_LT(list.Model->rowCount(), Count);
  const auto shows = [&list](int row) {
    const QRect cell = list.grdRecList->visualRect(list.Model->index(row, 0));
    return cell.isValid() && list.grdRecList->viewport()->rect().contains(cell);
  };
  EXPECT_TRUE(shows(0));

  // The sorts: the full read's rows ordered by the column, ties by the tie
  // column, in the locale with case ignored, against the window's rows.
  // Rows that tie on both may stand in either order, so rows are compared
  // by those two cells.
  const std::vector<TGridRow> full = FillFolderGrid(Context(), {}).Rows;
  ASSERT_EQ(full.size(), static_cast<std::size_t>(Count));
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto folded = [](const std::string& text) { return QString::fromStdString(text).toCaseFolded(); };
  const std::int32_t far = list.RowID(Count - 1);
  ASSERT_TRUE(list.SelectID(far));
  EXPECT_EQ(list.CurrentRow(), Count - 1);
  EXPECT_TRUE(shows(Count - 1));
  for (int section = 0; section < 4; ++section) {
    for (const bool ascending : {true, false}) {
      SCOPED_TRACE(std::to_string(section) + (ascending ? " ascending" : " descending"));
      list.SectionClick(section);
      if (list.hdrRecList->SortAscending != ascending) list.SectionClick(section);
      const int tie = section == 0 ? 1 : 0;
      std::vector<std::pair<QString, QString>> expected;
      for (const TGridRow& row : full) expected.emplace_back(folded(row.Cells[section]), folded(row.Cells[tie]));
      std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
        int order = collator.compare(a.first, b.first);
        if (order == 0) order = collator.compare(a.second, b.second);
        return ascending ? order < 0 : order > 0;
      });
      std::vector<std::pair<QString, QString>> shown;
      const std::vector<std::string> cells = Column(list, section);
      const std::vector<std::string> ties = Column(list, tie);
      for (std::size_t i = 0; i < cells.size(); ++i) shown.emplace_back(folded(cells[i]), folded(ties[i]));
      ASSERT_EQ(shown.size(), expected.size());
      for (std::size_t i = 0; i < shown.size(); ++i) {
        ASSERT_EQ(collator.compare(shown[i].first, expected[i].first), 0) << i;
        ASSERT_EQ(collator.compare(shown[i].second, expected[i].second), 0) << i;
      }
      EXPECT_EQ(list.RowID(list.CurrentRow()), far);
    }
  }

  // A new window starts with the first block again; scrolling to the end
  // fetches until the last row shows.
  TfrmFolders& again = Open();
  again.show();
  EXPECT_LT(again.Model->rowCount(), Count);
  for (int round = 0; round < 20 && again.Model->canFetchMore({}); ++round) again.grdRecList->scrollToBottom();
  again.grdRecList->scrollToBottom();
  EXPECT_EQ(again.Model->rowCount(), Count);
  const QRect last = again.grdRecList->visualRect(again.Model->index(Count - 1, 0));
  EXPECT_TRUE(again.grdRecList->viewport()->rect().contains(last));
  EXPECT_EQ(again.grdRecList->indexAt(last.center()).data().toString().toStdString(), Column(again, 0).back());
}

TEST_F(FoldersTest, TheFilterListsOnlyMatchingFoldersAndAnEmptyResultStandsTheCommandsDown) {
  AddFolders(4);
  TfrmFolders& list = Open();
  struct TCase {
    TFolderFilterIDs Ids;
    std::vector<std::string> Names;
  };
  const TCase cases[] = {
      {{2, 0, 0}, {"F02", "F04"}},
      {{0, 1, 0}, {"F01", "F03"}},
      {{0, 0, 2}, {"F02", "F04"}},
      {{1, 2, 0}, {}},
      {{0, 0, 0}, {"F01", "F02", "F03", "F04"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Names.size());
    Script.FilterAnswer = c.Ids;
    list.spdFilterClick();
    EXPECT_EQ(Column(list, 0), c.Names);
    EXPECT_EQ(list.Filtered(), c.Ids.PeriodID > 0 || c.Ids.DocTypeID > 0 || c.Ids.DocCategoryID > 0);
    EXPECT_EQ(list.spdEdit->isEnabled(), !c.Names.empty());
    EXPECT_EQ(list.spdDelete->isEnabled(), !c.Names.empty());
  }
  // Cancel keeps the filter.
  Script.FilterAnswer = TFolderFilterIDs{2, 0, 0};
  list.spdFilterClick();
  Script.FilterAnswer.reset();
  list.spdFilterClick();
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"F02", "F04"}));
  // A new window opens unfiltered.
  EXPECT_EQ(Column(Open(), 0).size(), 4u);
}

TEST_F(FoldersTest, NewAndEditOpenTheFolderFormOnALockedFolder) {
  const auto ids = AddFolders(3);
  AddLabel(150, "F02 more");
  TfrmFolders& list = Open();
  list.SetCurrentRow(1);
  Script.OnFolder = [&](TFolderRecClass& folder) {
    EXPECT_EQ(folder.FolderID, ids[1]);
    EXPECT_EQ(folder.LockHolder, "tester");
    // A second label name gives the folder a name of its own.
    AddContent(folder, 150);
    folder.SetFolderDesc("A first");
    EXPECT_TRUE(folder.Save("tester"));
    return mrOk;
  };
  list.spdRecClick(false);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"A first", "F01", "F03"}));
  EXPECT_EQ(list.CurrentRow(), 0);
  Script.OnFolder = nullptr;
  Script.RecordAnswers = {mrCancel};
  list.spdRecClick(true);
  EXPECT_EQ(Script.Calls.back(), "Folder 0");
  Execute("DELETE FROM Folder WHERE FolderID = " + std::to_string(ids[2]));
  list.SetCurrentRow(2);
  list.spdRecClick(false);
  ASSERT_FALSE(Ui.Messages.empty());
  EXPECT_EQ(Ui.Messages.back().Heading, "Missing File Folder record");
}

TEST_F(FoldersTest, DeletingTheCurrentFolderThenMarkedOnesWithProgressAndUndeletingThem) {
  const auto ids = AddFolders(30);
  TfrmFolders& list = Open();
  list.SetCurrentRow(29);
  list.spdDeleteClick();
  EXPECT_EQ(list.Model->rowCount(), 29);
  EXPECT_EQ(list.CurrentRow(), 28);  // the new last row
  EXPECT_TRUE(list.spdUndo->isEnabled());
  list.SetCurrentRow(3);
  list.spdDeleteClick();
  EXPECT_EQ(list.CurrentRow(), 3);
  EXPECT_EQ(list.Model->Cell(3, 0), "F05");
  // Mark 24 rows: 1 .. 24.
  list.RowPressed(1, Qt::LeftButton, Qt::NoModifier);
  list.RowPressed(24, Qt::LeftButton, Qt::ShiftModifier);
  list.spdDeleteClick();
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"F01", "F27", "F28", "F29"}));
  ASSERT_EQ(Ui.Progress.size(), 1u);
  EXPECT_EQ(Ui.Progress[0]->Message, "Deleting selected Folder Records...");
  EXPECT_EQ(Ui.Progress[0]->Max, 24);
  EXPECT_EQ(Ui.Progress[0]->Steps, 24);
  EXPECT_FALSE(AnyTransaction());
  EXPECT_EQ(DeletedFolders().size(), 26u);
  // Twenty marked folders or fewer show no progress window.
  list.RowPressed(0, Qt::LeftButton, Qt::NoModifier);
  list.RowPressed(1, Qt::LeftButton, Qt::ControlModifier);
  list.spdDeleteClick();
  EXPECT_EQ(Ui.Progress.size(), 1u);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"F28", "F29"}));
  // The restore dialog brings one back.
  Script.OnUnDelete = [&](char kind) {
    EXPECT_EQ(kind, 'F');
    TFolderRecClass folder(Context());
    folder.FolderID = ids[0];
    return folder.Restore("tester") ? mrOk : mrCancel;
  };
  list.spdUndoClick();
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"F01", "F28", "F29"}));
}

TEST_F(FoldersTest, AMarkedDeleteWithOneFolderLockedElsewhereDeletesNothingAndNamesIt) {
  const auto ids = AddFolders(5);
  const std::int32_t locked = ids[3];
  auto other = StartOtherProcess([this, locked] {
    TAppDBDataMod& module = OpenAsAnotherCopy();
    TFolderRecClass folder(module.Context());
    folder.FolderID = locked;
    folder.Load();
    return folder.Lock("other");
  });
  ASSERT_TRUE(other->Succeeded());
  Script.BindContext(Context());
  const std::vector<std::int32_t> before = FolderIDs();
  const std::vector<testing_support::TContentRow> contents = ContentRows();
  TfrmFolders& list = Open();
  list.RowPressed(0, Qt::LeftButton, Qt::NoModifier);
  list.RowPressed(4, Qt::LeftButton, Qt::ShiftModifier);
  Ui.Messages.clear();
  list.spdDeleteClick();
  EXPECT_EQ(FolderIDs(), before);
  EXPECT_EQ(ContentRows(), contents);
  EXPECT_TRUE(DeletedFolders().empty());
  EXPECT_TRUE(DeletedContentRows().empty());
  EXPECT_FALSE(AnyTransaction());
  EXPECT_FALSE(Module->FlushSuspended);
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
  EXPECT_EQ(Ui.Messages[1].Heading, "File Folder delete error");
  EXPECT_NE(Ui.Messages[1].Text.find("F04"), std::string::npos) << Ui.Messages[1].Text;
  // The grid was not refilled: it still shows all five, marked.
  EXPECT_EQ(list.Model->rowCount(), 5);
  EXPECT_EQ(list.Model->MarkedRows().size(), 5u);
  // The same folders without the locked one go.
  list.RowPressed(3, Qt::LeftButton, Qt::ControlModifier);
  list.spdDeleteClick();
  EXPECT_EQ(Column(list, 0), std::vector<std::string>{"F04"});
  EXPECT_TRUE(other->Release());
}

TEST_F(FoldersTest, AReadOnlyUserHasNoBatchNewOrDelete) {
  AddFolders(2);
  State.AccessRights = ReadOnlyAccessRights;
  TfrmFolders& list = Open();
  EXPECT_FALSE(list.spdBatch->isEnabled());
  EXPECT_EQ(list.mnuBatch, nullptr);
  EXPECT_FALSE(list.spdNewRec->isEnabled());
  EXPECT_FALSE(list.spdDelete->isEnabled());
  list.spdDeleteClick();
  list.spdBatchClick();
  EXPECT_EQ(list.Model->rowCount(), 2);
  EXPECT_TRUE(Script.Calls.empty());
}

}  // namespace
}  // namespace cartavelo
