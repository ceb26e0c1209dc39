// The platform's registry of settings, as the program reads and writes it:
// keys under a current-user root and a local-machine root, each key holding
// named values. Callers keep the key paths the program names
// ("\Software\Quillan\Cartavelo\Folders"). A path
// "\Software\<Company>\<Product>\<Group>..." is kept in the INI file
// <config>/<Company>/<Product>.ini under the group <Group>/...; <config> is $XDG_CONFIG_HOME (else ~/.config)
// for the current user and the first folder of $XDG_CONFIG_DIRS (else
// /etc/xdg) for the machine. Both are read at every OpenKey, so a test moves
// them by setting the variables.
//
//   TRegistry settings;                                  // the current user
//   if (settings.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Folders"))
//     folder = settings.ReadString("AppDataDir");        // "" when missing
//
// A value is the bytes of the file: a string reads back exactly as it was
// written, by the program or by a person editing the file (a comma is no
// list separator, bytes that are not UTF-8 stay as they are); the format is
// described where the files are read and written. Every value can be read
// as a string; reading one that is not a number as an integer raises, as
// reading a value of another type does on the platform.
// A TRegistry belongs to one thread; several processes may share the files.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brisel {

enum class TRegistryRoot : std::uint8_t { CurrentUser, LocalMachine };

// A value of the wrong type, a write to a key not open for writing, or a
// write that did not reach the file.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
 public:
  explicit TRegistry(TRegistryRoot root = TRegistryRoot::CurrentUser);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  TRegistryRoot RootKey() const { return Root; }
  // Closes the open key.
  void SetRootKey(TRegistryRoot root);

  // Opens the key for reading and writing; a missing key is made when
  // canCreate is set, else the answer is false. A path outside
  // "\Software\<Company>\<Product>" answers false.
  bool OpenKey(std::string_view key, bool canCreate);
  // Opens an existing key for reading only.
  bool OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  bool KeyExists(std::string_view key);
  // Deletes the key with its values and the keys below it; false when it is
  // not there or the file could not be written. The open key stays open.
  bool DeleteKey(std::string_view key);
  // The open key's path as given, "" when none is open.
  const std::string& CurrentPath() const { return Path; }

  bool ValueExists(std::string_view name) const;
  // "" for a missing value (or no open key).
  std::string ReadString(std::string_view name) const;
  // ERegistryException for a missing value or one that is not a 32-bit
  // integer (blanks around it allowed).
  std::int32_t ReadInteger(std::string_view name) const;
  // ERegistryException when no key is open for writing or the file could
  // not be written.
  void WriteString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, std::int32_t value);
  bool DeleteValue(std::string_view name);

 private:
  struct TLocation;
  bool Open(std::string_view key, bool canCreate, bool readOnly);
  void CheckWritable(std::string_view name) const;
  void Sync(std::string_view name) const;

  TRegistryRoot Root;
  std::string Path;
  bool IsReadOnly = false;
  std::unique_ptr<TLocation> Location;
};

}  // namespace brisel
