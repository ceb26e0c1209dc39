/*
 * Answers the data layer's requests where no user interface is installed, and holds the message
 * helpers that work over any implementation. The defaults return at once without waiting for a
 * user: messages go to the error stream, dialogs come back as cancelled, and background work runs
 * on the spot. UiServices() chooses between the installed object and a built-in default through
 * one shared pointer, which SetUiServices swaps. The helpers at the end take the services as a
 * parameter and never look at that pointer.
 */
#include "app/data/UiServices.h"

#include <sys/statfs.h>

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <iostream>

#include "platform/registry/Registry.h"

namespace cartavelo {
namespace {

// Handed out in place of a window so that a caller can report its steps without testing for null.
class TSilentProgress final : public TProgressWindow {
 public:
  void SetMax(std::int32_t) override {}
  void SetMessage(std::string_view) override {}
  void Step() override {}
};

// Not owned; null means that UiServices() answers with the default object.
TUiServices* Installed = nullptr;

}  // namespace

// The order of the tests decides the answer when several buttons are offered: OK, then No, then
// Cancel. For mbYes | mbNo (3) the OK bit (4) is clear and the No bit (2) is set, so the answer is
// mrNo. A set with none of the three gives mrNone, never a Yes.
TModalResult TUiServices::ShowMessageDialog(std::string_view heading, std::string_view text, TMessageKind,
                                            std::uint16_t buttons, std::int32_t) {
  std::cerr << heading << ": " << text << '\n';
  if (buttons & mbOK) return mrOk;
  if (buttons & mbNo) return mrNo;
  return (buttons & mbCancel) ? mrCancel : mrNone;
}

// Goes through the virtual ShowMessageDialog, so an implementation that overrides only that method
// receives these messages too.
TModalResult TUiServices::ShowCheckedMessage(std::string_view heading, std::string_view text, TMessageKind kind,
                                             std::uint16_t buttons, std::string_view, std::int32_t helpContext,
                                             bool& checked) {
  checked = false;
  return ShowMessageDialog(heading, text, kind, buttons, helpContext);
}

void TUiServices::OpenHelp(std::int32_t) {}

// The request stays as it came, so FileName holds no new choice.
bool TUiServices::ExecuteFileDialog(TFileDialogRequest&) { return false; }

TPrinterFacts TUiServices::PrinterFacts() { return {}; }

std::string TUiServices::DocumentsFolder() {
  QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Qt gives an empty path when it cannot determine the location. The loop below stops at one
  // character, so a root of "/" survives.
  if (path.isEmpty()) path = QDir::homePath();
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path.toStdString();
}

void TUiServices::SetBusyCursor(bool) {}

std::unique_ptr<TProgressWindow> TUiServices::ShowProgress(std::string_view, std::int32_t) {
  return std::make_unique<TSilentProgress>();
}

void TUiServices::Terminate() {}

// done has already run when this returns, so whatever it relies on must be ready before the call.
// An exception from work passes to the caller and done is skipped.
void TUiServices::RunInBackground(std::function<void()> work, std::function<void()> done) {
  work();
  done();
}

std::string TUiServices::SpecialFolderPath(TSpecialFolder) {
  // Both the machine's and the user's application data go to the user's XDG
  // data folder: the system data folders are not writable by users.
  QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (path.isEmpty()) path = QDir::homePath() + "/.local/share";
  // Makes missing parent folders as well, and leaves an existing folder alone.
  QDir().mkpath(path);
  return path.toStdString();
}

bool TUiServices::IsLocalDrive(std::string_view path) {
  struct statfs info {};
  // A path that cannot be queried, such as one that does not exist, counts as local.
  if (statfs(std::string(path).c_str(), &info) != 0) return true;
  // The type of f_type differs between platforms; as unsigned, values with the top bit of 32 set,
  // such as the CIFS one, still match where it is a signed 32-bit number.
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x65735546:  // FUSE
      return false;
    default: return true;
  }
}

std::int32_t TUiServices::ColorDepth() { return 24; }

std::int32_t TUiServices::ScreenPixelsPerInch() { return 96; }

TNewDBDialogAnswer TUiServices::ShowNewDBDialog(std::string_view folder) {
  return TNewDBDialogAnswer{mrCancel, std::string(folder), true};
}

std::optional<std::string> TUiServices::ShowSelectFolderDialog(std::string_view, std::string_view, std::int32_t) {
  return std::nullopt;
}

TUiServices& UiServices() {
  // Made on the first call and kept until the program ends, so the reference stays valid.
  static TUiServices fallback;
  return Installed ? *Installed : fallback;
}

// The answer is nullptr when the default was in effect; passing it back later restores that state.
TUiServices* SetUiServices(TUiServices* services) {
  TUiServices* old = Installed;
  Installed = services;
  return old;
}

void ShowOkMessage(TUiServices& ui, std::string_view heading, std::string_view text, TMessageKind kind,
                   std::int32_t helpContext) {
  // The cursor is not made busy again after the message, unlike in AskYesNo after a Yes.
  ui.SetBusyCursor(false);
  ui.ShowMessageDialog(heading, text, kind, mbOK, helpContext);
}

// text comes before heading here, the reverse of ShowCheckedMessage; both are string views, so
// swapped arguments would still compile.
TModalResult ShowDontShowAgainDialog(TUiServices& ui, std::string_view text, std::string_view heading,
                                     TMessageKind kind, std::uint16_t buttons, std::string_view key,
                                     std::string_view checkText, std::int32_t helpContext) {
  if (!key.empty()) {
    brisel::TRegistry settings;
    if (settings.OpenKeyReadOnly(key) && settings.ValueExists("DontShow") && settings.ValueExists("ModalResult")) {
      try {
        // An unticked box is stored as 0, which leads on to the question again. Both reads stand
        // inside the try, so a bad value in either one also ends in asking.
        if (settings.ReadInteger("DontShow") != 0)
          return static_cast<TModalResult>(settings.ReadInteger("ModalResult"));
      } catch (const brisel::ERegistryException&) {
        // A value edited into something else is no remembered answer.
      }
    }
  }
  bool checked = false;
  const TModalResult result = ui.ShowCheckedMessage(
      heading, text, kind, buttons, checkText.empty() ? " Please do not show me this dialog again." : checkText,
      helpContext, checked);
  if (!key.empty()) {
    brisel::TRegistry settings;
    // If the key cannot be opened, the answer still holds for this call but is not remembered.
    if (settings.OpenKey(key, true)) {
      settings.WriteInteger("DontShow", checked ? 1 : 0);
      settings.WriteInteger("ModalResult", result);
    }
  }
  return result;
}

bool AskYesNo(TUiServices& ui, std::string_view heading, std::string_view text) {
  ui.SetBusyCursor(false);
  // Any answer but Yes, including a closed or cancelled box, returns false with the default cursor
  // left in place.
  if (ui.ShowMessageDialog(heading, text, mkConfirmation, mbYes | mbNo, 0) != mrYes) return false;
  ui.SetBusyCursor(true);
  return true;
}

}  // namespace cartavelo
