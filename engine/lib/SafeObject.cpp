// TSafeObject and its registry of live objects.
#include "engine/lib/SafeObject.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace brisel {

namespace {

// The addresses of live objects: an open-addressing table of pointers
// (linear probing, a removal shifting the entries after it back), so that
// making and destroying an object, which cursors and statements do for
// every query, allocates nothing once the table has grown to the most
// objects alive at once.
class TAddressSet {
 public:
  void Insert(const TSafeObject* object) {
    if ((Count + 1) * 2 > Slots.size()) Grow();
    std::size_t at = Home(object);
    while (Slots[at] != nullptr) {
      if (Slots[at] == object) return;
      at = (at + 1) & Mask;
    }
    Slots[at] = object;
    ++Count;
  }

  bool Contains(const TSafeObject* object) const {
    if (Slots.empty()) return false;
    for (std::size_t at = Home(object); Slots[at] != nullptr; at = (at + 1) & Mask) {
      if (Slots[at] == object) return true;
    }
    return false;
  }

  void Erase(const TSafeObject* object) {
    if (Slots.empty()) return;
    std::size_t hole = Home(object);
    while (Slots[hole] != object) {
      if (Slots[hole] == nullptr) return;
      hole = (hole + 1) & Mask;
    }
    // Every entry after the hole up to the next empty slot whose home does
    // not lie in (hole, at] moves into the hole, so that no probe meets an
    // empty slot before the entry it looks for.
    for (std::size_t at = (hole + 1) & Mask; Slots[at] != nullptr; at = (at + 1) & Mask) {
      const std::size_t home = Home(Slots[at]);
      const bool homeBetween = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
      if (homeBetween) continue;
      Slots[hole] = Slots[at];
      hole = at;
    }
    Slots[hole] = nullptr;
    --Count;
  }

 private:
  std::size_t Home(const TSafeObject* object) const {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & Mask;
  }

  void Grow() {
    std::vector<const TSafeObject*> old(std::max<std::size_t>(Slots.size() * 2, 256), nullptr);
    old.swap(Slots);
    Mask = Slots.size() - 1;
    Count = 0;
    for (const TSafeObject* object : old) {
      if (object != nullptr) Insert(object);
    }
  }

  std::vector<const TSafeObject*> Slots;
  std::size_t Mask = 0;
  std::size_t Count = 0;
};

struct TLiveObjects {
  std::mutex Mutex;
  TAddressSet Objects;
};

// Never freed: safe objects may be destroyed during static destruction.
TLiveObjects& LiveObjects() {
  static TLiveObjects* live = new TLiveObjects;
  return *live;
}

static_assert(DefaultEngineSignature.size() == 10);

}  // namespace

TSafeObject::TSafeObject() {
  SignatureBytes[0] = static_cast<unsigned char>(DefaultEngineSignature.size());
  std::memcpy(SignatureBytes + 1, DefaultEngineSignature.data(), DefaultEngineSignature.size());
  TLiveObjects& live = LiveObjects();
  std::lock_guard guard(live.Mutex);
  live.Objects.Insert(this);
}

TSafeObject::~TSafeObject() {
  TLiveObjects& live = LiveObjects();
  std::lock_guard guard(live.Mutex);
  SignatureBytes[0] = 0;
  live.Objects.Erase(this);
}

bool TSafeObject::IsValid(const TSafeObject* object) noexcept {
  if (object == nullptr) return false;
  try {
    TLiveObjects& live = LiveObjects();
    std::lock_guard guard(live.Mutex);
    if (!live.Objects.Contains(object)) return false;
    return object->SignatureBytes[0] == DefaultEngineSignature.size() &&
           std::memcmp(object->SignatureBytes + 1, DefaultEngineSignature.data(), DefaultEngineSignature.size()) == 0;
  } catch (...) {
    return false;  // a failing lock counts as invalid, as a fault while reading would
  }
}

std::string_view TSafeObject::Signature() const noexcept {
  return std::string_view(reinterpret_cast<const char*>(SignatureBytes) + 1, SignatureBytes[0]);
}

}  // namespace brisel
