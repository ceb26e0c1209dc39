// The delimited plug-in, "EISplitText.plg": writes and reads text files
// whose fields are separated by a delimiter of the user's choice, with an
// optional quote character; without a delimiter the fields are padded.
#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/TransferPlugin.h"

const cartavelo::transfer::TTextPlugin cartavelo::transfer::Plugin{
    .Format = {TTextKind::Split},
    .Description = "Delimited Text",
    .FileExt = "txt",
    .FileFilter = "Text Files (*.txt)|*.txt|Any file (*.*)|*.*",
    .DelimiterPrompt = "Record Delimiter",
    .Offers = {.Titles = true, .Quote = true},
};

extern "C" {

EI_EXPORT void RecDelimiter(const char* delimiter) { cartavelo::transfer::SetRecordDelimiter(delimiter); }
}
