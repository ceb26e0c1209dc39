// The record forms of the reference lists: one dialog, TfrmReferenceRec,
// for the five plain lists (label name categories, document categories,
// document types, folder periods, box locations), driven by a descriptor of
// its texts and help contexts; the document type form adds the category,
// the retention and the storage-box question after a retention change; the
// label name and user forms are forms of their own over the same base.
//
// The opener loads and locks the record and hands it in; the form copies
// the record into its controls when it shows (FormActivate), writes each
// edited value back when its control is left, saves on OK (or on Yes to the
// save question when an existing, changed, editable record closes) and
// answers Accepted only when something was saved. It never loads, locks or
// unlocks. OK is enabled only while the record's lock holder is the current
// user and the user may change data.
//
//   TPeriodRecClass period(context);  period.ID = id;  period.Load();  period.Lock(user);
//   auto form = MakeReferenceRecordForm(dialogs, period, flags, owner);
//   const bool saved = form->exec() == QDialog::Accepted;
//
// Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/data/DataContext.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace cartavelo {

class TDocTypeRecClass;
class TLabelNameRecClass;
class TFormDialogs;
class TReferenceRecClass;
class TSQLRecClass;
class TUserRecClass;
struct TReferenceFormFlags;

// What differs between the record forms.
struct TReferenceRecForm {
  std::string_view FormName;
  std::string_view DesignCaption;
  std::string_view EditName;  // the description edit's name
  // The column the description is stored in: the edit holds at most its
  // bytes.
  std::string_view Table;
  std::string_view Column;
  std::string_view EditLabel;
  std::string_view CheckCaption;
  std::int32_t HelpNew = 0;
  std::int32_t HelpEdit = 0;
  std::string_view DuplicateHeading;       // under OK
  std::string_view CloseDuplicateHeading;  // under the save question
  std::string_view SaveHeading;
  std::string_view SaveText;
};

// The descriptor of a record form by its class name ("TfrmPeriodRec").
const TReferenceRecForm& ReferenceRecForm(std::string_view formName);

class TfrmReferenceRec : public QDialog {
 public:
  TfrmReferenceRec(const TReferenceRecForm& form, TSQLRecClass& record, QWidget* owner = nullptr);
  ~TfrmReferenceRec() override;

  const TReferenceRecForm& Form;
  TSQLRecClass& Record;
  const TDataContext Context;
  std::int32_t HelpContext = 0;
  // Set when the form showed a message, so that the Enter that closed it
  // presses nothing.
  bool SuppressEnter = false;

  QLineEdit* txtDesc;
  QCheckBox* chkActive = nullptr;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  // The caption, the controls from the record, OK's state. Runs when the
  // form shows; tests call it themselves.
  virtual void FormActivate();
  void cmdOKClick();
  void cmdHelpClick();

 protected:
  // The record's fields; the base reads and writes a TReferenceRecClass.
  virtual std::int32_t RecordID() const;
  virtual std::string Description() const;
  virtual void SetDescription(const std::string& text);
  virtual bool ActiveFlag() const;
  virtual void SetActiveFlag(bool active);
  virtual bool Modified() const;
  // Runs before every save; false keeps the form open. The name is
  // required.
  virtual bool Validate();
  // The save and what follows it; closing: under the save question.
  virtual bool SaveRecord(bool closing);
  // Whether OK may ever be enabled for this user.
  virtual bool UserMayChange() const;
  // Writes every editor's value into the record.
  virtual void CommitEditors();
  // The save with the duplicate message; false keeps the form open.
  bool TrySave(bool closing);
  // A message from the form: Enter that closes it presses nothing.
  void Tell(std::string_view heading, std::string_view text);
  // The rows the form adds below the description (categories, retention).
  QFormLayout* Fields;
  // Adds the Category row: the list of categories and the button that
  // makes a new one on the spot.
  void AddCategoryRow(QComboBox*& list, const char* listName, QToolButton*& button, const char* buttonName);

  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  // The save question of a changed record on closing; false refuses.
  bool CloseQuery();
  bool Activated = false;
  bool Saved = false;
};

// The document type form: a category (with a new one made on the spot) and
// the retention in months or years; a saved retention change offers to
// recompute the destroy dates of the storage boxes that hold the type and
// are not destroyed.
class TfrmDocTypeRec : public TfrmReferenceRec {
 public:
  TfrmDocTypeRec(TFormDialogs& dialogs, TDocTypeRecClass& record, QWidget* owner = nullptr);

  bool CategoryAdded = false;
  bool BoxDatesUpdated = false;
  QComboBox* cboDocCat;
  QToolButton* spdDocCategory;
  QLineEdit* txtPeriod;
  QRadioButton* btnMonths;
  QRadioButton* btnYears;

  void FormActivate() override;
  void spdDocCategoryClick();

 protected:
  bool SaveRecord(bool closing) override;
  void CommitEditors() override;

 private:
  TFormDialogs& Dialogs;
  TDocTypeRecClass& Type;
};

// The label name form: the category (active ones, with a new one made on the
// spot).
class TfrmLabelNameRec : public TfrmReferenceRec {
 public:
  TfrmLabelNameRec(TFormDialogs& dialogs, TLabelNameRecClass& record, QWidget* owner = nullptr);

  QComboBox* cboCategory;
  QToolButton* spdNewCategory;

  void FormActivate() override;
  void spdNewCategoryClick();

 protected:
  std::int32_t RecordID() const override;
  std::string Description() const override;
  void SetDescription(const std::string& text) override;
  bool ActiveFlag() const override;
  void SetActiveFlag(bool active) override;
  bool Modified() const override;

 private:
  TFormDialogs& Dialogs;
  TLabelNameRecClass& Label;
};

// The user form: the user name and the access; the last user with update
// access keeps it.
class TfrmUserRec : public TfrmReferenceRec {
 public:
  TfrmUserRec(TUserRecClass& record, int updateUserCount, QWidget* owner = nullptr);

  int UpdateUserCount = 0;
  std::string OpeningAccess;
  QRadioButton* btnAdministrator;
  QRadioButton* btnManager;

  void FormActivate() override;
  bool ValidateUser();

 protected:
  std::int32_t RecordID() const override;
  std::string Description() const override;
  void SetDescription(const std::string& text) override;
  bool Modified() const override;
  bool Validate() override { return ValidateUser(); }
  bool SaveRecord(bool closing) override;
  bool UserMayChange() const override { return true; }
  void CommitEditors() override;

 private:
  TUserRecClass& User;
};

// The form for the record's kind; the flags go in (UpdateUserCount) and
// come out (CategoryAdded, BoxDatesUpdated) through ReadFlags after the form
// closed.
std::unique_ptr<TfrmReferenceRec> MakeReferenceRecordForm(TFormDialogs& dialogs, TSQLRecClass& record,
                                                          const TReferenceFormFlags& flags, QWidget* owner = nullptr);
void ReadFlags(const TfrmReferenceRec& form, TReferenceFormFlags& flags);

}  // namespace cartavelo
