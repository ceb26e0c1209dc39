/*
 * Turns the first one or two keywords of a statement into a kind, a start position and a context
 * text for messages. The first word is looked up in a table whose entry gives the kind directly or
 * names the group of second words that may follow. ReadSecondWord then checks that word and, for
 * CREATE and DROP, sets the kind from it. The context is a constant for single-word statements
 * written in capitals and is otherwise built from the text read.
 */
#include "engine/sql/grammar/StatementHead.h"

#include <array>
#include <string_view>

#include "engine/expr/ExpressionTokenizer.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"

namespace brisel {

namespace {

using K = TStatementKind;

// What may follow the first keyword. None: nothing, the first keyword
// decides the kind.
enum class TSecondWord : std::uint8_t { None, Create, Table, Drop, Transaction };

// An entry whose Kind is None needs a Second group that sets the kind, as CREATE and DROP do.
// Context is meant for entries without a second word, because it is compared with the token after
// any second word was read.
struct TFirstWord {
  std::string_view Word;
  K Kind;  // the kind when no second keyword follows
  TSecondWord Second;
  // The context of a word that stands alone and is written as here, so
  // that it need not be built (and upper-cased) for every statement.
  std::string_view Context = {};
};

// In the order they are tried.
constexpr std::array<TFirstWord, 18> FirstWords = {{
    {"SELECT", K::Select, TSecondWord::None, "SELECT SQL statement"},
    {"INSERT", K::Insert, TSecondWord::None, "INSERT SQL statement"},
    {"UPDATE", K::Update, TSecondWord::None, "UPDATE SQL statement"},
    {"DELETE", K::Delete, TSecondWord::None, "DELETE SQL statement"},
    {"CREATE", K::None, TSecondWord::Create},
    {"ALTER", K::AlterTable, TSecondWord::Table},
    {"EMPTY", K::EmptyTable, TSecondWord::Table},
    {"OPTIMIZE", K::OptimizeTable, TSecondWord::Table},
    {"EXPORT", K::ExportTable, TSecondWord::Table},
    {"IMPORT", K::ImportTable, TSecondWord::Table},
    {"VERIFY", K::VerifyTable, TSecondWord::Table},
    {"REPAIR", K::RepairTable, TSecondWord::Table},
    {"UPGRADE", K::UpgradeTable, TSecondWord::Table},
    {"DROP", K::None, TSecondWord::Drop},
    {"RENAME", K::RenameTable, TSecondWord::Table},
    {"START", K::StartTransaction, TSecondWord::Transaction},
    {"ROLLBACK", K::Rollback, TSecondWord::None, "ROLLBACK SQL statement"},
    {"COMMIT", K::Commit, TSecondWord::None, "COMMIT SQL statement"},
}};

// This list is separate from FirstWords, so a keyword added there has to be added here too for the
// message to stay complete.
constexpr std::string_view AnyFirstWord =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
    "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// Leaves the second word as the current token; ParseStatementHead steps past it. head.Kind already
// holds the first word's kind on entry.
void ReadSecondWord(TExpressionTokenizer& tokens, TSecondWord second, TStatementHead& head) {
  tokens.NextToken();
  switch (second) {
    case TSecondWord::None: return;
    case TSecondWord::Create:
      if (tokens.IsKeyword("TABLE")) {
        head.Kind = K::CreateTable;
      } else if (tokens.IsKeyword("INDEX")) {
        head.Kind = K::CreateIndex;
      } else if (tokens.IsKeyword("UNIQUE")) {
        // Reading stops at UNIQUE or NOCASE, so the words that follow, INDEX among them, are left
        // to whoever parses on.
        head.Kind = K::CreateIndex;
        head.IndexUnique = true;
      } else if (tokens.IsKeyword("NOCASE")) {
        head.Kind = K::CreateIndex;
        head.IndexNoCase = true;
      } else {
        tokens.ExpectedError("TABLE, INDEX, UNIQUE, or NOCASE", false);
      }
      return;
    case TSecondWord::Table: tokens.ExpectKeyword("TABLE"); return;
    case TSecondWord::Drop:
      if (tokens.IsKeyword("TABLE")) {
        head.Kind = K::DropTable;
      } else if (tokens.IsKeyword("INDEX")) {
        head.Kind = K::DropIndex;
      } else {
        tokens.ExpectedError("TABLE or INDEX", false);
      }
      return;
    case TSecondWord::Transaction: tokens.ExpectKeyword("TRANSACTION"); return;
  }
}

}  // namespace

TStatementHead ParseStatementHead(TExpressionTokenizer& tokens) {
  TStatementHead head;
  if (tokens.IsTokenType('(')) {
    tokens.NextToken();
    // Taken after the "(" is passed, so the start is that of SELECT and not of the parenthesis.
    head.StatementStart = tokens.GetTokenStart();
    tokens.MarkExpressionStart();
    head.Parenthesised = true;
    tokens.ExpectKeyword("SELECT");
    head.Kind = K::Select;
  } else {
    head.StatementStart = tokens.GetTokenStart();
    tokens.MarkExpressionStart();
    const TFirstWord* first = nullptr;
    for (const TFirstWord& word : FirstWords) {
      if (tokens.IsKeyword(word.Word)) {
        first = &word;
        break;
      }
    }
    // The error must not return, since the next line dereferences first.
    if (first == nullptr) tokens.ExpectedError(AnyFirstWord, false);
    head.Kind = first->Kind;
    if (first->Second != TSecondWord::None) ReadSecondWord(tokens, first->Second, head);
    // IsKeyword ignores case but this comparison does not: "SELECT" takes the constant, while
    // "select" goes on below and has its context built, with the same wording as a result.
    if (!first->Context.empty() && tokens.GetTokenView() == first->Word) {
      tokens.NextToken();
      head.FixedContext = first->Context;
      return head;
    }
  }
  tokens.NextToken();
  std::string context = tokens.GetExpressionText();
  // Upper-casing comes before the suffix is added, so "create table" becomes "CREATE TABLE SQL
  // statement" with the suffix unchanged.
  LocaleUpperCase(DefaultLocale, context);
  context += " SQL statement";
  // A context short enough is taken as it is, without a copy to cut it.
  head.ContextText = context.size() > static_cast<std::size_t>(MaxShortTextLength)
                         ? CopyLeftChars(context, MaxShortTextLength)
                         : std::move(context);
  return head;
}

}  // namespace brisel
