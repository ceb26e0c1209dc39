// Backup, restore and the sample database on zip archives: the work of the
// "Please wait..." progress window. The window (app/data/forms) shows the
// lines and the bar through a TDBProgressView; without a view the work runs
// silently, as the start-up's sample unpacking does behind its own progress.
//
//   TDBArchiver archiver(&view);
//   archiver.BackupDatabase("/media/usb/cartavelo.zip");
//   if (archiver.BackupOK) ...
//
// Main thread only; the tables of AppDBDataMod are closed during backup and
// restore and open shared again afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace cartavelo {

// What the progress window shows while the work runs.
class TDBProgressView {
 public:
  virtual ~TDBProgressView() = default;
  // The second line ("Testing...", "Restoring...") appears and the arrow
  // moves down to it.
  virtual void ShowSecondLine() = 0;
  // The bar's position, 1 to 10001.
  virtual void SetPosition(std::int32_t position) = 0;
};

class TDBArchiver {
 public:
  explicit TDBArchiver(TDBProgressView* view = nullptr) : View(view) {}

  // Which job runs: the two sample modes keep the bar where it is at the end
  // of a batch.
  bool SampleCreateMode = false;
  bool SampleRestoreMode = false;
  // The backup archive was written and tested.
  bool BackupOK = false;
  // A restore or the sample unpacking completed.
  bool RestoreOK = false;

  void BackupDatabase(const std::string& zipFileName);
  void RestoreDatabase(const std::string& zipFileName);
  void CreateSampleDatabase(const std::string& archive, const std::string& folder);

 private:
  TDBProgressView* View;
};

}  // namespace cartavelo
