// Little-endian pieces of the expression stream form: a 32-bit length
// followed by that many bytes. The writer works on a buffer already sized
// for what it writes; the reader checks every length against the field it
// fills and against the end of its input, and reports a stream that does
// not fit through Corrupt.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace brisel::StreamCodec {

inline void PutU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t GetU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Raises BRISEL_REMOTEINVREQUEST naming what was wrong; never returns.
[[noreturn]] void Corrupt(std::string_view what);

class TWriter {
 public:
  TWriter(std::uint8_t* buffer, std::size_t position) : Buffer(buffer), At(position) {}

  void Piece(std::span<const std::uint8_t> bytes) {
    PutU32(Buffer + At, static_cast<std::uint32_t>(bytes.size()));
    At += 4;
    if (!bytes.empty()) std::memcpy(Buffer + At, bytes.data(), bytes.size());
    At += bytes.size();
  }
  void Piece(std::string_view text) {
    Piece(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void PieceU8(std::uint8_t v) { Piece(std::span<const std::uint8_t>(&v, 1)); }
  void PieceU16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    Piece(std::span<const std::uint8_t>(b, 2));
  }
  void PieceI32(std::int32_t v) {
    std::uint8_t b[4];
    PutU32(b, static_cast<std::uint32_t>(v));
    Piece(std::span<const std::uint8_t>(b, 4));
  }
  std::size_t Position() const { return At; }

 private:
  std::uint8_t* Buffer;
  std::size_t At;
};

class TReader {
 public:
  TReader(std::span<const std::uint8_t> input, std::size_t position) : Input(input), At(position) {
    if (At > input.size()) Corrupt("position beyond the end");
  }

  std::size_t Remaining() const { return Input.size() - At; }
  std::size_t Position() const { return At; }

  // The next piece's bytes, whatever their number.
  std::span<const std::uint8_t> PieceBytes() {
    if (Remaining() < 4) Corrupt("truncated piece length");
    const std::uint32_t n = GetU32(Input.data() + At);
    At += 4;
    if (n > Remaining()) Corrupt("piece longer than the stream");
    const auto bytes = Input.subspan(At, n);
    At += n;
    return bytes;
  }
  std::string PieceText(std::size_t maxLength) {
    const auto bytes = PieceBytes();
    if (bytes.size() > maxLength) Corrupt("name longer than its field");
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::uint8_t PieceU8() { return Fixed(1)[0]; }
  std::uint16_t PieceU16() {
    const auto b = Fixed(2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  std::int32_t PieceI32() { return static_cast<std::int32_t>(GetU32(Fixed(4).data())); }

 private:
  std::span<const std::uint8_t> Fixed(std::size_t width) {
    const auto bytes = PieceBytes();
    if (bytes.size() != width) Corrupt("field of the wrong width");
    return bytes;
  }

  std::span<const std::uint8_t> Input;
  std::size_t At;
};

}  // namespace brisel::StreamCodec
