// The entry points every text plug-in exports, answered from its Plugin
// (TransferPlugin.h). Compiled into each plug-in beside its own source.
#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/TransferPlugin.h"

using namespace cartavelo::transfer;

extern "C" {

EI_EXPORT int32_t EIInterfaceVersion(void) { return EI_INTERFACE_VERSION; }
EI_EXPORT void EIDescription(uint8_t* buffer, int32_t maxLength) {
  CopyShortString(Plugin.Description, buffer, maxLength);
}
EI_EXPORT void EIFileExt(uint8_t* buffer, int32_t maxLength) { CopyShortString(Plugin.FileExt, buffer, maxLength); }
EI_EXPORT void EIFileFilter(uint8_t* buffer, int32_t maxLength) {
  CopyShortString(Plugin.FileFilter, buffer, maxLength);
}
EI_EXPORT void EIParam(TEIParam** param) { FillParam(param, Plugin.DelimiterPrompt, Plugin.Offers); }
EI_EXPORT int32_t FileExport(TEIStream* stream, const char** errorText) {
  return ExportFile(Plugin.Format, stream, errorText);
}
}
