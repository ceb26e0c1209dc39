#include "app/data/DataFolder.h"

namespace cartavelo {

// Placeholders until the start-up flow lands.
void GetAppDataDir(std::string&) {}

std::vector<std::string> MissingDataFiles(const std::string&) { return {}; }

bool CheckDataFiles(const std::string&, bool) { return false; }

}  // namespace cartavelo
