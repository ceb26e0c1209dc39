/*
 * Turns CREATE TABLE, CREATE INDEX and ALTER TABLE into field and index entries in
 * Query.Definitions, names in Query.Names and settings in Query.TableOptions. CREATE TABLE and
 * ALTER TABLE share the parsers for columns, primary keys and table options; the index column
 * parsers serve CREATE INDEX too. Optional clauses are tested at the current token in a fixed
 * order, and a Given flag beside a value records that its clause was written. Column defaults and
 * limits are kept as text, while the strings of a text index are evaluated during the parse.
 */
#include "engine/sql/grammar/DefinitionGrammar.h"

#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

namespace {

// Words that end the column list of CREATE TABLE (as plain identifiers).
constexpr std::array<std::string_view, 10> ColumnListStopWords = {
    "CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB", "LOCALE", "ENCRYPTED", "USER"};
// UNIQUE and NOCASE stand here because they come before the words PRIMARY KEY. In ALTER TABLE, ADD
// followed by one of these words starts a primary key, not a column.
constexpr std::array<std::string_view, 4> PrimaryKeyStartWords = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"};
// After REDEFINE's column, words that begin what follows the column rather
// than name it anew.
constexpr std::array<std::string_view, 22> AfterRedefinedColumnWords = {
    "AT",      "DESCRIPTION", "NOT",       "NULLABLE", "DEFAULT", "MIN",     "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",    "COMPRESS",  "TEXT",     "STOP",    "SPACE",   "INCLUDE", "INDEX",
    "BLOB",    "LOCALE",      "ENCRYPTED", "USER",     "LAST",    "NOBACKUP"};

// Indexed by TFieldValueMode in ParseFieldValue, so the order must stay that of the enumeration's
// values: default, minimum, maximum.
constexpr const char* FieldValueNames[] = {"default expression", "minimum expression", "maximum expression"};

// The value of the keyword at the parser's token among choices, the parser
// moved past it; an error that names expected when it is none of them.
template <typename TValue, typename TParser>
TValue ParseKeywordChoice(TParser& parser, std::initializer_list<std::pair<std::string_view, TValue>> choices,
                          std::string_view expected) {
  for (const auto& [keyword, value] : choices) {
    if (!parser.IsKeyword(keyword)) continue;
    parser.NextToken();
    return value;
  }
  parser.ExpectedError(expected, false);
}

}  // namespace

// The table options stand inside the parentheses, behind the columns and the primary key. A comma
// decides how a key is read: in "a INTEGER PRIMARY KEY" the words are an option of column a, in "a
// INTEGER, PRIMARY KEY (a)" they end the column loop and go to ParsePrimaryKey.
void TDefinitionGrammar::ParseCreateTable() {
  TStatementNames& names = Query.Names;
  names.IfNotExists = ParseIfExists(true);
  names.TargetTable = ParseTableName();
  Parser.ConsumeToken('(');
  auto& definitions = Query.Definitions;
  while (!Parser.IsTokenType(')') && !IsAnyKeyword(ColumnListStopWords)) {
    TCreateField& field = *definitions.CreateFields.emplace_back(std::make_unique<TCreateField>(&Query));
    ParseColumnNameAndType(field, true);
    if (!Parser.IsTokenType(',')) ParseColumnOptions(field);
    if (!Parser.SkipTokenType(',')) break;
  }
  if (IsAnyKeyword(PrimaryKeyStartWords)) ParsePrimaryKey();
  ParseTableOptions();
  Parser.ConsumeToken(')');
  ParseEndOfStatement();
}

// Reads [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY. The entry's line and column are those of
// the first of these words.
TCreateIndex& TDefinitionGrammar::ParsePrimaryKeyHead() {
  auto& indexes = Query.Definitions.CreateIndexes;
  TCreateIndex& index = *indexes.emplace_back(std::make_unique<TCreateIndex>(&Query));
  index.Line = Parser.GetLine();
  index.Column = Parser.GetColumn();
  if (Parser.IsKeyword("CONSTRAINT")) {
    // The constraint's name is not kept: a table has one primary key.
    Parser.NextToken();
    Parser.NextToken();
  }
  ParseIndexFlags(index);
  Parser.ExpectKeyword("PRIMARY");
  Parser.NextToken();
  Parser.ExpectKeyword("KEY");
  Parser.NextToken();
  return index;
}

