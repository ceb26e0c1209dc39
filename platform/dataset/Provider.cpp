/*
 * Gives a dataset's default answers to a provider, filters index definitions, and reads table
 * names and sort orders out of SQL texts. Both SQL readers first call Tokenize, which yields
 * tokens with their parenthesis depth and a closing End token, and then walk the list by index.
 * They look one token ahead without bounds checks, which holds only because they never step past
 * End. Depth 0 marks the outermost statement, so words inside sub-selects and function calls don't
 * count as its clauses.
 */
#include "platform/dataset/Provider.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/lib/CharClasses.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Params.h"

namespace brisel {

// ---------------------------------------------------------------------------
// The platform's answers of TDataSet

std::int32_t TDataSet::PSExecuteStatement(std::string_view, const TParams&, std::unique_ptr<TDataSet>*) {
  DatabaseErrorFmt("SQL not supported: %s", {Name()});
}

void TDataSet::PSExecute() { DatabaseErrorFmt("Execute not supported: %s", {Name()}); }

// Joins the names of the fields flagged pfInKey with semicolons, in field order, such as
// "BoxID;LineNo". The result is empty when no field carries the flag.
std::string TDataSet::PSGetKeyFields() {
  std::string fields;
  for (int i = 0; i < FFields.Count(); ++i) {
    const TField* field = FFields[i];
    if (!field->ProviderFlags.Contains(TProviderFlag::pfInKey)) continue;
    if (!fields.empty()) fields += ';';
    fields += field->FieldName();
  }
  return fields;
}

EUpdateError TDataSet::PSGetUpdateException(std::exception_ptr error, const EUpdateError* previous) {
  std::string message;
  if (error) {
    try {
      // An exception_ptr gives no access to its object, so it is rethrown and caught here to read
      // the message. The pointer itself still goes into the result as the original exception.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      // Not an exception of the run-time's kind: no message to pass on.
    }
  }
  // Context stays empty and the error code 0; only the previous error's code is carried over.
  return EUpdateError(message, "", 0, previous != nullptr ? previous->ErrorCode : 0, error);
}

// ---------------------------------------------------------------------------
// Index definitions by type

std::unique_ptr<TIndexDefs> GetIndexDefs(const TIndexDefs& indexDefs, TIndexOptions indexTypes) {
  auto result = std::make_unique<TIndexDefs>(nullptr);
  for (int i = 0; i < indexDefs.Count(); ++i) {
    const TIndexDef* def = indexDefs.Items(i);
    // One shared bit is enough: a unique, case-insensitive definition is taken when only ixUnique
    // is asked for.
    if ((def->Options().Raw() & indexTypes.Raw()) == 0) continue;
    result->AddIndexDef()->Assign(def);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Reading SQL texts

namespace {

// Name and QuotedName are kept apart so that a quoted word is never taken for a keyword: "Order"
// in quotes is a column, ORDER starts a clause.
enum class TSqlTokenKind : std::uint8_t { End, Name, QuotedName, String, Number, Symbol };

struct TSqlToken {
  TSqlTokenKind Kind = TSqlTokenKind::End;
  // A name without its quotes or brackets (doubled quotes made single), a
  // number's digits, a symbol's character.
  std::string Value;

  bool IsKeyword(std::string_view word) const { return Kind == TSqlTokenKind::Name && SameTextAscii(Value, word); }
  bool IsSymbol(char c) const { return Kind == TSqlTokenKind::Symbol && Value.size() == 1 && Value[0] == c; }
  bool IsName() const { return Kind == TSqlTokenKind::Name || Kind == TSqlTokenKind::QuotedName; }
};

// The tokens of sql with their parenthesis depth. A text that ends inside a
// literal, a quoted name or a comment ends the tokens there.
struct TSqlTokens {
  // Parallel lists: Depths[i] belongs to Tokens[i]. Both parentheses carry the depth outside them,
  // so in a (b) the depths are 0 for a, 0 for the opening one, 1 for b and 0 for the closing one.
  std::vector<TSqlToken> Tokens;
  std::vector<int> Depths;
};

TSqlTokens Tokenize(std::string_view sql) {
  TSqlTokens result;
  std::size_t at = 0;
  int depth = 0;
  const std::size_t size = sql.size();
  const auto add = [&](TSqlTokenKind kind, std::string value) {
    result.Tokens.push_back({kind, std::move(value)});
    result.Depths.push_back(depth);
  };
  // The text up to the closing delimiter, with doubled delimiters made
  // single when they can be doubled; false when the text ends first.
  const auto delimited = [&](char close, bool doubled, std::string& value) {
    // Starts on the opening delimiter, which the first step skips, and leaves at just behind the
    // closing one. With doubling, 'it''s' yields it's.
    for (++at; at < size; ++at) {
      if (sql[at] != close) {
        value += sql[at];
      } else if (doubled && at + 1 < size && sql[at + 1] == close) {
        value += close;
        ++at;
      } else {
        ++at;
        return true;
      }
    }
    return false;
  };
  while (at < size) {
    // Unsigned, so that bytes from 0x80 up don't turn negative and pass for blanks in the next
    // test.
    const auto c = static_cast<unsigned char>(sql[at]);
    if (c <= ' ') {
      ++at;
    } else if (c == '-' && at + 1 < size && sql[at + 1] == '-') {
      while (at < size && sql[at] != '\n' && sql[at] != '\r') ++at;
    } else if (c == '/' && at + 1 < size && sql[at + 1] == '*') {
      const std::size_t end = sql.find("*/", at + 2);
      if (end == std::string_view::npos) break;
      at = end + 2;
    } else if (IsIdentStartChar(c)) {
      const std::size_t start = at;
      while (at < size && (IsIdentChar(static_cast<unsigned char>(sql[at])) ||
                           IsNameSpecialChar(static_cast<unsigned char>(sql[at])))) {
        ++at;
      }
      add(TSqlTokenKind::Name, std::string(sql.substr(start, at - start)));
    } else if (c == '"' || c == '[' || c == '\'') {
      std::string value;
      // A closing bracket can't be doubled, so a bracketed name ends at the first one.
      const bool closed = c == '[' ? delimited(']', false, value) : delimited(static_cast<char>(c), true, value);
      if (!closed) break;
      add(c == '\'' ? TSqlTokenKind::String : TSqlTokenKind::QuotedName, std::move(value));
    } else if (IsDigitChar(c) || (c == '.' && at + 1 < size && IsDigitChar(static_cast<unsigned char>(sql[at + 1])))) {
      const std::size_t start = at;
      while (at < size) {
        const char d = sql[at];
        // A sign belongs to the number only right after an e: 1e+5 is one token, 1+5 is three. The
        // first character is a digit or a point, so sql[at - 1] is not read before the number's
        // start.
        const bool exponentSign = (d == '+' || d == '-') && (sql[at - 1] == 'e' || sql[at - 1] == 'E');
        if (!IsDigitChar(static_cast<unsigned char>(d)) && d != '.' && d != 'e' && d != 'E' && !exponentSign) break;
        ++at;
      }
      add(TSqlTokenKind::Number, std::string(sql.substr(start, at - start)));
    } else {
      // Lowered before the token is added and raised after it, which gives both parentheses the
      // outer depth. A stray closing parenthesis leaves the depth at 0.
      if (c == ')' && depth > 0) --depth;
      add(TSqlTokenKind::Symbol, std::string(1, static_cast<char>(c)));
      if (c == '(') ++depth;
      ++at;
    }
  }
  // Added even for an empty or broken text, so the list is never empty and each walk has a stop.
  add(TSqlTokenKind::End, "");
  return result;
}

bool IsAnyKeyword(const TSqlToken& token, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (token.IsKeyword(word)) return true;
  }
  return false;
}

// Words that may follow a table of FROM and are not its alias.
bool EndsTableReference(const TSqlToken& token) {
  // Only unquoted words match, so a quoted "Left" after the table is still read as its alias.
  return IsAnyKeyword(token, {"WHERE",  "GROUP",  "HAVING", "ORDER",     "UNION",          "INTERSECT",
                              "EXCEPT", "TOP",    "LOCALE", "ENCRYPTED", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS",
                              "JOIN",   "INNER",  "LEFT",   "RIGHT",     "FULL",           "OUTER",
                              "CROSS",  "NATURAL"});
}

bool JoinsAnotherTable(const TSqlToken& token) {
  return token.IsSymbol(',') ||
         IsAnyKeyword(token, {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "CROSS", "NATURAL"});
}

}  // namespace

std::string GetTableNameFromSQL(std::string_view sql) {
  const TSqlTokens parsed = Tokenize(sql);
  const std::vector<TSqlToken>& tokens = parsed.Tokens;
  if (!tokens.front().IsKeyword("SELECT")) return "";
  // A set operation inside parentheses is deeper than 0 and doesn't rule the statement out.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (parsed.Depths[i] == 0 && IsAnyKeyword(tokens[i], {"UNION", "INTERSECT", "EXCEPT"})) return "";
  }
  // The first token is SELECT, so End lies at 1 or later. A FROM inside a sub-select of the column
  // list, or in a call like EXTRACT(YEAR FROM D), is passed over by its depth.
  std::size_t at = 1;
  while (tokens[at].Kind != TSqlTokenKind::End && !(parsed.Depths[at] == 0 && tokens[at].IsKeyword("FROM"))) ++at;
  // A parenthesis after FROM opens a sub-select and is no name, so the answer is empty.
  if (tokens[at].Kind == TSqlTokenKind::End || !tokens[++at].IsName()) return "";
  const std::string table = tokens[at++].Value;
  if (tokens[at].IsKeyword("AS")) {
    if (!tokens[++at].IsName()) return "";
    ++at;
  } else if (tokens[at].IsName() && !EndsTableReference(tokens[at])) {
    ++at;
  }
  // In SELECT * FROM Box b, Lid the table is Box, b is skipped as its alias, and the comma here
  // makes the answer empty.
  return JoinsAnotherTable(tokens[at]) ? "" : table;
}

std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, TDataSet& dataSet) {
  const TSqlTokens parsed = Tokenize(sql);
  const std::vector<TSqlToken>& tokens = parsed.Tokens;
  // The outermost ORDER BY: the last one outside parentheses.
  std::size_t at = tokens.size();
  // Stops one short of the end so that the next token exists. BY is not End, so i + 2 is at most
  // the index of End, and tokens.size() can stand for "not found".
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (parsed.Depths[i] == 0 && tokens[i].IsKeyword("ORDER") && tokens[i + 1].IsKeyword("BY")) at = i + 2;
  }
  if (at >= tokens.size()) return nullptr;

  std::string fields;
  std::string descFields;
  const auto append = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ';';
    list += name;
  };
  for (;;) {
    std::string name;
    if (tokens[at].Kind == TSqlTokenKind::Number) {
      const std::string& digits = tokens[at].Value;
      // Turns away 1.5 and 1e3, which are numbers but no positions; the limit of four digits keeps
      // stoi from overflowing.
      if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return nullptr;
      }
      const int position = std::stoi(digits);
      if (position < 1 || position > dataSet.FieldCount()) return nullptr;
      name = dataSet.Fields()[position - 1]->FieldName();
      ++at;
    } else if (tokens[at].IsName()) {
      name = tokens[at++].Value;
      // Each qualifier is replaced by the part after it, so Box.Name ends as Name.
      while (tokens[at].IsSymbol('.') && tokens[at + 1].IsName()) {
        name = tokens[at + 1].Value;
        at += 2;
      }
    } else {
      return nullptr;
    }
    append(fields, name);
    // A descending column goes into both lists: with Size as second field, ORDER BY Name DESC, 2
    // gives Fields "Name;Size" and DescFields "Name".
    if (IsAnyKeyword(tokens[at], {"DESC", "DESCENDING"})) {
      append(descFields, name);
      ++at;
    } else if (IsAnyKeyword(tokens[at], {"ASC", "ASCENDING"})) {
      ++at;
    }
    if (!tokens[at].IsSymbol(',')) break;
    // Another item must follow; a comma at the end of the text meets End in the next round and
    // gives nullptr.
    ++at;
  }
  TIndexOptions options;
  if (tokens[at].IsKeyword("NOCASE")) {
    options.Include(TIndexOption::ixCaseInsensitive);
    ++at;
  }
  // Anything but the end or the statement's trailing options makes an item
  // an expression, which no index describes.
  if (tokens[at].Kind != TSqlTokenKind::End && !tokens[at].IsSymbol(';') &&
      !IsAnyKeyword(tokens[at], {"TOP", "LOCALE", "ENCRYPTED", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS"})) {
    // ORDER BY Price * 2 ends up here: Price was read as a column, then the star is neither a
    // comma nor a permitted ending.
    return nullptr;
  }
  auto index = std::make_unique<TIndexDef>(nullptr);
  index->SetFields(fields);
  index->SetDescFields(descFields);
  index->SetOptions(options);
  return index;
}

}  // namespace brisel
