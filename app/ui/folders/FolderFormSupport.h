// What the folder forms share: combo boxes filled from a filler's rows with
// an "all" or "none" entry first, texts between the data layer's UTF-8 and
// Qt, the one-button information message the forms show, and their buttons:
// the combo rows with a "New" button beside and the OK, Cancel, Help row.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/FillerRows.h"
#include "app/data/UiServices.h"

class QGridLayout;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace cartavelo {

class TQSComboBox;

inline QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
inline std::string S(const QString& text) { return text.toStdString(); }

// Empties the combo box and fills it with the rows, each carrying its ID;
// with a first text, that entry goes first carrying 0.
void FillCombo(TQSComboBox& combo, const std::vector<TListRow>& rows, std::string_view firstText = {});
// Appends a text carrying id and selects it.
void AppendAndSelect(TQSComboBox& combo, std::string_view text, std::int32_t id);
// The ID the selected entry carries: -1 with nothing selected.
std::int32_t SelectedID(const TQSComboBox& combo);
// Selects the entry whose text is text; none (-1) when no entry has it.
void SelectText(TQSComboBox& combo, std::string_view text);

// A named push button that Enter does not press.
QPushButton* FormButton(const char* name, const char* text, QWidget* parent);
// On one row of the grid: the label, the named combo box and its button,
// all owned by the grid's widget.
void AddComboRow(QGridLayout& grid, int row, const char* label, TQSComboBox*& combo, const char* name,
                 QPushButton*& button, const char* buttonName, const char* buttonText);
// The row at a form's foot: OK (the default), Cancel and Help at the right.
QHBoxLayout* OkCancelHelpRow(QWidget* form, QPushButton*& cmdOK, QPushButton*& cmdCancel, QPushButton*& cmdHelp);

// An information message with OK.
inline void ShowInformation(TUiServices& ui, std::string_view heading, std::string_view text) {
  ui.ShowMessageDialog(heading, text, mkInformation, mbOK, 0);
}

}  // namespace cartavelo