TCreateIndex& TDefinitionGrammar::ParsePrimaryKey() {
  TCreateIndex& index = ParsePrimaryKeyHead();
  ParseIndexColumns(index);
  ParseIndexCompression(index);
  ParseNoKeyStats(index);
  return index;
}

// Called once for a column, and again when REDEFINE gives it a new name. NameNode tells the calls
// apart: the first fills Name, the second NewName. Both overwrite Text, and a type found by either
// goes into the same members.
void TDefinitionGrammar::ParseColumnNameAndType(TCreateField& field, bool typeRequired) {
  Parser.MarkExpressionStart();
  auto name = Parser.ParsePrimary(0);
  const bool second = field.NameNode != nullptr;
  field.Text = CopyLeftChars(Parser.GetExpressionText(), MaxShortTextLength);
  Verifier.RequireColumn(*name);
  if (second) {
    field.NewName = name->ColumnName;
    field.NewNameNode = std::move(name);
  } else {
    field.Name = name->ColumnName;
    field.NameNode = std::move(name);
  }
  TExpToken type;
  // Without a type, which DROP and REDEFINE allow, the field's type members stay untouched.
  if (!Parser.ParseDataType(type, 0, !typeRequired)) return;
  Verifier.ApplyTypeSize(type);
  field.DataType = type.DataType;
  field.SubType = type.SubType;
  switch (type.DataType) {
    // A string's data size is one more than the length kept here, so 21 is stored as 20; the byte
    // types store theirs unchanged.
    case TDataType::String: field.Size = static_cast<std::uint16_t>(type.GetDataSize() - 1); break;
    case TDataType::Bcd: field.Scale = type.Scale; break;
    case TDataType::Bytes:
    case TDataType::VarBytes: field.Size = static_cast<std::uint16_t>(type.GetDataSize()); break;
    default: break;
  }
}

// Options are looked for once, in this order. In DEFAULT 1 NOT NULL the default is taken and NOT
// stays the current token for the caller, as its turn has passed.
void TDefinitionGrammar::ParseColumnOptions(TCreateField& field) {
  if (Parser.IsKeyword("DESCRIPTION")) {
    Parser.NextToken();
    field.Description = CopyLeftChars(Parser.GetTokenValue(), MaxShortTextLength);
    field.DescriptionGiven = true;
    Parser.NextToken();
  }
  if (Parser.IsKeyword("NOT")) {
    Parser.NextToken();
    Parser.ExpectKeyword("NULL");
    Parser.NextToken();
    field.Required = true;
    field.RequiredGiven = true;
  } else if (Parser.IsKeyword("NULLABLE")) {
    Parser.NextToken();
    field.Required = false;
    // Set for NULLABLE too, so that an explicit false can be told from a clause left out.
    field.RequiredGiven = true;
  }
  if (Parser.IsKeyword("PRIMARY")) {
    const std::int32_t line = Parser.GetLine();
    const std::int32_t column = Parser.GetColumn();
    Parser.NextToken();
    Parser.ExpectKeyword("KEY");
    Parser.NextToken();
    AddColumnIndex(field, line, column);
  } else if (Parser.IsKeyword("UNIQUE")) {
    TCreateIndex& index = AddColumnIndex(field, Parser.GetLine(), Parser.GetColumn());
    Parser.NextToken();
    index.Unique = true;
    // A UNIQUE column's index is named after the column; one from PRIMARY KEY is given no name
    // here.
    index.Name = field.Name;
  }
  if (Parser.IsKeyword("DEFAULT")) {
    Parser.NextToken();
    field.DefaultText = ParseFieldValue(TFieldValueMode::Default);
    field.DefaultGiven = true;
  }
  if (Parser.IsKeyword("MIN") || Parser.IsKeyword("MINIMUM")) {
    Parser.NextToken();
    field.MinText = ParseFieldValue(TFieldValueMode::Minimum);
    field.MinGiven = true;
  }
  if (Parser.IsKeyword("MAX") || Parser.IsKeyword("MAXIMUM")) {
    Parser.NextToken();
    field.MaxText = ParseFieldValue(TFieldValueMode::Maximum);
    field.MaxGiven = true;
  }
  if (Parser.IsKeyword("CHARCASE")) {
    Parser.NextToken();
    field.CharCase = ParseKeywordChoice<TCharCase>(
        Parser, {{"UPPER", TCharCase::Upper}, {"LOWER", TCharCase::Lower}, {"NOCHANGE", TCharCase::NoChange}},
        "UPPER, LOWER, or NOCHANGE");
    field.CharCaseGiven = true;
  }
  if (Parser.IsKeyword("COMPRESS")) {
    Parser.NextToken();
    field.Compression = static_cast<std::uint8_t>(ParseInteger());
    field.CompressionGiven = true;
  }
}

