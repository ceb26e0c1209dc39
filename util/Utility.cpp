#include "util/Utility.h"

#include <QApplication>
#include <QStyle>
#include <utility>

#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineStrings.h"

namespace qsutil {

namespace {

// The short-string cut, at a character boundary.
std::string CutToShortText(std::string text) {
  text.resize(brisel::Utf8CutLength(text, brisel::MaxShortTextLength));
  return text;
}

// A vertical scroll bar of the standard Windows metrics at 96 pixels per
// inch, which the grids' column widths were laid out for.
constexpr std::int32_t DefaultScrollBarWidth = 17;

}  // namespace

std::int32_t ScrollWidth() {
  // QApplication::style() needs a QApplication; a QCoreApplication or a
  // QGuiApplication has no widget style to ask.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return DefaultScrollBarWidth - 1;
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 1;
}

std::string AndAdjustment(std::string_view source) {
  std::string result;
  result.reserve(source.size() * 2);
  for (const char c : source) {
    result.push_back(c);
    if (c == '&') result.push_back('&');
  }
  return CutToShortText(std::move(result));
}

std::string AndUnAdjust(std::string_view source) {
  std::string result;
  result.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    result.push_back(source[i]);
    if (source[i] == '&' && i + 1 < source.size() && source[i + 1] == '&') ++i;
  }
  return CutToShortText(std::move(result));
}

}  // namespace qsutil
