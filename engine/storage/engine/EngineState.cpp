/*
 * Refuses changes while the engine is active, throwing before Change assigns, so the field keeps
 * its value.
 */
#include "engine/storage/engine/EngineState.h"

#include "engine/lib/EngineError.h"

namespace brisel {

void TEngineState::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation when the engine is active");
}

}  // namespace brisel