// Builds a one-column index entry from a column option. The field must have been through
// ParseColumnNameAndType, as NameNode is read here; it is cloned because the field keeps its own
// node.
TCreateIndex& TDefinitionGrammar::AddColumnIndex(const TCreateField& field, std::int32_t line, std::int32_t column) {
  TCreateIndex& index = *Query.Definitions.CreateIndexes.emplace_back(std::make_unique<TCreateIndex>(&Query));
  index.Line = line;
  index.Column = column;
  auto& indexColumn = *index.Columns.emplace_back(std::make_unique<TCreateIndexField>(&Query));
  indexColumn.Column = CloneExpression(field.NameNode.get());
  indexColumn.ColumnName = field.Name;
  indexColumn.Text = field.NameNode->Text;
  return index;
}

// Returns the value as text, unevaluated. A sign is joined to the token after it, so - and 5 give
// -5, and it counts towards MaxShortTextLength. The mode only picks the wording of the error.
std::string TDefinitionGrammar::ParseFieldValue(TFieldValueMode mode) {
  std::string sign;
  if (Parser.IsTokenType('-') || Parser.IsTokenType('+')) {
    sign = Parser.GetTokenText();
    Parser.NextToken();
  } else if (!Parser.IsKeyword("CURRENT_DATE") && !Parser.IsKeyword("CURRENT_TIME") &&
             !Parser.IsKeyword("CURRENT_TIMESTAMP") && !Parser.IsKeyword("CURRENT_GUID") && !Parser.IsKeyword("TRUE") &&
             !Parser.IsKeyword("FALSE") && !Parser.IsStringToken() && !Parser.IsTokenType(TokenKinds::Integer) &&
             !Parser.IsTokenType(TokenKinds::Number)) {
    Parser.ExpectedError(FieldValueNames[static_cast<int>(mode)], false);
  }
  std::string value = CopyLeftChars(sign + Parser.GetTokenValue(), MaxShortTextLength);
  Parser.NextToken();
  return value;
}

// Flags are set but never cleared, which lets ParseCreateIndex preset the one that recognition
// found. When both are read here, UNIQUE must come first.
void TDefinitionGrammar::ParseIndexFlags(TCreateIndex& index) {
  if (Parser.IsKeyword("UNIQUE")) {
    index.Unique = true;
    Parser.NextToken();
  }
  if (Parser.IsKeyword("NOCASE")) {
    index.NoCase = true;
    Parser.NextToken();
  }
}

void TDefinitionGrammar::ParseIndexColumns(TCreateIndex& index) {
  Parser.ConsumeToken('(');
  do {
    ParseIndexColumn(*index.Columns.emplace_back(std::make_unique<TCreateIndexField>(&Query)));
  } while (Parser.SkipTokenType(','));
  Parser.ConsumeToken(')');
}

