// The mark of the functions that libQSUtil32.so exports.
//
// The library is compiled with hidden visibility and keeps the static
// libraries it links (the engine's date core among them) to itself, so the
// marked functions are all that the program and other callers can bind to,
// and nothing inside the library interposes on a caller's own copy of the
// engine.
#pragma once

#define QSUTIL_EXPORT __attribute__((visibility("default")))
