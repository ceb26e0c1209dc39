// Whether a form's captions fit: the texts of its shown labels (on one line
// or, wrapped, on as many as they need), check boxes, radio buttons, push buttons and tool buttons
// that show their text, the current texts of its combo boxes and the
// headings of its grids that are wider than the control that draws them,
// at the form's own font or one scaled from it.
//
//   EXPECT_EQ(CutCaptionsAt(form, 1.3), std::vector<std::string>{});
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace cartavelo::testing_support {

namespace captions {

inline bool IsRich(const QLabel& label) {
  return label.textFormat() == Qt::RichText ||
         (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// The text a label shows: rich text without its markup.
inline QString ShownText(const QLabel& label) {
  return IsRich(label) ? QTextDocumentFragment::fromHtml(label.text()).toPlainText() : label.text();
}

// Whether a tool button draws its text: not when it shows only its icon.
inline bool ShowsText(const QToolButton& button) {
  Qt::ToolButtonStyle style = button.toolButtonStyle();
  if (style == Qt::ToolButtonFollowStyle)
    style = static_cast<Qt::ToolButtonStyle>(button.style()->styleHint(QStyle::SH_ToolButtonStyle, nullptr, &button));
  return style != Qt::ToolButtonIconOnly || button.icon().isNull();
}

// The headings of a shown grid header that do not fit their sections.
inline void CutHeadings(const QHeaderView& header, std::vector<std::string>& cut) {
  const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
  for (int section = 0; section < header.count(); ++section) {
    if (header.isSectionHidden(section) || header.sectionSize(section) == 0) continue;
    const QString text = header.model()->headerData(section, header.orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty()) continue;
    const int arrow = header.isSortIndicatorShown() && header.sortIndicatorSection() == section
                          ? header.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &header) + margin
                          : 0;
    if (header.sectionSize(section) < header.fontMetrics().horizontalAdvance(text) + 2 * margin + arrow)
      cut.push_back(text.toStdString());
  }
}

}  // namespace captions

// The captions of a shown form's labels, buttons, combo boxes and grid
// headings that do not fit their controls.
inline std::vector<std::string> CutCaptions(QWidget& form) {
  std::vector<std::string> cut;
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    if (const auto* header = qobject_cast<QHeaderView*>(widget)) {
      if (header->orientation() == Qt::Horizontal) captions::CutHeadings(*header, cut);
      continue;
    }
    if (const auto* combo = qobject_cast<QComboBox*>(widget); combo != nullptr && !combo->isEditable()) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      const QRect field =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
      const QString text = combo->currentText();
      if (!text.isEmpty() && field.width() < combo->fontMetrics().horizontalAdvance(text))
        cut.push_back(text.toStdString());
      continue;
    }
    QString text;
    if (const auto* label = qobject_cast<QLabel*>(widget); label != nullptr && label->wordWrap()) {
      // A wrapped text needs the height of its lines at the label's width.
      const QMargins margins = label->contentsMargins();
      const int width = label->width() - margins.left() - margins.right();
      int needed = QFontMetrics(label->font())
                       .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, captions::ShownText(*label))
                       .height();
      if (captions::IsRich(*label)) {
        // Rich text (a table of captions and values) is laid out as the
        // label lays it out.
        QTextDocument shown;
        shown.setDocumentMargin(0);
        shown.setDefaultFont(label->font());
        shown.setHtml(label->text());
        shown.setTextWidth(width);
        needed = static_cast<int>(std::ceil(shown.size().height()));
      }
      if (!label->text().isEmpty() && label->height() - margins.top() - margins.bottom() < needed)
        cut.push_back(captions::ShownText(*label).toStdString());
      continue;
    } else if (label != nullptr) {
      text = captions::ShownText(*label);
    }
    if (const auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (const auto* tool = qobject_cast<QToolButton*>(widget); tool != nullptr && !captions::ShowsText(*tool))
      text.clear();
    text.remove('&');
    if (text.isEmpty()) continue;
    // A button or box draws its own frame and mark around the text; a push
    // button its frame and icon only (the style's least width for one with
    // text is no room the text needs).
    int frame = 0;
    if (const auto* push = qobject_cast<QPushButton*>(widget)) {
      QStyleOptionButton option;
      option.initFrom(push);
      option.features = push->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
      frame = push->width() - push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
      if (!push->icon().isNull()) frame += push->iconSize().width() + 4;
    } else if (qobject_cast<QAbstractButton*>(widget) != nullptr) {
      frame = widget->sizeHint().width() - widget->fontMetrics().horizontalAdvance(text);
    }
    if (widget->width() < widget->fontMetrics().horizontalAdvance(text) + std::max(frame, 0))
      cut.push_back(text.toStdString());
  }
  return cut;
}

// The texts of a shown form's labels and buttons drawn at a font of fewer
// than points.
inline std::vector<std::string> TextsSmallerThan(QWidget& form, double points) {
  std::vector<std::string> small;
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    QString text;
    if (const auto* label = qobject_cast<QLabel*>(widget)) text = captions::ShownText(*label);
    if (const auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (text.trimmed().isEmpty()) continue;
    if (QFontInfo(widget->font()).pointSizeF() < points) small.push_back(text.remove('&').toStdString());
  }
  return small;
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
