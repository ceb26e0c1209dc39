/*
 * Reads INSERT, UPDATE and DELETE into the query's source tables, UpdateFields, UpdateValues and
 * commit options. The statement methods add the target as the first source table and then take
 * their clauses in a fixed order; helpers for optional clauses test the current token and leave it
 * alone when it isn't theirs. WHERE and joins go through a TSelectGrammar on the same query, so
 * what it collects lands beside what is collected here.
 */
#include "engine/sql/grammar/DataChangeGrammar.h"

#include <array>
#include <string_view>

#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/grammar/SelectGrammar.h"

namespace brisel {

namespace {

// Words that may follow the table's name and so can't be its correlation name: in INSERT INTO t
// SELECT the last word starts the source.
constexpr std::array<std::string_view, 3> InsertTableStopWords = {"EXCLUSIVE", "VALUES", "SELECT"};
constexpr std::array<std::string_view, 2> UpdateTableStopWords = {"EXCLUSIVE", "SET"};
// Words that end an UPDATE FROM or DELETE FROM entry instead of naming its
// correlation.
constexpr std::array<std::string_view, 8> ChangeFromStopWords = {"EXCLUSIVE", "LEFT",  "RIGHT",  "INNER",
                                                                 "JOIN",      "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

}  // namespace

void TDataChangeGrammar::ParseExclusive(TSourceTable& table) {
  if (!Parser.IsKeyword("EXCLUSIVE")) return;
  table.Exclusive = true;
  Parser.NextToken();
}

// The start is marked before ParsePrimary moves the parser, so that Text holds the column as
// written.
void TDataChangeGrammar::ParseUpdateColumn(TUpdateField& field) {
  Parser.MarkExpressionStart();
  field.Column = Parser.ParsePrimary(ChangeClauseFlags::AssignedColumn);
  Verifier.RequireColumn(*field.Column);
  field.Text = CopyLeftChars(Parser.GetExpressionText(), MaxShortTextLength);
  field.TableName = field.Column->TableName;
  field.ColumnName = field.Column->ColumnName;
}

// The flags decide which operands are taken: SetValue (44) adds QualifiedColumns (32) to the
// Parameters and Predicates of InsertValue (12). Expression keeps the whole value, while Text is
// cut to MaxShortTextLength.
void TDataChangeGrammar::ParseValue(TUpdateValue& value, std::uint8_t flags) {
  Parser.MarkExpressionStart();
  value.Expression = Parser.ParseExpression(flags);
  value.Text = CopyLeftChars(Parser.GetExpressionText(), MaxShortTextLength);
}

void TDataChangeGrammar::ParseCommitOptions() {
  if (!Parser.IsKeyword("COMMIT")) return;
  Parser.NextToken();
  TTableOptions& options = Query.TableOptions;
  // COMMIT INTERVAL 100 FLUSH stores 100 and sets both flags; COMMIT FLUSH alone leaves
  // CommitIntervalGiven as it was.
  if (Parser.IsKeyword("INTERVAL")) {
    Parser.NextToken();
    options.CommitInterval = static_cast<std::uint32_t>(ParseInteger());
    options.CommitIntervalGiven = true;
    if (Parser.IsKeyword("FLUSH")) {
      options.Flush = true;
      Parser.NextToken();
    }
  } else if (Parser.IsKeyword("FLUSH")) {
    options.Flush = true;
    Parser.NextToken();
  } else {
    Parser.ExpectedError("INTERVAL and/or FLUSH", false);
  }
}

void TDataChangeGrammar::ParseInsert() {
  Query.RequestLive = true;
  Parser.ExpectKeyword("INTO");
  Parser.NextToken();
  // Taken before ParseSourceTableName moves the parser, so the table carries the place of its own
  // name.
  const std::int32_t line = Parser.GetLine();
  const std::int32_t column = Parser.GetColumn();
  TSourceTable& table = AddSourceTable(ParseSourceTableName(), line, column);
  ParseCorrelationName(table, InsertTableStopWords);
  ParseExclusive(table);

  auto& definitions = Query.Definitions;
  // The parenthesis may start the column list or wrap the source. INSERT INTO t (a, b) VALUES (1,
  // 2) collects two fields; in INSERT INTO t (SELECT ...) it is already consumed, and
  // sourceInParens remembers to close it after the source.
  const bool openParen = Parser.SkipTokenType('(');
  bool sourceInParens = false;
  if (openParen && !Parser.IsKeyword("SELECT")) {
    do {
      definitions.UpdateFields.push_back(std::make_unique<TUpdateField>(&Query));
      ParseUpdateColumn(*definitions.UpdateFields.back());
    } while (Parser.SkipTokenType(','));
    Parser.ConsumeToken(')');
  } else {
    sourceInParens = openParen;
    // Without a column list, one field named * stands in its place. It is built by hand, since no
    // such token was written, and takes the place of the token that comes next.
    auto field = std::make_unique<TUpdateField>(&Query);
    field->Column = std::make_unique<TExpToken>();
    field->Column->Kind = TExpKind::Column;
    field->Column->ColumnName = "*";
    field->Column->Text = "*";
    field->Column->Line = Parser.GetLine();
    field->Column->Column = Parser.GetColumn();
    field->ColumnName = "*";
    field->Text = "*";
    definitions.UpdateFields.push_back(std::move(field));
  }

  if (Parser.IsKeyword("VALUES") && !sourceInParens) {
    Parser.NextToken();
    Parser.ConsumeToken('(');
    do {
      definitions.UpdateValues.push_back(std::make_unique<TUpdateValue>(&Query));
      ParseValue(*definitions.UpdateValues.back(), ChangeClauseFlags::InsertValue);
    } while (Parser.SkipTokenType(','));
    Parser.ConsumeToken(')');
  } else {
    if (!Parser.IsKeyword("SELECT")) Parser.ExpectedError("VALUES or SELECT", false);
    Query.ParseInsertSource();
    if (sourceInParens) Parser.ConsumeToken(')');
  }
  ParseCommitOptions();
  ParseEndOfStatement();
}

void TDataChangeGrammar::ParseUpdate() {
  Query.RequestLive = true;
  if (!Parser.IsNameToken()) Parser.ExpectedError("table name", false);
  const std::int32_t line = Parser.GetLine();
  const std::int32_t column = Parser.GetColumn();
  TSourceTable& table = AddSourceTable(ParseSourceTableName(), line, column);
  ParseCorrelationName(table, UpdateTableStopWords);
  ParseExclusive(table);
  Parser.ExpectKeyword("SET");
  Parser.NextToken();
  auto& definitions = Query.Definitions;
  // One field and one value are added per assignment, so equal positions in UpdateFields and
  // UpdateValues belong together.
  do {
    definitions.UpdateFields.push_back(std::make_unique<TUpdateField>(&Query));
    ParseUpdateColumn(*definitions.UpdateFields.back());
    Parser.ConsumeToken('=');
    definitions.UpdateValues.push_back(std::make_unique<TUpdateValue>(&Query));
    ParseValue(*definitions.UpdateValues.back(), ChangeClauseFlags::SetValue);
  } while (Parser.SkipTokenType(','));
  if (Parser.IsKeyword("FROM")) {
    Parser.NextToken();
    ParseUpdateFrom();
  }
  TSelectGrammar(Query).ParseWhere();
  ParseCommitOptions();
  ParseJoinOptions();
  ParseEndOfStatement();
}

// Reads entries separated by commas, each with its joins, and returns at the first missing comma.
// The first entry adds no source table, since the target already is one; later entries do.
void TDataChangeGrammar::ParseUpdateFrom() {
  TSourceTable& target = *Query.Sources.SourceTables.front();
  for (bool first = true;; first = false) {
    // Parentheses before the table's name belong to the joins after it: ((a JOIN b counts 2, which
    // ParseJoins must be told because the parser has passed them.
    int openParens = 0;
    while (Parser.SkipTokenType('(')) ++openParens;
    const std::int32_t line = Parser.GetLine();
    const std::int32_t column = Parser.GetColumn();
    TSourceTable* table = &target;
    if (first) {
      // The first entry repeats the UPDATE table, so that joins can hang
      // from it; it may not name another table.
      const std::size_t start = Parser.GetTokenStart();
      const TSqlTableName name = ParseSourceTableName();
      if (CompareShortText(name.TableName, target.TableName) != 0) {
        // Named as written: a name in brackets may hold nothing but blanks.
        Parser.RaiseAt("Expected UPDATE table name but instead found " + Parser.GetTextFrom(start), line, column);
      }
      // The correlation name may be left out but, if written, must be the target's: after UPDATE
      // orders o, both FROM orders and FROM orders AS o pass, while FROM orders x is an error.
      if (Parser.IsKeyword("AS") || (Parser.IsNameToken() && !IsAnyKeyword(ChangeFromStopWords))) {
        if (Parser.IsKeyword("AS")) Parser.NextToken();
        if (!Parser.IsNameToken() || CompareShortText(Parser.GetTokenValue(), target.CorrelationName) != 0) {
          Parser.ExpectedError("UPDATE table correlation name", false);
        }
        Parser.NextToken();
      }
    } else {
      table = &AddSourceTable(ParseSourceTableName(), line, column);
      ParseCorrelationName(*table, ChangeFromStopWords);
    }
    ParseExclusive(*table);
    CheckDuplicateName(*table);
    TSelectGrammar(Query).ParseJoins(openParens);
    if (!Parser.SkipTokenType(',')) return;
    Query.Select.HasJoins = true;
  }
}

// Unlike in UPDATE, no table is named before FROM: the first entry becomes the target, and entries
// after a comma are added behind it by the same steps.
void TDataChangeGrammar::ParseDelete() {
  Query.RequestLive = true;
  Parser.ExpectKeyword("FROM");
  Parser.NextToken();
  do {
    int openParens = 0;
    while (Parser.SkipTokenType('(')) ++openParens;
    const std::int32_t line = Parser.GetLine();
    const std::int32_t column = Parser.GetColumn();
    TSourceTable& table = AddSourceTable(ParseSourceTableName(), line, column);
    ParseCorrelationName(table, ChangeFromStopWords);
    ParseExclusive(table);
    CheckDuplicateName(table);
    TSelectGrammar(Query).ParseJoins(openParens);
    if (!Parser.IsTokenType(',')) break;
    Parser.NextToken();
    Query.Select.HasJoins = true;
  } while (true);
  TSelectGrammar(Query).ParseWhere();
  ParseCommitOptions();
  ParseJoinOptions();
  ParseEndOfStatement();
}

}  // namespace brisel
