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

inline void PutU32(std::uint8_t* At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) At[i] = static_cast<std::uint8_t>(V >> (8 * i));
}

inline std::uint32_t GetU32(const std::uint8_t* At) {
  return static_cast<std::uint32_t>(At[0]) | static_cast<std::uint32_t>(At[1]) << 8 |
         static_cast<std::uint32_t>(At[2]) << 16 | static_cast<std::uint32_t>(At[3]) << 24;
}

// Raises BRISEL_REMOTEINVREQUEST naming what was wrong; never returns.
[[noreturn]] void Corrupt(std::string_view What);

class TWriter {
 public:
  TWriter(std::uint8_t* Buffer, std::size_t Position) : Buffer(Buffer), At(Position) {}

  void Piece(std::span<const std::uint8_t> Bytes) {
    PutU32(Buffer + At, static_cast<std::uint32_t>(Bytes.size()));
    At += 4;
    if (!Bytes.empty()) std::memcpy(Buffer + At, Bytes.data(), Bytes.size());
    At += Bytes.size();
  }
  void Piece(std::string_view Text) {
    Piece(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()));
  }
  void PieceU8(std::uint8_t V) { Piece(std::span<const std::uint8_t>(&V, 1)); }
  void PieceU16(std::uint16_t V) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8)};
    Piece(std::span<const std::uint8_t>(b, 2));
  }
  void PieceI32(std::int32_t V) {
    std::uint8_t b[4];
    PutU32(b, static_cast<std::uint32_t>(V));
    Piece(std::span<const std::uint8_t>(b, 4));
  }
  std::size_t Position() const { return At; }

 private:
  std::uint8_t* Buffer;
  std::size_t At;
};

class TReader {
 public:
  TReader(std::span<const std::uint8_t> Input, std::size_t Position) : Input(Input), At(Position) {
    if (At > Input.size()) Corrupt("position beyond the end");
  }

  std::size_t Remaining() const { return Input.size() - At; }
  std::size_t Position() const { return At; }

  // The next piece's bytes, whatever their number.
  std::span<const std::uint8_t> PieceBytes() {
    if (Remaining() < 4) Corrupt("truncated piece length");
    const std::uint32_t n = GetU32(Input.data() + At);
    At += 4;
    if (n > Remaining()) Corrupt("piece longer than the stream");
    const auto Bytes = Input.subspan(At, n);
    At += n;
    return Bytes;
  }
  std::string PieceText(std::size_t MaxLength) {
    const auto Bytes = PieceBytes();
    if (Bytes.size() > MaxLength) Corrupt("name longer than its field");
    return std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  }
  std::uint8_t PieceU8() { return Fixed(1)[0]; }
  std::uint16_t PieceU16() {
    const auto b = Fixed(2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  std::int32_t PieceI32() { return static_cast<std::int32_t>(GetU32(Fixed(4).data())); }

 private:
  std::span<const std::uint8_t> Fixed(std::size_t Width) {
    const auto Bytes = PieceBytes();
    if (Bytes.size() != Width) Corrupt("field of the wrong width");
    return Bytes;
  }

  std::span<const std::uint8_t> Input;
  std::size_t At;
};

}  // namespace brisel::StreamCodec