// Ascending is the case without a flag: ASC is merely passed over, and DESC sets Descending. Text
// is read only after the direction word.
void TDefinitionGrammar::ParseIndexColumn(TCreateIndexField& column) {
  Parser.MarkExpressionStart();
  column.Column = Parser.ParsePrimary(0);
  if (Parser.IsKeyword("ASC") || Parser.IsKeyword("ASCENDING")) {
    Parser.NextToken();
  } else if (Parser.IsKeyword("DESC") || Parser.IsKeyword("DESCENDING")) {
    column.Descending = true;
    Parser.NextToken();
  }
  column.Text = CopyLeftChars(Parser.GetExpressionText(), MaxShortTextLength);
  Verifier.RequireColumn(*column.Column);
  column.ColumnName = column.Column->ColumnName;
}

void TDefinitionGrammar::ParseIndexCompression(TCreateIndex& index) {
  if (!Parser.IsKeyword("COMPRESS")) return;
  Parser.NextToken();
  // An index takes a word here, where a column's COMPRESS takes a number.
  index.Compression = ParseKeywordChoice<TIndexCompression>(Parser,
                                                            {{"FULL", TIndexCompression::Full},
                                                             {"DUPBYTE", TIndexCompression::DupByte},
                                                             {"TRAILBYTE", TIndexCompression::TrailByte},
                                                             {"NONE", TIndexCompression::None}},
                                                            "FULL, DUPBYTE, TRAILBYTE, or NONE");
}

void TDefinitionGrammar::ParseNoKeyStats(TCreateIndex& index) {
  if (!Parser.IsKeyword("NOKEYSTATS")) return;
  index.NoKeyStatistics = true;
  Parser.NextToken();
}

void TDefinitionGrammar::ParseCreateIndex() {
  TCreateIndex& index = *Query.Definitions.CreateIndexes.emplace_back(std::make_unique<TCreateIndex>(&Query));
  index.Unique = Query.IndexUnique;
  index.NoCase = Query.IndexNoCase;
  // Recognition read only the first word after CREATE: the other flag may
  // follow it, then INDEX.
  ParseIndexFlags(index);
  // With neither flag set, the word that recognition read was INDEX itself, already behind the
  // parser. In CREATE NOCASE UNIQUE INDEX it read NOCASE, ParseIndexFlags took UNIQUE, and INDEX
  // is still to come.
  if (index.Unique || index.NoCase) {
    Parser.ExpectKeyword("INDEX");
    Parser.NextToken();
  }
  Query.Names.IfNotExists = ParseIfExists(true);
  if (!Parser.IsNameToken()) Parser.ExpectedError("index name", false);
  index.Name = CopyLeftChars(Parser.GetTokenValue(), MaxShortTextLength);
  Parser.NextToken();
  Parser.ExpectKeyword("ON");
  Parser.NextToken();
  Query.Names.TargetTable = ParseTableName();
  ParseIndexColumns(index);
  ParseIndexCompression(index);
  ParseNoKeyStats(index);
  ParseEndOfStatement();
}

