// The grammar elements every statement family shares: the end of a
// statement, table names, correlation names, the duplicate-name check,
// IF [NOT] EXISTS and integer arguments. Each family's grammar derives from
// TSqlGrammar and reads through the statement's one parser.
//
//   class TDeleteGrammar : TSqlGrammar { ... };   // grammar/DeleteGrammar.cpp
//   TDeleteGrammar(query).ParseDelete();
//
// A grammar object lives for one parse of one query; like the parser it
// reads through, it is not safe for concurrent use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"

namespace brisel {

// What a password shows as in the statement's text and in messages.
inline constexpr std::string_view MaskedPassword = "'********'";

class TDataQuery;
class TSourceTable;
struct TSqlTableName;

class TSqlGrammar {
 public:
  explicit TSqlGrammar(TDataQuery& query);

 protected:
  TDataQuery& Query;
  TExpressionParser& Parser;
  TExpressionVerifier& Verifier;

  // A ";" is consumed; otherwise the text must end here, else the
  // expected-error "end of statement".
  void ParseEndOfStatement();
  // An identifier, [bracketed] or "quoted" name, optionally followed by "\"
  // (or "/") and a second name; the two are joined by "\". At most 255
  // characters. Names that could reach outside a database folder are
  // refused here (ResolveSqlTableName), before anything opens them.
  std::string ParseTableName();
  // The same name resolved, for a source table: resolving once serves both
  // the check and the table.
  TSqlTableName ParseSourceTableName();
  // A new source table with the next FROM-order number, named name, written
  // at line and column.
  TSourceTable& AddSourceTable(TSqlTableName name, std::int32_t line, std::int32_t column);
  // AS and a name, or a bare name that is none of stopWords; nothing else.
  void ParseCorrelationName(TSourceTable& table, std::span<const std::string_view> stopWords);
  // A correlation name that another source table already has is refused at
  // that earlier table's place.
  void CheckDuplicateName(const TSourceTable& table);
  // IF EXISTS, or with notRequired IF NOT EXISTS; True when IF was there.
  bool ParseIfExists(bool notRequired);
  // An integer token converted to 32 bits, else the expected-error
  // "Integer".
  std::int32_t ParseInteger();
  // LOCALE name or LOCALE CODE n.
  void ParseLocaleOption();
  // ENCRYPTED WITH '<password>'. The password is kept out of error
  // messages, and its place is noted so that the statement's text can
  // show it masked.
  void ParseEncryptedOption();
  // NOJOINOPTIMIZE, then JOINOPTIMIZECOSTS, each optional.
  void ParseJoinOptions();
  // Whether the current token is one of the keywords.
  bool IsAnyKeyword(std::span<const std::string_view> words) const;
};

}  // namespace brisel
