// A value set for the duration of a scope and put back as the scope is
// left, also by an exception: a flag telling the calls made meanwhile what
// their caller is doing (reading, scanning), or a buffer pointer lent to
// them.
//
//   const TFlagScope scanning(Scanning);              // Scanning true until the scope ends
//   const TValueScope<std::uint8_t*> lent(Buffer, p); // Buffer p until then
//
// The old value comes back, so that a nested scope leaves an outer one's
// flag set.
#pragma once

#include <utility>

namespace brisel {

template <class T>
class TValueScope {
 public:
  TValueScope(T& target, T value) : Target(target), Saved(std::exchange(target, std::move(value))) {}
  ~TValueScope() { Target = std::move(Saved); }
  TValueScope(const TValueScope&) = delete;
  TValueScope& operator=(const TValueScope&) = delete;

 private:
  T& Target;
  T Saved;
};

class TFlagScope : public TValueScope<bool> {
 public:
  explicit TFlagScope(bool& flag) : TValueScope(flag, true) {}
};

}  // namespace brisel
