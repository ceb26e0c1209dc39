// The TLS stream the server and its clients talk through, over a socket
// pair, with a certificate and authority made for the test: bytes arrive
// whole and in order whatever the pieces, an idle stream has nothing to
// read, the end of the connection shows, and the client checks the name
// or address the certificate is for.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/TcpSocket.h"
#include "platform/net/TlsStream.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/RandomData.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::MakeTestCertificates;
using testing_support::RandomBytes;
using testing_support::TTempFolder;
using testing_support::TTestCertificates;

class TlsStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string failure;
    ServerSide = TTlsContext::ForServer(Files.Certificate, Files.Key, failure);
    ASSERT_NE(ServerSide, nullptr) << failure;
    ClientSide = TTlsContext::ForClient(Files.Authority, failure);
    ASSERT_NE(ClientSide, nullptr) << failure;
  }

  // A connected pair of plain sockets.
  static std::pair<std::unique_ptr<TTcpSocket>, std::unique_ptr<TTcpSocket>> Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    return {std::make_unique<TTcpSocket>(fds[0]), std::make_unique<TTcpSocket>(fds[1])};
  }

  TTempFolder Folder;
  const TTestCertificates Files = MakeTestCertificates(Folder.Path, "pair");
  std::shared_ptr<TTlsContext> ServerSide;
  std::shared_ptr<TTlsContext> ClientSide;
};

TEST_F(TlsStream, CarriesEveryByteInOrderWhateverThePiecesAndShowsTheEnd) {
  auto [near, far] = Pair();
  ASSERT_NE(near, nullptr);
  // Sizes across TLS's records: one byte, a record less and more one, many.
  const std::size_t sizes[] = {1, 16383, 16385, 300000};
  const std::size_t total = 1 + 16383 + 16385 + 300000;
  // The far end echoes so many bytes, in the pieces it happens to read, and
  // closes the connection.
  std::string serverFailure;
  std::thread echo([&, socket = std::move(far)]() mutable {
    TTlsStream server(std::move(socket), *ServerSide, TTlsRole::Server);
    if (!server.Handshake(10000, serverFailure)) return;
    std::uint8_t buffer[7000];
    for (std::size_t echoed = 0; echoed < total && server.WaitReadable(10000);) {
      const std::int64_t n = server.Receive(buffer, sizeof buffer);
      if (n <= 0 || !server.SendAll(buffer, static_cast<std::size_t>(n), 10000)) break;
      echoed += static_cast<std::size_t>(n);
    }
  });
  TTlsStream client(std::move(near), *ClientSide, TTlsRole::Client, "localhost");
  std::string failure;
  ASSERT_TRUE(client.Handshake(10000, failure)) << failure;
  EXPECT_FALSE(client.WaitReadable(0)) << "nothing but the handshake came";

  std::mt19937 rng(71);
  std::size_t echoedBack = 0;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> sent = RandomBytes(size, static_cast<unsigned>(size));
    std::vector<std::uint8_t> received(size);
    std::size_t out = 0, in = 0;
    while (in < size) {
      // Sent ahead of what was read back stays within what the sockets
      // hold, or both ends would wait for the other to read.
      if (out < size && out - in < 32768) {
        const std::size_t piece = std::min<std::size_t>(size - out, 1 + rng() % 40000);
        ASSERT_TRUE(client.SendAll(sent.data() + out, piece, 10000));
        out += piece;
      }
      const std::size_t piece = std::min<std::size_t>(size - in, 1 + rng() % 20000);
      if (in + piece > out) continue;
      ASSERT_TRUE(client.ReceiveAll(received.data() + in, piece, 10000, 10000));
      in += piece;
    }
    EXPECT_EQ(received, sent);
    echoedBack += size;
    if (echoedBack < total) {
      EXPECT_FALSE(client.WaitReadable(0)) << "all of it was read";
    }
  }
  EXPECT_EQ(serverFailure, "");

  // The echo's end of the connection closed: the client reads the end.
  echo.join();
  EXPECT_TRUE(client.WaitReadable(10000));
  std::uint8_t byte;
  EXPECT_LE(client.Receive(&byte, 1), 0);
}

TEST_F(TlsStream, AClientAcceptsOnlyACertificateForTheNameOrAddressItConnectedTo) {
  struct TCase {
    const char* Host;
    bool Accepted;
  };
  const TCase cases[] = {
      {"localhost", true}, {"127.0.0.1", true}, {"db.example.org", false}, {"10.1.2.3", false}, {"::1", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Host);
    auto [near, far] = Pair();
    ASSERT_NE(near, nullptr);
    std::string serverFailure;
    std::thread server([&, socket = std::move(far)]() mutable {
      TTlsStream stream(std::move(socket), *ServerSide, TTlsRole::Server);
      stream.Handshake(10000, serverFailure);
    });
    TTlsStream client(std::move(near), *ClientSide, TTlsRole::Client, c.Host);
    std::string failure;
    EXPECT_EQ(client.Handshake(10000, failure), c.Accepted) << failure;
    if (!c.Accepted) {
      EXPECT_NE(failure.find("mismatch"), std::string::npos) << failure;
    }
    client.Shutdown();
    server.join();
    // The server hears why: the client's alert.
    EXPECT_EQ(serverFailure.empty(), c.Accepted) << serverFailure;
  }
}

}  // namespace
}  // namespace brisel
