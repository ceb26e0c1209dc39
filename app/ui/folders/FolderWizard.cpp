/*
 * Guides the user through seven stacked pages and turns the answers into a stored folder with its
 * reference entries. The constructor builds the widgets, connects them and fills the lists; after
 * that PageNumber, counting from 0, says which page is showing. Next resolves the page's combo to
 * a record ID, where 0 stands for a typed or empty value, and the last page's Next runs
 * CreateFolder. CreateFolder stores the typed entries before the folder, because the folder is
 * saved with their IDs. A duplicate arrives there as an exception and leads back to the page of
 * the value.
 */
#include "app/ui/folders/FolderWizard.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TFolder.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPeriod.h"
#include "app/data/TPrefer.h"
#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/folders/FolderFormSupport.h"
#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

namespace {

// Dynamic property on a combo that tells a picked entry from typed text. A choice in the list sets
// it, typing clears it, and ListedIndex reads it.
constexpr const char* ListedProperty = "listed";

// The order of calls decides a page's index in the stack, and PageNumber relies on that index. The
// layout parameter is an output: it is pointed at the new page's layout so that the caller can add
// the inputs below the explanation.
QWidget* NewPage(QStackedWidget* pages, const char* name, const char* title, const char* text, QVBoxLayout*& layout) {
  auto* page = new QWidget(pages);
  page->setObjectName(name);
  layout = new QVBoxLayout(page);
  auto* heading = new QLabel(title, page);
  QFont font = heading->font();
  font.setBold(true);
  // Scales with the user's font: a 10 point label gives a 12 point heading.
  font.setPointSizeF(font.pointSizeF() * 1.2);
  heading->setFont(font);
  layout->addWidget(heading);
  auto* explanation = new QLabel(text, page);
  explanation->setWordWrap(true);
  layout->addWidget(explanation);
  pages->addWidget(page);
  return page;
}

// A page's editable list of the values of a column, added to the page.
TQSComboBox* InputCombo(const char* name, std::string_view table, std::string_view column, QVBoxLayout& page,
                        QWidget* parent, TUiServices& ui) {
  auto* combo = new TQSComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(true);
  // By default Return in an editable combo adds the typed text as a row, and such a row would have
  // no record ID behind it.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // A typed name must stay as typed: completing it to a listed one would
  // pick an entry the user did not choose.
  combo->setCompleter(nullptr);
  LimitToFieldSize(*combo->lineEdit(), ColumnSize(table, column), ui);
  // Qt emits activated for the user's choice but not for setCurrentIndex, and textEdited for
  // typing but not for setText. Code that changes the combo therefore leaves the property alone
  // unless it goes through PickListed or sets the property itself.
  QObject::connect(combo, &QComboBox::activated, combo, [combo] { combo->setProperty(ListedProperty, true); });
  QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo,
                   [combo] { combo->setProperty(ListedProperty, false); });
  page.addWidget(combo);
  return combo;
}

// The line under a page's list that shows the chosen value as it will
// print, plain text, added to the page.
QLabel* SampleLabel(const char* name, const char* text, QVBoxLayout& page, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  page.addWidget(label);
  return label;
}

}  // namespace

// Selecting a row from code does not emit activated, so the signal is emitted by hand. That marks
// the combo as listed and, for the document type, also runs cboDocTypeClick.
void TfrmFolderWizard::PickListed(TQSComboBox& combo, int index) {
  combo.setCurrentIndex(index);
  emit combo.activated(index);
}

// Three things must hold: the last user action was a pick, a row is current, and the text still
// equals that row. After picking "Invoices" and typing "Invoices 2" the result is -1, and typing
// back to "Invoices" keeps it at -1 until the entry is picked again.
int TfrmFolderWizard::ListedIndex(const TQSComboBox& combo) {
  const int index = combo.currentIndex();
  if (!combo.property(ListedProperty).toBool() || index < 0 || combo.itemText(index) != combo.currentText()) return -1;
  return index;
}

