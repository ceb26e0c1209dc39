// The record ID travels with its item through sorting, selection and
// lookup, in combo and list boxes alike.
#include "app/ui/widgets/QSCombo.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <type_traits>
#include <utility>
#include <vector>

namespace cartavelo {
namespace {

// The same checks run on TQSComboBox and TQSListBox through templates: Fill adds the items with
// their IDs, and ExpectIdsFollowTexts reads them back, sorts, looks one up and selects it. The IDs
// are in no order and the texts are unsorted, so sorting really moves the items and an ID left
// behind at its old index is noticed.
const std::vector<std::pair<QString, std::int32_t>> Categories = {
    {"Vendor", 12}, {"Customer", 7}, {"Employee", 30}, {"Bank", 4}};

template <class TBox>
void Fill(TBox& box) {
  box.addItem("<New Label Name Category>");
  box.SetItemData(0, 0);
  for (const auto& [text, id] : Categories) {
    box.addItem(text);
    box.SetItemData(box.count() - 1, id);
  }
}

// The general form has no body, so a box type without a specialization of its own fails at build
// time.
template <class TBox>
QString TextAt(const TBox& box, int index);
template <>
QString TextAt(const TQSComboBox& box, int index) {
  return box.itemText(index);
}
template <>
QString TextAt(const TQSListBox& box, int index) {
  return box.item(index)->text();
}

template <class TBox>
void ExpectIdsFollowTexts(TBox& box) {
  Fill(box);
  EXPECT_EQ(box.GetItemData(0), 0);
  for (std::size_t i = 0; i < Categories.size(); ++i)
    EXPECT_EQ(box.GetItemData(static_cast<int>(i) + 1), Categories[i].second);
  // Out of range: nothing stored, -1 read.
  EXPECT_EQ(box.GetItemData(-1), -1);
  EXPECT_EQ(box.GetItemData(box.count()), -1);
  box.SetItemData(box.count(), 99);
  // The write one past the last item must have been dropped, so no item answers to 99.
  EXPECT_EQ(box.IndexOfItemData(99), -1);
  // Sorted: every text keeps its ID.
  if constexpr (std::is_same_v<TBox, TQSComboBox>) {
    box.model()->sort(0);
  } else {
    box.sortItems();
  }
  for (int i = 0; i < box.count(); ++i) {
    const QString text = TextAt(box, i);
    // The first item is not in Categories, so its ID of 0 is the default here.
    std::int32_t expected = 0;
    for (const auto& [name, id] : Categories)
      if (name == text) expected = id;
    EXPECT_EQ(box.GetItemData(i), expected) << text.toStdString();
  }
  // Looked up by ID, chosen, read back.
  const int employee = box.IndexOfItemData(30);
  ASSERT_GE(employee, 0);
  EXPECT_EQ(TextAt(box, employee), "Employee");
  if constexpr (std::is_same_v<TBox, TQSComboBox>) {
    box.setCurrentIndex(employee);
    EXPECT_EQ(box.GetItemData(box.currentIndex()), 30);
  } else {
    box.setCurrentRow(employee);
    EXPECT_EQ(box.GetItemData(box.currentRow()), 30);
  }
}

TEST(QSComboTest, TheComboBoxKeepsEachItemsID) {
  TQSComboBox box;
  ExpectIdsFollowTexts(box);
  box.setCurrentIndex(-1);
  EXPECT_EQ(box.GetItemData(box.currentIndex()), -1) << "nothing chosen";
}

TEST(QSComboTest, TheListBoxKeepsEachItemsID) {
  TQSListBox box;
  ExpectIdsFollowTexts(box);
  box.setCurrentRow(-1);
  EXPECT_EQ(box.GetItemData(box.currentRow()), -1);
}

}  // namespace
}  // namespace cartavelo
