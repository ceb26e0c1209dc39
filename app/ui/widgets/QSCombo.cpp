/*
 * Stores a record ID in each item's Qt::UserRole data and finds items again by that ID, with the
 * same results for the combo box and the list box.
 */
#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

TQSComboBox::TQSComboBox(QWidget* parent) : QComboBox(parent) {}

void TQSComboBox::SetItemData(int index, std::int32_t id) {
  if (index < 0 || index >= count()) return;
  setItemData(index, id, Qt::UserRole);
}

std::int32_t TQSComboBox::GetItemData(int index) const {
  if (index < 0 || index >= count()) return -1;
  const QVariant data = itemData(index, Qt::UserRole);
  // An item whose ID was never set reads 0, while -1 means there is no such item; callers must
  // keep the two apart.
  return data.isValid() ? data.toInt() : 0;
}

int TQSComboBox::IndexOfItemData(std::int32_t id) const { return findData(id, Qt::UserRole); }

TQSListBox::TQSListBox(QWidget* parent) : QListWidget(parent) {}

void TQSListBox::SetItemData(int index, std::int32_t id) {
  if (QListWidgetItem* entry = item(index)) entry->setData(Qt::UserRole, id);
}

std::int32_t TQSListBox::GetItemData(int index) const {
  const QListWidgetItem* entry = item(index);
  if (entry == nullptr) return -1;
  const QVariant data = entry->data(Qt::UserRole);
  return data.isValid() ? data.toInt() : 0;
}

int TQSListBox::IndexOfItemData(std::int32_t id) const {
  for (int i = 0; i < count(); ++i) {
    if (item(i)->data(Qt::UserRole) == QVariant(id)) return i;
  }
  return -1;
}

}  // namespace cartavelo
