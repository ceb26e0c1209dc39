// Finding the data folder and checking that it holds a database: the
// folder to use when the user named none, and the check of the data files
// that the New Database dialog runs before and while it shows.
#pragma once

#include <string>
#include <vector>

namespace cartavelo {

// The data folder when the user's own setting is missing: the user's, else
// the machine's "AppDataDir" setting, else the machine's shared data folder
// followed by "Cartavelo/Data"; writes what it found (empty when neither had
// a value) back to the user's setting.
void GetAppDataDir(std::string& folder);

// The table names of the data module whose data file (".DAT", case
// ignored) is missing from folder, in component order.
std::vector<std::string> MissingDataFiles(const std::string& folder);

// True when every data file is there. Before the dialog is shown a folder
// lacking only BoxControl gets that table created and passes; once it shows,
// a missing file is reported in a message and the check fails.
bool CheckDataFiles(const std::string& folder, bool dialogShown);

}  // namespace cartavelo
