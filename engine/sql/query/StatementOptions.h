// The names and options that the statement grammars record beside the
// SELECT clauses: the tables and files a statement acts on, the options of
// EXPORT and IMPORT, and the attributes of a table being created, altered or
// written as a result. Parse-time state only. Not safe for concurrent use.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

struct TStatementNames {
  std::string TargetTable;   // INTO, or the table of a definition or maintenance statement
  std::string NewTableName;  // RENAME ... TO
  bool Exclusive = false;    // EXPORT, IMPORT
  std::string IndexName;     // OPTIMIZE ... ON, DROP INDEX
  std::string FileName;      // EXPORT TO, IMPORT FROM
  bool IfExists = false;
  bool IfNotExists = false;
};

// The clauses of EXPORT and IMPORT as written; the execution turns them
// into the table layer's transfer options.
struct TTransferClauses {
  char Delimiter = ',';
  bool WithHeaders = false;
  std::optional<std::vector<std::string>> Columns;  // present when COLUMNS is given
  // The formats as written, or the defaults: the grammar of EXPORT and
  // IMPORT sets them, so that a query of any other kind, which never reads
  // them, takes no room for a default longer than a short text's own.
  static constexpr std::string_view DefaultDateFormat = "yyyy-mm-dd";
  static constexpr std::string_view DefaultTimeFormat = "hh:mm:ss.zzz ampm";
  std::string DateFormat;
  std::string TimeFormat;
  char DecimalSeparator = '.';
  bool ForceIndexRebuild = false;
};

using TCharSet = std::bitset<256>;

struct TTableOptions {
  bool Encrypted = false;
  std::string Password;
  bool EncryptedGiven = false;
  // Where the password's literal stands in the parsed text, so that the
  // statement's text can show it masked; Length 0 without one.
  std::size_t PasswordTextStart = 0;
  std::size_t PasswordTextLength = 0;
  std::uint32_t LocaleID = 0;
  bool LocaleGiven = false;
  std::uint32_t IndexPageSize = 4096;
  bool IndexPageSizeGiven = false;
  std::uint32_t BlobBlockSize = 512;
  bool BlobBlockSizeGiven = false;
  std::string Description;
  bool DescriptionGiven = false;
  std::uint16_t UserMajorVersion = 1;
  bool UserMajorVersionGiven = false;
  std::uint16_t UserMinorVersion = 0;
  bool UserMinorVersionGiven = false;
  std::int32_t LastAutoInc = -1;
  bool NoBackup = false;
  std::uint32_t CommitInterval = 0;
  bool CommitIntervalGiven = false;
  bool Flush = false;
  // The text index.
  std::vector<std::string> StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars;
  bool SpaceCharsGiven = false;
  TCharSet IncludeChars;
  bool IncludeCharsGiven = false;
  // START TRANSACTION WITH; absent means all tables.
  std::optional<std::vector<std::string>> TransactionTables;
};

struct TTableAttributes;

// What a table made by a statement takes from its options as they stand:
// locale, user version, encryption and description. The caller sets the
// sizes and the rest, which differ between a named table and a result.
TTableAttributes OptionAttributes(const TTableOptions& options);

}  // namespace brisel
