// The list window of all file folders over the list-form base: the grid
// from one query, filtered by period, document type and document category
// (the filter button outlined while any is set); destroyed folders in grey
// text behind their marker; New and Edit through the folder form; the
// delete of the current folder, or of every marked folder in one pair of
// transactions (the program's database and the deleted-records one) with a
// progress window from 21 folders on, all or nothing; undelete; printing;
// and Create Multiple Folders.
//
//   TfrmFolders folders(dialogs, context, owner);
//   folders.exec();
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "app/data/TFolder.h"
#include "app/ui/lists/RecList.h"

class QToolButton;

namespace cartavelo {

class TfrmFolders : public TfrmRecList {
 public:
  TfrmFolders(TFormDialogs& dialogs, const TDataContext& context, QWidget* owner = nullptr);
  ~TfrmFolders() override;

  static constexpr int DestroyedColumn = 4;

  QToolButton* spdBatch;
  QToolButton* spdFilter;
  QAction* mnuBatch = nullptr;
  TFolderRecClass Folder;
  // 0 for all; not kept between openings.
  TFolderFilter Filter;

  void spdRecClick(bool isNew, bool byDoubleClick = false) override;
  void spdDeleteClick() override;
  void spdUndoClick() override;
  void spdPrintClick() override;
  void spdFilterClick();
  void spdBatchClick();
  // Any filter set.
  bool Filtered() const;

 protected:
  TGridFill Fill() override;
  bool FillRows(const TGridRowSink& sink) override;
  QColor RowTextColour(int row) const override;
  QPixmap CellPicture(int row, int column) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Reads the folder Folder.FolderID names; false, after telling the user,
  // when another user has deleted it.
  bool LoadFolder();
  void DeleteCurrent();
  void DeleteMarked();
  QPixmap Destroyed;
};

}  // namespace cartavelo
