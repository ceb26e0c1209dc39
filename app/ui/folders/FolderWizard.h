// The new-folder wizard: one folder made page by page. On each page the user
// picks an existing label name, label category, document type, document
// category or folder period from an editable list, or types a new one; the
// summary's Create stores the new entries as records of their own, one by
// one, and then the folder with its one label name. A duplicate sends the
// user back to the page of the value; entries stored before stay stored and
// keep their IDs in the wizard's records, so a second Create does not store
// them again.
//
//   TfrmFolderWizard wizard(dialogs, mainWindow);
//   wizard.exec();                        // the result is not used
//
// The preference "ShowFolderPage" ("1") skips the introduction page. Main
// thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "app/data/DataContext.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;

namespace cartavelo {

class TDocCategoryRecClass;
class TDocTypeRecClass;
class TLabelCategoryRecClass;
class TLabelNameRecClass;
class TFormDialogs;
class TPeriodRecClass;
class TQSComboBox;

class TfrmFolderWizard : public QDialog {
 public:
  explicit TfrmFolderWizard(const TDataContext& context, QWidget* owner = nullptr);
  ~TfrmFolderWizard() override;

  void cmdNextClick();
  void cmdBackClick();
  int Page() const { return PageNumber; }
  // The entry the user picked from a combo box's list: selects it as the
  // list's click does. Typing in the box (textEdited) drops the pick.
  static void PickListed(TQSComboBox& combo, int index);
  // The combo's listed entry, or -1 when its text was typed.
  static int ListedIndex(const TQSComboBox& combo);
  void cboDocTypeClick();

  QStackedWidget* Pages;
  QCheckBox* chkSkip;
  TQSComboBox* cboLabelName;
  TQSComboBox* cboNameCategory;
  TQSComboBox* cboDocType;
  QLineEdit* txtPeriod;
  QRadioButton* btnYears;
  QRadioButton* btnMonths;
  TQSComboBox* cboDocCategory;
  TQSComboBox* cboPeriod;
  QLabel* lblLabelName;
  QLabel* lblNameCategory;
  QLabel* lblPeriod;
  QLabel* lblDocCategory;
  QLabel* lblSampleLabel;
  QLabel* lblSampleType;
  QLabel* lblSamplePeriod;
  QPushButton* cmdNext;
  QPushButton* cmdBack;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The constructor's steps.
  void BuildPages(QVBoxLayout& layout);
  void BuildButtons(QVBoxLayout& layout);
  void WireHandlers();
  void LoadChoices();
  void ShowPage();
  void BuildSummary();
  void CreateFolder();
  void BackToPage(int page, const char* heading, const char* text);
  void SetRetentionEditable(bool editable);
  // Steps of Create: a new reference row when its record is new and its
  // combo holds text; false after a failed lock or save.
  template <class TRecord>
  bool StoreNew(TRecord& record, TQSComboBox& combo);
  void ListStored(TQSComboBox& combo, std::int32_t id);

  const TDataContext Context;
  std::unique_ptr<TLabelNameRecClass> LabelName;
  std::unique_ptr<TLabelCategoryRecClass> LabelCategory;
  std::unique_ptr<TDocCategoryRecClass> DocCategory;
  std::unique_ptr<TDocTypeRecClass> DocType;
  std::unique_ptr<TPeriodRecClass> Period;
  int PageNumber = 0;
  bool Creating = true;
};

}  // namespace cartavelo
