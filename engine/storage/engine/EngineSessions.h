// The sessions of an engine: made, owned and freed by the engine object
// (TDataEngine::CreateSession / FreeSession / ClearSessions), which holds
// them in this part.
//
//   TDataSession& s = e.CreateSession();
//   ...
//   e.FreeSession(&s);                    // anything not ours is ignored
//
// Safe for concurrent use: one section guards the list.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace brisel {

class TDataEngine;
class TDataSession;

class TEngineSessions {
 public:
  explicit TEngineSessions(TDataEngine& owner);
  ~TEngineSessions();
  TEngineSessions(const TEngineSessions&) = delete;
  TEngineSessions& operator=(const TEngineSessions&) = delete;

  // A new session of the owner engine.
  TDataSession& Create();
  void Free(const TDataSession* session);
  // Last first.
  void Clear();
  std::size_t Count() const;

 private:
  TDataEngine& Owner;
  mutable std::recursive_mutex Section;
  std::vector<std::unique_ptr<TDataSession>> Sessions;
};

}  // namespace brisel
