// TSafeObject and its registry of live objects.
#include "engine/lib/SafeObject.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace brisel {

namespace {

struct TLiveObjects {
  std::mutex Mutex;
  std::unordered_set<const TSafeObject*> Objects;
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
  live.Objects.insert(this);
}

TSafeObject::~TSafeObject() {
  TLiveObjects& live = LiveObjects();
  std::lock_guard guard(live.Mutex);
  SignatureBytes[0] = 0;
  live.Objects.erase(this);
}

bool TSafeObject::IsValid(const TSafeObject* object) noexcept {
  if (object == nullptr) return false;
  try {
    TLiveObjects& live = LiveObjects();
    std::lock_guard guard(live.Mutex);
    if (live.Objects.find(object) == live.Objects.end()) return false;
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
