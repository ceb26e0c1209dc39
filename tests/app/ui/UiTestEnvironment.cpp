// One application object for the program's widget tests, the program's own
// (with its exception net), on the offscreen platform unless the caller
// picked one. It is made before the first test and ends after the last.
#include <gtest/gtest.h>

#include <memory>

#include "app/ui/app/Application.h"

namespace {

class TUiTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application = std::make_unique<cartavelo::TCartaveloApplication>(ArgumentCount, Arguments);
  }
  void TearDown() override { Application.reset(); }

 private:
  int ArgumentCount = 1;
  char Name[16] = "test_app_ui";
  char* Arguments[2] = {Name, nullptr};
  std::unique_ptr<cartavelo::TCartaveloApplication> Application;
};

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TUiTestEnvironment);

}  // namespace
