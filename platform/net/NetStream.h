// The byte stream of one connection, plain (TcpSocket.h) or TLS
// (TlsStream.h): the server's connection threads and the clients read and
// write through it without knowing which.
//
//   std::unique_ptr<TNetStream> stream = TTcpSocket::Connect(host, port, 5000);
//   if (tls) stream = std::make_unique<TTlsStream>(std::move(socket), *context, TTlsRole::Client, host);
//   std::string why;
//   if (!stream->Handshake(5000, why)) ...;     // a plain stream has none
//   stream->SendAll(bytes, count, 30000);
//
// As with a socket, a stream belongs to the thread that serves it;
// Shutdown is the one call another thread may make on it. Failures never
// raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brisel {

class TNetStream {
 public:
  virtual ~TNetStream() = default;

  // What must pass before the first byte of the protocol, within timeoutMs:
  // false, with the reason in error, when it fails (the stream is then of
  // no further use).
  virtual bool Handshake(int /*timeoutMs*/, std::string& /*error*/) { return true; }
  // True when data (or the end of the connection) can be read within
  // timeoutMs.
  virtual bool WaitReadable(int timeoutMs) = 0;
  // Bytes read, 0 at the end of the connection, -1 on failure.
  virtual std::int64_t Receive(void* buffer, std::size_t size) = 0;
  // What has arrived, without waiting: bytes read, 0 when nothing is there
  // yet, -1 at the end of the connection or on failure. A reader that
  // tries this before it waits saves the wait when data is there.
  virtual std::int64_t ReceiveArrived(void* buffer, std::size_t size);
  // What arrives within timeoutMs (0: what has arrived, below 0: no limit):
  // bytes read, 0 when nothing came in time, -1 at the end of the
  // connection or on failure. A wait that reads what it waited for, where
  // the stream can do that in one call.
  virtual std::int64_t ReceiveWithin(void* buffer, std::size_t size, int timeoutMs);
  // Reads exactly size bytes unless the connection ends, fails or stays
  // silent for idleMs, or the whole read takes longer than totalMs.
  bool ReceiveAll(void* buffer, std::size_t size, int idleMs, int totalMs);
  // Sends all bytes unless the connection fails or the peer takes none for
  // timeoutMs.
  virtual bool SendAll(const void* data, std::size_t size, int timeoutMs) = 0;
  // The same for parts sent one after another as one stream of bytes (a
  // message's header and payload without joining them first).
  virtual bool SendAll(std::span<const std::span<const std::uint8_t>> parts, int timeoutMs);
  // Ends the connection both ways; safe from any thread.
  virtual void Shutdown() = 0;
  virtual bool Connected() const = 0;
  virtual const std::string& PeerAddress() const = 0;
};

}  // namespace brisel
