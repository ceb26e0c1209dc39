// The tip of the day: TTipOfDayClass reads the tip file beside the program
// ("Cartavelo.tip", one tip a line) and steps through it from where the
// user stopped; TfrmTips is its window. Where to start next time
// ("NextTip") and whether tips show at start ("ShowTips": "0" yes, "1" no)
// are the user's preferences, saved when the object ends. A missing or
// empty file, or a stored position that is no tip, never fails: the window
// says the file could not be loaded, and a position that could not be
// checked against the file is kept as it was.
//
//   TfrmTips tips(context, ProgramFolder(), mainWindow);
//   tips.exec();
//   if (!tips.ShowAtStartup()) ...
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

#include "app/data/DataContext.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace cartavelo {

class TTipOfDayClass {
 public:
  explicit TTipOfDayClass(const TDataContext& context);
  // Saves where to start next time and the show-at-start choice.
  ~TTipOfDayClass();
  TTipOfDayClass(const TTipOfDayClass&) = delete;
  TTipOfDayClass& operator=(const TTipOfDayClass&) = delete;

  std::string FileName;
  bool ShowAtStart = true;

  // True when the file held tips and the preferences could be read.
  bool Load();
  // The tip on show, the next (after the last the first) and the previous
  // (before the first the last); empty without tips.
  QString CurrentTip() const;
  QString NextTip();
  QString PreviousTip();
  std::int32_t CurrentIndex() const { return Current; }

 private:
  const TDataContext Context;
  QStringList Tips;
  std::int32_t Current = 0;
  // The stored "NextTip" was checked against the tips and may be replaced.
  bool PositionKnown = false;
};

class TfrmTips : public QDialog {
 public:
  TfrmTips(const TDataContext& context, const std::string& programFolder, QWidget* owner = nullptr);
  ~TfrmTips() override;

  bool ShowAtStartup() const;

  QLabel* lblTip;
  QPushButton* cmdClose;
  QPushButton* cmdNext;
  QPushButton* cmdPrevious;
  QCheckBox* chkShowTips;

 private:
  std::unique_ptr<TTipOfDayClass> Tip;
};

}  // namespace cartavelo
