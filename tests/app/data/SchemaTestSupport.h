// Test support of the schema tests: a table written out as text (columns,
// indexes, table options, full-text columns) and the same text read back from
// a table's files through the table component, so that a test compares a
// whole table in one expectation and a failure shows every difference.
//
//   TBriselTable box;  box.SetDatabaseName(folder);  box.SetTableName("Box");
//   EXPECT_EQ(ReadTable(box), (TTableText{"Box", TableOptionsText("Storage Boxes"), {...}, {...}, "Comments"}));
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/formats/IndexFile.h"

namespace cartavelo::testing_support {

using brisel::TBriselTable;
using brisel::TFieldType;
using brisel::TIndexCompression;
using brisel::TIndexOption;
using brisel::TIndexOptions;

// A table as the tests write it: columns as "Name Type [req] ['Description']"
// (types I integer, Sn string of n, D date, DT date-time, F float, B
// Boolean, M memo), indexes as "Name Fields options [full]" with "-" for the
// primary index's name, and the table's options in one line.
struct TTableText {
  std::string Name;
  std::string Options;
  std::vector<std::string> Columns;
  std::vector<std::string> Indexes;
  std::string TextIndexFields{};

  friend bool operator==(const TTableText&, const TTableText&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TTableText& table) {
    out << table.Name << " [" << table.Options << "] text(" << table.TextIndexFields << ")\n";
    for (const std::string& column : table.Columns) out << "  " << column << "\n";
    for (const std::string& index : table.Indexes) out << "  index " << index << "\n";
    return out;
  }
};

// The table options every table of the program is made with.
inline std::string TableOptionsText(std::string_view description) {
  return "'" + std::string(description) + "' locale 0 v1.0 plain page 4096 blob 512 autoinc 0";
}

inline std::string TypeText(TFieldType type, std::int32_t size) {
  switch (type) {
    case TFieldType::ftInteger: return "I";
    case TFieldType::ftString: return "S" + std::to_string(size);
    case TFieldType::ftDate: return "D";
    case TFieldType::ftDateTime: return "DT";
    case TFieldType::ftFloat: return "F";
    case TFieldType::ftBoolean: return "B";
    case TFieldType::ftMemo: return "M";
    default: return "type" + std::to_string(static_cast<int>(type)) + "/" + std::to_string(size);
  }
}

inline std::string OptionsText(TIndexOptions options) {
  if (options == TIndexOptions{TIndexOption::ixPrimary, TIndexOption::ixUnique}) return "primary";
  if (options == TIndexOptions{TIndexOption::ixUnique, TIndexOption::ixCaseInsensitive}) return "unique-nocase";
  if (options == TIndexOptions{TIndexOption::ixCaseInsensitive}) return "nocase";
  if (options == TIndexOptions{TIndexOption::ixUnique}) return "unique";
  if (options.Empty()) return "plain";
  return "options" + std::to_string(options.Raw());
}

// The table as the table component reads it from its files (opened by this
// call when closed, and left open).
inline TTableText ReadTable(TBriselTable& table) {
  TTableText text;
  text.Name = table.TableName();
  if (!table.Active()) table.Open();
  table.EngineFieldDefs().Update();
  for (int i = 0; i < table.EngineFieldDefs().Count(); ++i) {
    const brisel::TBriselFieldDef& field = *table.EngineFieldDefs().Items(i);
    std::string column = field.Name() + " " + TypeText(field.DataType(), field.Size());
    if (field.Required()) column += " req";
    if (!field.Description().empty()) column += " '" + field.Description() + "'";
    text.Columns.push_back(column);
  }
  text.TextIndexFields = table.GetTextIndexFields();

  brisel::TDataCursor cursor(*table.Database()->DataDirectory(), false);
  cursor.SetTableName(table.TableName());
  cursor.OpenCursor(false, false);
  // The component's index definitions do not carry the key compression
  // and key statistics: those come from the engine's definitions, in the
  // same order.
  table.IndexDefs().Update();
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const brisel::TBriselIndexDef& index = *table.IndexDefs().Items(i);
    std::string line =
        (index.Name().empty() ? "-" : index.Name()) + " " + index.Fields() + " " + OptionsText(index.Options());
    const brisel::TIndexDefinition& stored = cursor.GetIndexDef(i);
    if (stored.Compression == static_cast<std::uint8_t>(TIndexCompression::icFull)) {
      line += " full";
    } else if (stored.Compression != static_cast<std::uint8_t>(TIndexCompression::icNone)) {
      line += " compression" + std::to_string(stored.Compression);
    }
    if (stored.NoKeyStatistics) line += " nostats";
    if (!index.DescFields().empty()) line += " desc(" + index.DescFields() + ")";
    text.Indexes.push_back(line);
  }
  std::ostringstream options;
  options << "'" << cursor.GetDescription() << "' locale " << cursor.GetLocaleID() << " v"
          << cursor.GetUserMajorVersion() << "." << cursor.GetUserMinorVersion()
          << (cursor.GetEncrypted() ? " encrypted" : " plain") << " page " << cursor.GetIndexPageSize() << " blob "
          << cursor.GetBlobBlockSize() << " autoinc " << cursor.GetLastAutoIncValue();
  text.Options = options.str();
  cursor.CloseCursor(0);
  return text;
}

}  // namespace cartavelo::testing_support
