// The fixed-width plug-in, "EIColumnText.plg": writes every value padded to
// its column's width, with no separator. Export only.
#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/TransferPlugin.h"

using namespace cartavelo::transfer;

namespace {
constexpr TTextFormat Format{TTextKind::Column};
}

extern "C" {

EI_EXPORT int32_t EIInterfaceVersion(void) { return EI_INTERFACE_VERSION; }
EI_EXPORT void EIDescription(uint8_t* buffer, int32_t maxLength) {
  CopyShortString("Fixed Length Text", buffer, maxLength);
}
EI_EXPORT void EIFileExt(uint8_t* buffer, int32_t maxLength) { CopyShortString("txt", buffer, maxLength); }
EI_EXPORT void EIFileFilter(uint8_t* buffer, int32_t maxLength) {
  CopyShortString("Text Files (*.txt)|*.txt|Any file (*.*)|*.*", buffer, maxLength);
}
EI_EXPORT void EIParam(TEIParam** param) { FillParam(param, "", {}); }
EI_EXPORT int32_t FileExport(TEIStream* stream, const char** errorText) {
  return ExportFile(Format, stream, errorText);
}
}
