// The grammars of the statements that act on a whole table (EMPTY,
// OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP and RENAME TABLE,
// DROP INDEX) and of the transaction statements (START TRANSACTION,
// ROLLBACK, COMMIT). Each fills a few names and options of a TDataQuery.
//
//   TMaintenanceGrammar(query).ParseTableStatement();   // entered after the keywords
//
// Like every grammar object it lives for one parse and is not safe for
// concurrent use.
#pragma once

#include "engine/sql/grammar/SqlGrammar.h"

namespace brisel {

class TMaintenanceGrammar : public TSqlGrammar {
 public:
  using TSqlGrammar::TSqlGrammar;

  // IF EXISTS, the table name, what the statement's kind takes after it,
  // and the end of the statement.
  void ParseTableStatement();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();

 private:
  // An identifier, [bracketed] or "quoted" name; a 'string' is refused.
  std::string ParseFileName();
  void ParseTransferOptions();
  // A string constant whose first character is taken.
  char ParseCharacterConstant();
  std::string ParseIndexName();
};

}  // namespace brisel
