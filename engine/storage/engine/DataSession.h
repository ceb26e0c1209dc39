// An engine session: the unit of locking, change-detection and flush settings
// that owns a user's open database directories and table passwords.
//
// Sessions are made and freed only by the engine object
// (TDataEngine::CreateSession / FreeSession). For now a session carries what
// the engine itself needs of it: its engine and the unrestricted flag that the
// engine raises around application handlers.
#pragma once

namespace brisel {

class TDataEngine;

class TDataSession {
 public:
  explicit TDataSession(TDataEngine& engine) : Owner(engine) {}
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return Owner; }

  // Engine events and server procedures run unrestricted, so that database
  // names and rights are checked only for remote users' own requests.
  bool IsUnrestricted() const { return Unrestricted; }
  void SetUnrestricted(bool value) { Unrestricted = value; }

 private:
  TDataEngine& Owner;
  bool Unrestricted = false;
};

}  // namespace brisel
