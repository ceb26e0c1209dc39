// The exceptions of the records data layer, one hierarchy under
// EDataLayerError, each carrying only its message. Record operations report
// most failures through the message box and answer false; these travel to the
// forms: a missing row on load, delete or restore, duplicates, and a data
// file that cannot be opened in the access mode asked for.
#pragma once

#include <stdexcept>
#include <string>

namespace cartavelo {

class EDataLayerError : public std::runtime_error {
 public:
  explicit EDataLayerError(const std::string& message) : std::runtime_error(message) {}
};

// A table of the program's database could not be opened in the access mode
// asked for.
class EDataBaseAccessError : public EDataLayerError {
 public:
  using EDataLayerError::EDataLayerError;
};

// A record class's load found no row for the object's ID.
class ERecNotFoundError : public EDataLayerError {
 public:
  using EDataLayerError::EDataLayerError;
};

// A record class's delete found no row to delete.
class ERecDeleteFailedError : public EDataLayerError {
 public:
  using EDataLayerError::EDataLayerError;
};

// A record class's restore found no row in the deleted-records table.
class ERecRestoreFailedError : public EDataLayerError {
 public:
  using EDataLayerError::EDataLayerError;
};

// The deleted-records table already holds a row with the same key.
class ERecDeleteDuplicateError : public EDataLayerError {
 public:
  ERecDeleteDuplicateError() : EDataLayerError("") {}
};

// The live table already holds a row with the key being restored.
class ERecRestoreDuplicateError : public EDataLayerError {
 public:
  ERecRestoreDuplicateError() : EDataLayerError("") {}
};

// A save met a duplicate key (engine error 9729). Each record class's unit
// derives its own EDup<Type>Error from it.
class EDupRecordError : public EDataLayerError {
 public:
  using EDataLayerError::EDataLayerError;
};

}  // namespace cartavelo
