// Whole messages out of a stream whose bytes arrive in any pieces: messages
// that come together, split at every byte, or longer than one read; what a
// wait and a read cost; and starts, lengths, ends and silences that must
// end the receive. Beside it, a reply's frame sent in parts on a socket
// arrives as the packed message.
#include "engine/wire/MessageReceiver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireMessage.h"
#include "platform/net/TcpSocket.h"
#include "tests/support/RandomData.h"

namespace brisel {
namespace {

using testing_support::RandomBytes;

// A stream whose bytes arrive in the pieces given, one piece during each
// wait; a wait with no piece left is a silence (or, once Ended, the end).
class TPiecesStream final : public TNetStream {
 public:
  std::deque<std::vector<std::uint8_t>> Pieces;
  bool Ended = false;
  int Waits = 0;
  int Reads = 0;

  bool WaitReadable(int) override {
    ++Waits;
    if (!Arrived.empty() || Ended) return true;
    if (Pieces.empty()) return false;
    Arrived.insert(Arrived.end(), Pieces.front().begin(), Pieces.front().end());
    Pieces.pop_front();
    return true;
  }
  std::int64_t Receive(void* buffer, std::size_t size) override {
    if (Arrived.empty() && !WaitReadable(0)) return -1;
    return ReceiveArrived(buffer, size);
  }
  std::int64_t ReceiveArrived(void* buffer, std::size_t size) override {
    ++Reads;
    if (Arrived.empty()) return Ended && Pieces.empty() ? -1 : 0;
    const std::size_t n = std::min(size, Arrived.size());
    std::copy_n(Arrived.begin(), n, static_cast<std::uint8_t*>(buffer));
    Arrived.erase(Arrived.begin(), Arrived.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<std::int64_t>(n);
  }
  using TNetStream::SendAll;
  bool SendAll(const void*, std::size_t, int) override { return false; }
  void Shutdown() override { Ended = true; }
  bool Connected() const override { return !Ended; }
  const std::string& PeerAddress() const override { return Address; }

 private:
  std::deque<std::uint8_t> Arrived;
  std::string Address = "127.0.0.1";
};

std::vector<std::uint8_t> Message(std::uint16_t code, std::size_t payloadBytes) {
  return PackMessage(GetDataEngine(), {.Code = code}, RandomBytes(payloadBytes, code), nullptr);
}

TReceiveLimits Limits(std::int32_t maxTotal = MaxMessageSize) { return {.IdleMs = 1000, .MaxTotal = maxTotal}; }

// The bytes of messages cut into pieces at the offsets given (ascending).
std::deque<std::vector<std::uint8_t>> Cut(const std::vector<std::vector<std::uint8_t>>& messages,
                                          std::vector<std::size_t> cuts) {
  std::vector<std::uint8_t> all;
  for (const auto& m : messages) all.insert(all.end(), m.begin(), m.end());
  cuts.push_back(all.size());
  std::deque<std::vector<std::uint8_t>> pieces;
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    if (to <= from || to > all.size()) continue;
    pieces.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
  }
  return pieces;
}

TEST(MessageReceiver, ReadsEveryMessageWholeHoweverItsBytesArrive) {
  // Two short ones, one longer than a read takes at once, and a short one
  // after it.
  const std::vector<std::vector<std::uint8_t>> messages = {
      Message(1, 15), Message(2, 300), Message(3, (TMessageReceiver::ReadAhead * 5) / 2), Message(4, 0)};
  std::size_t total = 0;
  for (const auto& m : messages) total += m.size();
  // Every byte of the short ones and the long one's start; its rest in one.
  std::vector<std::size_t> everyByte(messages[0].size() + messages[1].size() + 64);
  for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = i + 1;
  std::vector<std::size_t> everyPrime;  // pieces of uneven sizes that cut across every boundary
  for (std::size_t at = 0, step = 1; at < total; at += step, step = step * 3 % 1009 + 1) everyPrime.push_back(at);
  const std::size_t first = messages[0].size();
  const struct {
    const char* What;
    std::vector<std::size_t> Cuts;
  } cases[] = {
      {"all at once", {}},
      {"split at every byte", everyByte},
      {"pieces of every size", everyPrime},
      {"the start split", {7, 19, 20, 21, 26, 27}},
      {"one message and the start of the next", {first + 10}},
      {"the first ends with the next's start", {first - 1, first + 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TPiecesStream stream;
    stream.Pieces = Cut(messages, c.Cuts);
    TMessageReceiver receiver;
    for (const auto& expected : messages) {
      ASSERT_TRUE(receiver.WaitForMessage(stream, 1000));
      std::vector<std::uint8_t> bytes;
      std::size_t lastProgress = 0;
      ASSERT_TRUE(receiver.Receive(stream, GetDataEngine(), Limits(), bytes, [&](std::size_t done, std::size_t of) {
        EXPECT_EQ(of, expected.size());
        EXPECT_GT(done, lastProgress);
        lastProgress = done;
      }));
      EXPECT_EQ(bytes, expected);
      if (lastProgress != 0) {
        EXPECT_EQ(lastProgress, expected.size());
      }
    }
    EXPECT_FALSE(receiver.HasHeld());
    EXPECT_TRUE(stream.Pieces.empty());
  }
}

TEST(MessageReceiver, AMessageThatHasArrivedCostsOneReadAndTheNextOneThatCameWithItNone) {
  const std::vector<std::uint8_t> one = Message(1, 200);
  const std::vector<std::uint8_t> two = Message(2, 40);
  TPiecesStream stream;
  stream.Pieces = Cut({one, two}, {});
  TMessageReceiver receiver;
  ASSERT_TRUE(receiver.WaitForMessage(stream, 1000));
  EXPECT_EQ(stream.Waits, 1);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(receiver.Receive(stream, GetDataEngine(), Limits(), bytes));
  EXPECT_EQ(bytes, one);
  EXPECT_EQ(stream.Reads, 1) << "start and rest in one read";
  EXPECT_EQ(stream.Waits, 1) << "no wait once it is there";
  EXPECT_TRUE(receiver.HasHeld());
  ASSERT_TRUE(receiver.WaitForMessage(stream, 1000));
  ASSERT_TRUE(receiver.Receive(stream, GetDataEngine(), Limits(), bytes));
  EXPECT_EQ(bytes, two);
  EXPECT_EQ(stream.Reads, 1) << "the second came with the first";
  EXPECT_EQ(stream.Waits, 1);
}

TEST(MessageReceiver, EndsOnAForeignStartATooLargeLengthTheEndOrASilence) {
  std::vector<std::uint8_t> foreign = Message(1, 30);
  foreign[3] ^= 0x55;
  std::vector<std::uint8_t> huge = Message(1, 30);
  StoreInt32(huge.data() + 16, 0x7FFFFFF8);
  std::vector<std::uint8_t> belowHeader = Message(1, 30);
  StoreInt32(belowHeader.data() + 16, 8);
  const std::vector<std::uint8_t> whole = Message(1, 3000);
  const std::vector<std::uint8_t> half(whole.begin(), whole.begin() + 1500);
  const std::vector<std::uint8_t> start(whole.begin(), whole.begin() + 12);
  const struct {
    const char* What;
    std::vector<std::uint8_t> Bytes;
    bool Ends;  // the connection ends after the bytes; else it falls silent
    std::int32_t MaxTotal;
  } cases[] = {
      {"a foreign start", foreign, false, MaxMessageSize},
      {"a length past the cap", huge, false, MaxMessageSize},
      {"a length below the header", belowHeader, false, MaxMessageSize},
      {"a length past the limit given", whole, false, 2048},
      {"the end in the middle", half, true, MaxMessageSize},
      {"a silence in the middle", half, false, MaxMessageSize},
      {"the end within the start", start, true, MaxMessageSize},
      {"a silence within the start", start, false, MaxMessageSize},
      {"the end before anything", {}, true, MaxMessageSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TPiecesStream stream;
    if (!c.Bytes.empty()) stream.Pieces.push_back(c.Bytes);
    stream.Ended = c.Ends && c.Bytes.empty();
    TMessageReceiver receiver;
    std::vector<std::uint8_t> bytes;
    if (c.Ends && !c.Bytes.empty()) {
      ASSERT_TRUE(stream.WaitReadable(0));
      stream.Ended = true;
    }
    EXPECT_FALSE(receiver.Receive(stream, GetDataEngine(), Limits(c.MaxTotal), bytes));
  }
}

// A reply sent as its frame, its payload and its padding, on a socket too
// small to take it at once, arrives as the message packed whole.
TEST(MessageReceiver, AFrameSentInPartsArrivesAsThePackedMessage) {
  for (const std::size_t payloadBytes : {std::size_t{0}, std::size_t{5}, std::size_t{1000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(payloadBytes);
    const std::vector<std::uint8_t> payload = RandomBytes(payloadBytes, 11);
    const TPackOptions options{.Code = 0, .Level = 0, .ForReply = true, .PeerVersion = ClientVersion};
    const auto frame = PlainMessageFrame(GetDataEngine(), options, payload.size());
    ASSERT_TRUE(frame.has_value());
    const std::vector<std::uint8_t> packed = PackMessage(GetDataEngine(), options, payload, nullptr);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    TTcpSocket sender(pair[0]);
    TTcpSocket receiver(pair[1]);
    std::vector<std::uint8_t> got(packed.size());
    std::thread reader([&] { EXPECT_TRUE(receiver.ReceiveAll(got.data(), got.size(), 5000, 20000)); });
    static constexpr std::uint8_t Zeros[8] = {};
    const std::span<const std::uint8_t> parts[] = {frame->Header, payload, std::span(Zeros, frame->Padding)};
    EXPECT_TRUE(sender.SendAll(parts, 5000));
    reader.join();
    EXPECT_EQ(got, packed);
  }
  // A payload to be compressed has no plain frame.
  EXPECT_FALSE(PlainMessageFrame(GetDataEngine(), {.Level = 6, .ForReply = true, .PeerVersion = ClientVersion}, 4096)
                   .has_value());
}

// A socket's wait that reads what it waited for: bytes that come during
// the wait, nothing once a wait's time has passed (each wait keeps its own
// time, shorter or longer than the last), the end of the connection, and a
// Shutdown from another thread, which ends the wait as it ends a poll.
TEST(MessageReceiver, ASocketsWaitReadsWhatComesWithinItsOwnTime) {
  using TClock = std::chrono::steady_clock;
  const auto ms = [](TClock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  TTcpSocket sender(pair[0]);
  TTcpSocket receiver(pair[1]);
  std::uint8_t buffer[64] = {};
  const std::uint8_t byte = 7;

  auto started = TClock::now();
  EXPECT_EQ(receiver.ReceiveWithin(buffer, sizeof buffer, 0), 0) << "nothing there, no wait";
  EXPECT_EQ(receiver.ReceiveWithin(buffer, sizeof buffer, 60), 0) << "silent";
  EXPECT_GE(ms(TClock::now() - started), 55);
  // A longer wait after a short one: the byte comes after the short one's
  // time.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(sender.SendAll(&byte, 1, 1000));
  });
  started = TClock::now();
  EXPECT_EQ(receiver.ReceiveWithin(buffer, sizeof buffer, 5000), 1);
  EXPECT_EQ(buffer[0], byte);
  EXPECT_GE(ms(TClock::now() - started), 100);
  late.join();
  // A shorter one after a longer one ends in its own time.
  started = TClock::now();
  EXPECT_EQ(receiver.ReceiveWithin(buffer, sizeof buffer, 40), 0);
  EXPECT_LT(ms(TClock::now() - started), 2000);
  // What has come is read at once, in a wait without a limit too.
  ASSERT_TRUE(sender.SendAll(&byte, 1, 1000));
  EXPECT_EQ(receiver.ReceiveWithin(buffer, sizeof buffer, -1), 1);
  // A Shutdown from another thread ends a wait without a limit.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receiver.Shutdown();
  });
  EXPECT_EQ(receiver.ReceiveWithin(buffer, sizeof buffer, -1), -1);
  stopper.join();
  EXPECT_EQ(receiver.ReceiveWithin(buffer, sizeof buffer, 1000), -1) << "ended";
  // The peer's end ends a wait.
  int other[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
  TTcpSocket closing(other[0]);
  TTcpSocket reading(other[1]);
  closing.Shutdown();
  EXPECT_EQ(reading.ReceiveWithin(buffer, sizeof buffer, 1000), -1);
}

}  // namespace
}  // namespace brisel
