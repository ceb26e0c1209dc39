// The splash window shown while the data modules load: the "Splash"
// picture of the tool-bar glyph library (a plain panel when the library has
// none) and the program's version. The main window closes it once it shows.
#pragma once

#include <QWidget>
#include <string>

class QLabel;

namespace cartavelo {

class TUiServices;

class TfrmSplash : public QWidget {
 public:
  explicit TfrmSplash(TUiServices& ui, QWidget* parent = nullptr);

  QLabel* Image1;
  QLabel* lblVersion;
  std::string BuildNumber;
  // Append the build number when the window shows.
  bool BuildFlag = true;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace cartavelo
