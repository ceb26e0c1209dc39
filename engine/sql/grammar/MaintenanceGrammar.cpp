/*
 * Reads the rest of a table maintenance or transaction statement, after its leading keywords, into
 * the Names, Transfer and TableOptions parts of the query. The table statements share one path:
 * the name first, then the clauses that the query's StatementKind allows, so the kind must be set
 * before the parse. Optional clauses are tested in a fixed order, and one written out of order
 * stays the current token for the closing ParseEndOfStatement. Values are copied out of the
 * current token before the parser moves on.
 */
#include "engine/sql/grammar/MaintenanceGrammar.h"

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

void TMaintenanceGrammar::ParseTableStatement() {
  TStatementNames& names = Query.Names;
  names.IfExists = ParseIfExists(false);
  names.TargetTable = ParseTableName();
  switch (Query.StatementKind) {
    case TStatementKind::OptimizeTable:
      if (Parser.IsKeyword("ON")) {
        Parser.NextToken();
        names.IndexName = ParseIndexName();
      }
      if (Parser.IsKeyword("NOBACKUP")) {
        Query.TableOptions.NoBackup = true;
        Parser.NextToken();
      }
      break;
    case TStatementKind::ExportTable:
    case TStatementKind::ImportTable: {
      if (Parser.IsKeyword("EXCLUSIVE")) {
        names.Exclusive = true;
        Parser.NextToken();
      }
      // The two transfers differ only in this word: EXPORT TABLE writes TO a file, IMPORT TABLE
      // reads FROM one.
      const char* direction = Query.StatementKind == TStatementKind::ExportTable ? "TO" : "FROM";
      Parser.ExpectKeyword(direction);
      Parser.NextToken();
      names.FileName = ParseFileName();
      ParseTransferOptions();
      break;
    }
    case TStatementKind::RepairTable:
      if (Parser.IsKeyword("FORCEINDEXREBUILD")) {
        Query.Transfer.ForceIndexRebuild = true;
        Parser.NextToken();
      }
      break;
    case TStatementKind::RenameTable:
      Parser.ExpectKeyword("TO");
      Parser.NextToken();
      names.NewTableName = ParseTableName();
      break;
    case TStatementKind::DropIndex:
      // The index is written as table.index; without the dot IndexName is left as it was.
      if (Parser.SkipTokenType('.')) names.IndexName = ParseIndexName();
      break;
    // The remaining kinds take nothing after the table name.
    default: break;
  }
  ParseEndOfStatement();
}

std::string TMaintenanceGrammar::ParseIndexName() {
  if (!Parser.IsNameToken()) Parser.ExpectedError("index name", false);
  std::string name = CopyLeftChars(Parser.GetTokenValue(), MaxShortTextLength);
  Parser.NextToken();
  return name;
}

// Unlike an index name, a file name is kept at its full length, since cutting a path would name
// another file.
std::string TMaintenanceGrammar::ParseFileName() {
  if (!Parser.IsNameToken()) Parser.ExpectedError("file name", false);
  std::string name = Parser.GetTokenValue();
  Parser.NextToken();
  return name;
}

// The constant is verified and evaluated during the parse. 'ab' gives 'a'; NULL and the empty
// string both give '\0', so a caller can't tell them apart.
char TMaintenanceGrammar::ParseCharacterConstant() {
  auto value = Parser.ParsePrimary(0);
  Verifier.VerifyExpression(value.get(), false, false);
  Verifier.CheckOperandType(*value, {TDataType::String}, false, {TSubType::None});
  Verifier.RequireConstant(*value);
  EvaluateExpression(*value, TEvaluationContext{});
  const std::string text = value->IsNull ? std::string() : value->GetString();
  return text.empty() ? '\0' : text.front();
}

void TMaintenanceGrammar::ParseTransferOptions() {
  TTransferClauses& transfer = Query.Transfer;
  // The default formats go in first, so that a missing DATE or TIME clause leaves a usable format.
  transfer.DateFormat = TTransferClauses::DefaultDateFormat;
  transfer.TimeFormat = TTransferClauses::DefaultTimeFormat;
  if (Parser.IsKeyword("DELIMITER")) {
    Parser.NextToken();
    transfer.Delimiter = ParseCharacterConstant();
  }
  if (Parser.IsKeyword("WITH")) {
    Parser.NextToken();
    Parser.ExpectKeyword("HEADERS");
    Parser.NextToken();
    transfer.WithHeaders = true;
  }
  if (Parser.IsKeyword("COLUMNS")) {
    Parser.NextToken();
    Parser.ConsumeToken('(');
    // Without a COLUMNS clause the list stays unset, which is not the same as empty. The loop
    // reads a name before it looks for a comma, so "()" is reported as a missing column name.
    if (!transfer.Columns) transfer.Columns.emplace();
    do {
      if (!Parser.IsNameToken()) Parser.ExpectedError("column name", false);
      transfer.Columns->push_back(CopyLeftChars(Parser.GetTokenValue(), MaxShortTextLength));
      Parser.NextToken();
    } while (Parser.SkipTokenType(','));
    Parser.ConsumeToken(')');
  }
  const auto parseFormat = [&](const char* word, const char* what, std::string& format) {
    if (!Parser.IsKeyword(word)) return;
    Parser.NextToken();
    if (!Parser.IsStringToken()) Parser.ExpectedError(what, false);
    format = CopyLeftChars(Parser.GetTokenValue(), MaxShortTextLength);
    Parser.NextToken();
  };
  parseFormat("DATE", "date format string", transfer.DateFormat);
  parseFormat("TIME", "time format string", transfer.TimeFormat);
  if (Parser.IsKeyword("DECIMAL")) {
    Parser.NextToken();
    transfer.DecimalSeparator = ParseCharacterConstant();
  }
}

void TMaintenanceGrammar::ParseStartTransaction() {
  if (Parser.IsKeyword("WITH")) {
    Parser.NextToken();
    auto& tables = Query.TableOptions.TransactionTables;
    if (tables) {
      // Names left from an earlier parse are dropped. Without WITH the list isn't touched.
      tables->clear();
    } else {
      tables.emplace();
    }
    do {
      tables->push_back(ParseTableName());
    } while (Parser.SkipTokenType(','));
  }
  ParseEndOfStatement();
}

void TMaintenanceGrammar::ParseRollback() {
  if (Parser.IsKeyword("WORK")) Parser.NextToken();
  ParseEndOfStatement();
}

// WORK changes nothing; FLUSH is recorded and must come after it.
void TMaintenanceGrammar::ParseCommit() {
  if (Parser.IsKeyword("WORK")) Parser.NextToken();
  if (Parser.IsKeyword("FLUSH")) {
    Query.TableOptions.Flush = true;
    Parser.NextToken();
  }
  ParseEndOfStatement();
}

}  // namespace brisel
