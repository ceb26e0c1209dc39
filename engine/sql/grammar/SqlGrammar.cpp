/*
 * Reads the small pieces of SQL that several statements have in common and writes what they say
 * into the query: source tables, table options and join switches. Each method starts at the
 * parser's current token and, on success, leaves the parser on the first token it did not use, so
 * calls can be chained in the order of the grammar. An optional piece that is absent consumes
 * nothing. Errors end the parse by raising, and the code after an ExpectedError call relies on
 * that. For a source table the order is name, AddSourceTable, correlation name, then the duplicate
 * check, which reads the names set before it.
 */
#include "engine/sql/grammar/SqlGrammar.h"

#include "engine/lib/EngineStrings.h"
#include "engine/lib/Numeric.h"
#include "engine/sql/DataQuery.h"
#include "engine/storage/engine/DataEngine.h"

namespace brisel {

TSqlGrammar::TSqlGrammar(TDataQuery& query)
    : Query(query), Parser(query.Statement.Parser), Verifier(query.Statement.Verifier) {}

void TSqlGrammar::ParseEndOfStatement() {
  // Text behind the ";" is not looked at here; going on with it or refusing it is up to the
  // caller.
  if (Parser.SkipTokenType(';')) return;
  if (!Parser.IsTokenType(TokenKinds::End)) Parser.ExpectedError("end of statement", false);
}

namespace {

// The name as ParseTableName reads it, not yet checked.
std::string ParseWrittenTableName(TExpressionParser& parser) {
  if (!parser.IsNameToken()) parser.ExpectedError("table name", false);
  std::string name = parser.GetTokenValue();
  parser.NextToken();
  if (parser.IsTokenType('\\') || parser.IsTokenType('/')) {
    parser.NextToken();
    if (!parser.IsNameToken()) parser.ExpectedError("table name", false);
    // Both separators are stored as a backslash, so db/orders and db\orders both give db\orders.
    name += '\\';
    name += parser.GetTokenValue();
    parser.NextToken();
  }
  // A name short enough is kept as read, without a copy to cut it.
  if (name.size() <= static_cast<std::size_t>(MaxShortTextLength)) return name;
  // The cut applies to the joined name, database part included, and comes before the name is
  // resolved, so the check sees the same text that is kept.
  return CopyLeftChars(name, MaxShortTextLength);
}

}  // namespace

std::string TSqlGrammar::ParseTableName() {
  std::string name = ParseWrittenTableName(Parser);
  // The resolved parts are dropped: the call is made for its refusal, and the caller gets the name
  // as written.
  ResolveSqlTableName(name, Parser.DataFileExtension);
  return name;
}

TSqlTableName TSqlGrammar::ParseSourceTableName() {
  return ResolveSqlTableName(ParseWrittenTableName(Parser), Parser.DataFileExtension);
}

TSourceTable& TSqlGrammar::AddSourceTable(TSqlTableName name, std::int32_t line, std::int32_t column) {
  auto& tables = Query.Sources.SourceTables;
  // Room for a join's few tables at once, not grown table by table.
  if (tables.empty()) tables.reserve(4);
  auto table = std::make_unique<TSourceTable>(&Query);
  // Numbers start at 1 and follow the order of adding: with two tables present the next one gets
  // 3.
  table->TableNumber = static_cast<std::uint16_t>(tables.size() + 1);
  table->Line = line;
  table->Column = column;
  table->SetTableName(std::move(name));
  tables.push_back(std::move(table));
  // The vector holds pointers, so this reference stays good when later tables make the vector
  // grow.
  return *tables.back();
}

void TSqlGrammar::ParseCorrelationName(TSourceTable& table, std::span<const std::string_view> stopWords) {
  if (Parser.IsKeyword("AS")) {
    Parser.NextToken();
    if (!Parser.IsNameToken()) Parser.ExpectedError("table correlation name", false);
  } else if (!Parser.IsNameToken() || IsAnyKeyword(stopWords)) {
    return;
  }
  // A table must stay reachable by name: "" or [] names nothing.
  const std::string name = Parser.GetTokenValue();
  if (name.empty()) Parser.ExpectedError("table correlation name", false);
  table.SetCorrelationName(CopyLeftChars(name, MaxShortTextLength));
  Parser.NextToken();
}

void TSqlGrammar::CheckDuplicateName(const TSourceTable& table) {
  const TSourceTable* earlier = Query.Sources.FindDuplicateName(table);
  if (earlier == nullptr) return;
  // The message names the later table, while the position is that of the earlier one.
  Verifier.Errors.Raise("Duplicate table or table correlation name " + table.CorrelationName, earlier->Line,
                        earlier->Column);
}

bool TSqlGrammar::ParseIfExists(bool notRequired) {
  if (!Parser.IsKeyword("IF")) return false;
  Parser.NextToken();
  if (notRequired) {
    Parser.ExpectKeyword("NOT");
    Parser.NextToken();
  }
  Parser.ExpectKeyword("EXISTS");
  Parser.NextToken();
  return true;
}

std::int32_t TSqlGrammar::ParseInteger() {
  std::int32_t value = 0;
  // Digits that do not convert to 32 bits end in the same error as a token that is no integer.
  if (!Parser.IsTokenType(TokenKinds::Integer) || !TryTextToInt(Parser.GetTokenText(), value)) {
    Parser.ExpectedError("Integer", false);
  }
  Parser.NextToken();
  return value;
}

void TSqlGrammar::ParseLocaleOption() {
  if (!Parser.IsKeyword("LOCALE")) return;
  TTableOptions& options = Query.TableOptions;
  Parser.NextToken();
  const TDataEngine& engine = GetDataEngine();
  if (Parser.IsKeyword("CODE")) {
    Parser.NextToken();
    std::int32_t code = 0;
    // The order of the tests matters: code holds the number only once TryTextToInt has succeeded,
    // and the engine is asked about it after that.
    if (!Parser.IsTokenType(TokenKinds::Integer) || !TryTextToInt(Parser.GetTokenText(), code) ||
        !engine.IsValidLocaleID(static_cast<std::uint32_t>(code))) {
      Parser.ExpectedError("locale code", false);
    }
    options.LocaleID = static_cast<std::uint32_t>(code);
  } else {
    if (!Parser.IsNameToken() || !engine.IsLocaleName(Parser.GetTokenValue())) {
      Parser.ExpectedError("locale constant", false);
    }
    options.LocaleID = engine.GetLocaleIDByName(Parser.GetTokenValue());
  }
  Parser.NextToken();
  options.LocaleGiven = true;
}

void TSqlGrammar::ParseEncryptedOption() {
  if (!Parser.IsKeyword("ENCRYPTED")) return;
  TTableOptions& options = Query.TableOptions;
  Parser.NextToken();
  Parser.ExpectKeyword("WITH");
  Parser.NextToken();
  if (!Parser.IsStringToken()) {
    // What stands here was meant as a password: it is not repeated.
    if (Parser.IsTokenType(TokenKinds::End)) Parser.ExpectedError("String", false);
    Parser.RaiseAt("Expected String but instead found " + std::string(MaskedPassword), Parser.GetLine(),
                   Parser.GetColumn());
  }
  options.Password = CopyLeftChars(Parser.GetTokenValue(), MaxShortTextLength);
  // An empty password leaves Encrypted false while EncryptedGiven is still set, so "given but
  // empty" can be told from "not given".
  options.Encrypted = !options.Password.empty();
  options.EncryptedGiven = true;
  // Start and length must be read before NextToken moves on. The length is that of the token's
  // text, not of the value, which may have been cut.
  options.PasswordTextStart = Parser.GetTokenStart();
  options.PasswordTextLength = Parser.GetTokenText().size();
  Parser.NextToken();
}

void TSqlGrammar::ParseJoinOptions() {
  if (Parser.IsKeyword("NOJOINOPTIMIZE")) {
    Query.Select.NoJoinOptimize = true;
    Parser.NextToken();
  }
  // The order is fixed: if JOINOPTIMIZECOSTS comes first, a NOJOINOPTIMIZE behind it stays unread
  // for the caller.
  if (Parser.IsKeyword("JOINOPTIMIZECOSTS")) {
    Query.Select.JoinOptimizeCosts = true;
    Parser.NextToken();
  }
}

bool TSqlGrammar::IsAnyKeyword(std::span<const std::string_view> words) const {
  // The token is taken once for the whole list, which mostly passes each
  // word by its length alone.
  if (Parser.GetTokenKind() != TokenKinds::Identifier) return false;
  const std::string_view token = Parser.GetTokenView();
  for (const std::string_view word : words) {
    if (word.size() == token.size() && SameKeyword(token, word)) return true;
  }
  return false;
}

}  // namespace brisel
