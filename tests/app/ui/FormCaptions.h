// Whether a form's captions fit: the texts of its shown labels (those that
// do not wrap), check boxes, radio buttons and push buttons that are wider
// than the control that draws them, at the form's own font or one scaled
// from it.
//
//   EXPECT_EQ(CutCaptionsAt(form, 1.3), std::vector<std::string>{});
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace cartavelo::testing_support {

// The captions of a shown form's labels, check boxes and buttons that do not
// fit their controls.
inline std::vector<std::string> CutCaptions(QWidget& form) {
  std::vector<std::string> cut;
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    QString text;
    if (const auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->wordWrap()) text = label->text();
    if (const auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    text.remove('&');
    if (text.isEmpty()) continue;
    // A button or box draws its own frame and mark around the text.
    const int frame = qobject_cast<QAbstractButton*>(widget) != nullptr
                          ? widget->sizeHint().width() - widget->fontMetrics().horizontalAdvance(text)
                          : 0;
    if (widget->width() < widget->fontMetrics().horizontalAdvance(text) + std::max(frame, 0))
      cut.push_back(text.toStdString());
  }
  return cut;
}

// The form at its font scaled by scale, shown and sized to its contents;
// the captions that are cut there.
inline std::vector<std::string> CutCaptionsAt(QWidget& form, double scale) {
  QFont font = form.font();
  font.setPointSizeF(font.pointSizeF() * scale);
  form.setFont(font);
  form.show();
  form.adjustSize();
  return CutCaptions(form);
}

}  // namespace cartavelo::testing_support
