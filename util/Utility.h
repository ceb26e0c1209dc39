// Caption and screen helpers of the utility library (libQSUtil32.so), which
// the program links from its own folder: the room a grid leaves for its
// vertical scroll bar, and the escaping of "&" in texts shown by controls that
// read "&" as the mark of an accelerator key.
//
// Texts are UTF-8 short strings: a result is cut to 255 bytes, never inside a
// character. The functions keep no state of their own; ScrollWidth asks the
// running application's style, so it belongs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/UtilExport.h"

namespace qsutil {

// The width of a vertical scroll bar in the running QApplication's style,
// minus 1 pixel. Without a QApplication (a console program, a test, a plain
// QCoreApplication) there is no style to ask, and the answer is the width of
// a standard 17-pixel bar at 96 pixels per inch, minus 1.
QSUTIL_EXPORT std::int32_t ScrollWidth();

// Every "&" doubled ("R&D" becomes "R&&D"), so that the control shows the
// character itself.
QSUTIL_EXPORT std::string AndAdjustment(std::string_view source);

// Every "&&" made one "&" again, pairs taken from the left without overlap
// ("&&&" becomes "&&").
QSUTIL_EXPORT std::string AndUnAdjust(std::string_view source);

}  // namespace qsutil
