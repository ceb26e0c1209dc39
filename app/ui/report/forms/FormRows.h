// The rows the report and label windows share, laid out by Qt so that their
// captions fit at the desktop's font: the move buttons between the two
// lists, and the window's buttons along the bottom, each at least the
// designed size and wider where its caption needs it.
//
//   grid->addLayout(MoveButtonColumn({IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}), 1, 1);
//   layout->addLayout(ButtonRow({cmdExport, cmdPreview, cmdPrint, cmdClose, cmdHelp}));
#pragma once

#include <QAbstractButton>
#include <QBoxLayout>
#include <initializer_list>

namespace cartavelo {

// The designed sizes: move buttons 25 x 25, the window's buttons 80 x 25.
inline constexpr int MoveButtonSide = 25;
inline constexpr int WindowButtonWidth = 80;
inline constexpr int WindowButtonHeight = 25;

// The four move buttons, of one width, down the space between the lists,
// the two that include apart from the two that exclude.
inline QVBoxLayout* MoveButtonColumn(std::initializer_list<QAbstractButton*> topToBottom) {
  auto* column = new QVBoxLayout;
  column->addStretch(2);
  int n = 0;
  for (QAbstractButton* button : topToBottom) {
    button->setMinimumSize(MoveButtonSide, MoveButtonSide);
    if (n++ == 2) column->addSpacing(8);
    column->addWidget(button);
  }
  column->addStretch(3);
  return column;
}

// The window's buttons, to the right.
inline QHBoxLayout* ButtonRow(std::initializer_list<QAbstractButton*> leftToRight) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addStretch(1);
  for (QAbstractButton* button : leftToRight) {
    button->setMinimumSize(WindowButtonWidth, WindowButtonHeight);
    row->addWidget(button);
  }
  return row;
}

}  // namespace cartavelo
