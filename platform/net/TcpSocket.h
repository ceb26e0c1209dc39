// TCP sockets for the database server and its clients: POSIX, blocking,
// one thread per connection, and a time limit on every wait, so that no
// peer can hold a thread forever.
//
//   TTcpListener listener;
//   listener.Listen("127.0.0.1", 0);                   // port 0: any free port
//   std::unique_ptr<TTcpSocket> peer = listener.Accept();   // nullptr once closed
//   if (peer->WaitReadable(300000)) n = peer->Receive(buffer, size);
//   peer->SendAll(bytes, count, 30000);
//
//   auto client = TTcpSocket::Connect("127.0.0.1", port, 5000);
//
// A socket belongs to the thread that serves it; Shutdown is the one call
// another thread may make on it (it wakes the owner's waits, which then
// see the end of the connection). Listener::Close may be called from any
// thread and wakes a pending Accept. Failures never raise: they show as
// false, 0 or nullptr.
//
// A socket is the plain kind of stream (NetStream.h); TlsStream.h wraps one
// in TLS.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/NetStream.h"

namespace brisel {

class TTcpSocket final : public TNetStream {
 public:
  explicit TTcpSocket(int fd, std::string peerAddress = {});
  ~TTcpSocket();
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  // nullptr when the connection is not made within timeoutMs. With from,
  // an IPv4 address of this computer, the connection comes from it.
  static std::unique_ptr<TTcpSocket> Connect(std::string_view host, std::uint16_t port, int timeoutMs,
                                             std::string_view from = {});

  bool WaitReadable(int timeoutMs) override;
  std::int64_t Receive(void* buffer, std::size_t size) override;
  std::int64_t ReceiveArrived(void* buffer, std::size_t size) override;
  // One blocking read under the socket's receive time-out, which changes
  // only when the wait does.
  std::int64_t ReceiveWithin(void* buffer, std::size_t size, int timeoutMs) override;
  bool SendAll(const void* data, std::size_t size, int timeoutMs) override;
  // Gathered into one send where the socket takes them all.
  bool SendAll(std::span<const std::span<const std::uint8_t>> parts, int timeoutMs) override;
  void Shutdown() override;
  bool Connected() const override { return !Down.load(); }
  const std::string& PeerAddress() const override { return Peer; }
  // The local port (for a connected socket).
  std::uint16_t LocalPort() const;

 private:
  int Fd;
  std::string Peer;
  std::atomic<bool> Down{false};
  // The receive time-out the socket has (SO_RCVTIMEO), in ms; -1: none,
  // each read waits as long as it takes.
  int ReceiveTimeoutMs = -1;
};

class TTcpListener {
 public:
  TTcpListener() = default;
  ~TTcpListener();
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // Binds to address (empty: all addresses) and port (0: any free port) and
  // listens. False when that fails.
  bool Listen(std::string_view address, std::uint16_t port);
  // The bound port.
  std::uint16_t Port() const { return BoundPort; }
  // Waits for the next connection; nullptr once the listener is closed.
  // Out of descriptors, it asks shortOfDescriptors to give one back (true
  // when it did) and backs off, from 10 ms doubling to 1 s, before the next
  // try; when nothing was given back, the waiting connection is closed
  // through a descriptor kept in reserve.
  std::unique_ptr<TTcpSocket> Accept(const std::function<bool()>& shortOfDescriptors = {});
  // Stops listening and wakes Accept; safe from any thread.
  void Close();
  bool Active() const { return Fd.load() >= 0; }

 private:
  std::atomic<int> Fd{-1};
  int WakeRead = -1;
  int WakeWrite = -1;
  int Reserve = -1;
  std::uint16_t BoundPort = 0;
};

// True for an IPv4 or IPv6 loopback address text.
bool IsLoopbackAddress(std::string_view address);

}  // namespace brisel
