// Finding the data folder and checking that it holds a database: the
// folder to use when the user named none, the check of the data files that
// the New Database dialog runs before and while it shows, and the making of
// tables in a folder as one workstation's work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartavelo {

class TUiServices;

// Making tables in a data folder is the work of one workstation at a time,
// and work that did not finish is known as such. The maker holds a lock on
// the folder's file "cartavelo.new.lck" while it works. From before the
// first table is made until the work is complete (for a new database, with
// its default rows) the file "cartavelo.new" lists the tables being made: a
// folder holding it lacks those tables (MissingDataFiles), so that no start
// takes a database whose making died half-way for a complete one, and the
// next maker drops what is left of them and makes them again.
//
//   TFolderCreation creation(folder);          // waits while another makes
//   if (creation.State() == TFolderCreation::Busy) ... tell the user ...
//   if (!MissingDataFiles(folder).empty()) {   // else another made them
//     creation.Begin(MissingDataFiles(folder));
//     CreateTables(folder, ...); ... default rows ...
//     creation.Finish();
//   }
//
// An object of one thread. Its lock goes when it ends or its process dies;
// the list stays until Finish.
class TFolderCreation {
 public:
  enum TState : std::uint8_t {
    Held,         // this object may make tables in the folder
    Busy,         // another workstation kept making tables for all the tries
    Unavailable,  // the lock file cannot be made or opened (a read-only
                  // folder, say): nothing to coordinate with, nothing held
  };
  // Tries 50 ms apart: two minutes.
  static constexpr std::int32_t DefaultWaitTries = 2400;

  // Takes the folder's lock, trying waitTries times (at least once).
  explicit TFolderCreation(const std::string& folder, std::int32_t waitTries = DefaultWaitTries);
  ~TFolderCreation();
  TFolderCreation(const TFolderCreation&) = delete;
  TFolderCreation& operator=(const TFolderCreation&) = delete;

  TState State() const { return Current; }
  // Lists the tables as being made (with those a maker that died had
  // listed) and drops the files left of them. Only while Held.
  void Begin(const std::vector<std::string>& tables);
  // The work is complete: the list goes. Also clears the list a maker that
  // died left, for work that made a whole database in another way. Only
  // while Held.
  void Finish();

 private:
  std::string Folder;  // with its delimiter
  int Handle = -1;
  TState Current = Unavailable;
};

// The tables that a making that did not finish was making in folder; none
// when no such work is pending.
std::vector<std::string> UnfinishedTables(const std::string& folder);

// Waits, up to waitTries tries, while another workstation makes tables in
// folder.
void WaitForFolderCreation(const std::string& folder, std::int32_t waitTries = TFolderCreation::DefaultWaitTries);

// The private folder of the sessions as the user's "AppTempFolder" setting
// names it; empty when there is none.
std::string PrivateDirSetting();

// The data folder when the user's own setting is missing: the user's, else
// the machine's "AppDataDir" setting, else the machine's shared data folder
// followed by "Cartavelo/Data"; writes what it found (empty when neither had
// a value) back to the user's setting.
void GetAppDataDir(TUiServices& ui, std::string& folder);

// The table names of the data module whose data file (".DAT", case
// ignored) is missing from folder, or that a making that did not finish
// was making there (UnfinishedTables), in component order.
std::vector<std::string> MissingDataFiles(const std::string& folder);

// True when every data file is there. Before the dialog is shown a folder
// lacking only BoxControl gets that table created (as a TFolderCreation,
// trying waitTries times) and passes; once it shows, a missing file is
// reported in a message and the check fails.
bool CheckDataFiles(TUiServices& ui, const std::string& folder, bool dialogShown,
                    std::int32_t waitTries = TFolderCreation::DefaultWaitTries);

}  // namespace cartavelo
