// The user-interface services of the running program on Qt Widgets: the
// message box, the busy cursor, the "Please wait..." progress window, the end
// of the run, special folders, the kind of drive a path lies on, screen
// facts and the data-folder dialogs. The program makes one after its
// QApplication, installs it for its start-up and builds its data context
// over it:
//
//   TQtUiServices services;
//   services.ShowHelp = [](std::int32_t context) { ... open the help page ... };
//   SetUiServices(&services);
//   TAppDBDataMod module(AppState(), services);
//   ...
//   SetUiServices(nullptr);
//
// Main thread only.
#pragma once

#include <QMessageBox>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/UiServices.h"

class QDialog;

namespace cartavelo {

class TQtUiServices : public TUiServices {
 public:
  TQtUiServices() = default;
  // Gives the cursor back if it is still busy.
  ~TQtUiServices() override;
  TQtUiServices(const TQtUiServices&) = delete;
  TQtUiServices& operator=(const TQtUiServices&) = delete;

  TModalResult ShowMessageDialog(std::string_view heading, std::string_view text, TMessageKind kind,
                                 std::uint16_t buttons, std::int32_t helpContext) override;
  TModalResult ShowCheckedMessage(std::string_view heading, std::string_view text, TMessageKind kind,
                                  std::uint16_t buttons, std::string_view checkText, std::int32_t helpContext,
                                  bool& checked) override;
  void OpenHelp(std::int32_t helpContext) override;
  bool ExecuteFileDialog(TFileDialogRequest& request) override;
  void SetBusyCursor(bool busy) override;
  std::unique_ptr<TProgressWindow> ShowProgress(std::string_view message, std::int32_t max) override;
  void Terminate() override;
  // work on a thread of its own; done queued to the application's thread.
  void RunInBackground(std::function<void()> work, std::function<void()> done) override;

  std::string SpecialFolderPath(TSpecialFolder folder) override;
  bool IsLocalDrive(std::string_view path) override;
  std::int32_t ColorDepth() override;
  std::int32_t ScreenPixelsPerInch() override;

  TNewDBDialogAnswer ShowNewDBDialog(std::string_view folder) override;
  std::optional<std::string> ShowSelectFolderDialog(std::string_view prompt, std::string_view folder,
                                                    std::int32_t helpContext) override;

  // Opens the help of a context (the message boxes' and the forms' Help
  // buttons); nothing until the program sets it.
  std::function<void(std::int32_t)> ShowHelp;

 protected:
  // Runs a dialog modally and answers its result; tests drive the dialog in
  // place of the modal loop.
  virtual int RunModal(QDialog& dialog);

 private:
  bool Busy = false;
};

// The message box ShowMessageDialog runs: titled with the application's
// name, the heading as its main text and the text below it, the kind's icon,
// the buttons asked for, and Help when helpContext is above 0 (Help opens
// the help through showHelp and leaves the box open).
std::unique_ptr<QMessageBox> MakeMessageBox(std::string_view heading, std::string_view text, TMessageKind kind,
                                            std::uint16_t buttons, std::int32_t helpContext,
                                            std::function<void(std::int32_t)> showHelp);
// The modal result of the button that closed the box; the box's escape
// button's when it closed otherwise, else Cancel.
TModalResult MessageBoxResult(const QMessageBox& box);

// A filter written with "|" between descriptions and patterns
// ("Backup (*.zip)|*.zip|All files (*.*)|*.*") as the file dialog's list of
// name filters ("Backup (*.zip)", "All files (*.*)"): a description that
// names its patterns already stays as it is, another gets them added.
QStringList FileDialogFilters(std::string_view filter);

// Whether a file system type as /proc/self/mountinfo names it ("nfs4",
// "cifs", "fuse.sshfs") is one on another machine.
bool IsNetworkFileSystem(std::string_view type);
// The file system type of the mount that holds path, given the text of a
// mountinfo file; empty when no line matches.
std::string FileSystemTypeOf(std::string_view path, std::string_view mountInfo);

}  // namespace cartavelo
