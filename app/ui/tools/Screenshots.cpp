// Renders every window of the program (the tour of app/ui/tools/WindowTour.h)
// to PNG files, on whatever platform Qt runs (offscreen by default), so that
// people can look at them without a display:
//
//   cartavelo_screenshots <folder> [scale]
//
// Each window is drawn at its own font, or at that font scaled by scale
// (1.3: a desktop font 30 % larger), over the sample office (the same
// generator as the sample archive), into the folder (made when missing);
// settings and the database go to a temporary folder of their own, never
// the user's.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>

#include "app/ui/app/Application.h"
#include "app/ui/app/ProgramInfo.h"
#include "app/ui/tools/ShotSupport.h"
#include "app/ui/tools/WindowTour.h"

int main(int argc, char** argv) {
  using namespace cartavelo;
  QTemporaryDir settings;
  if (!PrepareShots(argc, argv, settings)) return 2;
  qputenv("XDG_CONFIG_DIRS", settings.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", settings.path().toLocal8Bit());
  const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (scale <= 0) return 2;
  TCartaveloApplication application(argc, argv);
  InitScreenDPI();
  TDesktopFontScale fonts(scale);
  const QDir folder = PictureFolder(argv);
  TTourUiServices ui;
  TSampleOffice office(ui, settings.path().toStdString() + "/data/");
  TWindowTour tour(office, ui, settings.path().toStdString() + "/");
  bool saved = true;
  for (const std::string& stop : TWindowTour::Stops()) {
    tour.Visit(stop, [&](QWidget& window, const std::string& name) {
      TDesktopFontScale::Show(window);
      saved &= SavePicture(window, folder, name);
    });
  }
  return saved ? 0 : 1;
}
