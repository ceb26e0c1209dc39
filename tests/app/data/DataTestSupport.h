// Test support for the records data layer: a scripted stand-in for the user
// interface's services that records every message, progress window and
// terminate request and answers from a script, and a fixture that gives each
// test its own settings files, data folder, application state and services,
// which the data modules and contexts of the test are made with. Neither is
// installed in the process: what the data layer does not reach through its
// context shows as a message or a state that the test does not see.
//
//   class BoxTest : public AppDataTest {};
//   TEST_F(BoxTest, ...) {
//     Ui.Answers.push_back(mrYes);              // the next question's answer
//     ...
//     ASSERT_EQ(Ui.Messages.size(), 1u);
//     EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data lock error");
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppState.h"
#include "app/data/UiServices.h"
#include "tests/support/TempFolder.h"

namespace cartavelo::testing_support {

struct TShownMessage {
  std::string Heading;
  std::string Text;
  TMessageKind Kind = mkNone;
  std::uint16_t Buttons = 0;
  std::int32_t HelpContext = 0;
};

struct TRecordedProgress {
  std::string Message;
  std::int32_t Max = 0;
  std::int32_t Steps = 0;
};

class TScriptedUiServices : public TUiServices {
 public:
  TScriptedUiServices() = default;
  TScriptedUiServices(const TScriptedUiServices&) = delete;
  TScriptedUiServices& operator=(const TScriptedUiServices&) = delete;

  TModalResult ShowMessageDialog(std::string_view heading, std::string_view text, TMessageKind kind,
                                 std::uint16_t buttons, std::int32_t helpContext) override {
    Messages.push_back({std::string(heading), std::string(text), kind, buttons, helpContext});
    if (!Answers.empty()) {
      const TModalResult answer = Answers.front();
      Answers.pop_front();
      return answer;
    }
    if (buttons & mbOK) return mrOk;
    return (buttons & mbNo) ? mrNo : mrCancel;
  }
  void SetBusyCursor(bool busy) override { Busy = busy; }
  std::unique_ptr<TProgressWindow> ShowProgress(std::string_view message, std::int32_t max) override {
    Progress.push_back(std::make_shared<TRecordedProgress>(TRecordedProgress{std::string(message), max, 0}));
    return std::make_unique<TWindow>(Progress.back());
  }
  void Terminate() override { ++TerminateRequests; }
  std::string SpecialFolderPath(TSpecialFolder) override { return SpecialFolder; }
  bool IsLocalDrive(std::string_view) override { return LocalDrive; }
  std::int32_t ColorDepth() override { return Colors; }
  std::int32_t ScreenPixelsPerInch() override { return PixelsPerInch; }

  std::vector<TShownMessage> Messages;
  // Answers of the next questions, in order; when none is left a message
  // with OK answers OK, else No, else Cancel.
  std::deque<TModalResult> Answers;
  bool Busy = false;
  std::vector<std::shared_ptr<TRecordedProgress>> Progress;
  int TerminateRequests = 0;
  std::string SpecialFolder = "/tmp";
  bool LocalDrive = true;
  std::int32_t Colors = 24;
  std::int32_t PixelsPerInch = 96;

  // The data-folder dialogs. The New Database dialog answers the next of
  // NewDBAnswers, else NewDBDialog's answer (a dialog that acts while it
  // shows), else as a cancelling user; the Select Folder dialog answers the
  // next of SelectFolderAnswers, else cancels. Each call is recorded.
  TNewDBDialogAnswer ShowNewDBDialog(std::string_view folder) override {
    NewDBDialogFolders.emplace_back(folder);
    if (!NewDBAnswers.empty()) {
      TNewDBDialogAnswer answer = NewDBAnswers.front();
      NewDBAnswers.pop_front();
      return answer;
    }
    if (NewDBDialog) return NewDBDialog(folder);
    return {mrCancel, std::string(folder), true};
  }
  std::optional<std::string> ShowSelectFolderDialog(std::string_view prompt, std::string_view folder,
                                                    std::int32_t helpContext) override {
    SelectFolderCalls.push_back({std::string(prompt), std::string(folder), helpContext});
    if (SelectFolderAnswers.empty()) return std::nullopt;
    std::optional<std::string> answer = SelectFolderAnswers.front();
    SelectFolderAnswers.pop_front();
    return answer;
  }

  struct TSelectFolderCall {
    std::string Prompt;
    std::string Folder;
    std::int32_t HelpContext = 0;
  };
  // File dialogs answer the next of FileAnswers (a path chosen, or none:
  // cancelled), else cancel; each request is recorded.
  bool ExecuteFileDialog(TFileDialogRequest& request) override {
    FileDialogs.push_back(request);
    if (FileAnswers.empty() || !FileAnswers.front()) {
      if (!FileAnswers.empty()) FileAnswers.pop_front();
      return false;
    }
    request.FileName = *FileAnswers.front();
    FileAnswers.pop_front();
    return true;
  }
  std::deque<std::optional<std::string>> FileAnswers;
  std::vector<TFileDialogRequest> FileDialogs;

  std::deque<TNewDBDialogAnswer> NewDBAnswers;
  std::function<TNewDBDialogAnswer(std::string_view folder)> NewDBDialog;
  std::vector<std::string> NewDBDialogFolders;
  std::deque<std::optional<std::string>> SelectFolderAnswers;
  std::vector<TSelectFolderCall> SelectFolderCalls;

 private:
  class TWindow : public TProgressWindow {
   public:
    explicit TWindow(std::shared_ptr<TRecordedProgress> record) : Record(std::move(record)) {}
    void SetMax(std::int32_t max) override { Record->Max = max; }
    void SetMessage(std::string_view text) override { Record->Message = text; }
    void Step() override { ++Record->Steps; }

   private:
    std::shared_ptr<TRecordedProgress> Record;
  };
};

// Each test gets its own settings files ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS,
// $XDG_DATA_HOME under a scratch folder), an empty data folder (DataFolder,
// ending in "/"), the start-up application state with the user "tester"
// (State), and the scripted services (Ui).
class AppDataTest : public ::testing::Test {
 protected:
  AppDataTest() : DataFolder(Scratch.Path + "data/") {
    setenv("XDG_CONFIG_HOME", (Scratch.Path + "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (Scratch.Path + "machine").c_str(), 1);
    setenv("XDG_DATA_HOME", (Scratch.Path + "share").c_str(), 1);
    std::system(("mkdir -p '" + DataFolder + "'").c_str());
    State.CurrentUser = "tester";
    Ui.SpecialFolder = Scratch.Path + "share";
  }

  brisel::testing_support::TTempFolder Scratch;
  const std::string DataFolder;
  TApplicationState State;
  TScriptedUiServices Ui;
};

}  // namespace cartavelo::testing_support
