#include "platform/dynlib/DynLib.h"

#include <dlfcn.h>

namespace cartavelo::platform {

TDynLib& TDynLib::operator=(TDynLib&& other) noexcept {
  if (this != &other) {
    Unload();
    Handle = other.Handle;
    other.Handle = nullptr;
  }
  return *this;
}

TDynLib TDynLib::Load(const std::string& path, std::string& error) {
  error.clear();
  // dlopen searches the library path for a name without "/": anchor it.
  std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = reason ? reason : "unknown error";
  }
  return TDynLib(handle);
}

void* TDynLib::Address(const char* name) const {
  if (!Handle) return nullptr;
  return dlsym(Handle, name);
}

void TDynLib::Unload() {
  if (Handle) dlclose(Handle);
  Handle = nullptr;
}

}  // namespace cartavelo::platform
