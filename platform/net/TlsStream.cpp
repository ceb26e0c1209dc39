#include "platform/net/TlsStream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "platform/net/TcpSocket.h"

namespace brisel {

namespace {

using TClock = std::chrono::steady_clock;

// One TLS record's worth: what a read or write hands OpenSSL at a time.
constexpr std::size_t Piece = 16384;
// The least time a read's wait leaves for what TLS must send back first.
constexpr int LeastSendMs = 1000;

TClock::time_point DeadlineIn(int ms) { return TClock::now() + std::chrono::milliseconds(ms); }

int MsUntil(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
}

// The reason OpenSSL gives for the failure just seen, or the fallback; the
// thread's error queue is left empty for the next call.
std::string FailureText(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  std::string text = fallback;
  if (code != 0) {
    if (const char* reason = ERR_reason_error_string(code)) text = reason;
  }
  ERR_clear_error();
  return text;
}

bool IsAddress(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// What both sides agree on: TLS 1.2 or later, no renegotiation (a
// handshake in the middle of the protocol would need reads where the
// protocol writes).
SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* context = SSL_CTX_new(method);
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
  return context;
}

}  // namespace

std::shared_ptr<TTlsContext> TTlsContext::ForServer(const std::string& certificateFile, const std::string& keyFile,
                                                    std::string& error) {
  ERR_clear_error();
  SSL_CTX* context = NewContext(TLS_server_method());
  if (context == nullptr) {
    error = FailureText("no TLS context");
    return nullptr;
  }
  // No session tickets: clients make a full handshake on every connection,
  // and nothing arrives after the handshake that the protocol did not send.
  SSL_CTX_set_num_tickets(context, 0);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
    error = "the certificate file '" + certificateFile + "' cannot be used: " + FailureText("unreadable");
  } else if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "the key file '" + keyFile + "' cannot be used: " + FailureText("unreadable");
  } else if (SSL_CTX_check_private_key(context) != 1) {
    error = "the key file '" + keyFile + "' does not belong to the certificate: " + FailureText("another key");
  } else {
    return std::shared_ptr<TTlsContext>(new TTlsContext(context));
  }
  SSL_CTX_free(context);
  return nullptr;
}

std::shared_ptr<TTlsContext> TTlsContext::ForClient(const std::string& authorityFile, std::string& error) {
  ERR_clear_error();
  SSL_CTX* context = NewContext(TLS_client_method());
  if (context == nullptr) {
    error = FailureText("no TLS context");
    return nullptr;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  const bool loaded = authorityFile.empty()
                          ? SSL_CTX_set_default_verify_paths(context) == 1
                          : SSL_CTX_load_verify_locations(context, authorityFile.c_str(), nullptr) == 1;
  if (loaded) return std::shared_ptr<TTlsContext>(new TTlsContext(context));
  error = authorityFile.empty()
              ? "the system's certificate authorities cannot be read: " + FailureText("unreadable")
              : "the certificate authorities file '" + authorityFile + "' cannot be read: " + FailureText("unreadable");
  SSL_CTX_free(context);
  return nullptr;
}

TTlsContext::~TTlsContext() { SSL_CTX_free(Context); }

TTlsStream::TTlsStream(std::unique_ptr<TTcpSocket> socket, const TTlsContext& context, TTlsRole role,
                       std::string_view hostName)
    : Socket(std::move(socket)) {
  Ssl = SSL_new(context.Handle());
  FromPeer = BIO_new(BIO_s_mem());
  ToPeer = BIO_new(BIO_s_mem());
  if (Ssl == nullptr || FromPeer == nullptr || ToPeer == nullptr) {
    BIO_free(FromPeer);
    BIO_free(ToPeer);
    FromPeer = ToPeer = nullptr;
    Failed = true;
    return;
  }
  SSL_set_bio(Ssl, FromPeer, ToPeer);
  if (role == TTlsRole::Server) {
    SSL_set_accept_state(Ssl);
    return;
  }
  SSL_set_connect_state(Ssl);
  const std::string host(hostName);
  if (host.empty()) return;
  // The certificate must name the host, or carry the address the client
  // connected to.
  if (IsAddress(host)) {
    Failed = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Ssl), host.c_str()) != 1;
  } else {
    Failed = SSL_set1_host(Ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(Ssl, host.c_str()) != 1;
  }
}

// No closing alert is sent: the protocol ends its sessions itself, and a
// destructor must not wait for the peer.
TTlsStream::~TTlsStream() { SSL_free(Ssl); }

