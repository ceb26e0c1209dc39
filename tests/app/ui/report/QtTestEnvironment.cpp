// One QApplication for the report windows' tests, on the offscreen platform
// unless the caller picked one. Made before the first test, ended after the
// last, so listing the tests needs no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class TQtTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application = std::make_unique<QApplication>(ArgumentCount, Arguments);
  }
  void TearDown() override { Application.reset(); }

 private:
  int ArgumentCount = 1;
  char Name[24] = "test_app_ui_report";
  char* Arguments[2] = {Name, nullptr};
  std::unique_ptr<QApplication> Application;
};

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TQtTestEnvironment);

}  // namespace
