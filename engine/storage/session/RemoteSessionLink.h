// The seam between a session and its remote half: the client side of the
// wire protocol, which a remote session installs and which is built with
// the database server.
//
// Every public session operation that has a remote branch takes it here and
// does nothing locally; a local session holds no link and never reaches a
// socket:
//
//   session.SetSessionType(TSessionType::Remote);
//   session.SetRemoteLink(std::move(remoteHalf));  // made by the remote session
//   session.AddPassword("secret");        // -> link.AddPassword: one request
//
// A link is used from its session's thread only; the remote half guards
// its own exchanges against its ping thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace brisel {

// The session's locking, flush and progress settings, as one request sends
// them to the server whenever a logged-in remote session changes one.
struct TSessionParams {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  std::uint8_t LockRetryCount = 0;
  std::uint16_t LockWaitTime = 0;
  std::uint8_t LockProtocol = 0;
  std::uint16_t ProgressSteps = 0;
};

class TRemoteSessionLink {
 public:
  virtual ~TRemoteSessionLink() = default;

  virtual bool Connected() const = 0;
  virtual bool LoggedIn() const = 0;

  // One exchange each; a failed exchange or an error reply raises.
  virtual void SendSessionParams(const TSessionParams& params) = 0;
  virtual void AddPassword(std::string_view text) = 0;
  virtual void RemovePassword(std::string_view text) = 0;
  virtual void RemoveAllPasswords() = 0;

  // Opening and closing a remote database directory belong here as well
  // (the directory's server handle in, the reply's identification out);
  // they come with the database directory.

  // Ends the connection when the session is freed; swallows every error.
  virtual void Disconnect() noexcept = 0;
};

}  // namespace brisel
