/*
 * Builds the buttons and combo rows of the folder forms and moves record IDs in and out of their
 * combo boxes. Each entry carries its row's ID as item data, so a form selects by text and reads
 * back an ID.
 */
#include "app/ui/folders/FolderFormSupport.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

QPushButton* FormButton(const char* name, const char* text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
  // whichever has the focus.
  button->setAutoDefault(false);
  return button;
}

void AddComboRow(QGridLayout& grid, int row, const char* label, TQSComboBox*& combo, const char* name,
                 QPushButton*& button, const char* buttonName, const char* buttonText) {
  // The grid must already be installed on a widget; without one this is null and the new controls
  // get no parent.
  QWidget* owner = grid.parentWidget();
  grid.addWidget(new QLabel(label, owner), row, 0);
  combo = new TQSComboBox(owner);
  combo->setObjectName(name);
  // As wide as the longest choice of the reference list, filled later.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  grid.addWidget(combo, row, 1);
  button = FormButton(buttonName, buttonText, owner);
  grid.addWidget(button, row, 2);
}

// The returned layout has no parent yet, so the caller must add it to the form's own layout.
QHBoxLayout* OkCancelHelpRow(QWidget* form, QPushButton*& cmdOK, QPushButton*& cmdCancel, QPushButton*& cmdHelp) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cmdOK = new QPushButton("OK", form);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  cmdCancel = FormButton("cmdCancel", "Cancel", form);
  cmdHelp = FormButton("cmdHelp", "&Help", form);
  for (QPushButton* b : {cmdOK, cmdCancel, cmdHelp}) buttons->addWidget(b);
  return buttons;
}

void FillCombo(TQSComboBox& combo, const std::vector<TListRow>& rows, std::string_view firstText) {
  combo.clear();
  if (!firstText.empty()) {
    combo.addItem(Q(firstText));
    combo.SetItemData(0, 0);
  }
  for (const TListRow& row : rows) {
    combo.addItem(Q(row.Text));
    combo.SetItemData(combo.count() - 1, row.ID);
  }
}

void AppendAndSelect(TQSComboBox& combo, std::string_view text, std::int32_t id) {
  combo.addItem(Q(text));
  combo.SetItemData(combo.count() - 1, id);
  combo.setCurrentIndex(combo.count() - 1);
}

std::int32_t SelectedID(const TQSComboBox& combo) { return combo.GetItemData(combo.currentIndex()); }

void SelectText(TQSComboBox& combo, std::string_view text) {
  // findText answers -1 when no entry matches, and setting that index clears the selection.
  combo.setCurrentIndex(combo.findText(Q(text), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

}  // namespace cartavelo
