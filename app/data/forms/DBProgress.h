// The "Please wait..." window of backup, restore and the sample database: a
// small always-on-top window with two lines of text, an arrow beside the
// line at work and a progress bar. It runs the archive work (TDBArchiver,
// DBArchive.h) and shows its progress as the work reports it.
//
//   TfrmDBProgress window(context, mainWindow);
//   window.BackupMode = true;
//   window.show();
//   window.BackupDatabase(zipFileName);
//   if (window.BackupOK) ...
//
// Set the mode before showing: the texts follow it when the window shows.
// Main thread only.
#pragma once

#include <QDialog>
#include <string>

#include "app/data/DBArchive.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace cartavelo {

class TfrmDBProgress : public QDialog, public TDBProgressView {
 public:
  // Without an owner (the start-up's data module owns it there) the window
  // centres itself on the screen's work area. The work runs on the context.
  explicit TfrmDBProgress(const TDataContext& context, QWidget* owner = nullptr);

  const TDataContext Context;

  // Which job the window shows.
  bool BackupMode = false;
  bool RestoreMode = false;
  bool SampleCreateMode = false;
  bool SampleRestoreMode = false;
  // The backup archive was written and tested.
  bool BackupOK = false;
  // A restore or the sample unpacking completed.
  bool RestoreOK = false;

  void BackupDatabase(const std::string& zipFileName);
  void RestoreDatabase(const std::string& zipFileName);
  void CreateSampleDatabase(const std::string& archive, const std::string& folder);

  // TDBProgressView
  void ShowSecondLine() override;
  void SetPosition(std::int32_t position) override;
  // Handles the clicks waiting, then answers whether Cancel was pressed.
  bool CancelRequested() override;

  QLabel* lblLocked;
  QLabel* lblDeleted;
  QLabel* imgArrow;
  QProgressBar* ProgressBar;
  // Shown below the bar in the backup and restore modes (the window grows
  // to hold it); pressed once, it stays disabled while the work stops.
  QPushButton* btnCancel;

  // The tops of the arrow beside the first and the second line.
  static constexpr int FirstLineTop = 8;
  static constexpr int SecondLineTop = 27;
  static constexpr int BarMaximum = 10001;
  // The height the window grows by to hold Cancel.
  static constexpr int CancelRowHeight = 33;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The texts by mode, the second line hidden, the bar's range.
  void FormActivate();
  void SetModes(TDBArchiver& archiver) const;

  bool CancelPressed = false;
};

}  // namespace cartavelo
