// The "Create Cartavelo Data Files" dialog: shown while the program looks for
// its database and the chosen data folder lacks data files. The user either
// re-creates the database in a folder (made on OK, with its missing parents)
// or points at a folder that holds existing data files (checked on OK). The
// dialog stays open until its folder passes, or the user cancels.
//
//   TfrmNewDBDlg dialog(ui);
//   dialog.SetDataFolder(folder);
//   if (!dialog.CheckDataFiles() && dialog.exec() == QDialog::Accepted)
//     use dialog.DataFolder, dialog.CreateFiles
//
// Messages and the cursor go through the services the dialog is made with.
// Main thread only.
#pragma once

#include <QDialog>
#include <string>

#include "app/data/forms/FormSupport.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace cartavelo {

class TUiServices;

class TfrmNewDBDlg : public QDialog {
 public:
  // The services must outlive the dialog.
  explicit TfrmNewDBDlg(TUiServices& ui, QWidget* owner = nullptr);

  TUiServices& Ui;

  // Stores the folder and shows it in the edit.
  void SetDataFolder(const std::string& folder);
  // Whether DataFolder holds every data file; see CheckDataFiles in
  // DataFolder.h, which reports what is missing once the dialog has shown.
  bool CheckDataFiles();

  std::string DataFolder;   // the folder in the edit
  bool CreateFiles = true;  // the re-create choice
  bool Shown = false;       // the dialog has been shown

  QLabel* lblMessage;
  QLabel* imgDialog;
  QRadioButton* btnCreate;
  QRadioButton* btnFind;
  QLineEdit* txtNewPath;
  QToolButton* spdBrowse;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QLabel* lblLocation;

  // The folder-browse dialog; tests answer in its place.
  TFolderBrowser BrowseFolder = BrowseForFolder;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Browse();
  void OkClick();
  // Shows a message that keeps the dialog open and puts the focus back into
  // the edit.
  void Refuse(std::string_view heading, std::string_view text);
};

}  // namespace cartavelo
