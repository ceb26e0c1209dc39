// TLS over a connected socket, as a stream (NetStream.h): the server wraps
// each accepted socket of a port that has TLS switched on, the client the
// socket it connected. OpenSSL does the protocol on buffers in memory; the
// bytes go through the socket with its time limits, so no wait is longer
// than the plain socket's would be.
//
//   std::string why;
//   auto context = TTlsContext::ForClient("/etc/cartavelo/ca.pem", why);   // "": the system's authorities
//   TTlsStream stream(std::move(socket), *context, TTlsRole::Client, "db.example.org");
//   if (!stream.Handshake(5000, why)) ...   // why: "certificate verify failed: ..."
//
// TLS 1.2 is the oldest version either side speaks. A client verifies the
// server's certificate against the authorities it trusts and the host name
// (or address) it connected to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/NetStream.h"

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

namespace brisel {

class TTcpSocket;

// What one side shows or trusts; shared by every stream made with it, from
// any thread.
class TTlsContext {
 public:
  // The server's certificate (a PEM file, its chain after it) and private
  // key; nullptr, with the reason in error, when they cannot be read or do
  // not belong together.
  static std::shared_ptr<TTlsContext> ForServer(const std::string& certificateFile, const std::string& keyFile,
                                                std::string& error);
  // The authorities a client trusts: the certificates of a PEM file, or
  // with an empty name the system's.
  static std::shared_ptr<TTlsContext> ForClient(const std::string& authorityFile, std::string& error);

  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  ssl_ctx_st* Handle() const { return Context; }

 private:
  explicit TTlsContext(ssl_ctx_st* context) : Context(context) {}
  ssl_ctx_st* Context;
};

enum class TTlsRole { Server, Client };

class TTlsStream final : public TNetStream {
 public:
  // A client names the host (or address) its certificate must be for.
  TTlsStream(std::unique_ptr<TTcpSocket> socket, const TTlsContext& context, TTlsRole role,
             std::string_view hostName = {});
  ~TTlsStream() override;
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  bool Handshake(int timeoutMs, std::string& error) override;
  bool WaitReadable(int timeoutMs) override;
  std::int64_t Receive(void* buffer, std::size_t size) override;
  using TNetStream::SendAll;
  bool SendAll(const void* data, std::size_t size, int timeoutMs) override;
  void Shutdown() override;
  bool Connected() const override;
  const std::string& PeerAddress() const override;

 private:
  // Sends what TLS has written for the peer.
  bool Flush(int timeoutMs);
  // Takes what the socket has (waiting up to timeoutMs) for TLS to read;
  // false when nothing came in time, or the connection ended or failed
  // (then Ended is set).
  bool Fill(int timeoutMs);
  // Reads application data into Plain; true when some came, or when the
  // connection ended (Ended).
  bool Decrypt(int timeoutMs);

  std::unique_ptr<TTcpSocket> Socket;
  ssl_st* Ssl = nullptr;
  bio_st* FromPeer = nullptr;  // owned by Ssl
  bio_st* ToPeer = nullptr;    // owned by Ssl
  std::vector<std::uint8_t> Plain;
  std::size_t PlainRead = 0;
  bool Ended = false;
  bool Failed = false;
};

}  // namespace brisel
