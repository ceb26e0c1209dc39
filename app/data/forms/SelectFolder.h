// The "Select Folder" dialog: asks for a folder (the sample database's, at
// start-up) with a prompt, an edit and a browse button. Without a help
// context it shows OK alone, centred; Enter anywhere in it means OK. Folder
// holds the edit's text once the dialog closes, whatever the result.
//
//   TfrmSelectFolder dialog(ui);
//   dialog.SetCaption("Please select the folder for your Sample Data");
//   dialog.SetFolder(folder);
//   if (dialog.exec() == QDialog::Accepted) folder = dialog.GetFolder();
//
// Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "app/data/forms/FormSupport.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cartavelo {

class TUiServices;

class TfrmSelectFolder : public QDialog {
 public:
  // The services must outlive the dialog.
  explicit TfrmSelectFolder(TUiServices& ui, QWidget* owner = nullptr);

  TUiServices& Ui;

  // The prompt above the edit.
  void SetCaption(const std::string& text);
  // Stores the folder and shows it in the edit.
  void SetFolder(const std::string& folder);
  const std::string& GetFolder() const { return Folder; }

  std::string Folder;  // the chosen folder
  // The form's help topic; 0 shows OK alone.
  std::int32_t HelpContext = 0;

  QFrame* Bevel1;
  QLabel* lblFolder;
  QLineEdit* txtFolderPath;
  QPushButton* spdBrowse;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  // The folder-browse dialog; tests answer in its place.
  TFolderBrowser BrowseFolder = BrowseForFolder;
  // Opens the help of a context; none until the program gives one.
  std::function<void(std::int32_t)> ShowHelp;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The form sees the keys before its controls do.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Browse();
  void Help();

  QHBoxLayout* Buttons;
};

}  // namespace cartavelo