// The steps depend on this order. WireHandlers needs the widgets of both build steps, and
// LoadChoices may press Next itself, which touches the Back button and the pages.
TfrmFolderWizard::TfrmFolderWizard(const TDataContext& context, QWidget* owner) : QDialog(owner), Context(context) {
  setObjectName("frmFolderWizard");
  setWindowTitle("Create New Folder Wizard");
  LabelName = std::make_unique<TLabelNameRecClass>(Context);
  LabelCategory = std::make_unique<TLabelCategoryRecClass>(Context);
  DocCategory = std::make_unique<TDocCategoryRecClass>(Context);
  DocType = std::make_unique<TDocTypeRecClass>(Context);
  Period = std::make_unique<TPeriodRecClass>(Context);

  auto* layout = new QVBoxLayout(this);
  BuildPages(*layout);
  BuildButtons(*layout);
  resize(520, 360);
  WireHandlers();
  LoadChoices();
}

// One page per step, each with its heading, its explanation and its input.
void TfrmFolderWizard::BuildPages(QVBoxLayout& layout) {
  Pages = new QStackedWidget(this);
  layout.addWidget(Pages, 1);
  QVBoxLayout* page = nullptr;

  NewPage(Pages, "pnlWizard1", "Create New Folder Wizard",
          "This wizard creates a new file folder step by step: the label name filed in it, the label name's "
          "category, the document type and how long its documents are kept, the document category and the folder "
          "period.\n\nOn each page choose an entry from the list or type a new one, then press Next.",
          page);
  page->addStretch();
  chkSkip = new QCheckBox("Skip this page next time.", this);
  chkSkip->setObjectName("chkSkip");
  page->addWidget(chkSkip);

  NewPage(Pages, "pnlWizard2", "Label Name", "Choose the label name for this folder or type a new one.", page);
  cboLabelName = InputCombo("cboLabelName", "LabelName", "LabelName", *page, this, Context.Ui);
  lblSampleLabel = SampleLabel("lblSampleLabel", "<Label Name>", *page, this);
  page->addStretch();

  NewPage(Pages, "pnlWizard3", "Label Name Category",
          "Choose the category that groups this label name, or type a new one. It may stay empty.", page);
  cboNameCategory = InputCombo("cboNameCategory", "LabelCategory", "CategoryDesc", *page, this, Context.Ui);
  page->addStretch();

  NewPage(Pages, "pnlWizard4", "Document Type",
          "Choose the type of the documents in this folder or type a new one with its retention period.", page);
  cboDocType = InputCombo("cboDocType", "DocType", "TypeDesc", *page, this, Context.Ui);
  auto* retention = new QHBoxLayout;
  retention->addWidget(new QLabel("Retention period", this));
  txtPeriod = new QLineEdit("1", this);
  txtPeriod->setObjectName("txtPeriod");
  // The validator keeps out signs and letters but still lets the field be left empty; CreateFolder
  // handles that case.
  txtPeriod->setValidator(new QIntValidator(0, 999, txtPeriod));
  txtPeriod->setMaxLength(3);
  txtPeriod->setFixedWidth(48);
  retention->addWidget(txtPeriod);
  btnYears = new QRadioButton("&Years", this);
  btnYears->setObjectName("btnYears");
  btnYears->setChecked(true);
  btnMonths = new QRadioButton("&Months", this);
  btnMonths->setObjectName("btnMonths");
  retention->addWidget(btnYears);
  retention->addWidget(btnMonths);
  retention->addStretch();
  // Adding the row moves its widgets from the dialog to the page, so they show and hide with it.
  // The two radio buttons exclude each other because they share a parent.
  page->addLayout(retention);
  lblSampleType = SampleLabel("lblSampleType", "<Document Type>", *page, this);
  page->addStretch();

  NewPage(Pages, "pnlWizard5", "Document Category",
          "Choose the category that groups the documents, or type a new one. It may stay empty.", page);
  cboDocCategory = InputCombo("cboDocCategory", "DocCategory", "CategoryDesc", *page, this, Context.Ui);
  page->addStretch();

  NewPage(Pages, "pnlWizard6", "Folder Period", "Choose the period the folder covers, or type a new one.", page);
  cboPeriod = InputCombo("cboPeriod", "Period", "PeriodDesc", *page, this, Context.Ui);
  lblSamplePeriod = SampleLabel("lblSamplePeriod", "<Folder Period>", *page, this);
  page->addStretch();

  NewPage(Pages, "pnlWizard7", "Create the Folder", "Press Create to make this folder:", page);
  // The labels are created through pointers to the members, in the order they appear on the page.
  // Plain text matters here: they show what the user typed and placeholders in angle brackets,
  // which could otherwise be taken for markup.
  for (QLabel** label : {&lblLabelName, &lblNameCategory, &lblPeriod, &lblDocCategory}) {
    *label = new QLabel(this);
    (*label)->setTextFormat(Qt::PlainText);
    (*label)->setWordWrap(true);
    page->addWidget(*label);
  }
  lblLabelName->setObjectName("lblLabelName");
  lblNameCategory->setObjectName("lblNameCategory");
  lblPeriod->setObjectName("lblPeriod");
  lblDocCategory->setObjectName("lblDocCategory");
  page->addStretch();
}

