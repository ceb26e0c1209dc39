/*
 * Implements the plain TCP stream and the listener that hands out such streams. Connect and Accept
 * both yield a blocking socket owned by a TTcpSocket; calls that must not block ask for that
 * individually or poll first. Shutdown and Close may come while another thread waits: the atomic
 * flag or descriptor records the end, and a socket shutdown or a byte in the wake pipe ends the
 * wait.
 */
#include "platform/net/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace brisel {

namespace {

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

// Turns off Nagle's algorithm, so a small message is not held back until earlier data is
// acknowledged.
void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TTcpSocket::TTcpSocket(int fd, std::string peerAddress) : Fd(fd), Peer(std::move(peerAddress)) { NoDelay(Fd); }

TTcpSocket::~TTcpSocket() {
  if (Fd >= 0) ::close(Fd);
}

// Tries the resolved addresses in order until one connects. timeoutMs limits each attempt, not the
// whole call: two silent addresses at 5000 can take 10 s, besides the name lookup.
std::unique_ptr<TTcpSocket> TTcpSocket::Connect(std::string_view host, std::uint16_t port, int timeoutMs,
                                                std::string_view from) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found) != 0) return nullptr;
  std::unique_ptr<TTcpSocket> result;
  for (addrinfo* a = found; a != nullptr && !result; a = a->ai_next) {
    // Non-blocking for now, so that connect returns at once and the poll below can limit the wait.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    // The local address applies to IPv4 candidates only; the port left at 0 lets the system choose
    // one.
    if (!from.empty() && a->ai_family == AF_INET) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (inet_pton(AF_INET, std::string(from).c_str(), &local.sin_addr) != 1 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        continue;
      }
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
      if (::poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        rc = 0;
    }
    // Back to blocking mode, which ReceiveWithin relies on: its receive time-out has no effect on
    // a non-blocking socket.
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      result = std::make_unique<TTcpSocket>(fd, std::string(host));
    } else {
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  return result;
}

bool TTcpSocket::WaitReadable(int timeoutMs) {
  if (Down) return true;  // a read then sees the end
  pollfd p{Fd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    // A poll error also counts as readable, so that the following read reports the failure.
    return rc != 0;
  }
}

