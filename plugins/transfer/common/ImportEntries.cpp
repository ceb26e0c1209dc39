// The entry points of a text plug-in that also imports, answered from its
// Plugin (TransferPlugin.h); RecDelimiter is the plug-in's own. Compiled
// into each importing plug-in beside its own source.
#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/TransferPlugin.h"

using namespace cartavelo::transfer;

extern "C" {

EI_EXPORT int32_t FileImport(TEIStream* stream, const char** errorText) {
  return ImportFile(Plugin.Format, stream, errorText);
}
EI_EXPORT int32_t GetRecord(int32_t recordNumber, const char* quote, TEIStream** stream, const char** errorText) {
  return FetchRecord(Plugin.Format, recordNumber, quote, stream, errorText);
}
EI_EXPORT void EIFileEncoding(uint8_t* buffer, int32_t maxLength) {
  CopyShortString(FileEncoding(), buffer, maxLength);
}
EI_EXPORT void EISetFileEncoding(const char* encoding) { ChooseEncoding(encoding); }
EI_EXPORT int32_t FileRecCount(const char* fileName, const char** errorText) {
  return CountRecords(Plugin.Format, fileName, errorText);
}
}
