// What the layers above the components use of the engine's own library,
// named in one place: the engine's exception and its error codes, the
// date-time core (TDateTime, its encoders and formats), the case mapping of
// the default locale (so that a search matches as the engine's UPPER does),
// and the operating-system layer's files and locks (a data folder's own
// small files go through the gateway the tables use, so that tests inject
// faults into both). The application includes this header, never one of
// engine/lib, so that every engine type it reaches comes through the
// components.
#pragma once

#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsFiles.h"
