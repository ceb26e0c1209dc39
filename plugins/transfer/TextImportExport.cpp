// The delimited plug-in, "EISplitText.plg": writes and reads text files
// whose fields are separated by a delimiter of the user's choice, with an
// optional quote character; without a delimiter the fields are padded.
#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/TransferPlugin.h"

using namespace cartavelo::transfer;

namespace {
constexpr TTextFormat Format{TTextKind::Split};
}

extern "C" {

EI_EXPORT int32_t EIInterfaceVersion(void) { return EI_INTERFACE_VERSION; }
EI_EXPORT void EIDescription(uint8_t* buffer, int32_t maxLength) {
  CopyShortString("Delimited Text", buffer, maxLength);
}
EI_EXPORT void EIFileExt(uint8_t* buffer, int32_t maxLength) { CopyShortString("txt", buffer, maxLength); }
EI_EXPORT void EIFileFilter(uint8_t* buffer, int32_t maxLength) {
  CopyShortString("Text Files (*.txt)|*.txt|Any file (*.*)|*.*", buffer, maxLength);
}
EI_EXPORT void EIParam(TEIParam** param) { FillParam(param, "Record Delimiter", {.Titles = true, .Quote = true}); }
EI_EXPORT int32_t FileExport(TEIStream* stream, const char** errorText) {
  return ExportFile(Format, stream, errorText);
}
EI_EXPORT int32_t FileImport(TEIStream* stream, const char** errorText) {
  return ImportFile(Format, stream, errorText);
}
EI_EXPORT int32_t GetRecord(int32_t recordNumber, const char* quote, TEIStream** stream, const char** errorText) {
  return FetchRecord(Format, recordNumber, quote, stream, errorText);
}
EI_EXPORT void RecDelimiter(const char* delimiter) { SetRecordDelimiter(delimiter); }
EI_EXPORT int32_t FileRecCount(const char* fileName, const char** errorText) {
  return CountRecords(Format, fileName, errorText);
}
}
