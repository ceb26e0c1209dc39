// The folder search: folders found by period, document type, category and,
// optionally, a text that a folder's name, its comments, one of its label
// names, its box's description or its box's comments start with or
// contain, listed with the box each is in. From the list the user edits a
// folder or its box, prints either record, and prints, previews or saves
// the whole list; everything it opens comes through the dialog factory.
// The search itself is the data layer's one query (FillFolderSearchGrid),
// whose search text is a bound parameter, matched literally.
//
//   TfrmFolderSearch search(dialogs, mainWindow);
//   search.exec();
//
// The column widths, the sort and the window placement are kept under the
// state name "FolderSearch". Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "app/data/DataContext.h"
#include "app/ui/models/GridModel.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace cartavelo {

class TFormDialogs;
class TQSComboBox;
class TQSHeaderControl;
struct TReportDestination;

// The result grid's columns: six shown, then the destroyed mark, the BoxID
// (empty for a folder in no box) and the FolderID.
std::vector<TGridColumn> FolderSearchColumns();

class TfrmFolderSearch : public QDialog {
 public:
  explicit TfrmFolderSearch(TFormDialogs& dialogs, QWidget* owner = nullptr);
  ~TfrmFolderSearch() override;

  // The first activation: every criterion at "all", no rows.
  void FormActivate();
  void chkNameClick();
  void cboSearchByChange();
  void cboDocCategoryChange();
  // The search run by Search and Enter: the rows, the first selected.
  void cmdSearchClick();
  void mnuEditFolderClick();
  void mnuEditStorageBoxClick();
  void mnuPrintFolderClick();
  void mnuPrintBoxClick();
  void cmdPrintClick();
  void cmdPreviewClick();
  void cmdExportClick();
  // The printout of the rows as they are sorted, with the headings and
  // widths of the shown columns.
  std::string CurrentCell(int column) const;
  int CurrentRow() const;
  void SelectRow(int row);

  TQSComboBox* cboPeriod;
  TQSComboBox* cboDocCategory;
  TQSComboBox* cboDocType;
  QCheckBox* chkName;
  TQSComboBox* cboSearchBy;
  TQSComboBox* cboName;
  QLineEdit* txtName;
  QPushButton* cmdSearch;
  TQSHeaderControl* hdrFolderSearch;
  QTableView* grdFolderSearch;
  TGridModel* Model;
  QPushButton* cmdPrint;
  QPushButton* cmdPreview;
  QPushButton* cmdExport;
  QPushButton* cmdClose;
  QPushButton* cmdHelp;
  QMenu* popGrid;

  static constexpr int BoxIDColumn = 7;
  static constexpr int FolderIDColumn = 8;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void RunSearch();
  void SortRows();
  void FitLastColumn();
  // The first results' values whole in their columns.
  void FitContents();
  void SectionClicked(int index);
  void Output(const TReportDestination& destination);
  void ShowGridMenu(const QPoint& at);
  void LoadPlacement();
  void SavePlacement() const;
  // The constructor's steps.
  void BuildCriteria(QVBoxLayout& layout);
  void BuildGrid(QVBoxLayout& layout);
  void BuildButtons(QVBoxLayout& layout);
  void WireHandlers();
  void LoadChoices();

  TFormDialogs& Dialogs;
  const TDataContext Context;
  bool FirstActivation = true;
  bool StateSaved = false;
  bool ContentsFitted = false;
};

}  // namespace cartavelo
