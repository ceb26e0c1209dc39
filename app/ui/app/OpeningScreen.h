// The opening screen: work with the data folder shown, change that folder,
// work with the sample data, exit, or open the tutorial; and a check box
// that skips the screen at the next start. Start-up shows it modally and
// reads Choice and ChosenFolder afterwards.
//
//   TfrmOpeningScreen screen(ui, defaultFolder);
//   screen.exec();
//   if (screen.Choice == TOpeningChoice::DataFolder) open(screen.ChosenFolder);
//
// Every way of closing it runs the same check (done()): a newly ticked
// "do not display" asks for confirmation, and the setting is stored. A
// close by any other way than the choices (the window manager, Escape)
// answers Exit.
// Main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <functional>
#include <string>

#include "app/data/forms/FormSupport.h"
#include "app/ui/app/Startup.h"

class QCheckBox;

namespace cartavelo {

class TUiServices;

// A label that acts on a click of the left button, with the hand cursor.
class TClickLabel : public QLabel {
 public:
  explicit TClickLabel(const QString& text, QWidget* parent = nullptr);

  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfrmOpeningScreen : public QDialog {
 public:
  // defaultFolder: offered when the settings name no data folder.
  TfrmOpeningScreen(TUiServices& ui, std::string defaultFolder, QWidget* parent = nullptr);

  TOpeningChoice Choice = TOpeningChoice::SampleData;
  std::string ChosenFolder;
  bool InitialDontShow = false;
  std::string DisplayedFolder;
  // The folder browser of Change Folder (tests answer in its place).
  TFolderBrowser BrowseFolder = BrowseForFolder;

  TClickLabel* lblCurrentData;
  TClickLabel* lblChangeFolder;
  TClickLabel* lblSampleData;
  TClickLabel* lblExit;
  TClickLabel* lblTutorial;
  QLabel* lblHeader;
  QLabel* lblDataFolder;
  QCheckBox* chkDontShow;

  void lblCurrentDataClick();
  void spdNewFolderClick();
  void lblSampleDataClick();
  void lblExitClick();
  void lblTutorialClick();

  void done(int result) override;
  // The run is to end (a signal asked): the screen closes answering Exit,
  // without its questions and without storing anything.
  void EndRun();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowDisplayedFolder();
  bool CanClose();

  TUiServices& Ui;
  bool LabelChosen = false;
};

}  // namespace cartavelo
