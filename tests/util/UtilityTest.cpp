#include "util/Utility.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProxyStyle>
#include <string>

using namespace qsutil;

namespace {

// A style whose scroll bars are 23 pixels wide, a width no stock style has.
class TWideScrollBarStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    return metric == PM_ScrollBarExtent ? 23 : QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// The arguments an application keeps a reference to for its lifetime.
struct TAppArguments {
  int Count = 1;
  char Name[10] = "test_util";
  char* Values[2] = {Name, nullptr};
};

void UseOffscreenWidgets() {
  // Unless the caller picked a platform (to watch the widgets, say).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace

TEST(ScrollWidth, FollowsTheRunningApplicationsStyle) {
  UseOffscreenWidgets();
  TAppArguments arguments;
  {
    QApplication application(arguments.Count, arguments.Values);
    QApplication::setStyle(new TWideScrollBarStyle);  // the application owns it
    EXPECT_EQ(ScrollWidth(), 22);
  }
  // The application is gone: the fixed width again.
  EXPECT_EQ(ScrollWidth(), 16);
}

TEST(ScrollWidth, AnApplicationWithoutWidgetsHasNoStyleToAsk) {
  TAppArguments arguments;
  QCoreApplication application(arguments.Count, arguments.Values);
  EXPECT_EQ(ScrollWidth(), 16);
}

TEST(AndAdjustment, UnAdjustGivesTheTextBack) {
  const char* texts[] = {"", "&", "R&D", "&&&", "A & B && C", "&\u00e9&", "no mark"};
  for (const char* text : texts) EXPECT_EQ(AndUnAdjust(AndAdjustment(text)), text) << text;
}
