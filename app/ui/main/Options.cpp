/*
 * Builds a dialog of three stacked pages beside a tree, where selecting a node brings up the page
 * of the same name. The tool bar and backup values live only in the controls: the setters
 * translate small numbers into selections and the getters translate them back. The question boxes
 * take another path, read from the preferences at the end of construction and written back in
 * accept. Loading and saving both walk the list from Questions(), so a new question needs its box
 * and one row there.
 */
#include "app/ui/main/Options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/data/AppState.h"
#include "app/data/TPrefer.h"
#include "platform/registry/Registry.h"

namespace cartavelo {

namespace {

// SaveQuestions appends a backslash and the question's name to this, giving for example a subkey
// ending in Initialization\DocTypeAsk.
constexpr const char* InitializationKey = "\\Software\\Quillan\\Cartavelo\\Initialization";

// The parent widget owns the new box, so the pointer returned is only borrowed and stays valid as
// long as the page does.
QCheckBox* Check(const char* name, const char* text, QWidget* parent, QVBoxLayout* layout) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  layout->addWidget(box);
  return box;
}

QLabel* Bold(const char* text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

// The order of the steps matters. The pages come first because LoadQuestions dereferences their
// check boxes, and the tree's signal is connected before a node is selected so that the selection
// at the end fills the heading and shows the first page.
TfrmOutline::TfrmOutline(const TDataContext& context, QWidget* owner) : QDialog(owner), Context(context) {
  setObjectName("frmOutline");
  setWindowTitle("Options");
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  TreeView1 = new QTreeWidget(this);
  TreeView1->setObjectName("TreeView1");
  TreeView1->setHeaderHidden(true);
  TreeView1->setFixedWidth(110);
  for (const char* name : {"Tool Bar", "Messages", "Backups"}) TreeView1->addTopLevelItem(new QTreeWidgetItem({name}));
  body->addWidget(TreeView1);
  auto* right = new QVBoxLayout;
  lblPreference = new QLabel(this);
  lblPreference->setObjectName("lblPreference");
  right->addWidget(lblPreference);
  Pages = new QStackedWidget(this);
  right->addWidget(Pages, 1);
  body->addLayout(right, 1);
  layout->addLayout(body, 1);

  // Each call appends one page to the stack, so this order fixes the indexes 0, 1 and 2 that
  // ShowPage uses.
  BuildToolBarPage();
  BuildMessagesPage();
  BuildBackupsPage();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cmdSave = new QPushButton("&Save", this);
  cmdSave->setObjectName("cmdSave");
  cmdSave->setDefault(true);
  cmdCancel = new QPushButton("&Cancel", this);
  cmdCancel->setObjectName("cmdCancel");
  buttons->addWidget(cmdSave);
  buttons->addWidget(cmdCancel);
  layout->addLayout(buttons);
  connect(cmdSave, &QPushButton::clicked, this, &TfrmOutline::accept);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The tree can report a change to no current item, which is why the pointer is tested before its
  // text is read.
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr) ShowPage(item->text(0));
  });
  // The 110 is the fixed width of the tree set above; changing one means changing the other to
  // keep the room for the pages.
  resize(393 + 110, 345);

  LoadQuestions();
  TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

void TfrmOutline::BuildToolBarPage() {
  auto* toolBar = new QWidget(Pages);
  toolBar->setObjectName("Panel1");
  auto* toolLayout = new QVBoxLayout(toolBar);
  toolLayout->addWidget(Bold("Display Tool Bar buttons", toolBar));
  auto* form = new QFormLayout;
  cboIconOption = new QComboBox(toolBar);
  cboIconOption->setObjectName("cboIconOption");
  cboIconOption->addItems({"Large Icons", "Small Icons"});
  cboTextOption = new QComboBox(toolBar);
  cboTextOption->setObjectName("cboTextOption");
  cboTextOption->addItems({"Show Text Labels", "No Text Labels"});
  form->addRow("Icon options", cboIconOption);
  form->addRow("Text options", cboTextOption);
  toolLayout->addLayout(form);
  // Ticked means that borders are shown, whatever the field's name suggests; the setter and getter
  // pass the value through without inverting it.
  chkFlat = Check("chkFlat", "Show button border", toolBar, toolLayout);
  toolLayout->addStretch();
  Pages->addWidget(toolBar);
}

void TfrmOutline::BuildMessagesPage() {
  auto* messages = new QWidget(Pages);
  messages->setObjectName("Panel2");
  auto* messageLayout = new QVBoxLayout(messages);
  messageLayout->addWidget(Bold("Ask before Deleting...", messages));
  chkDeleteLabelCategory =
      Check("chkDeleteLabelCategory", "Label Categories assigned to Label Names", messages, messageLayout);
  chkDeleteDocCategory = Check("chkDeleteDocCategory", "Document Categories assigned to Folders or Document Types",
                               messages, messageLayout);
  chkDeleteDocType = Check("chkDeleteDocType", "Document Types assigned to Folders ", messages, messageLayout);
  chkDeleteFolderPeriod = Check("chkDeleteFolderPeriod", "Folder Periods assigned to Folders", messages, messageLayout);
  chkDeleteBoxLocation =
      Check("chkDeleteBoxLocation", "Box Locations assigned to a Storage Box", messages, messageLayout);
  chkDestroyFolders =
      Check("chkDestroyFolders", "Stored Folders when deleting a destroyed Storage Box", messages, messageLayout);
  messageLayout->addWidget(Bold("Tell Me About...", messages));
  chkExplainDelete = Check("chkExplainDelete", "The difference between Destroying and Deleting a Storage Box", messages,
                           messageLayout);
  messageLayout->addStretch();
  Pages->addWidget(messages);
}

