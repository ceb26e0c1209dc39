/*
 * Makes the server through the installed factory and forwards the start calls to it; Create has to
 * come first, because starting without a server does nothing and reports nothing.
 */
#include "engine/storage/engine/EngineServer.h"

#include "engine/lib/EngineError.h"

namespace brisel {

void TEngineServer::Create(const TServerSettings& settings) {
  if (!Config.Settings().ServerMode) return;
  if (!MakeServer) throw EDatabaseError("The engine cannot run in server mode: no database server is installed");
  ServerObject = MakeServer(settings);
}

void TEngineServer::StartAdminServer() {
  if (Config.Settings().ServerMode && ServerObject) ServerObject->StartAdminServer();
}

void TEngineServer::StartServer() {
  if (Config.Settings().ServerMode && ServerObject) ServerObject->StartServer();
}

}  // namespace brisel
