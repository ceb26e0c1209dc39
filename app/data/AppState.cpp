/*
 * Holds the one shared state object, created at the first call.
 */
#include "app/data/AppState.h"

namespace cartavelo {

TApplicationState& AppState() {
  static TApplicationState state;
  return state;
}

}  // namespace cartavelo
