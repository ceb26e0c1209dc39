// The database server of server mode, as the engine sees it.
//
// The server unit derives its server from TDataServerBase and installs a
// factory; the engine creates the server when it activates in server mode
// and frees it when it deactivates. TEngineServer is the part of the engine
// object that holds the factory and the server:
//
//   e.SetServerMode(true);
//   e.SetServerFactory([](const TServerSettings& s) { return std::make_unique<TMyServer>(s); });
//   e.Activate(lockFile, settings);       // EDatabaseError without a factory
//   e.StartAdminServer();
//   e.StartServer();
//
// The factory changes only while the engine is inactive. The server is made
// by activation and freed by deactivation, which callers never run at the
// same time as other work on the engine; in between any thread may ask for
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/storage/engine/EngineSettings.h"

namespace brisel {

// What the server unit receives when the engine creates it. The two
// passwords are secrets: nothing logs or shows them.
struct TServerSettings {
  std::string ServerName{};
  std::string Description{};
  std::string MainAddress{};
  std::uint16_t MainPort = 0;
  std::int32_t MainThreadCacheSize = 0;
  std::string AdminAddress{};
  std::uint16_t AdminPort = 0;
  std::int32_t AdminThreadCacheSize = 0;
  bool EncryptedOnly = false;
  std::string EncryptionPassword{};
  std::string ConfigFileName{};
  std::string ConfigPassword{};
  std::int32_t LicensedConnections = 0;
  // The folder whose files clients may name for backups, restores, imports
  // and exports; empty: none.
  std::string TransferFolder{};
};

class TDataServerBase {
 public:
  virtual ~TDataServerBase() = default;
  virtual void StartAdminServer() = 0;
  virtual void StartServer() = 0;
};

using TServerFactory = std::function<std::unique_ptr<TDataServerBase>(const TServerSettings& settings)>;

class TEngineServer : private TEnginePart {
 public:
  // The configuration tells whether the engine runs in server mode.
  TEngineServer(const TEngineState& state, const TEngineConfig& config) : TEnginePart(state), Config(config) {}

  void SetServerFactory(TServerFactory factory) { State.Change(MakeServer, std::move(factory)); }

  // Activation: in server mode, the factory's server for the settings;
  // EDatabaseError when there is no factory.
  void Create(const TServerSettings& settings);
  // Deactivation.
  void Free() { ServerObject.reset(); }

  // The server while active in server mode, else nullptr.
  TDataServerBase* Server() const { return ServerObject.get(); }
  // Each does nothing outside server mode.
  void StartAdminServer();
  void StartServer();

 private:
  const TEngineConfig& Config;
  TServerFactory MakeServer;
  std::unique_ptr<TDataServerBase> ServerObject;
};

}  // namespace brisel
