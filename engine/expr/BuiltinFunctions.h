// The built-in functions of the expression language: every name the parser
// recognises, its function code, the argument syntax the parser reads and
// the result type it presets, and the number of arguments a call holds in
// the tree. The parser looks names up here; the stream reader checks the
// argument count of every function node it rebuilds against the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/expr/ExpTypes.h"
#include "engine/lib/DataTypes.h"

namespace brisel {

// How the arguments of a function are written. A stands for an additive
// operand, E for a full expression, P for a primary; "KW|," means that
// either the keyword or a comma separates.
enum class TFunctionSyntax : std::uint8_t {
  One,          // ( A )
  Pair,         // ( A KW|, A )
  CommaPair,    // ( A , A )
  ExprPair,     // ( E , E )
  Substring,    // ( A FROM|, A [ FOR|, A ] )
  Replace,      // ( A WITH|, A IN|, A )
  Cast,         // ( E AS|, type )
  Trim,         // ( LEADING|TRAILING|BOTH P FROM|, A )
  BlankTrim,    // ( A ), a blank inserted as the first argument
  Extract,      // ( part FROM|, A )
  Rounding,     // ( A [ TO|, P ] )
  NoArguments,  // optional ()
  Rand,         // optional ( [ [ RANGE ] A ] )
  Conditional,  // ( E THEN|, E ELSE|, E )
  Coalesce,     // ( E { , E } )
  Case,         // CASE ... END
  WordsIn,      // ( A IN|, P )
  TableName,    // ( P )
};

struct TBuiltinFunction {
  std::string_view Name;
  TExpCode Code;
  TFunctionSyntax Syntax;
  std::string_view Separator;  // the keyword of Pair syntax (FOR, WITH, IN, TO)
  TDataType PresetType;        // None: left to the verifier
  TSubType PresetSubType;
  std::int32_t PresetSize;
};

// The function of that name (compared without case), or nullptr.
const TBuiltinFunction* FindBuiltinFunction(std::string_view name);

// The aggregate code of a name (compared without case): SUM, RUNSUM, COUNT,
// MIN, MAX, AVG, STDDEV and LIST; None for any other.
TExpCode AggregateCodeOfName(std::string_view name);

// The EXTRACT code of a part name (compared without case): YEAR, MONTH,
// WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND and MSECOND; None for
// any other. ExtractPartName gives the name back, "" for other codes.
TExpCode ExtractCodeOfName(std::string_view name);
std::string_view ExtractPartName(TExpCode code);

// How many arguments a function node (TExpKind::Function) of code holds in a tree, and
// how many leading ones must be present. False for a code that no function
// node carries.
struct TArgumentRange {
  std::uint32_t Min;
  std::uint32_t Max;  // UINT32_MAX: no limit
};
bool FunctionArgumentRange(TExpCode code, TArgumentRange& range);

// The same for extended operators (TExpKind::Extended).
bool ExtendedArgumentRange(TExpCode code, TArgumentRange& range);

// ASCII case-insensitive equality of keywords and names of the language.
// Inline: the parser asks it at nearly every token, mostly of names of
// another length.
inline bool SameKeyword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace brisel
