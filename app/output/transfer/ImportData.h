// The label name import without its wizard: the table field an import
// fills, and the run that counts the file's records, sends the import
// request to a plug-in and stores its answer (ImportAnswer.h).
//
//   std::vector<TImportFieldClass> fields = LoadImportFields(context);
//   TImportRun run;
//   run.CategoryID = category;
//   if (RunImport(context, plugin, fields, options, fieldNum, run)) ...;   // else run.Error, shown already
//
// Every failure is shown through the message service with the wizard's
// texts and reported in run.Error; the run completes only when every record
// was stored or listed as a duplicate. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/data/DataContext.h"
#include "app/output/transfer/EICommon.h"
#include "app/output/transfer/ImportAnswer.h"
#include "app/output/transfer/TransferXml.h"

namespace cartavelo {

// The fields of table LabelName from the second definition on that an
// import fills: the one named LabelName.
std::vector<TImportFieldClass> LoadImportFields(const TDataContext& context);

// The import request's letter of a table field type.
std::string ImportDataType(std::uint8_t fieldType);

// options.FileName is the import file; fieldNum the column (from 1) that
// holds the names.
bool RunImport(const TDataContext& context, TEIPluginRecClass& plugin, const std::vector<TImportFieldClass>& fields,
               const TTransferOptions& options, std::int32_t fieldNum, TImportRun& run);

}  // namespace cartavelo
