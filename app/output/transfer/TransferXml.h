// The transfer documents that pass between the program and an import/export
// plug-in through an in-memory stream (a string), never through a file:
//
//   export document   the export wizard's file, options, fields and rows; the
//                     plug-in's FileExport writes the text file from it
//   import request    the import wizard's file, options and which column of
//                     the file fills which table field; FileImport reads it
//   import answer     FileImport's records of the file, in the same stream
//
// All three have the root "transfer" and the layout of TXmlWriter. Rows of an
// export are written one at a time, so an export of many rows never holds
// them twice:
//
//   TExportDocumentWriter writer(stream, options, fields);
//   for (...) writer.AddRow(values);                   // one text per field
//   writer.End();
//
// Numbers are written with "." whatever the locale, since the plug-ins and
// the import answer handler read them back without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/XmlWriter.h"

namespace cartavelo {

// The attributes of "field_records", as text.
struct TTransferOptions {
  std::string FileName;
  std::string Delimiter;  // "TAB", one typed character, or empty
  std::string QuoteChar;  // the decimal code ("34", "39") or empty
  bool TitlesIncluded = false;
};

// One exported field; precision is written only when not empty (float fields).
struct TExportFieldDesc {
  std::string Caption;
  std::string DataType;
  std::string MaxLength;
  std::string Precision;
};

class TExportDocumentWriter {
 public:
  // Empties the stream and writes everything up to the first row.
  TExportDocumentWriter(std::string& stream, const TTransferOptions& options,
                        const std::vector<TExportFieldDesc>& fields);
  // values[i] belongs to fields[i]; missing values are empty.
  void AddRow(const std::vector<std::string>& values);
  void End();

 private:
  platform::TXmlWriter Writer;
  // Each field's start tag with its db_id, made once for every row.
  std::vector<platform::TXmlWriter::TPreparedTag> FieldTags;
  bool Ended = false;
};

// One table field an import fills.
struct TImportFieldDesc {
  std::int32_t DbId = 0;  // the field's position in the table's field definitions
  std::string Description;
  std::string DataType;
  std::string MaxLength;
  std::string Precision;
  std::int32_t FieldNum = 0;  // the column of the file, from 1
};

void WriteImportRequest(std::string& stream, const TTransferOptions& options,
                        const std::vector<TImportFieldDesc>& fields);

// "%.15g" with "." as the decimal separator, independent of the locale.
std::string TransferFloatText(double value);
// Reads what TransferFloatText writes; none for a text that is not a number.
std::optional<double> ParseTransferFloat(std::string_view text);

}  // namespace cartavelo
