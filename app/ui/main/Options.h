// The Options dialog: the tool bar's look, which deletion questions are
// asked, and when a backup is offered on closing, on three pages chosen from
// a tree. The tool-bar and backup settings are handed in and read back by
// the main window; the question settings are the dialog's own preferences,
// written when the user saves and never on Cancel. Ticking a question's box
// also forgets the answer that question remembered, so that it is asked
// again.
//
//   TfrmOutline options(context, mainWindow);
//   options.SetToolBarStyle(settings.ToolBarStyle);
//   if (options.exec() == QDialog::Accepted) settings.ToolBarStyle = options.GetToolBarStyle();
//
// Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "app/data/DataContext.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace cartavelo {

class TfrmOutline : public QDialog {
 public:
  explicit TfrmOutline(const TDataContext& context, QWidget* owner = nullptr);

  void SetToolBarStyle(std::uint8_t style);
  std::uint8_t GetToolBarStyle() const;
  void SetButtonBorders(bool borders);
  bool GetButtonBorders() const;
  void SetBackupPromptSetting(std::uint8_t setting);
  std::uint8_t GetBackupPromptSetting() const;

  // Shows the page of the tree's node of that text.
  void ShowPage(const QString& name);

  QTreeWidget* TreeView1;
  QLabel* lblPreference;
  QStackedWidget* Pages;
  QComboBox* cboIconOption;
  QComboBox* cboTextOption;
  QCheckBox* chkFlat;
  QCheckBox* chkDeleteLabelCategory;
  QCheckBox* chkDeleteDocCategory;
  QCheckBox* chkDeleteDocType;
  QCheckBox* chkDeleteFolderPeriod;
  QCheckBox* chkDeleteBoxLocation;
  QCheckBox* chkDestroyFolders;
  QCheckBox* chkExplainDelete;
  QRadioButton* btnAlways;
  QRadioButton* btnModified;
  QRadioButton* btnNever;
  QPushButton* cmdSave;
  QPushButton* cmdCancel;

  void accept() override;

 private:
  struct TQuestionBox {
    QCheckBox* Box;
    const char* Name;  // the preference, and the key of its remembered answer
  };
  std::vector<TQuestionBox> Questions() const;
  // The constructor's steps: a page each, and the questions' boxes ticked
  // from the preferences.
  void BuildToolBarPage();
  void BuildMessagesPage();
  void BuildBackupsPage();
  void LoadQuestions();
  void SaveQuestions();

  const TDataContext Context;
  // The kept answer character of "FolderAsk" (its third character).
  std::string FolderAnswer;
};

}  // namespace cartavelo
