// Whether the engine is active, and the rule that follows from it: the
// engine's settings and handlers change only while it is inactive, because
// every thread reads them without locks while it is active.
//
// The engine object owns the one instance and hands its parts a const
// reference; a part's setter goes through Change:
//
//   void TCipherHooks::SetCompressHandler(TCompressHandler handler) {
//     State.Change(OnCompress, std::move(handler));   // EDatabaseError while active
//   }
//
// Active() is safe from any thread; SetActive belongs to the engine's
// Activate and Deactivate.
#pragma once

#include <atomic>
#include <utility>

namespace brisel {

class TEngineState {
 public:
  bool Active() const { return IsActive.load(std::memory_order_acquire); }
  void SetActive(bool value) { IsActive.store(value, std::memory_order_release); }

  // Throws EDatabaseError while the engine is active.
  void CheckInactive() const;

  template <typename T>
  void Change(T& field, T value) const {
    CheckInactive();
    field = std::move(value);
  }

 private:
  std::atomic<bool> IsActive{false};
};

// The base of each part of the engine object whose settings or handlers
// follow the state's rule: it holds the state, and a part, being a piece of
// the one engine object, is never copied.
class TEnginePart {
 protected:
  explicit TEnginePart(const TEngineState& state) : State(state) {}
  TEnginePart(const TEnginePart&) = delete;
  TEnginePart& operator=(const TEnginePart&) = delete;
  ~TEnginePart() = default;

  const TEngineState& State;
};

}  // namespace brisel
