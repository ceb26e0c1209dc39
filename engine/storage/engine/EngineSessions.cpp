/*
 * Owns the engine's sessions in a mutex-guarded list. They are held by pointer, so a reference
 * from Create stays valid while the list grows, until the session is freed.
 */
#include "engine/storage/engine/EngineSessions.h"

#include <algorithm>

#include "engine/storage/session/DataSession.h"

namespace brisel {

TEngineSessions::TEngineSessions(TDataEngine& owner) : Owner(owner) {}

TEngineSessions::~TEngineSessions() { Clear(); }

TDataSession& TEngineSessions::Create() {
  std::lock_guard guard(Section);
  Sessions.push_back(std::make_unique<TDataSession>(Owner));
  return *Sessions.back();
}

// Only addresses are compared, so a null or unknown pointer is never dereferenced.
void TEngineSessions::Free(const TDataSession* session) {
  std::lock_guard guard(Section);
  auto it = std::find_if(Sessions.begin(), Sessions.end(), [&](const auto& s) { return s.get() == session; });
  if (it != Sessions.end()) Sessions.erase(it);
}

void TEngineSessions::Clear() {
  std::lock_guard guard(Section);
  while (!Sessions.empty()) Sessions.pop_back();
}

std::size_t TEngineSessions::Count() const {
  std::lock_guard guard(Section);
  return Sessions.size();
}

}  // namespace brisel
