#include "app/ui/tools/ShotSupport.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>

#include "app/data/AppState.h"
#include "app/data/sample/SampleData.h"

namespace cartavelo {

namespace {

// The clerk's state, once the sample office is written into the folder by a
// module of its own, so that the office's module opens it as the program
// opens one it finds.
TApplicationState& ClerkWithOffice(TUiServices& ui, const std::string& folder) {
  TApplicationState& state = AppState();
  state.CurrentUser = "clerk";
  state.ProgramDateFormat = "mm/dd/yyyy";
  state.AccessRights = UpdateAccessRights;
  TAppDBDataMod writer(state, ui);
  GenerateSampleData(writer, folder);
  return state;
}

}  // namespace

bool PrepareShots(int argc, char** argv, const QTemporaryDir& settings) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return false;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
  return true;
}

QDir PictureFolder(char** argv) {
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(folder.path());
  return folder;
}

bool SavePicture(QWidget& window, const QDir& folder, const std::string& name) {
  window.show();
  QCoreApplication::processEvents();
  const QString path = folder.filePath(QString::fromStdString(name));
  const bool saved = window.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", path.toLocal8Bit().constData());
  window.hide();
  return saved;
}

TSampleOffice::TSampleOffice(TUiServices& ui, const std::string& folder)
    : Module(ClerkWithOffice(ui, folder), ui), Deleted(AppState(), ui) {
  std::string opened = folder;
  Module.OpenDatabase(opened, false);
}

}  // namespace cartavelo
