// The comma-separated plug-in, "EICommaText.plg": writes and reads text
// files whose fields are separated by commas and quoted with double quotes.
#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/TransferPlugin.h"

using namespace cartavelo::transfer;

namespace {
constexpr TTextFormat Format{TTextKind::Comma};
}

extern "C" {

EI_EXPORT int32_t EIInterfaceVersion(void) { return EI_INTERFACE_VERSION; }
EI_EXPORT void EIDescription(uint8_t* buffer, int32_t maxLength) {
  CopyShortString("CSV (Comma Delimited)", buffer, maxLength);
}
EI_EXPORT void EIFileExt(uint8_t* buffer, int32_t maxLength) { CopyShortString("csv", buffer, maxLength); }
EI_EXPORT void EIFileFilter(uint8_t* buffer, int32_t maxLength) {
  CopyShortString("CSV Text (*.csv)|*.csv|Any file (*.*)|*.*", buffer, maxLength);
}
EI_EXPORT void EIParam(TEIParam** param) { FillParam(param, "", {.Titles = true, .MemoFields = true}); }
EI_EXPORT int32_t FileExport(TEIStream* stream, const char** errorText) {
  return ExportFile(Format, stream, errorText);
}
EI_EXPORT int32_t FileImport(TEIStream* stream, const char** errorText) {
  return ImportFile(Format, stream, errorText);
}
EI_EXPORT int32_t GetRecord(int32_t recordNumber, const char* quote, TEIStream** stream, const char** errorText) {
  return FetchRecord(Format, recordNumber, quote, stream, errorText);
}
// Fields are always separated by commas.
EI_EXPORT void RecDelimiter(const char*) {}
EI_EXPORT int32_t FileRecCount(const char* fileName, const char** errorText) {
  return CountRecords(Format, fileName, errorText);
}
}