void TfrmFolderWizard::BuildButtons(QVBoxLayout& layout) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cmdBack = new QPushButton("&Back", this);
  cmdBack->setObjectName("cmdBack");
  // The first page has nothing before it. Leaving it with Next enables the button, and coming back
  // to it disables it again.
  cmdBack->setEnabled(false);
  cmdNext = new QPushButton("&Next", this);
  cmdNext->setObjectName("cmdNext");
  cmdNext->setDefault(true);
  cmdCancel = new QPushButton("&Cancel", this);
  cmdCancel->setObjectName("cmdCancel");
  cmdHelp = new QPushButton("&Help", this);
  cmdHelp->setObjectName("cmdHelp");
  for (QPushButton* b : {cmdBack, cmdNext, cmdCancel, cmdHelp}) {
    // A button with autoDefault becomes the default while it has the focus. Turning it off keeps
    // Enter on Next even when Back, Cancel or Help is focused.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  cmdNext->setDefault(true);
  layout.addLayout(buttons);
}

void TfrmFolderWizard::WireHandlers() {
  // CreateFolder catches the duplicate errors itself; other exceptions from a step end in
  // RunGuarded and do not reach Qt's event loop.
  connect(cmdNext, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { cmdNextClick(); }); });
  connect(cmdBack, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { cmdBackClick(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cmdHelp, &QPushButton::clicked, this, [this] { Context.Ui.OpenHelp(288000); });
  // InputCombo connected its own activated handler earlier, and Qt calls handlers in the order of
  // connection. The listed property is therefore already set when cboDocTypeClick asks
  // ListedIndex.
  connect(cboDocType, &QComboBox::activated, this, [this] { RunGuarded(Context.Ui, [this] { cboDocTypeClick(); }); });
  connect(cboDocType->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    lblSampleType->setText(text);
    // Retention belongs to a stored type and is shown locked after a pick. Once the text matches
    // no listed entry, a new type is being typed, so the fields open again at 1 year.
    if (cboDocType->findText(text, Qt::MatchExactly) < 0) {
      txtPeriod->setText("1");
      btnYears->setChecked(true);
      SetRetentionEditable(true);
    }
  });
  // currentTextChanged covers picks, typing and changes made by code, so the sample follows all
  // three.
  connect(cboLabelName, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { lblSampleLabel->setText(text.isEmpty() ? "<Label Name>" : text); });
  connect(cboPeriod, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { lblSamplePeriod->setText(text.isEmpty() ? "<Folder Period>" : text); });
}

