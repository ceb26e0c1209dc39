// The file folder form: the label names filed in one folder, its folder
// label, period, document type, category and comments. The opener loads and
// locks the folder and hands it over; the form edits the object in memory
// (contents included) and writes it only through the folder's Save on OK or
// on Yes to the close question. A folder destroyed with its box opens
// read-only and shows who destroyed it and when; a folder locked by another
// workstation, or a read-only user, gets no OK.
//
//   TfrmFolderRec form(dialogs, owner);
//   form.SetFolder(folder);              // loaded and locked by the opener
//   const int result = form.exec();      // mrOk when something was saved
//
// New label names, periods, types and categories are made through the
// dialog factory's reference record forms; existing label names are picked
// through its label-name selection. Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "app/data/DataContext.h"
#include "app/data/UiServices.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QMenu;

namespace cartavelo {

class TDocTypeRecClass;
class TFolderRecClass;
class TFormDialogs;
class TQSComboBox;
class TQSListBox;

class TfrmFolderRec : public QDialog {
 public:
  explicit TfrmFolderRec(TFormDialogs& dialogs, QWidget* owner = nullptr);
  ~TfrmFolderRec() override;

  // Not owned; the opener keeps it loaded and locked while the form shows.
  void SetFolder(TFolderRecClass& folder);
  // Caption, help context, selections and the label-name list; the first
  // show runs it, tests may run it without showing.
  void FormActivate();
  std::int32_t HelpContext() const { return HelpContextID; }

  // The save step of OK and of the close question: true when the form may
  // close (ModalResult then says whether anything was written).
  bool SaveFolder();
  void cmdOKClick();
  // The close question; false refuses to close.
  bool FormCloseQuery();
  void FillLabelNames();

  void spdNewClick();
  void spdAddClick();
  void spdRemoveClick();
  void spdAddPeriodClick();
  void spdAddDocTypeClick();
  void spdAddDocCategoryClick();
  void cboDocTypeClick();
  void cboPeriodClick();
  void cboDocCategoryClick();

  TModalResult ModalResult = mrNone;

  TQSListBox* lstLabelNames;
  QPushButton* spdNew;
  QPushButton* spdAdd;
  QPushButton* spdRemove;
  QLineEdit* txtFolderDesc;
  TQSComboBox* cboPeriod;
  TQSComboBox* cboDocType;
  TQSComboBox* cboDocCategory;
  QPushButton* spdAddPeriod;
  QPushButton* spdAddDocType;
  QPushButton* spdAddDocCategory;
  QPlainTextEdit* txtComments;
  QLabel* lblDestroyedBy;
  QLabel* lblDestroyedOn;
  QLineEdit* txtDestroyedBy;
  QLineEdit* txtDestroyedOn;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  // The constructor's steps.
  void BuildControls();
  void WireHandlers();
  void LoadChoices();
  void FillCategories();
  bool ReadOnlyUser() const;
  void SelectByText(TQSComboBox* combo, std::int32_t id, const std::string& text);
  void ShowInfo(const char* heading, const std::string& text);
  // A label name of the list: the index into the contents its line carries.
  void ShowListMenu(const QPoint& at);

  TFormDialogs& Dialogs;
  const TDataContext Context;
  TFolderRecClass* Folder = nullptr;
  std::unique_ptr<TDocTypeRecClass> ChosenType;
  QMenu* popLabelNames;
  bool Activated = false;
  bool Destroyed = false;
  std::int32_t HelpContextID = 0;
};

}  // namespace cartavelo
