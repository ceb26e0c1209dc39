// Test support for the data layer's forms: the data-layer fixture (own
// settings, data folder, scripted services) plus showing a window and making
// it the active one, so that focus checks see what a user would.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "tests/app/data/DataTestSupport.h"

namespace cartavelo::testing_support {

class FormsTest : public AppDataTest {
 protected:
  // Shows window and activates it; false when the platform would not.
  static bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
};

}  // namespace cartavelo::testing_support