bool TTlsStream::Handshake(int timeoutMs, std::string& error) {
  if (Failed) {
    error = "TLS cannot be set up for the connection";
    return false;
  }
  const auto deadline = DeadlineIn(timeoutMs);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(Ssl);
    const int reason = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(Ssl, rc);
    // The next flight, or the alert that tells the peer why it failed.
    const bool sent = Flush(std::max(MsUntil(deadline), LeastSendMs));
    if (reason == SSL_ERROR_NONE && sent) return true;
    if (reason == SSL_ERROR_WANT_READ && sent) {
      if (Fill(MsUntil(deadline))) continue;
      error = Ended ? "the connection ended during the TLS handshake" : "the TLS handshake did not end in time";
    } else if (reason == SSL_ERROR_NONE || reason == SSL_ERROR_WANT_READ) {
      error = "the connection failed during the TLS handshake";
    } else if (const long verified = SSL_get_verify_result(Ssl); verified != X509_V_OK) {
      ERR_clear_error();
      error = std::string("the server's certificate is not trusted: ") + X509_verify_cert_error_string(verified);
    } else {
      error = "the TLS handshake failed: " + FailureText("no reason given");
    }
    Failed = true;
    return false;
  }
}

bool TTlsStream::Flush(int timeoutMs) {
  std::uint8_t buffer[Piece];
  for (int n; (n = BIO_read(ToPeer, buffer, sizeof buffer)) > 0;)
    if (!Socket->SendAll(buffer, static_cast<std::size_t>(n), timeoutMs)) return false;
  return true;
}

bool TTlsStream::Fill(int timeoutMs) {
  if (!Socket->WaitReadable(timeoutMs)) return false;
  std::uint8_t buffer[Piece];
  const std::int64_t n = Socket->Receive(buffer, sizeof buffer);
  if (n <= 0) {
    Ended = true;
    return false;
  }
  BIO_write(FromPeer, buffer, static_cast<int>(n));
  return true;
}

bool TTlsStream::Decrypt(int timeoutMs) {
  const auto deadline = DeadlineIn(timeoutMs);
  for (;;) {
    if (Failed || Ended) {
      Ended = true;
      return true;
    }
    std::uint8_t buffer[Piece];
    ERR_clear_error();
    const int n = SSL_read(Ssl, buffer, sizeof buffer);
    if (n > 0) {
      Plain.erase(Plain.begin(), Plain.begin() + static_cast<std::ptrdiff_t>(PlainRead));
      PlainRead = 0;
      Plain.insert(Plain.end(), buffer, buffer + n);
      return true;
    }
    const int reason = SSL_get_error(Ssl, n);
    ERR_clear_error();
    // A record that is not data may want an answer (a key update).
    if (!Flush(std::max(MsUntil(deadline), LeastSendMs)) || reason != SSL_ERROR_WANT_READ) {
      // The peer's closing alert, a damaged record or a failed socket: the
      // end of the connection.
      Ended = true;
      return true;
    }
    if (!Fill(MsUntil(deadline))) return Ended;
  }
}

bool TTlsStream::WaitReadable(int timeoutMs) { return PlainRead < Plain.size() || Ended || Decrypt(timeoutMs); }

std::int64_t TTlsStream::Receive(void* buffer, std::size_t size) {
  // As a blocking socket's read: data, or the end, is waited for.
  while (PlainRead == Plain.size() && !Ended) Decrypt(std::numeric_limits<int>::max());
  if (PlainRead == Plain.size()) return Failed ? -1 : 0;
  const std::size_t n = std::min(size, Plain.size() - PlainRead);
  std::memcpy(buffer, Plain.data() + PlainRead, n);
  PlainRead += n;
  if (PlainRead == Plain.size()) {
    Plain.clear();
    PlainRead = 0;
  }
  return static_cast<std::int64_t>(n);
}

bool TTlsStream::SendAll(const void* data, std::size_t size, int timeoutMs) {
  if (Failed) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const int piece = static_cast<int>(std::min(size, Piece));
    ERR_clear_error();
    // Into memory, whole: the socket's wait is in Flush.
    if (SSL_write(Ssl, p, piece) != piece) {
      ERR_clear_error();
      Failed = true;
      return false;
    }
    if (!Flush(timeoutMs)) return false;
    p += piece;
    size -= static_cast<std::size_t>(piece);
  }
  return true;
}

void TTlsStream::Shutdown() { Socket->Shutdown(); }
bool TTlsStream::Connected() const { return Socket->Connected(); }
const std::string& TTlsStream::PeerAddress() const { return Socket->PeerAddress(); }

}  // namespace brisel
