// Loading a library by path and finding its entry points by name: the
// stand-in for LoadLibrary, GetProcAddress and FreeLibrary.
//
//   std::string error;
//   TDynLib lib = TDynLib::Load(folder + "/AVSheet13.plg", error);
//   auto* list = lib.Symbol<TAVLabelList>("AVLabelList");   // nullptr when missing
//
// A library is loaded with dlopen(RTLD_NOW | RTLD_LOCAL) on exactly the path
// given (a bare name is taken as one in the current folder, never searched
// for), so a library with unresolved symbols fails at load and two libraries
// never see each other's symbols. The object unloads on destruction; moving
// hands the handle on. Not shared between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cartavelo::platform {

// The plug-in files of a folder: the regular files (not links to them) whose
// names begin with prefix and end in ".plg", both matched without regard to
// case, sorted by name. A folder that cannot be read has none.
std::vector<std::string> PluginFileNames(const std::string& folder, std::string_view prefix);

class TDynLib {
 public:
  TDynLib() = default;
  ~TDynLib() { Unload(); }
  TDynLib(TDynLib&& other) noexcept : Handle(other.Handle) { other.Handle = nullptr; }
  TDynLib& operator=(TDynLib&& other) noexcept;
  TDynLib(const TDynLib&) = delete;
  TDynLib& operator=(const TDynLib&) = delete;

  // The loaded library, or an empty object with the loader's reason in error.
  static TDynLib Load(const std::string& path, std::string& error);

  bool Loaded() const { return Handle != nullptr; }
  // The address of an exported entry point, nullptr when there is none.
  void* Address(const char* name) const;
  template <typename F>
  F Symbol(const char* name) const {
    return reinterpret_cast<F>(Address(name));
  }
  void Unload();

 private:
  explicit TDynLib(void* handle) : Handle(handle) {}
  void* Handle = nullptr;
};

}  // namespace cartavelo::platform