// The first page, or the second when the user skips the welcome; the lists
// of what exists, none chosen.
void TfrmFolderWizard::LoadChoices() {
  Pages->setCurrentIndex(0);
  TPreferenceRecClass skip(Context);
  skip.PreferID = "ShowFolderPage";
  if (skip.Load() && skip.Value == "1") {
    // Going through Next instead of setting the page raises PageNumber to 1 and enables Back
    // together. Creating is still true, so ShowPage does not set a focus yet.
    cmdNextClick();
    // The destructor writes the preference from this box, so it must show the loaded choice or the
    // next run would bring the introduction back.
    chkSkip->setChecked(true);
  }

  const auto fill = [](TQSComboBox* combo, const std::vector<TListRow>& rows) {
    FillCombo(*combo, rows);
    // Qt selects the first row when an empty combo receives items. Index -1 leaves the box blank,
    // so an untouched page does not count as a choice.
    combo->setCurrentIndex(-1);
    combo->setProperty(ListedProperty, false);
  };
  fill(cboLabelName, FillLabelNameList(Context, false, true, 0));
  fill(cboNameCategory, FillLabelCategoryList(Context, false, true, 0));
  fill(cboDocType, FillDocTypeList(Context, false, true, 0, -1));
  fill(cboDocCategory, FillDocCategoryList(Context, false, true, 0));
  fill(cboPeriod, FillPeriodList(Context, false, true, 0));
}

// The preference is written however the dialog ended, Cancel included. The check box can still be
// read here, because the child widgets are destroyed later by the base class.
TfrmFolderWizard::~TfrmFolderWizard() {
  // An exception that left a destructor would end the program, so everything that may throw stays
  // inside the try block.
  try {
    TPreferenceRecClass skip(Context);
    skip.PreferID = "ShowFolderPage";
    skip.SetValue(chkSkip->isChecked() ? "1" : "0");
    skip.Save(Context.State.CurrentUser);
  } catch (...) {
    // A preference that cannot be written only brings the introduction back.
  }
}

// The constructor may already have moved to page 1 without setting a focus. Clearing Creating
// first lets this ShowPage give the focus to the input of the page being shown.
void TfrmFolderWizard::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Creating = false;
  ShowPage();
  Context.Ui.SetBusyCursor(false);
}

// PageNumber indexes both the page stack and the inputs array below, so a page that is added or
// moved in BuildPages needs the same change there. It stays within 0 to 6: Back stops at 0, and
// Next on page 6 creates the folder instead of counting on.
void TfrmFolderWizard::ShowPage() {
  if (PageNumber == 3) lblSampleLabel->setText(cboLabelName->currentText());
  // The type was entered two pages earlier, so the sample is put together when the period page
  // opens: type "Invoices" and period "2024" give "Invoices - 2024".
  if (PageNumber == 5) {
    const QString type = cboDocType->currentText();
    lblSamplePeriod->setText((type.isEmpty() ? QString("<Unassigned Document Type>") : type + " - ") +
                             (cboPeriod->currentText().isEmpty() ? "<Folder Period>" : cboPeriod->currentText()));
  }
  Pages->setCurrentIndex(PageNumber);
  if (Creating) return;
  // One entry per page in page order; the summary has no input, so its focus goes to the button
  // that creates the folder.
  QWidget* inputs[] = {chkSkip, cboLabelName, cboNameCategory, cboDocType, cboDocCategory, cboPeriod, cmdNext};
  inputs[PageNumber]->setFocus();
}

void TfrmFolderWizard::SetRetentionEditable(bool editable) {
  // The list type is spelled out because the three pointers have different types, and a bare
  // braced list could not be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{txtPeriod, btnYears, btnMonths}) w->setEnabled(editable);
}

// Shows the retention of a picked type, locked because it belongs to the stored record. Without a
// listed entry the fields return to an editable 1 year, the start value for a new type.
void TfrmFolderWizard::cboDocTypeClick() {
  const int index = ListedIndex(*cboDocType);
  if (index < 0) {
    txtPeriod->setText("1");
    btnYears->setChecked(true);
    SetRetentionEditable(true);
    return;
  }
  DocType->ID = cboDocType->GetItemData(index);
  DocType->Load();
  lblSampleType->setText(cboDocType->currentText());
  // A record with Retention 18 and RetentionPeriod "M" shows 18 and Months; a unit other than "Y"
  // is shown as months.
  txtPeriod->setText(QString::number(DocType->Retention));
  (DocType->RetentionPeriod == "Y" ? btnYears : btnMonths)->setChecked(true);
  SetRetentionEditable(false);
}

