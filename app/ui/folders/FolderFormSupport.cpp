#include "app/ui/folders/FolderFormSupport.h"

#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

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
  combo.setCurrentIndex(combo.findText(Q(text), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

}  // namespace cartavelo