// Takes ADD, REDEFINE and DROP clauses separated by commas, or none, then the table options. A
// comma hands what follows to the table: REDEFINE a DESCRIPTION 'x' describes the column, REDEFINE
// a, DESCRIPTION 'x' the table.
void TDefinitionGrammar::ParseAlterTable() {
  Query.Names.IfExists = ParseIfExists(false);
  Query.Names.TargetTable = ParseTableName();
  auto& definitions = Query.Definitions;
  while (Parser.IsKeyword("ADD") || Parser.IsKeyword("REDEFINE") || Parser.IsKeyword("DROP")) {
    const bool add = Parser.IsKeyword("ADD");
    const bool redefine = Parser.IsKeyword("REDEFINE");
    Parser.NextToken();
    if (!add && !redefine) {
      if (Parser.IsKeyword("CONSTRAINT") || Parser.IsKeyword("PRIMARY")) {
        // A dropped key is an entry without columns, marked IsDrop. UNIQUE and NOCASE are not
        // accepted before PRIMARY here, unlike in ParsePrimaryKeyHead.
        TCreateIndex& index = *definitions.CreateIndexes.emplace_back(std::make_unique<TCreateIndex>(&Query));
        index.IsDrop = true;
        index.Line = Parser.GetLine();
        index.Column = Parser.GetColumn();
        if (Parser.IsKeyword("CONSTRAINT")) {
          Parser.NextToken();
          Parser.NextToken();
        }
        Parser.ExpectKeyword("PRIMARY");
        Parser.NextToken();
        Parser.ExpectKeyword("KEY");
        Parser.NextToken();
      } else {
        if (Parser.IsKeyword("COLUMN")) Parser.NextToken();
        TCreateField& field = *definitions.CreateFields.emplace_back(std::make_unique<TCreateField>(&Query));
        field.IsDrop = true;
        field.IfExists = ParseIfExists(false);
        ParseColumnNameAndType(field, false);
      }
    } else if (IsAnyKeyword(PrimaryKeyStartWords)) {
      TCreateIndex& index = ParsePrimaryKey();
      index.IsAdd = add;
      index.IsRedefine = redefine;
    } else {
      if (Parser.IsKeyword("COLUMN")) Parser.NextToken();
      TCreateField& field = *definitions.CreateFields.emplace_back(std::make_unique<TCreateField>(&Query));
      field.IsAdd = add;
      field.IsRedefine = redefine;
      // The test on the left keeps the parser from reading the wrong phrase: ADD takes IF NOT
      // EXISTS, REDEFINE takes IF EXISTS, and neither looks for the other.
      field.IfNotExists = add && ParseIfExists(true);
      field.IfExists = redefine && ParseIfExists(false);
      ParseColumnNameAndType(field, add);
      // In REDEFINE a b INTEGER the first call finds the name a and no type. As b is no word that
      // may follow a column, a second call stores b as NewName and INTEGER as the type.
      if (redefine && !Parser.IsTokenType(TokenKinds::End) && !Parser.IsTokenType(';') && !Parser.IsTokenType(',') &&
          !IsAnyKeyword(AfterRedefinedColumnWords)) {
        // A second name: the column is renamed.
        const std::string text = field.Text;
        ParseColumnNameAndType(field, false);
        // The second call has put the new name's text here, so the text of the column being
        // redefined is restored.
        field.Text = text;
      }
      if (!Parser.IsTokenType(',')) {
        if (Parser.IsKeyword("AT")) {
          Parser.NextToken();
          field.Position = static_cast<std::uint16_t>(ParseInteger());
        }
        ParseColumnOptions(field);
      }
    }
    if (!Parser.SkipTokenType(',')) break;
  }
  ParseAlterTableOptions();
  ParseEndOfStatement();
}

// Gives the value of a constant string expression, with null as an empty string. Verification
// comes before evaluation, which leaves its result in the node itself.
std::string TDefinitionGrammar::ParseStringValue() {
  auto value = Parser.ParseExpression(0);
  // Evaluated now, it can name no column.
  if (ExpressionHasColumn(value.get())) Verifier.RequireConstant(*value);
  Verifier.VerifyExpression(value.get(), false, false);
  Verifier.CheckStringOperand(*value, false);
  EvaluateExpression(*value, TEvaluationContext{});
  return value->IsNull ? std::string() : value->GetString();
}

void TDefinitionGrammar::ParseTextIndex() {
  TTableOptions& options = Query.TableOptions;
  Parser.NextToken();
  Parser.ExpectKeyword("INDEX");
  Parser.NextToken();
  auto& textIndex = Query.Definitions.TextIndex;
  // Created even for TEXT INDEX (), so an index without columns differs from no clause at all.
  textIndex = std::make_unique<TCreateIndex>(&Query);
  Parser.ConsumeToken('(');
  if (!Parser.IsTokenType(')')) {
    do {
      ParseIndexColumn(*textIndex->Columns.emplace_back(std::make_unique<TCreateIndexField>(&Query)));
    } while (Parser.SkipTokenType(','));
  }
  Parser.ConsumeToken(')');
  if (Parser.IsKeyword("STOP")) {
    Parser.NextToken();
    Parser.ExpectKeyword("WORDS");
    Parser.NextToken();
    options.StopWords.clear();
    const std::string words = ParseStringValue();
    // Splits at blanks and drops empty pieces. With two blanks between "the" and "cat", the pieces
    // are 0 to 3, an empty one at 4 that is skipped, and 5 to 8.
    std::size_t start = 0;
    while (start < words.size()) {
      const std::size_t blank = words.find(' ', start);
      const std::size_t end = blank == std::string::npos ? words.size() : blank;
      if (end > start) options.StopWords.push_back(words.substr(start, end - start));
      start = end + 1;
    }
    options.StopWordsGiven = true;
  }
  const auto parseChars = [&](const char* word, TCharSet& chars, bool& given) {
    if (!Parser.IsKeyword(word)) return;
    Parser.NextToken();
    Parser.ExpectKeyword("CHARS");
    Parser.NextToken();
    chars.reset();
    // Where char is signed, byte 0xE4 would be -28; the cast makes it index 228.
    for (const char ch : ParseStringValue()) chars.set(static_cast<unsigned char>(ch));
    given = true;
  };
  parseChars("SPACE", options.SpaceChars, options.SpaceCharsGiven);
  parseChars("INCLUDE", options.IncludeChars, options.IncludeCharsGiven);
}