// Each case settles the records of the page being left, and leaving the switch with break moves on
// by one. The IDs are worked out again on every pass, so going back and changing an answer
// replaces the earlier result. An ID of 0 tells CreateFolder that the value is new or empty.
void TfrmFolderWizard::cmdNextClick() {
  switch (PageNumber) {
    case 0: cmdBack->setEnabled(true); break;
    case 1: {
      // The label name is the one value the wizard insists on; blanks alone count as empty.
      // Returning here leaves PageNumber unchanged.
      if (cboLabelName->currentText().trimmed().isEmpty()) {
        ShowInformation(Context.Ui, "Label Name required", "Please enter the Label Name for this folder.");
        cboLabelName->setFocus();
        return;
      }
      const int index = ListedIndex(*cboLabelName);
      if (index >= 0) {
        LabelName->LabelID = cboLabelName->GetItemData(index);
        LabelName->Load();
        // A known label name brings its stored category to the next page as a proposal. It is
        // found by its text, and PickListed marks it as listed, so pressing Next there keeps the
        // entry.
        const int category = cboNameCategory->findText(Q(LabelName->GetCategoryDesc()), Qt::MatchExactly);
        if (category >= 0) {
          PickListed(*cboNameCategory, category);
        } else {
          // Row and text are both cleared, so a category entered on an earlier pass does not stay
          // for this label name.
          cboNameCategory->setCurrentIndex(-1);
          cboNameCategory->setEditText("");
        }
        // Provisional: the next page's Next sets this ID again from its combo, so a category
        // changed there wins.
        LabelCategory->ID = LabelName->LabelCategoryID;
      } else {
        LabelName->LabelID = 0;
        LabelCategory->ID = 0;
      }
      break;
    }
    case 2: {
      const int index = ListedIndex(*cboNameCategory);
      // Typed and empty text both give 0. StoreNew tells them apart later: "Taxes" becomes a new
      // row, while an empty box stores nothing and leaves the ID at 0.
      LabelCategory->ID = index >= 0 ? cboNameCategory->GetItemData(index) : 0;
      break;
    }
    case 3: {
      const int index = ListedIndex(*cboDocType);
      if (index >= 0) {
        DocType->ID = cboDocType->GetItemData(index);
        DocType->Load();
        // The type's own document category is proposed on the next page in the same way, and that
        // page's Next has the last word on the ID.
        DocCategory->ID = DocType->DocCategoryID;
        if (DocCategory->ID > 0) {
          DocCategory->Load();
          const int category = cboDocCategory->findText(Q(DocCategory->Description), Qt::MatchExactly);
          if (category >= 0) PickListed(*cboDocCategory, category);
        }
      } else {
        DocCategory->ID = 0;
        DocType->ID = 0;
      }
      break;
    }
    case 4: {
      const int index = ListedIndex(*cboDocCategory);
      DocCategory->ID = index >= 0 ? cboDocCategory->GetItemData(index) : 0;
      break;
    }
    case 5: {
      const int index = ListedIndex(*cboPeriod);
      Period->ID = index >= 0 ? cboPeriod->GetItemData(index) : 0;
      cmdNext->setText("C&reate");
      // The summary is a snapshot of the inputs. The last page can be reached only through this
      // case, so a change made after going back is shown on the next pass.
      BuildSummary();
      break;
    }
    // Page 6, the summary. CreateFolder closes the dialog or sets the page itself, so the
    // increment below must not run.
    default: CreateFolder(); return;
  }
  ++PageNumber;
  ShowPage();
}

