#include "app/data/DBArchive.h"

namespace cartavelo {

// Placeholders until the archive work lands.
void TDBArchiver::BackupDatabase(const std::string&) { BackupOK = false; }

void TDBArchiver::RestoreDatabase(const std::string&) { RestoreOK = false; }

void TDBArchiver::CreateSampleDatabase(const std::string&, const std::string&) { RestoreOK = false; }

}  // namespace cartavelo