void TfrmOutline::BuildBackupsPage() {
  auto* backups = new QWidget(Pages);
  backups->setObjectName("Panel3");
  auto* backupLayout = new QVBoxLayout(backups);
  backupLayout->addWidget(Bold("Prompt to backup data when closing Cartavelo...", backups));
  btnAlways = new QRadioButton("Always", backups);
  btnAlways->setObjectName("btnAlways");
  btnModified = new QRadioButton("Only when information changes", backups);
  btnModified->setObjectName("btnModified");
  btnNever = new QRadioButton("Never", backups);
  btnNever->setObjectName("btnNever");
  for (QRadioButton* button : {btnAlways, btnModified, btnNever}) backupLayout->addWidget(button);
  // Radio buttons under one parent exclude each other, so this gives the group a choice from the
  // start, and GetBackupPromptSetting answers 1 until something else is set.
  btnModified->setChecked(true);
  backupLayout->addStretch();
  Pages->addWidget(backups);
}

void TfrmOutline::LoadQuestions() {
  // A box is ticked when its value is missing.
  for (const TQuestionBox& question : Questions()) {
    // A fresh record for each question keeps one question's value from carrying over to the next.
    TPreferenceRecClass preference(Context);
    preference.PreferID = question.Name;
    const bool found = preference.Load();
    const std::string& value = preference.Value;
    if (question.Box == chkDestroyFolders) {
      question.Box->setChecked(!found || value.front() == 'Y');
      // This preference holds two answers in one string. With "N,Y" the first character unticks
      // the box and the third, "Y", is kept for SaveQuestions to write back; a value shorter than
      // three characters leaves nothing to keep.
      FolderAnswer = found && value.size() >= 3 ? value.substr(2, 1) : std::string();
    } else {
      question.Box->setChecked(!found || value == "Y");
    }
  }
}

// The list copies the box pointers at the time of the call, so it may be asked for only after
// BuildMessagesPage has created them.
std::vector<TfrmOutline::TQuestionBox> TfrmOutline::Questions() const {
  return {{chkDestroyFolders, "FolderAsk"},
          {chkDeleteDocType, "DocTypeAsk"},
          {chkDeleteDocCategory, "DocCategoryAsk"},
          {chkDeleteFolderPeriod, "FolderPeriodAsk"},
          {chkDeleteLabelCategory, "LabelCategoryAsk"},
          {chkDeleteBoxLocation, "BoxLocationAsk"},
          {chkExplainDelete, "ExplainDelete"}};
}

// The names must match the tree's node texts exactly. An unknown name still changes the heading
// but leaves the current page in place.
void TfrmOutline::ShowPage(const QString& name) {
  lblPreference->setText(name);
  const int page = name == "Tool Bar" ? 0 : name == "Messages" ? 1 : name == "Backups" ? 2 : -1;
  if (page >= 0) Pages->setCurrentIndex(page);
}

// Styles 0 to 3 mean small icons, small with text, large icons, and large with text. A higher
// number is shown as large with text, so 5 reads back as 3.
void TfrmOutline::SetToolBarStyle(std::uint8_t style) {
  const bool large = style != 0 && style != 1;
  const bool text = style == 1 || style > 2;
  cboIconOption->setCurrentIndex(large ? 0 : 1);
  cboTextOption->setCurrentIndex(text ? 0 : 1);
}

// Index 0 is the "large" or "show text" entry in each list. Large adds 2 and text adds 1, so large
// icons without labels give 2.
std::uint8_t TfrmOutline::GetToolBarStyle() const {
  const bool large = cboIconOption->currentIndex() == 0;
  const bool text = cboTextOption->currentIndex() == 0;
  return static_cast<std::uint8_t>((large ? 2 : 0) + (text ? 1 : 0));
}

void TfrmOutline::SetButtonBorders(bool borders) { chkFlat->setChecked(borders); }
bool TfrmOutline::GetButtonBorders() const { return chkFlat->isChecked(); }

// 0 is Always and 1 is only after changes; a higher number selects Never and reads back as 2.
void TfrmOutline::SetBackupPromptSetting(std::uint8_t setting) {
  (setting == 0 ? btnAlways : setting == 1 ? btnModified : btnNever)->setChecked(true);
}

std::uint8_t TfrmOutline::GetBackupPromptSetting() const {
  return btnAlways->isChecked() ? 0 : btnModified->isChecked() ? 1 : 2;
}

// Writes every question, changed or not. The folder question gets its kept character back behind
// the comma, so unticking a box loaded from "Y,Y" stores "N,Y" and the remembered part survives.
void TfrmOutline::SaveQuestions() {
  for (const TQuestionBox& question : Questions()) {
    const bool ask = question.Box->isChecked();
    TPreferenceRecClass preference(Context);
    preference.PreferID = question.Name;
    preference.SetValue(question.Box == chkDestroyFolders ? std::string(ask ? "Y," : "N,") + FolderAnswer
                                                          : std::string(ask ? "Y" : "N"));
    preference.Save(Context.State.CurrentUser);
    // Asking again means forgetting what the question remembered.
    if (ask) {
      brisel::TRegistry settings;
      const std::string key = std::string(InitializationKey) + "\\" + question.Name;
      // The flag is reset only where the key opens and the value is already there, so a question
      // that remembered nothing gains no entry. An unticked box leaves the flag as it was.
      if (settings.OpenKey(key, false) && settings.ValueExists("DontShow")) settings.WriteInteger("DontShow", 0);
    }
  }
}

// The questions are saved before the base class closes the dialog with Accepted. Cancel is wired
// to reject and so bypasses this.
void TfrmOutline::accept() {
  SaveQuestions();
  QDialog::accept();
}

}  // namespace cartavelo
