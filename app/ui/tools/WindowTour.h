// Every window of the program, opened over the sample office as the program
// opens it: the forms of the main window's dialog factory through the
// factory itself (its modal loop replaced by a look at the form), the
// others as their openers make them. Each stop hands its window, in every
// state worth a look, to a visitor under a picture name.
//
//   TTourUiServices ui;
//   TSampleOffice office(ui, folder + "data/");
//   TWindowTour tour(office, ui, folder);
//   for (const std::string& stop : TWindowTour::Stops())
//     tour.Visit(stop, [&](QWidget& window, const std::string& name) { SavePicture(window, pictures, name); });
//
// Main thread only; the tour changes the sample data (it deletes a few boxes
// and folders to show the restore lists), so one office serves one tour.
#pragma once

#include <QFont>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/forms/QtUiServices.h"

class QWidget;

namespace cartavelo {

class TSampleOffice;

// A window to look at and its picture's file name ("folder-search.png").
using TWindowVisitor = std::function<void(QWidget& window, const std::string& name)>;

// The program's services with the message boxes looked at (under the name
// the tour expects next) and closed, never run; no file dialog opens.
class TTourUiServices : public TQtUiServices {
 public:
  bool ExecuteFileDialog(TFileDialogRequest&) override { return false; }

  TWindowVisitor Visitor;
  std::vector<std::string> Expected;  // the names of the next message boxes

 protected:
  int RunModal(QDialog& dialog) override;
};

// The desktop's font grown by a scale while the object lives: the windows
// made meanwhile take it, as they do on a desktop of that font. A window
// that fixed a font of its own keeps it, as it would there.
class TDesktopFontScale {
 public:
  explicit TDesktopFontScale(double scale);
  ~TDesktopFontScale();
  TDesktopFontScale(const TDesktopFontScale&) = delete;
  TDesktopFontScale& operator=(const TDesktopFontScale&) = delete;

  // Shows the window as it opens at the font: at its size, grown where its
  // contents ask for more.
  static void Show(QWidget& window);

 private:
  QFont Desktop;
};

class TWindowTour {
 public:
  // scratch: a folder for the files the wizards read and write.
  TWindowTour(TSampleOffice& office, TTourUiServices& ui, std::string scratch);
  ~TWindowTour();
  TWindowTour(const TWindowTour&) = delete;
  TWindowTour& operator=(const TWindowTour&) = delete;

  // The stops, in the order the tour takes them.
  static std::vector<std::string> Stops();
  // Opens the stop's window, visits it in each of its states and closes it.
  // An unknown stop visits nothing.
  void Visit(std::string_view stop, const TWindowVisitor& visitor);

  class TGuide;

 private:
  std::unique_ptr<TGuide> Guide;
};

}  // namespace cartavelo