std::int64_t TTcpSocket::Receive(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(Fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// MSG_DONTWAIT affects this one call and leaves the socket blocking. A recv of 0 is the peer's end
// and becomes -1.
std::int64_t TTcpSocket::ReceiveArrived(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(Fd, buffer, size, MSG_DONTWAIT);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

std::int64_t TTcpSocket::ReceiveWithin(void* buffer, std::size_t size, int timeoutMs) {
  if (timeoutMs == 0) return ReceiveArrived(buffer, size);
  if (Down) return -1;
  // All negative limits become -1, so they compare equal below and leave the timeval at zero,
  // which means no limit to the kernel.
  const int wanted = std::max(timeoutMs, -1);
  // The option stays set on the socket, so a repeated limit costs no extra system call. 2500 ms
  // becomes 2 s and 500000 µs.
  if (wanted != ReceiveTimeoutMs) {
    timeval limit{};
    if (wanted > 0) {
      limit.tv_sec = wanted / 1000;
      limit.tv_usec = static_cast<suseconds_t>(wanted % 1000) * 1000;
    }
    // Without the time-out the wait goes the usual way.
    if (::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
      return TNetStream::ReceiveWithin(buffer, size, timeoutMs);
    // Recorded only after success, so that a refused setting is tried again next time.
    ReceiveTimeoutMs = wanted;
  }
  // The socket blocks (Connect and Accept make it so): the read waits,
  // and a Shutdown from another thread ends it as it ends a poll.
  for (;;) {
    const ssize_t n = ::recv(Fd, buffer, size, 0);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    // An expired SO_RCVTIMEO shows up as EAGAIN, hence 0 for nothing in time.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

bool TTcpSocket::SendAll(const void* data, std::size_t size, int timeoutMs) {
  const std::span<const std::uint8_t> whole(static_cast<const std::uint8_t*>(data), size);
  return SendAll(std::span(&whole, 1), timeoutMs);
}

bool TTcpSocket::SendAll(std::span<const std::span<const std::uint8_t>> parts, int timeoutMs) {
  // The socket is tried first and waited for only when it takes nothing,
  // so a message that fits its buffer costs one call.
  constexpr std::size_t MaxParts = 8;
  iovec vectors[MaxParts];
  std::size_t count = 0;
  for (const std::span<const std::uint8_t> part : parts) {
    // An empty part left at the end would make sendmsg return 0, which is taken as a failure
    // below.
    if (part.empty()) continue;
    // Nothing has been sent yet, so the base class can start over part by part; each part returns
    // here alone and fits the array.
    if (count == MaxParts) return TNetStream::SendAll(parts, timeoutMs);
    vectors[count++] = {const_cast<std::uint8_t*>(part.data()), part.size()};
  }
  iovec* next = vectors;
  while (count > 0) {
    if (Down) return false;
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    const ssize_t n = ::sendmsg(Fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd w{Fd, POLLOUT, 0};
      int rc;
      // The limit starts afresh whenever the socket takes nothing, so it bounds a stall and not
      // the whole message.
      while ((rc = ::poll(&w, 1, timeoutMs)) < 0 && errno == EINTR) {}
      if (rc <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    // Moves past what was taken, possibly in mid-part: with parts of 10 and 100 bytes and 30 sent,
    // the first is dropped and the second goes on at offset 20 with 80 left.
    for (auto sent = static_cast<std::size_t>(n); sent > 0;) {
      const std::size_t taken = std::min(sent, next->iov_len);
      next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + taken;
      next->iov_len -= taken;
      sent -= taken;
      if (next->iov_len == 0) {
        ++next;
        --count;
      }
    }
  }
  return true;
}

void TTcpSocket::Shutdown() {
  // Only the first call acts. The descriptor stays open until the destructor, so its number cannot
  // be reused while another thread still reads from it.
  if (!Down.exchange(true)) ::shutdown(Fd, SHUT_RDWR);
}

std::uint16_t TTcpSocket::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

TTcpListener::~TTcpListener() {
  // Close comes first because it still writes to the wake pipe.
  Close();
  if (Reserve >= 0) ::close(Reserve);
  if (WakeRead >= 0) ::close(WakeRead);
  if (WakeWrite >= 0) ::close(WakeWrite);
}

// Takes a numeric address, or an empty one for all interfaces; a host name is refused. A listener
// already active returns true and keeps its address and port.
bool TTcpListener::Listen(std::string_view address, std::uint16_t port) {
  if (Active()) return true;
  sockaddr_storage bound{};
  socklen_t length = 0;
  int family = AF_INET6;
  if (address.empty()) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(bound);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(port);
    length = sizeof a6;
  } else {
    const std::string text(address);
    auto& a4 = reinterpret_cast<sockaddr_in&>(bound);
    auto& a6 = reinterpret_cast<sockaddr_in6&>(bound);
    if (inet_pton(AF_INET, text.c_str(), &a4.sin_addr) == 1) {
      family = AF_INET;
      a4.sin_family = AF_INET;
      a4.sin_port = htons(port);
      length = sizeof a4;
    } else if (inet_pton(AF_INET6, text.c_str(), &a6.sin6_addr) == 1) {
      a6.sin6_family = AF_INET6;
      a6.sin6_port = htons(port);
      length = sizeof a6;
    } else {
      return false;
    }
  }
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1, zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // With V6ONLY off, the one IPv6 socket for all interfaces accepts IPv4 clients too.
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), length) != 0 || ::listen(fd, 256) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_storage actual{};
  socklen_t actualLength = sizeof actual;
  // Asks for the real port, since port 0 lets the system choose.
  getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &actualLength);
  BoundPort = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(actual).sin6_port
                                       : reinterpret_cast<sockaddr_in&>(actual).sin_port);
  if (WakeRead < 0) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      ::close(fd);
      return false;
    }
    WakeRead = pipe[0];
    WakeWrite = pipe[1];
  }
  char drain[16];
  // A Close before this Listen left its byte in the pipe; undrained, it would make Accept return
  // at once. The pipe is non-blocking, so the loop stops when it is empty.
  while (::read(WakeRead, drain, sizeof drain) > 0) {}
  if (Reserve < 0) Reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Published last: an Accept that sees the descriptor finds the pipe and the port ready.
  Fd = fd;
  return true;
}

// Waits for the next connection; nullptr means that the listener was closed or poll failed.
std::unique_ptr<TTcpSocket> TTcpListener::Accept(const std::function<bool()>& shortOfDescriptors) {
  int backOffMs = 0;
  for (;;) {
    const int fd = Fd.load();
    if (fd < 0) return nullptr;
    pollfd p[2] = {{fd, POLLIN, 0}, {WakeRead, POLLIN, 0}};
    const int rc = ::poll(p, 2, 1000);
    if (rc < 0 && errno != EINTR) return nullptr;
    // The wake byte is not read here, so it wakes every thread waiting in Accept.
    if (p[1].revents != 0 || Fd.load() < 0) return nullptr;
    if (rc <= 0 || (p[0].revents & POLLIN) == 0) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (client < 0) {
      // Other errors concern a single connection, such as one aborted in the queue, and lead
      // straight back to the poll.
      if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) continue;
      // The waiting connection stays readable: retried at once, accept
      // would spin. A connection the owner gives up frees a descriptor
      // when its thread ends; with none, the reserve descriptor takes the
      // waiting one off the queue and closes it.
      if (!(shortOfDescriptors && shortOfDescriptors()) && Reserve >= 0) {
        ::close(Reserve);
        const int refused = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        Reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      }
      // Waits 10, 20, 40 ms and so on up to 1000; each call of Accept starts again at 10.
      backOffMs = std::min(backOffMs == 0 ? 10 : backOffMs * 2, 1000);
      pollfd wake{WakeRead, POLLIN, 0};
      // Waiting on the wake pipe rather than sleeping lets Close end the pause.
      if (::poll(&wake, 1, backOffMs) > 0 || Fd.load() < 0) return nullptr;
      continue;
    }
    return std::make_unique<TTcpSocket>(client, AddressText(peer));
  }
}

void TTcpListener::Close() {
  // The exchange gives the descriptor to one caller alone, so concurrent or repeated calls close
  // it once.
  const int fd = Fd.exchange(-1);
  if (fd < 0) return;
  if (WakeWrite >= 0) {
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(WakeWrite, &one, 1);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Judges the text without a lookup. Local IPv4 clients of a dual-stack listener match because
// AddressText gives their dotted form.
bool IsLoopbackAddress(std::string_view address) {
  return address == "::1" || address.rfind("127.", 0) == 0 || address == "localhost";
}

}  // namespace brisel
