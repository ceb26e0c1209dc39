/*
 * Turns the flags a data-loss handler left into the answer written.
 */
#include "engine/wire/CallbackMessages.h"

namespace brisel {

void TDataLostCallback::Answer(TFieldWriter& w) const {
  TDataLostAnswer{.ContinueThis = ContinueThis, .ForAll = ForAll}.Write(w);
}

}  // namespace brisel
