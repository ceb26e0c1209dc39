/*
 * Turns the description of a malformed expression stream into the engine error it raises.
 */
#include "engine/expr/StreamCodec.h"

#include "engine/lib/EngineError.h"

namespace brisel::StreamCodec {

void Corrupt(std::string_view what) {
  RaiseError(BRISEL_REMOTEINVREQUEST, {.ErrorMessage = "Invalid expression stream: " + std::string(what)});
}

}  // namespace brisel::StreamCodec
