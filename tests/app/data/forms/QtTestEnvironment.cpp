// One QApplication for the forms' tests, on the offscreen platform unless
// the caller picked one (to watch the widgets, say). It is made before the
// first test and ends after the last, so listing the tests needs no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class TQtTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application = std::make_unique<QApplication>(ArgumentCount, Arguments);
    QApplication::setApplicationDisplayName("Cartavelo");
  }
  void TearDown() override { Application.reset(); }

 private:
  // The application keeps references to these for its lifetime.
  int ArgumentCount = 1;
  char Name[24] = "test_app_data_forms";
  char* Arguments[2] = {Name, nullptr};
  std::unique_ptr<QApplication> Application;
};

// gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TQtTestEnvironment);

}  // namespace
