/*
 * Runs one import of label names through a plug-in, from counting the file's records to committing
 * them. The field list goes out in the request and also serves the reader, which matches each
 * db_id of the answer against it, so both must get the same list. The plug-in's answer passes
 * through the stream's write callback straight into the reader, which stores the records in one
 * transaction. Failures of the plug-in are shown here, those of the reader by the reader itself,
 * and run.Error tells which has happened.
 */
#include "app/output/transfer/ImportData.h"

#include "app/data/AppDataMod.h"
#include "app/data/DataScopes.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselDefs.h"
#include "engine/components/BriselTable.h"

namespace cartavelo {

namespace {

using brisel::TFieldType;

void ShowImportError(const TDataContext& context, const std::string& text) {
  ShowOkMessage(context.Ui, "Data import error", text, mkWarning);
}

}  // namespace

std::string ImportDataType(std::uint8_t fieldType) {
  switch (static_cast<TFieldType>(fieldType)) {
    case TFieldType::ftString: return "S";
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc: return "I";
    case TFieldType::ftFloat: return "F";
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: return "C";
    case TFieldType::ftDate: return "D";
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: return "M";
    default: return "?";
  }
}

std::vector<TImportFieldClass> LoadImportFields(const TDataContext& context) {
  brisel::TBriselTable& table = *context.Data.tblLabelName;
  table.EngineFieldDefs().Update();
  std::vector<TImportFieldClass> fields;
  // The position in the definitions becomes the FieldIndex that the answer must send back as
  // db_id, so it has to stay the table's own index, not the place in this vector. Item 0 is passed
  // over.
  for (int i = 1; i < table.EngineFieldDefs().Count(); ++i) {
    const brisel::TBriselFieldDef& def = *table.EngineFieldDefs().Items(i);
    if (def.Name() != "LabelName") continue;
    // Size 0 switches off the reader's length check, so only a string field carries its size.
    const bool text = def.DataType() == TFieldType::ftString;
    fields.push_back({def.Description(), def.Name(), static_cast<std::uint8_t>(def.DataType()),
                      text ? static_cast<std::int32_t>(def.Size()) : 0, i});
  }
  return fields;
}

bool RunImport(const TDataContext& context, TEIPluginRecClass& plugin, const std::vector<TImportFieldClass>& fields,
               const TTransferOptions& options, std::int32_t fieldNum, TImportRun& run) {
  run.Error.clear();
  run.Stored = 0;
  std::string error;
  const std::int32_t count = plugin.RecCount(options.FileName, error);
  // A count of 0 ends the import as a failure, before any request is written.
  if (count == 0) {
    run.Error = "The following error occurred while counting the records to be imported: \r\r" + error + ".\r\r" +
                "The data was not" + " successfully imported.";
    ShowImportError(context, run.Error);
    return false;
  }
  std::vector<TImportFieldDesc> descriptions;
  for (const TImportFieldClass& field : fields) {
    descriptions.push_back({field.FieldIndex, field.Description, ImportDataType(field.DataType),
                            std::to_string(field.Size),
                            field.DataType == static_cast<std::uint8_t>(TFieldType::ftFloat) ? "2" : "", fieldNum});
  }
  if (run.OnCount) run.OnCount(count);
  if (!ImportMayStart(context, run)) return false;
  TEIMemoryStream stream;
  WriteImportRequest(stream.Data, options, descriptions);
  if (run.OnStep) run.OnStep();
  // Records are stored as the plug-in writes them: neither the answer nor
  // the file's records are ever held whole.
  TFlushSuspension flushing(context.Data);
  // Declared after the flush suspension and so destroyed before it: a transaction still open on an
  // early return is undone while the suspension holds.
  TImportAnswerReader reader(context, fields, run);
  stream.OnWrite = [&](std::string_view piece) { return reader.Feed(piece); };
  if (plugin.Import(stream, error) != EI_OK) {
    // A record the reader refused was shown already; the plug-in then only
    // says that the host took no more.
    if (run.Error.empty()) {
      run.Error = "The following error occurred while importing your data: \r\r" + error + ".\r\r" +
                  "The data was not successfully imported.";
      ShowImportError(context, run.Error);
    }
    run.Stored = 0;
    return false;
  }
  if (run.OnStep) run.OnStep();
  // A plug-in that wrote its answer over the request without emptying the
  // stream first left it all here.
  if (!stream.Passing()) reader.Feed(stream.Data);
  // Feed's result can be ignored above, since Finish reports a broken answer too. An answer
  // without records still counts as completed, with nothing stored.
  return reader.Finish();
}

}  // namespace cartavelo
