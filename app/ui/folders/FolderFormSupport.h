// What the folder forms share: combo boxes filled from a filler's rows with
// an "all" or "none" entry first, texts between the data layer's UTF-8 and
// Qt, and the one-button information message the forms show.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/FillerRows.h"
#include "app/data/UiServices.h"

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

// An information message with OK.
inline void ShowInformation(TUiServices& ui, std::string_view heading, std::string_view text) {
  ui.ShowMessageDialog(heading, text, mkInformation, mbOK, 0);
}

}  // namespace cartavelo
