// TSafeObject: the base of engine objects whose references are
// handed out and later handed back by another layer (database directory,
// cursor, BLOB buffer, prepared statement, server session). The engine asks
// TSafeObject::IsValid(reference) before it trusts such a reference.
//
// A process-wide registry of live objects (a guarded set of addresses)
// answers for a destroyed object without reading its freed memory: the
// signature is read only while the address is registered, under the
// registry's lock, and the destructor clears the signature and leaves the
// registry under the same lock. A new object that happens to get the address
// of a destroyed one makes an old reference to it valid again; references
// are identities of live objects, not of allocations.
#pragma once

#include <string_view>

namespace brisel {

// The signature every live safe object carries; also the engine's default
// signature setting.
inline constexpr std::string_view DefaultEngineSignature = "PYXGKR_LSL";

class TSafeObject {
 public:
  // Create: stores the signature and registers the object.
  TSafeObject();
  // Destroy: clears the signature's length byte (the characters stay) and
  // unregisters the object.
  virtual ~TSafeObject();

  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // False for nil, for an address that is not a live safe object, and for
  // an object whose signature is not exactly DefaultEngineSignature. Reads
  // nothing of an object that is not registered. Never throws.
  static bool IsValid(const TSafeObject* object) noexcept;

  // The same test on this object, for descendants that add to it; callers
  // that hold a reference that may be stale use the static form.
  virtual bool IsValid() const noexcept { return IsValid(this); }

  // The signature as stored: a length byte and 10 character bytes.
  std::string_view Signature() const noexcept;

 private:
  unsigned char SignatureBytes[11];
};

}  // namespace brisel
