// The comma-separated plug-in, "EICommaText.plg": writes and reads text
// files whose fields are separated by commas and quoted with double quotes.
#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/TransferPlugin.h"

const cartavelo::transfer::TTextPlugin cartavelo::transfer::Plugin{
    .Format = {TTextKind::Comma},
    .Description = "CSV (Comma Delimited)",
    .FileExt = "csv",
    .FileFilter = "CSV Text (*.csv)|*.csv|Any file (*.*)|*.*",
    .DelimiterPrompt = "",
    .Offers = {.Titles = true, .MemoFields = true},
};

extern "C" {

// Fields are always separated by commas.
EI_EXPORT void RecDelimiter(const char*) {}
}
