// Backup, restore and the sample database on zip archives: the work of the
// "Please wait..." progress window. The window (app/data/forms) shows the
// lines and the bar through a TDBProgressView; without a view the work runs
// silently, as the start-up's sample unpacking does behind its own progress.
//
//   TDBArchiver archiver(context, &view);
//   archiver.BackupDatabase("/media/usb/cartavelo.zip");
//   if (archiver.BackupOK) ...
//
// Main thread only; the tables of the context's data module are closed
// during backup and restore and open shared again afterwards.
//
// Other workstations: a backup copies the tables inside a transaction on
// the whole database (no one writes meanwhile, everyone may read) and
// verifies the copies before it calls the archive tested. A restore, and a
// sample unpacking over tables, is refused while another copy of the
// program holds a workstation slot or any process has a table open,
// whatever the caller checked.
//
// What an archive may put on disk is narrow: entries are table files only
// (a plain name of at most 60 bytes before one of ".DAT", ".IDX", ".BLB",
// case ignored), stored or deflated, no larger than a table file can be,
// their stored bytes side by side in the file, each extracted at most to
// its tested size; only the files of the program's own tables are written.
// A backup is written beside its target and renamed over it only once
// tested. A restore or sample unpacking extracts into a staging folder
// inside the target folder, brings the tables up to date and verifies them
// there, and swaps whole tables in only then; the old files stay until the
// restored tables have opened, and any failure puts them back. A swap that
// a killed process left half done is finished or undone by the next start
// (FinishInterruptedRestores). Restored files take the permissions and
// group of the folder's tables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/data/DataContext.h"
#include "platform/zip/ZipArchive.h"

namespace cartavelo {

class TUiServices;

// What the progress window shows while the work runs.
class TDBProgressView {
 public:
  virtual ~TDBProgressView() = default;
  // The second line ("Testing...", "Restoring...") appears and the arrow
  // moves down to it.
  virtual void ShowSecondLine() = 0;
  // The bar's position, 1 to 10001.
  virtual void SetPosition(std::int32_t position) = 0;
  // Whether the user asked to stop the work (the window's Cancel); asked
  // now and then while it runs. A backup stopped leaves no new archive (an
  // old one stays as it was); a restore stopped leaves the folder as it
  // was: once the restored tables begin to move in, it is no longer asked.
  virtual bool CancelRequested() { return false; }
};

class TDBArchiver {
 public:
  explicit TDBArchiver(const TDataContext& context, TDBProgressView* view = nullptr) : Context(context), View(view) {}

  // The module whose tables the work closes and opens again, the services
  // that show its messages, the state whose DataChanged a backup clears,
  // and the deleted-records module that a restore empties (when there is
  // one).
  const TDataContext Context;

  // Which job runs: the two sample modes keep the bar where it is at the end
  // of a batch.
  bool SampleCreateMode = false;
  bool SampleRestoreMode = false;
  // The backup archive was written and tested.
  bool BackupOK = false;
  // A restore or the sample unpacking completed.
  bool RestoreOK = false;
  // The work stopped because the view asked it to; no message was shown.
  bool Cancelled = false;

  void BackupDatabase(const std::string& zipFileName);
  void RestoreDatabase(const std::string& zipFileName);
  void CreateSampleDatabase(const std::string& archive, const std::string& folder);

  // Called with the path of each file the work has just written: the
  // backup's new archive before it is tested, each file extracted into the
  // staging folder before the tables are moved in. A seam for tests to
  // damage a file or fail the work at that point (what it raises is handled
  // as a failure of the zip work).
  std::function<void(const std::string& path)> OnFileWritten;
  // Called with the path of each table file the backup copied, before the
  // copies are zipped and verified: a seam for tests to damage a copy.
  std::function<void(const std::string& path)> OnTableCopied;
  // Called after each step of putting restored or unpacked tables in place
  // (each file moved, the tables opened): a seam for tests to fail or kill
  // the work at that point.
  std::function<void()> OnSwapStep;

  // Bytes of the batch running and done of it, for the progress bar.
  std::int64_t TotalSize = 0;
  std::int64_t DoneSize = 0;
  // The zip work's progress: a batch starts the bar at 1 and its bytes move
  // it up to 10001; its end puts it back to 1 except in the sample modes.
  // Without a view nothing is shown.
  void ZipProgress(brisel::TZipProgressKind kind, std::int64_t size);
  // Whether the view asked the work to stop (none: never).
  bool StopRequested() const { return View != nullptr && View->CancelRequested(); }

 private:
  TDBProgressView* View;
};

// Deals with what a restore or sample unpacking killed half-way left in the
// folder, before anything opens its tables: a swap of tables that was not
// complete is undone (the old tables back in place), one that was complete
// is finished (the old files deleted), and the user is told which; the
// leftovers of work that never touched the tables go without a word. Work
// still running in another process is left alone.
void FinishInterruptedRestores(TUiServices& ui, const std::string& folder);

// Whether an archive entry's name may be extracted as a table file: a plain
// file name (no folder, drive or control character, no "..") whose table
// name has 1 to 60 bytes, followed by ".DAT", ".IDX" or ".BLB" in any case.
bool IsTableFileEntry(std::string_view name);

}  // namespace cartavelo