// Changes only the page and the buttons. The records keep their IDs until Next passes the page
// again.
void TfrmFolderWizard::cmdBackClick() {
  if (PageNumber == 0) return;
  if (PageNumber == 1) cmdBack->setEnabled(false);
  if (PageNumber == 6) cmdNext->setText("&Next");
  --PageNumber;
  ShowPage();
}

// Reads the widgets and not the records, since typed entries have no stored record yet. Label name
// "Car" with category "Vehicles" gives "Car will be grouped as Vehicles".
void TfrmFolderWizard::BuildSummary() {
  const QString name = cboLabelName->currentText();
  const QString category = cboNameCategory->currentText();
  const QString period = cboPeriod->currentText();
  const QString type = cboDocType->currentText();
  const QString docCategory = cboDocCategory->currentText();
  lblLabelName->setText(name);
  lblNameCategory->setText(name + " will be grouped as " + (category.isEmpty() ? "<No Label Name>" : category));
  lblPeriod->setText((period.isEmpty() ? "<Unknown Period>" : period) + " - " +
                     (type.isEmpty() ? "<Unassigned Document Type>" : type));
  // The retention fields count only when a type is given: 7 with Years gives "7 years.", while an
  // empty type keeps this general wording.
  QString retention = "at least one year.";
  if (!type.isEmpty()) retention = txtPeriod->text() + (btnYears->isChecked() ? " years." : " months.");
  lblDocCategory->setText("The documents will be grouped as " +
                          (docCategory.isEmpty() ? QString("<No Document Category>") : docCategory) +
                          "\nand need to be retained for " + retention);
}

// CreateFolder's busy cursor object is declared outside its try block and is still alive in the
// catch handlers, so the cursor is reset before the message. The button goes back to Next because
// the callers pass pages 1 to 5, before the summary.
void TfrmFolderWizard::BackToPage(int page, const char* heading, const char* text) {
  Context.Ui.SetBusyCursor(false);
  ShowInformation(Context.Ui, heading, text);
  cmdNext->setText("&Next");
  PageNumber = page;
  ShowPage();
}

void TfrmFolderWizard::ListStored(TQSComboBox& combo, std::int32_t id) {
  // The stored entry is listed and picked: a later page's failure sends the
  // user back through this page, whose Next then keeps the entry instead of
  // taking the typed text for a new one that meets itself as a duplicate.
  const QString text = combo.currentText();
  int index = combo.IndexOfItemData(id);
  // An entry that was picked from the list is found by its ID and gets no second row. A newly
  // stored one is appended, which puts it at count - 1.
  if (index < 0) {
    combo.addItem(text);
    index = combo.count() - 1;
    combo.SetItemData(index, id);
  }
  PickListed(combo, index);
}

// True also means there was nothing to store: the ID is already set by a pick or by an earlier
// Create, or the box is empty. False makes CreateFolder close the wizard, while a duplicate leaves
// as an exception.
template <class TRecord>
bool TfrmFolderWizard::StoreNew(TRecord& record, TQSComboBox& combo) {
  if (record.ID != 0 || combo.currentText().trimmed().isEmpty()) return true;
  // The record object is reused between pages and may still hold an entry that cmdNextClick
  // loaded, so it is emptied before it becomes a new row.
  record.Clear();
  record.ID = 0;
  record.SetDescription(S(combo.currentText()));
  record.SetActiveFlag(true);
  const std::string& user = Context.State.CurrentUser;
  if (!record.Lock(user) || !record.Save(user)) return false;
  record.Unlock(user);
  ListStored(combo, record.ID);
  return true;
}

