// The export without its wizard: the fields a data set offers, the record
// filter turned into an SQL condition and its description, and the run that
// reads the rows, writes the export document and hands it to a plug-in.
//
//   auto offers = ExportFieldOffers(context, TExportDataSet::FolderDetails, memoFields);
//   TExportFilter filter{TExportFilter::TKind::Text, offers[0], ...};
//   std::string error;
//   if (RunExport(context, plugin, set, chosen, options, filter, error) != EI_OK) show(error);
//
// The filter's values reach SQL only as the parameters :FilterStart and
// :FilterEnd, never spliced into its text; the condition names the column
// with its table's alias, so a joined query never finds it ambiguous. A text
// range takes every value from the starting text up to every value that
// begins with the ending text (compared without case), whatever follows.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/data/DataContext.h"
#include "app/output/transfer/EICommon.h"
#include "app/output/transfer/TransferXml.h"
#include "platform/dataset/FieldDefs.h"

namespace cartavelo {

enum class TExportDataSet : std::uint8_t { BoxSummaries = 0, BoxContents = 1, FolderDetails = 2 };

// The data sets' texts, in the order of the wizard's list.
const char* ExportDataSetText(TExportDataSet set);

// One field of the export query that the user may choose.
struct TExportFieldOffer {
  std::int32_t Position = 0;  // in the export query
  std::string Caption;        // the column title
  std::string Name;           // the query field's name
  std::string Column;         // alias.field, for conditions
  brisel::TFieldType Type = brisel::TFieldType::ftUnknown;
  std::int32_t Size = 0;
  bool Filterable = false;  // memo and graphic fields never are
};

// The fields with a caption, in query order; memo and graphic fields only
// when the plug-in takes them.
std::vector<TExportFieldOffer> ExportFieldOffers(const TDataContext& context, TExportDataSet set, bool memoFields,
                                                 bool graphicFields);

// The filter the user set; Kind None exports every row.
struct TExportFilter {
  enum class TKind : std::uint8_t { None, Date, Number, Boolean, Text };
  TKind Kind = TKind::None;
  TExportFieldOffer Field;
  double StartDate = 0;    // Date: required
  double EndDate = 0;      // Date: 0 = no ending date
  double StartNumber = 0;  // Number
  double EndNumber = 0;    // Number: 0 = no ending value
  bool Yes = true;         // Boolean
  std::string StartText;   // Text
  std::string EndText;     // Text: empty = no ending text
};

// A value bound to a parameter of the condition.
struct TFilterParameter {
  enum class TKind : std::uint8_t { Text, Float, Date, Integer };
  std::string Name;
  TKind Kind = TKind::Text;
  std::string Text;
  double Number = 0;
};

struct TExportCondition {
  std::string Condition;    // with :FilterStart and :FilterEnd; empty: none
  std::string Description;  // for the summary
  std::vector<TFilterParameter> Parameters;
};

// The condition and description of a filter; dates in the description are
// written in dateFormat.
TExportCondition BuildExportFilter(const TExportFilter& filter, const std::string& dateFormat);

// The export document's letter and maximum length of a field type.
std::string ExportDataType(brisel::TFieldType type);
std::string ExportMaxLength(brisel::TFieldType type, std::int32_t size);

// The query that counts the rows of the export query sql (its text without
// a condition) under condition: its tables and condition without the left
// outer joins that change no count (each finds at most one row by its
// table's whole-number primary key, and neither the condition nor a join
// kept after it names its table); empty when sql has no "from" line. When
// a join is one it cannot read, every table is kept.
std::string ExportCountSql(const std::string& sql, const std::string& condition);

// Called before each row is written: its number (from 1) and the rows the
// query holds.
using TExportProgress = std::function<void(std::int32_t row, std::int32_t count)>;

// Writes the export document of the chosen fields (in this order) for every
// row that passes the filter.
void WriteExportDocumentFor(const TDataContext& context, TExportDataSet set,
                            const std::vector<TExportFieldOffer>& chosen, const TTransferOptions& options,
                            const TExportFilter& filter, std::string& document, const TExportProgress& progress = {});

// Runs the plug-in's FileExport on the document, made as the plug-in reads
// it; its result and text.
std::int32_t RunExport(const TDataContext& context, TEIPluginRecClass& plugin, TExportDataSet set,
                       const std::vector<TExportFieldOffer>& chosen, const TTransferOptions& options,
                       const TExportFilter& filter, std::string& errorText, const TExportProgress& progress = {});

}  // namespace cartavelo