// Entered on the option's first word, which the caller has tested: INDEX PAGE SIZE 4096 passes
// three words and returns 4096. Storing the number and setting its Given flag is the caller's
// part.
std::uint32_t TDefinitionGrammar::ParseSizeOption(const char* first, const char* second) {
  Parser.NextToken();
  Parser.ExpectKeyword(first);
  Parser.NextToken();
  Parser.ExpectKeyword(second);
  Parser.NextToken();
  return static_cast<std::uint32_t>(ParseInteger());
}

// Reads one version per call, noting which before the parser leaves the word. USER MAJOR VERSION 3
// sets only the major members; the same word given twice keeps the later number.
void TDefinitionGrammar::ParseUserVersion() {
  TTableOptions& options = Query.TableOptions;
  Parser.NextToken();
  const bool major = Parser.IsKeyword("MAJOR");
  if (!major && !Parser.IsKeyword("MINOR")) Parser.ExpectedError("MAJOR or MINOR", false);
  Parser.NextToken();
  Parser.ExpectKeyword("VERSION");
  Parser.NextToken();
  const auto version = static_cast<std::uint16_t>(ParseInteger());
  if (major) {
    options.UserMajorVersion = version;
    options.UserMajorVersionGiven = true;
  } else {
    options.UserMinorVersion = version;
    options.UserMinorVersionGiven = true;
  }
}

// Each option has its fixed place. A word that begins an option here must also be in
// AfterRedefinedColumnWords, or REDEFINE would take it for the column's new name.
void TDefinitionGrammar::ParseTableOptions() {
  TTableOptions& options = Query.TableOptions;
  if (Parser.IsKeyword("TEXT")) ParseTextIndex();
  if (Parser.IsKeyword("DESCRIPTION")) {
    Parser.NextToken();
    options.Description = CopyLeftChars(Parser.GetTokenValue(), MaxShortTextLength);
    options.DescriptionGiven = true;
    Parser.NextToken();
  }
  if (Parser.IsKeyword("INDEX")) {
    options.IndexPageSize = ParseSizeOption("PAGE", "SIZE");
    options.IndexPageSizeGiven = true;
  }
  if (Parser.IsKeyword("BLOB")) {
    options.BlobBlockSize = ParseSizeOption("BLOCK", "SIZE");
    options.BlobBlockSizeGiven = true;
  }
  ParseLocaleOption();
  ParseEncryptedOption();
  // Both versions may be given, in either order.
  if (Parser.IsKeyword("USER")) ParseUserVersion();
  if (Parser.IsKeyword("USER")) ParseUserVersion();
  if (Parser.IsKeyword("LAST")) {
    Parser.NextToken();
    Parser.ExpectKeyword("AUTOINC");
    Parser.NextToken();
    // Given, it changes the table even without other changes; prepare
    // learns that from the value, which no text can make negative.
    options.LastAutoInc = ParseInteger();
  }
}

// NOBACKUP is taken last, and only for ALTER TABLE.
void TDefinitionGrammar::ParseAlterTableOptions() {
  ParseTableOptions();
  if (Parser.IsKeyword("NOBACKUP")) {
    Query.TableOptions.NoBackup = true;
    Parser.NextToken();
  }
}

}  // namespace brisel