// Stores in order of dependence: the label category before the label name that refers to it, the
// document category before the document type, then the period, and the folder last with the IDs.
// Each record is saved on its own, and no step is undone when a later one fails.
void TfrmFolderWizard::CreateFolder() {
  TBusyCursor busy(Context.Ui);
  const std::string& user = Context.State.CurrentUser;
  try {
    if (!StoreNew(*LabelCategory, *cboNameCategory)) return reject();
    if (LabelName->LabelID == 0) {
      LabelName->Clear();
      LabelName->LabelID = 0;
      LabelName->SetLabelName(S(cboLabelName->currentText()));
      LabelName->SetActiveFlag(true);
    }
    // An existing label name is saved too, because its category may have been changed on the
    // category page. The new category then applies to that label name itself, not just to this
    // folder.
    LabelName->SetLabelCategoryID(LabelCategory->ID);
    if (!LabelName->Lock(user)) return reject();
    if (!LabelName->Save(user)) {
      LabelName->Unlock(user);
      return reject();
    }
    LabelName->Unlock(user);
    ListStored(*cboLabelName, LabelName->LabelID);
    if (!StoreNew(*DocCategory, *cboDocCategory)) return reject();
    // StoreNew fills in only a description, while a new type also needs its category and
    // retention. With an empty box the ID stays 0 and the folder is saved without a type.
    if (DocType->ID == 0 && !cboDocType->currentText().trimmed().isEmpty()) {
      DocType->Clear();
      DocType->ID = 0;
      DocType->SetTypeDesc(S(cboDocType->currentText()));
      DocType->SetActiveFlag(true);
      DocType->SetDocCategoryID(DocCategory->ID);
      // An empty retention counts as the smallest one, a year.
      bool number = false;
      // "7" gives 7 and "0" stays 0; only text that is no number, such as an empty field, becomes
      // 1.
      const int retention = txtPeriod->text().trimmed().toInt(&number);
      DocType->SetRetention(number ? retention : 1);
      DocType->SetRetentionPeriod(btnYears->isChecked() ? "Y" : "M");
      if (!DocType->Lock(user) || !DocType->Save(user)) return reject();
      DocType->Unlock(user);
      // Picking the stored type also runs cboDocTypeClick, which loads DocType again by the same
      // ID and locks the retention fields.
      ListStored(*cboDocType, DocType->ID);
    }
    if (!StoreNew(*Period, *cboPeriod)) return reject();

    TFolderRecClass folder(Context);
    auto content = std::make_unique<TFolderContentRecClass>(Context);
    // The folder is new and has no ID yet. Its content list takes ownership of the entry through
    // the move.
    content->SetFolderID(0);
    content->SetLabelID(LabelName->LabelID);
    folder.Contents.Add(std::move(content));
    folder.SetPeriodID(Period->ID);
    folder.SetDocCategoryID(DocCategory->ID);
    folder.SetDocTypeID(DocType->ID);
    folder.Lock(user);
    if (folder.Save(user)) {
      accept();
    } else {
      // A save that fails without a duplicate error keeps the wizard open at the label name. The
      // entries stored above are listed and picked by now, so another Create reuses them.
      cmdNext->setText("&Next");
      PageNumber = 1;
      ShowPage();
    }
  } catch (const EDupLabelCategoryError&) {
    // Page numbers count from 0, so 2 is pnlWizard3, the label category page.
    BackToPage(2, "Label Name Category already exists", "Please select the category or enter a new one.");
  } catch (const EDupLabelNameError&) {
    // The exception jumped past the Unlock that follows Save, so the lock is released here before
    // the user goes on.
    LabelName->Unlock(user);
    BackToPage(1, "Label Name already exists", "Please select the name from the list or enter a new one.");
  } catch (const EDupDocCategoryError&) {
    BackToPage(4, "Document Category already exists", "Please select the category or enter a new one.");
  } catch (const EDupDocTypeError&) {
    BackToPage(3, "Document Type already exists", "Please select the type or enter a new one.");
  } catch (const EDupPeriodError&) {
    BackToPage(5, "Folder Period already exists", "Please select the period or enter a new one.");
  } catch (const EDupFolderContentError&) {
    BackToPage(1, "File Folder already exists",
               "A File Folder for your Label Name, Document Type, and Folder Period selections already exists.  "
               "Please try different selections to create a new folder.");
  }
}

}  // namespace cartavelo
