/*
 * Runs the dialogs that edit one record of a reference table, such as label names, document types
 * or users. A table of captions drives one shared dialog class, and three subclasses add rows of
 * their own. The record must be loaded and locked before the form is shown; the first show copies
 * it into the editors, and edits flow back through the record's setters. A saved OK, Cancel and
 * closing the window meet in done, which CloseQuery can veto. MakeReferenceRecordForm picks the
 * form by the record's type, and ReadFlags then passes on what a document type's form changed
 * besides its record.
 */
#include "app/ui/records/ReferenceRec.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataErrors.h"
#include "app/data/TBoxLocation.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPeriod.h"
#include "app/data/TQ3VUser.h"
#include "app/data/TStorageBox.h"
#include "app/data/forms/FieldLimit.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/widgets/VistaFunctions.h"

namespace cartavelo {

namespace {

// The size is passed along because a string_view need not end in a null character.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string Std(const QString& text) { return text.toUtf8().toStdString(); }

// User IDs match whatever their case, so "ADMIN" equals "admin". The sizes are compared first
// because std::equal would otherwise read past the end of a shorter b. The casts matter too:
// tolower is undefined for a negative char, which a byte of a non-ASCII name can be. Folding goes
// byte by byte, not by Unicode character.
bool SameUser(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The values stand in the order of TReferenceRecForm's fields, so a field added or moved there
// must be followed in each row. The user row's empty check caption means that its form gets no
// active check box. The table is static, so references into it stay good after the call.
const std::vector<TReferenceRecForm>& RecForms() {
  static const std::vector<TReferenceRecForm> forms = {
      {"TfrmLabelCategoryRec", "Label Name Category", "txtCategoryDesc", "LabelCategory", "CategoryDesc", "Category",
       "Category is active", 301000, 318000, "Duplicate Label Name Category", "Duplicate Label Name Category",
       "Save Label Name Category changes ?",
       "This Label Name Category record has been modified. Do you want to save your changes?"},
      {"TfrmLabelNameRec", "Label Name", "txtLabelName", "LabelName", "LabelName", "Label name", "Label name is active",
       291000, 303000, "Duplicate Label Name", "Duplicate Label Name", "Save Label Name changes ?",
       "This Label Name record has been modified. Do you want to save your changes?"},
      {"TfrmDocCategoryRec", "Document Category", "txtCategory", "DocCategory", "CategoryDesc", "Category",
       "Document category is active", 295000, 321000, "Duplicate Document Category", "Duplicate Document Category",
       "Save Document Category changes ?",
       "This Document Category record has been modified. Do you want to save your changes?"},
      {"TfrmDocTypeRec", "Document Type", "txtTypeDesc", "DocType", "TypeDesc", "Document type",
       "Document type is active", 294000, 314000, "Duplicate Document Type", "Duplicate Document Type",
       "Save Document Type changes ?",
       "This Document Type record has been modified. Do you want to save your changes?"},
      // One heading as the program has always shown it under OK.
      {"TfrmPeriodRec", "Folder Period", "txtPeriodDesc", "Period", "PeriodDesc", "Period", "Period is active", 293000,
       305000, "Duplicate Folder Periodr", "Duplicate Folder Period", "Save Folder Period changes ?",
       "This Folder Period record has been modified. Do you want to save your changes?"},
      {"TfrmBoxLocationRec", "Storage Box Location", "txtLocation", "Location", "LocationDesc", "Location",
       "Location is active", 310000, 311000, "Duplicate Box Location", "Duplicate Box Location",
       "Save Box Location changes ?", "This Box Location record has been modified. Do you want to save your changes?"},
      {"TfrmUserRec", "Cartavelo User", "txtUserID", "Users", "UserName", "Network user ID", "", 324000, 325000,
       "Duplicate Cartavelo User", "Duplicate Cartavelo User", "Save Cartavelo User changes ?",
       "This Cartavelo User record has been modified. Do you want to save your changes?"},
  };
  return forms;
}

// A whole number from the retention edit: digits only (the display's
// thousands separators go); an empty edit is 0.
std::int32_t RetentionCount(const QString& text) {
  // Reading stops at a decimal point and skips what is not a digit: "1,200" gives 1200 and "12.5"
  // gives 12. The cap inside the loop keeps a long run of digits from overflowing the 64-bit
  // value.
  std::int64_t value = 0;
  for (const QChar c : text) {
    if (c == '.') break;
    if (c.isDigit()) value = std::min<std::int64_t>(value * 10 + c.digitValue(), 999'999'999'999);
  }
  // An oversized entry becomes one more than MaxRetentionMonths, so it still shows as out of range
  // and does not wrap into a plausible count when narrowed to 32 bits.
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, MaxRetentionMonths + 1));
}

// Category combo items: "<No ...>" with ID 0 first, then the active rows.
void FillCategories(QComboBox& box, std::string_view none, const std::vector<TListRow>& rows) {
  // Each item carries its record ID as item data, which the forms read back when the user picks
  // one. The "none" item must stay first: the forms select index 0 for a record without a
  // category.
  box.clear();
  box.addItem(Text(none), 0);
  for (const TListRow& row : rows) box.addItem(Text(row.Text), row.ID);
  box.setCurrentIndex(0);
}

}  // namespace

// The form name is matched exactly, case included. An unknown name throws, as a form cannot be
// built without its row.
const TReferenceRecForm& ReferenceRecForm(std::string_view formName) {
  for (const TReferenceRecForm& form : RecForms())
    if (form.FormName == formName) return form;
  throw std::out_of_range("no record form " + std::string(formName));
}

// Builds the parts that the forms share. The caption set here is provisional, since FormActivate
// puts "Edit" or "New" before it once the record's ID counts. Subclasses append their rows to
// Fields, which therefore has to exist before their constructors run.
TfrmReferenceRec::TfrmReferenceRec(const TReferenceRecForm& form, TSQLRecClass& record, QWidget* owner)
    : QDialog(owner), Form(form), Record(record), Context(record.Context) {
  // The object name is the form name without its leading T: "TfrmPeriodRec" becomes
  // "frmPeriodRec".
  setObjectName(Text(form.FormName.substr(1)));
  setWindowTitle(Text(form.DesignCaption));
  SetDesignFamily(*this);
  auto* layout = new QVBoxLayout(this);
  Fields = new QFormLayout;
  txtDesc = new QLineEdit(this);
  txtDesc->setObjectName(Text(form.EditName));
  // The length limit comes from the schema's column size, so the edit cannot drift from the
  // table's definition.
  LimitToFieldSize(*txtDesc, ColumnSize(form.Table, form.Column), Context.Ui);
  txtDesc->setMinimumWidth(220);
  Fields->addRow(Text(form.EditLabel), txtDesc);
  layout->addLayout(Fields);
  // Without a caption no check box is made, which is why later code tests chkActive for null
  // before using it or the active flag.
  if (!form.CheckCaption.empty()) {
    chkActive = new QCheckBox(Text(form.CheckCaption), this);
    chkActive->setObjectName("chkActive");
    layout->addWidget(chkActive);
    connect(chkActive, &QCheckBox::toggled, this, [this](bool on) { SetActiveFlag(on); });
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cmdOK = new QPushButton("&OK", this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  cmdCancel = new QPushButton("&Cancel", this);
  cmdCancel->setObjectName("cmdCancel");
  cmdHelp = new QPushButton("&Help", this);
  cmdHelp->setObjectName("cmdHelp");
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  buttons->addWidget(cmdHelp);
  layout->addStretch(1);
  layout->addLayout(buttons);
  // editingFinished comes when the edit loses the focus or Enter is pressed, not at each key.
  // CommitEditors covers a text that has not been reported yet.
  connect(txtDesc, &QLineEdit::editingFinished, this, [this] { SetDescription(Std(txtDesc->text())); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOKClick(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(cmdHelp, &QPushButton::clicked, this, [this] { cmdHelpClick(); });
  if (!UserMayChange()) cmdOK->setEnabled(false);
}

TfrmReferenceRec::~TfrmReferenceRec() = default;

// These accessors cast without a check, so a record used with them must derive from
// TReferenceRecClass. The label name and user forms replace them with versions that go through
// their own record types. The user form replaces neither active flag accessor: it has no check
// box, and they are used only where there is one.
std::int32_t TfrmReferenceRec::RecordID() const { return static_cast<const TReferenceRecClass&>(Record).ID; }
std::string TfrmReferenceRec::Description() const { return static_cast<const TReferenceRecClass&>(Record).Description; }
void TfrmReferenceRec::SetDescription(const std::string& text) {
  static_cast<TReferenceRecClass&>(Record).SetDescription(text);
}
bool TfrmReferenceRec::ActiveFlag() const { return static_cast<const TReferenceRecClass&>(Record).Active; }
void TfrmReferenceRec::SetActiveFlag(bool active) { static_cast<TReferenceRecClass&>(Record).SetActiveFlag(active); }
bool TfrmReferenceRec::Modified() const { return Record.Modified; }
bool TfrmReferenceRec::UserMayChange() const { return Context.State.AccessRights != ReadOnlyAccessRights; }

// Brings the record up to date with the editors, because OK or a close can come while an edit
// still holds the focus. Setters are called only for values that differ, so looking at a record
// without changing it does not count as an edit.
void TfrmReferenceRec::CommitEditors() {
  if (Std(txtDesc->text()) != Description()) SetDescription(Std(txtDesc->text()));
  if (chkActive != nullptr && chkActive->isChecked() != ActiveFlag()) SetActiveFlag(chkActive->isChecked());
}

// The editors are filled on the first show only. Hiding the dialog and showing it again keeps what
// the user has typed.
void TfrmReferenceRec::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!Activated) FormActivate();
}

// Copies the record into the editors and settles caption, help topic and OK button. An ID of 0
// stands for a new record. Subclasses call this first and then fill their own rows.
void TfrmReferenceRec::FormActivate() {
  Activated = true;
  const bool existing = RecordID() != 0;
  setWindowTitle((existing ? "Edit " : "New ") + Text(Form.DesignCaption));
  HelpContext = existing ? Form.HelpEdit : Form.HelpNew;
  {
    const QSignalBlocker block(txtDesc);
    SetFieldText(*txtDesc, Text(Description()));
  }
  if (chkActive != nullptr) {
    // Without the blocker, setChecked would emit toggled and the form would write the flag back to
    // the record while merely loading it.
    const QSignalBlocker block(chkActive);
    chkActive->setChecked(ActiveFlag());
  }
  // OK needs both the right to change and a lock held by the current user. Its enabled state then
  // serves as the form's test for editing: cmdOKClick does nothing and CloseQuery asks nothing
  // while it is off.
  cmdOK->setEnabled(UserMayChange() && SameUser(Record.LockHolder, Context.State.CurrentUser));
  Context.Ui.SetBusyCursor(false);
}

void TfrmReferenceRec::Tell(std::string_view heading, std::string_view text) {
  Context.Ui.SetBusyCursor(false);
  ShowOkMessage(Context.Ui, heading, text, mkInformation);
  // The Enter that dismisses the message may be released over this form; keyReleaseEvent swallows
  // one such release.
  SuppressEnter = true;
}

// Checks the record, not the edit, so CommitEditors must have run before. Trimming serves the test
// alone: a name of three blanks is refused, while blanks around a real name are left in place.
bool TfrmReferenceRec::Validate() {
  // A blank name would list as an empty row, and whatever is filed under it
  // would show no name.
  if (!Text(Description()).trimmed().isEmpty()) return true;
  Tell(std::string(Form.DesignCaption) + " required", "Please enter the " + std::string(Form.DesignCaption) + ".");
  return false;
}

// The closing flag makes no difference here; the document type form uses it to choose the heading
// of its question.
bool TfrmReferenceRec::SaveRecord(bool) { return Record.Save(Context.State.CurrentUser); }

// Returns true only once the record is saved, and sets Saved so that CloseQuery lets the dialog go
// without asking. A duplicate or a retention out of range is told to the user and returns false,
// which leaves the form open with its entries. Other exceptions pass through to the caller. The
// closing flag picks the duplicate heading: one for OK, another for a save made on the way out.
bool TfrmReferenceRec::TrySave(bool closing) {
  try {
    if (!Validate()) return false;
    if (SaveRecord(closing)) {
      Saved = true;
      return true;
    }
    Context.Ui.SetBusyCursor(false);
  } catch (const EDupRecordError& error) {
    Tell(closing ? Form.CloseDuplicateHeading : Form.DuplicateHeading, error.what());
  } catch (const ERetentionRangeError& error) {
    Tell(Form.DesignCaption, error.what());
  }
  txtDesc->setFocus();
  return false;
}

void TfrmReferenceRec::cmdOKClick() {
  if (!cmdOK->isEnabled()) return;
  CommitEditors();
  // An unchanged record closes as rejected without a save. The user form is excepted and goes
  // through TrySave even when nothing was edited.
  if (!Modified() && Form.FormName != "TfrmUserRec") {
    done(QDialog::Rejected);
    return;
  }
  if (TrySave(false)) done(QDialog::Accepted);
}

void TfrmReferenceRec::cmdHelpClick() {
  TBusyCursor busy(Context.Ui);
  Context.Ui.OpenHelp(HelpContext);
}

// Decides whether the dialog may close. It agrees without a question when the record is saved,
// when OK is off, or when the record is new, so cancelling a new record drops it silently.
// Otherwise changed entries bring up the question: No closes without saving, Yes closes only if
// the save succeeds, and Cancel keeps the form open. After No the record object still holds the
// edited values, though they were not saved.
bool TfrmReferenceRec::CloseQuery() {
  if (Saved || !cmdOK->isEnabled() || RecordID() == 0) return true;
  CommitEditors();
  if (!Modified()) return true;
  const TModalResult answer = Context.Ui.ShowMessageDialog(Form.SaveHeading, Form.SaveText, mkConfirmation,
                                                           static_cast<std::uint16_t>(mbYes | mbNo | mbCancel), 0);
  SuppressEnter = true;
  if (answer == mrNo) return true;
  if (answer != mrYes) return false;
  return TrySave(true);
}

// QDialog sends reject, Escape and the window's close button through here too, so the question
// about unsaved changes cannot be bypassed by them. Returning early leaves the dialog open.
void TfrmReferenceRec::done(int result) {
  if (!CloseQuery()) return;
  Context.Ui.SetBusyCursor(true);
  // The result tells whether the record was saved, not which button was pressed. Cancel answered
  // with Yes ends as Accepted, and an Accepted without a save is turned into Rejected.
  QDialog::done(Saved ? QDialog::Accepted : (result == QDialog::Accepted ? QDialog::Rejected : result));
}

// Creates the combo box and button and hands them back through the two pointer references, so the
// subclass can fill and connect them. It adds to Fields and so relies on the base constructor
// having run.
void TfrmReferenceRec::AddCategoryRow(QComboBox*& list, const char* listName, QToolButton*& button,
                                      const char* buttonName) {
  list = new QComboBox(this);
  list->setObjectName(listName);
  button = new QToolButton(this);
  button->setObjectName(buttonName);
  button->setText("New C&ategory");
  auto* row = new QHBoxLayout;
  row->addWidget(list, 1);
  row->addWidget(button);
  Fields->addRow("Category", row);
}

void TfrmReferenceRec::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The flag is used up by the first release of Return or Enter, and later ones are handled as
    // usual.
    if (SuppressEnter) {
      SuppressEnter = false;
      return;
    }
  }
  QDialog::keyReleaseEvent(event);
}

// --- document types

TfrmDocTypeRec::TfrmDocTypeRec(TFormDialogs& dialogs, TDocTypeRecClass& record, QWidget* owner)
    : TfrmReferenceRec(ReferenceRecForm("TfrmDocTypeRec"), record, owner), Dialogs(dialogs), Type(record) {
  AddCategoryRow(cboDocCat, "cboDocCat", spdDocCategory, "spdDocCategory");
  txtPeriod = new QLineEdit(this);
  txtPeriod->setObjectName("txtPeriod");
  KeepOneLine(*txtPeriod, Context.Ui, 12);
  txtPeriod->setAlignment(Qt::AlignRight);
  // Both radio buttons have the dialog as parent, which makes Qt treat them as one exclusive
  // group: checking one clears the other.
  btnMonths = new QRadioButton("Months", this);
  btnMonths->setObjectName("btnMonths");
  btnYears = new QRadioButton("Years", this);
  btnYears->setObjectName("btnYears");
  auto* retentionRow = new QHBoxLayout;
  retentionRow->addWidget(txtPeriod);
  retentionRow->addWidget(btnMonths);
  retentionRow->addWidget(btnYears);
  Fields->addRow("Retention period", retentionRow);
  FillCategories(*cboDocCat, "<No Document Category>", FillDocCategoryList(Context, false, true, 0));
  if (!UserMayChange()) spdDocCategory->setEnabled(false);
  connect(txtPeriod, &QLineEdit::editingFinished, this,
          [this] { Type.SetRetention(RetentionCount(txtPeriod->text())); });
  // clicked and activated come from the user's actions alone, not from setChecked or
  // setCurrentIndex. FormActivate can therefore set these controls without writing to the record.
  connect(btnMonths, &QRadioButton::clicked, this, [this] { Type.SetRetentionPeriod("M"); });
  connect(btnYears, &QRadioButton::clicked, this, [this] { Type.SetRetentionPeriod("Y"); });
  connect(cboDocCat, &QComboBox::activated, this,
          [this](int index) { Type.SetDocCategoryID(cboDocCat->itemData(index).toInt()); });
  connect(spdDocCategory, &QToolButton::clicked, this, [this] { spdDocCategoryClick(); });
}

void TfrmDocTypeRec::FormActivate() {
  TfrmReferenceRec::FormActivate();
  const int index = cboDocCat->findText(Text(Type.GetCategoryDesc()));
  // findText gives -1 for a description that is not listed, and max turns that into the first
  // item. This changes the display only; the record's category ID is written when the user picks
  // an item or adds a category.
  cboDocCat->setCurrentIndex(std::max(index, 0));
  txtPeriod->setText(QString::number(Type.Retention));
  (Type.RetentionPeriod == "M" ? btnMonths : btnYears)->setChecked(true);
}

// The base part handles name and active flag; only the retention count is added here. The unit and
// the category need no commit, as their handlers write to the record at once.
void TfrmDocTypeRec::CommitEditors() {
  TfrmReferenceRec::CommitEditors();
  const std::int32_t count = RetentionCount(txtPeriod->text());
  if (count != Type.Retention) Type.SetRetention(count);
}

// Lets the user add a category without leaving the document type. ID 0 makes it a new record, and
// the lock must be taken before the dialog opens, because FormActivate enables OK only for the
// lock's holder. The lock is given back after OK and Cancel alike.
void TfrmDocTypeRec::spdDocCategoryClick() {
  TDocCategoryRecClass category(Context);
  category.SetDocCategoryID(0);
  category.Load();
  category.Lock(Context.State.CurrentUser);
  TReferenceFormFlags flags;
  if (Dialogs.ReferenceRecord(category, flags) == mrOk) {
    cboDocCat->addItem(Text(category.CategoryDesc()), category.DocCategoryID());
    cboDocCat->setCurrentIndex(cboDocCat->count() - 1);
    // Selecting the new item from code does not emit activated, so the record has to be given the
    // new ID here.
    Type.SetDocCategoryID(category.DocCategoryID());
    CategoryAdded = true;
  }
  category.Unlock(Context.State.CurrentUser);
}

// Saves the type first and then, if its retention changed and boxes hold documents of that type,
// offers to recompute their dates. The type is already stored when the question appears, so No
// leaves only the boxes as they were and the method still returns true.
bool TfrmDocTypeRec::SaveRecord(bool closing) {
  if (!TfrmReferenceRec::SaveRecord(closing)) return false;
  if (!Type.RetentionChanged()) return true;
  const std::vector<std::int32_t> boxes = ListBoxesWithDocType(Context, Type.DocTypeID());
  if (boxes.empty()) return true;
  Context.Ui.SetBusyCursor(false);
  const TModalResult answer = Context.Ui.ShowMessageDialog(
      closing ? "Update Storage Box records ?" : "Update Storage Boxes ?",
      "Storage Boxes containing documents of this type have already been created. Do you want to update the Store "
      "Until dates to reflect the new retention period for this document type?",
      mkConfirmation, static_cast<std::uint16_t>(mbYes | mbNo), 0);
  if (answer == mrYes) {
    TBusyCursor busy(Context.Ui);
    SuppressEnter = true;
    BoxDatesUpdated = true;
    // repaint draws at once, where update would wait for the event loop, which the box update
    // holds up until it is done.
    repaint();
    UpdateBoxDestroyDates(Context, boxes);
  }
  return true;
}

// --- label names

TfrmLabelNameRec::TfrmLabelNameRec(TFormDialogs& dialogs, TLabelNameRecClass& record, QWidget* owner)
    : TfrmReferenceRec(ReferenceRecForm("TfrmLabelNameRec"), record, owner), Dialogs(dialogs), Label(record) {
  AddCategoryRow(cboCategory, "cboCategory", spdNewCategory, "spdNewCategory");
  FillCategories(*cboCategory, "<No Label Name Category>", FillLabelCategoryList(Context, false, true, 0));
  if (!UserMayChange()) spdNewCategory->setEnabled(false);
  connect(cboCategory, &QComboBox::activated, this,
          [this](int index) { Label.SetLabelCategoryID(cboCategory->itemData(index).toInt()); });
  connect(spdNewCategory, &QToolButton::clicked, this, [this] { spdNewCategoryClick(); });
}

// The label record is reached through its own type, so the shared code in the base class works on
// these overrides and never makes its cast to TReferenceRecClass.
std::int32_t TfrmLabelNameRec::RecordID() const { return Label.LabelID; }
std::string TfrmLabelNameRec::Description() const { return Label.LabelName; }
void TfrmLabelNameRec::SetDescription(const std::string& text) { Label.SetLabelName(text); }
bool TfrmLabelNameRec::ActiveFlag() const { return Label.ActiveFlag; }
void TfrmLabelNameRec::SetActiveFlag(bool active) { Label.SetActiveFlag(active); }
bool TfrmLabelNameRec::Modified() const { return Label.GetModified(); }

void TfrmLabelNameRec::FormActivate() {
  TfrmReferenceRec::FormActivate();
  if (Label.LabelCategoryID < 1) {
    cboCategory->setCurrentIndex(0);
  } else {
    // An inactive category is not listed: nothing is selected and the
    // stored one stays.
    cboCategory->setCurrentIndex(cboCategory->findText(Text(Label.GetCategoryDesc())));
  }
}

// Works as the document type form's button does: lock before the dialog, explicit
// SetLabelCategoryID because selecting from code emits no activated, unlock on either outcome.
void TfrmLabelNameRec::spdNewCategoryClick() {
  TLabelCategoryRecClass category(Context);
  category.SetLabelCategoryID(0);
  category.Load();
  category.Lock(Context.State.CurrentUser);
  TReferenceFormFlags flags;
  if (Dialogs.ReferenceRecord(category, flags) == mrOk) {
    cboCategory->addItem(Text(category.CategoryDesc()), category.LabelCategoryID());
    cboCategory->setCurrentIndex(cboCategory->count() - 1);
    Label.SetLabelCategoryID(category.LabelCategoryID());
  }
  category.Unlock(Context.State.CurrentUser);
}

// --- users

TfrmUserRec::TfrmUserRec(TUserRecClass& record, int updateUserCount, QWidget* owner)
    : TfrmReferenceRec(ReferenceRecForm("TfrmUserRec"), record, owner), UpdateUserCount(updateUserCount), User(record) {
  btnAdministrator = new QRadioButton("Update access", this);
  btnAdministrator->setObjectName("btnAdministrator");
  btnManager = new QRadioButton("Read-only access", this);
  btnManager->setObjectName("btnManager");
  auto* access = new QVBoxLayout;
  access->addWidget(btnAdministrator);
  access->addWidget(btnManager);
  Fields->addRow("Access type", access);
  connect(btnAdministrator, &QRadioButton::clicked, this, [this] { User.SetUserAccess("A"); });
  connect(btnManager, &QRadioButton::clicked, this, [this] { User.SetUserAccess("R"); });
  // The user form is open to every user who reaches it.
  cmdOK->setEnabled(true);
}

std::int32_t TfrmUserRec::RecordID() const { return User.UserID; }
std::string TfrmUserRec::Description() const { return User.UserName; }
void TfrmUserRec::SetDescription(const std::string& text) { User.SetUserName(text); }
bool TfrmUserRec::Modified() const { return User.GetModified(); }

// Remembers the access the user had on opening, which ValidateUser needs after the buttons have
// changed it. A new user starts with update access.
void TfrmUserRec::FormActivate() {
  if (User.UserID != 0) {
    OpeningAccess = User.UserAccess;
  } else {
    User.UserAccess = "A";
    // Clears the modified mark after the default is filled in, so that a default the user did not
    // choose is not taken for an edit.
    User.SetModified(false);
    OpeningAccess.clear();
  }
  TfrmReferenceRec::FormActivate();
  setWindowTitle(User.UserID != 0 ? "Edit Cartavelo User" : "New Cartavelo User");
  (User.UserAccess != "A" ? btnManager : btnAdministrator)->setChecked(true);
}

void TfrmUserRec::CommitEditors() {
  TfrmReferenceRec::CommitEditors();
  // Anything but the update button counts as "R". FormActivate likewise shows each value other
  // than "A" as read-only.
  const std::string access = btnAdministrator->isChecked() ? "A" : "R";
  if (access != User.UserAccess) User.SetUserAccess(access);
}

// Requires a user ID and keeps the last user with update access from losing it. With
// UpdateUserCount at 1 and an opening access of "A", switching to read-only is refused; with a
// count of 2 it passes. A new user has an empty opening access and so is not held by this rule.
bool TfrmUserRec::ValidateUser() {
  if (txtDesc->text().isEmpty()) {
    Tell("Cartavelo User ID required", "Please assign a User ID to this Cartavelo User.");
    txtDesc->setFocus();
    return false;
  }
  if (!btnAdministrator->isChecked() && UpdateUserCount == 1 && OpeningAccess == "A") {
    Tell("Cartavelo User access update",
         "This Cartavelo User cannot be changed to Read-Only access at this time. You must have at least 1 user with "
         "Update access.");
    return false;
  }
  return true;
}

bool TfrmUserRec::SaveRecord(bool) { return User.Save(Context.State.CurrentUser); }

// --- the factory's choice

std::unique_ptr<TfrmReferenceRec> MakeReferenceRecordForm(TFormDialogs& dialogs, TSQLRecClass& record,
                                                          const TReferenceFormFlags& flags, QWidget* owner) {
  // The types with a form class of their own are tried first; the other four share the base form
  // and differ only in their row of the table. A record of no listed type gives a null pointer,
  // which the caller must expect. The caller owns the form although owner is its Qt parent, so the
  // form has to be destroyed before owner is, or it would be deleted twice.
  if (auto* type = dynamic_cast<TDocTypeRecClass*>(&record))
    return std::make_unique<TfrmDocTypeRec>(dialogs, *type, owner);
  if (auto* label = dynamic_cast<TLabelNameRecClass*>(&record))
    return std::make_unique<TfrmLabelNameRec>(dialogs, *label, owner);
  if (auto* user = dynamic_cast<TUserRecClass*>(&record))
    return std::make_unique<TfrmUserRec>(*user, flags.UpdateUserCount, owner);
  if (dynamic_cast<TLabelCategoryRecClass*>(&record) != nullptr)
    return std::make_unique<TfrmReferenceRec>(ReferenceRecForm("TfrmLabelCategoryRec"), record, owner);
  if (dynamic_cast<TDocCategoryRecClass*>(&record) != nullptr)
    return std::make_unique<TfrmReferenceRec>(ReferenceRecForm("TfrmDocCategoryRec"), record, owner);
  if (dynamic_cast<TPeriodRecClass*>(&record) != nullptr)
    return std::make_unique<TfrmReferenceRec>(ReferenceRecForm("TfrmPeriodRec"), record, owner);
  if (dynamic_cast<TBoxLocationRecClass*>(&record) != nullptr)
    return std::make_unique<TfrmReferenceRec>(ReferenceRecForm("TfrmBoxLocationRec"), record, owner);
  return nullptr;
}

// Meant for after the dialog has ended, when both values are final. Only a document type form
// writes to flags; for other forms they keep what the caller put there.
void ReadFlags(const TfrmReferenceRec& form, TReferenceFormFlags& flags) {
  if (const auto* type = dynamic_cast<const TfrmDocTypeRec*>(&form)) {
    flags.CategoryAdded = type->CategoryAdded;
    flags.BoxDatesUpdated = type->BoxDatesUpdated;
  }
}

}  // namespace cartavelo
