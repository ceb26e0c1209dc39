// Combo and list boxes whose items carry the ID of the record they stand
// for. Callers add the text first and then set the ID at the new item's
// index; the ID lives in the item's own data (Qt::UserRole), so it travels
// with the item through sorting and selection.
//
//   cboCategory->addItem("<New Label Name Category>");
//   cboCategory->SetItemData(0, 0);
//   const std::int32_t id = cboCategory->GetItemData(cboCategory->currentIndex());   // -1: nothing chosen
//
// An index outside the items stores nothing and reads -1. Main thread only.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <cstdint>

namespace cartavelo {

class TQSComboBox : public QComboBox {
 public:
  explicit TQSComboBox(QWidget* parent = nullptr);

  void SetItemData(int index, std::int32_t id);
  std::int32_t GetItemData(int index) const;
  // The index of the first item carrying id, -1 when none does.
  int IndexOfItemData(std::int32_t id) const;
};

class TQSListBox : public QListWidget {
 public:
  explicit TQSListBox(QWidget* parent = nullptr);

  void SetItemData(int index, std::int32_t id);
  std::int32_t GetItemData(int index) const;
  int IndexOfItemData(std::int32_t id) const;
};

}  // namespace cartavelo
