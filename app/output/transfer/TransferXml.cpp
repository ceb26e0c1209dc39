/*
 * Builds the export document and the import request as XML in a caller's string, and turns floats
 * into text and back. The export writer works in stages: its constructor leaves data_records open,
 * AddRow appends one record per call, and End finishes the document, so rows have to come before
 * End. The import request is written whole in one call.
 */
#include "app/output/transfer/TransferXml.h"

#include <charconv>
#include <system_error>

namespace cartavelo {

namespace {

// Leaves field_records open so that the field descriptions nest inside it; closing it is up to the
// caller.
void WriteFieldRecords(platform::TXmlWriter& writer, const TTransferOptions& options) {
  writer.StartElement("field_records", {{"delimiter", options.Delimiter},
                                        {"quotechar", options.QuoteChar},
                                        {"titles_included", options.TitlesIncluded ? "Y" : "N"}});
}

}  // namespace

TExportDocumentWriter::TExportDocumentWriter(std::string& stream, const TTransferOptions& options,
                                             const std::vector<TExportFieldDesc>& fields)
    : Writer(stream) {
  Writer.StartDocument(true);
  Writer.StartElement("transfer", {{"transfertype", "Export"}});
  Writer.TextElement("filename", options.FileName);
  WriteFieldRecords(Writer, options);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    FieldTags.push_back(platform::TXmlWriter::PrepareTag("field", {{"db_id", id}}));
    Writer.StartElement("field_description", {{"db_id", id}});
    Writer.TextElement("field_name", fields[i].Caption);
    Writer.TextElement("datatype", fields[i].DataType);
    Writer.TextElement("maxlength", fields[i].MaxLength);
    if (!fields[i].Precision.empty()) Writer.TextElement("precision", fields[i].Precision);
    Writer.EndElement();
  }
  // Closes field_records, which makes data_records its sibling under transfer and not its child.
  Writer.EndElement();
  Writer.StartElement("data_records");
}

void TExportDocumentWriter::AddRow(const std::vector<std::string>& values) {
  Writer.StartElement("data_record");
  // The field count drives the loop: with three fields, a row of two values gets an empty third
  // element, and a fourth value would be dropped.
  for (std::size_t i = 0; i < FieldTags.size(); ++i)
    Writer.TextElement(FieldTags[i], i < values.size() ? std::string_view(values[i]) : std::string_view());
  Writer.EndElement();
}

void TExportDocumentWriter::End() {
  if (Ended) return;
  Ended = true;
  Writer.EndDocument();
}

void WriteImportRequest(std::string& stream, const TTransferOptions& options,
                        const std::vector<TImportFieldDesc>& fields) {
  platform::TXmlWriter writer(stream);
  writer.StartDocument(false);
  writer.StartElement("transfer", {{"transfertype", "Import"}});
  writer.TextElement("filename", options.FileName);
  WriteFieldRecords(writer, options);
  for (const TImportFieldDesc& field : fields) {
    // The id comes from the field, not from the loop, because an import may fill only some of the
    // table's fields.
    const std::string id = std::to_string(field.DbId);
    writer.StartElement("field_description", {{"db_id", id}});
    writer.TextElement("field_name", field.Description);
    writer.TextElement("datatype", field.DataType);
    writer.TextElement("maxlength", field.MaxLength);
    if (!field.Precision.empty()) writer.TextElement("precision", field.Precision);
    writer.TextElement("field_num", std::to_string(field.FieldNum));
    writer.EndElement();
  }
  writer.EndDocument();
}

std::string TransferFloatText(double value) {
  char buffer[64];
  // Gives at most 15 significant digits, so 0.1 becomes "0.1" and not a longer binary expansion;
  // 64 characters hold any such text.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  return std::string(buffer, result.ptr);
}

std::optional<double> ParseTransferFloat(std::string_view text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number has to use up the whole text: "12.5" is read, while "12,5" stops at the comma and
  // gives none, as does a value out of range.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace cartavelo
