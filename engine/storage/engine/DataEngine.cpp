/*
 * Starts and stops the engine by calling its parts in a fixed order, and holds the one instance
 * that GetDataEngine hands out.
 */
#include "engine/storage/engine/DataEngine.h"

#include <iterator>

namespace brisel {

TDataEngine::TDataEngine() = default;

TDataEngine::~TDataEngine() {
  Deactivate();
  ClearSessions();
}

void TDataEngine::Activate(std::string_view lockFileName, const TServerSettings& server) {
  if (Active()) return;
  Config.FixLayout(lockFileName);
  Functions.Load();
  ServerPart.Create(server);
  // Set last, so an exception in an earlier step leaves the engine inactive.
  State.SetActive(true);
}

void TDataEngine::Deactivate() {
  Functions.Clear();
  ServerPart.Free();
  Registry.ClearDiskFiles();
  Registry.ClearMemoryFiles();
  Registry.RemovePrivateTempFolder();
  State.SetActive(false);
}

std::string_view TDataEngine::GetTableVersionText(std::uint8_t version) {
  static constexpr std::string_view texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // Version 7 is past the seven entries and yields an empty view.
  return version < std::size(texts) ? texts[version] : std::string_view{};
}

TDataEngine& GetDataEngine() {
  static TDataEngine engine;
  return engine;
}

}  // namespace brisel
