// One QGuiApplication for the tests, on the offscreen platform unless the
// caller chose one; fonts, PDF writers and printers need it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>

namespace {

class TQtGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application = std::make_unique<QGuiApplication>(ArgumentCount, Arguments);
  }
  void TearDown() override { Application.reset(); }

 private:
  int ArgumentCount = 1;
  char Name[32] = "test_platform_report_qt";
  char* Arguments[2] = {Name, nullptr};
  std::unique_ptr<QGuiApplication> Application;
};

[[maybe_unused]] ::testing::Environment* const Environment = ::testing::AddGlobalTestEnvironment(new TQtGuiEnvironment);

}  // namespace
