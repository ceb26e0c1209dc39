// One Qt application object for a test program, on the offscreen platform
// unless the caller picked one (to watch the widgets, say). It is made
// before the first test and ends after the last, so listing the tests needs
// no display. Programs that drive widgets get a QApplication; those that
// only paint (fonts, PDF writers, printers) a QGuiApplication.
#include <gtest/gtest.h>

#include <memory>

#ifdef CARTAVELO_TEST_QT_WIDGETS
#include <QApplication>
using TTestApplication = QApplication;
#else
#include <QGuiApplication>
using TTestApplication = QGuiApplication;
#endif

namespace {

class TQtTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application = std::make_unique<TTestApplication>(ArgumentCount, Arguments);
    TTestApplication::setApplicationDisplayName("Cartavelo");
  }
  void TearDown() override { Application.reset(); }

 private:
  // The application keeps references to these for its lifetime.
  int ArgumentCount = 1;
  char Name[16] = "cartavelo-test";
  char* Arguments[2] = {Name, nullptr};
  std::unique_ptr<TTestApplication> Application;
};

// gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TQtTestEnvironment);

}  // namespace
