#include "app/data/UiServices.h"

#include <sys/statfs.h>

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <iostream>

namespace cartavelo {
namespace {

class TSilentProgress final : public TProgressWindow {
 public:
  void SetMax(std::int32_t) override {}
  void SetMessage(std::string_view) override {}
  void Step() override {}
};

TUiServices* Installed = nullptr;

}  // namespace

TModalResult TUiServices::ShowMessageDialog(std::string_view heading, std::string_view text, TMessageKind,
                                            std::uint16_t buttons, std::int32_t) {
  std::cerr << heading << ": " << text << '\n';
  if (buttons & mbOK) return mrOk;
  if (buttons & mbNo) return mrNo;
  return (buttons & mbCancel) ? mrCancel : mrNone;
}

void TUiServices::SetBusyCursor(bool) {}

std::unique_ptr<TProgressWindow> TUiServices::ShowProgress(std::string_view, std::int32_t) {
  return std::make_unique<TSilentProgress>();
}

void TUiServices::Terminate() {}

std::string TUiServices::SpecialFolderPath(TSpecialFolder) {
  // Both the machine's and the user's application data go to the user's XDG
  // data folder: the system data folders are not writable by users.
  QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (path.isEmpty()) path = QDir::homePath() + "/.local/share";
  QDir().mkpath(path);
  return path.toStdString();
}

bool TUiServices::IsLocalDrive(std::string_view path) {
  struct statfs info {};
  if (statfs(std::string(path).c_str(), &info) != 0) return true;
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
  static TUiServices fallback;
  return Installed ? *Installed : fallback;
}

TUiServices* SetUiServices(TUiServices* services) {
  TUiServices* old = Installed;
  Installed = services;
  return old;
}

void ShowOkMessage(TUiServices& ui, std::string_view heading, std::string_view text, TMessageKind kind,
                   std::int32_t helpContext) {
  ui.SetBusyCursor(false);
  ui.ShowMessageDialog(heading, text, kind, mbOK, helpContext);
}

bool AskYesNo(TUiServices& ui, std::string_view heading, std::string_view text) {
  ui.SetBusyCursor(false);
  if (ui.ShowMessageDialog(heading, text, mkConfirmation, mbYes | mbNo, 0) != mrYes) return false;
  ui.SetBusyCursor(true);
  return true;
}

}  // namespace cartavelo
