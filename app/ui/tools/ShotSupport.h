// What the picture programs share: the command line and the environment
// they run in, saving a window to a PNG file, and the sample office the
// forms show.
//
//   if (!PrepareShots(argc, argv, settings)) return 2;   // before the application
//   TCartaveloApplication application(argc, argv);
//   const QDir folder = PictureFolder(argv);
//   TSampleOffice office(ui, settings.path().toStdString() + "/data/");
//   const TDataContext context = office.Context();
//   saved &= SavePicture(form, folder, "form.png");
#pragma once

#include <QDir>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/DelDataMod.h"

class QTemporaryDir;
class QWidget;

namespace cartavelo {

class TUiServices;

// False, after the usage line, when no folder is named. Otherwise Qt's
// offscreen platform unless one is chosen, and the settings go to the
// temporary folder, never the user's. Call before the application is made.
bool PrepareShots(int argc, char** argv, const QTemporaryDir& settings);
// The folder named on the command line, made when missing.
QDir PictureFolder(char** argv);
// Shows the window, writes its picture as folder/name, says so on the
// standard output and hides it again; false when it could not be written.
bool SavePicture(QWidget& window, const QDir& folder, const std::string& name);

// The sample office generated into a folder and opened, for the clerk with
// update rights, dates as mm/dd/yyyy.
class TSampleOffice {
 public:
  TSampleOffice(TUiServices& ui, const std::string& folder);

  TDataContext Context() { return Module.Context(&Deleted); }

  TAppDBDataMod Module;
  TDeletedDataMod Deleted;
};

}  // namespace cartavelo
