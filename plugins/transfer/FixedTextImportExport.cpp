// The fixed-width plug-in, "EIColumnText.plg": writes every value padded to
// its column's width, with no separator. Export only.
#include "plugins/transfer/common/TransferPlugin.h"

const cartavelo::transfer::TTextPlugin cartavelo::transfer::Plugin{
    .Format = {TTextKind::Column},
    .Description = "Fixed Length Text",
    .FileExt = "txt",
    .FileFilter = "Text Files (*.txt)|*.txt|Any file (*.*)|*.*",
    .DelimiterPrompt = "",
    .Offers = {},
};
