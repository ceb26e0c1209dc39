// The components' remote sessions: a TBriselSession of type stRemote starts
// its engine session through the remote client once this is installed.
//
//   InstallRemoteSessionStarter();           // once, before sessions start
//   session->SetSessionType(TBriselSessionType::stRemote);
//   session->SetRemotePort(12005);
//   session->SetRemoteUser("bob");
//   session->SetRemotePassword("pw");
//   session->SetActive(true);                // connects and logs in
//   TBriselDatabase* db = session->OpenDatabase("Sales");   // by its server name
//
// Kept apart from the components, which know no socket, and from the
// remote client, which knows no component: a program that never serves
// its databases links neither.
#pragma once

namespace brisel {

// Installs the starter as TBriselSession::RemoteSessionStarter.
void InstallRemoteSessionStarter();

}  // namespace brisel
