// The byte layout of a table stream, and the reading of its header.
//
// A stream is one memory block, little-endian throughout: the 16-byte
// signature digest of the writing engine, its version x 10000 (64-bit),
// the field count (16-bit, at most 1024), each field's description (type
// byte, physical size (16-bit; 8-bit before version 40200), physical
// scale, name length, name), then the records to the end of the block. A
// record is, in record mode, its source record number, RecordID, hash
// (from version 41800) and status byte; then per field a value flag (1 a
// value follows, 0 null) and the value: a BLOB as a 32-bit length and its
// bytes, any other field as the stream field's physical size of stored
// bytes.
//
//   TStreamReader reader(block);
//   TStreamHeader header;
//   std::string_view fault = ReadStreamHeader(reader, engine.SignatureDigest(), header);
//   if (!fault.empty()) ... refuse the block ...
//
// The reader never reads past its block: every take checks what remains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/DataTypes.h"
#include "engine/storage/crypto/Md5.h"

namespace brisel {

inline constexpr std::int64_t StreamVersion = 42900;
// Versions from which descriptions carry 16-bit sizes and records a hash.
inline constexpr std::int64_t StreamWideSizeVersion = 40200;
inline constexpr std::int64_t StreamHashVersion = 41800;
inline constexpr std::uint16_t MaxStreamFields = 1024;
inline constexpr std::size_t StreamSignatureSize = 16;

// The load's error texts.
inline constexpr std::string_view StreamBadSignature = "Invalid signature in stream data";
inline constexpr std::string_view StreamBadVersion = "Invalid engine version number in stream data";
inline constexpr std::string_view StreamBadFieldCount = "Invalid field count in stream data";
inline constexpr std::string_view StreamBadFieldDefs = "Invalid field definitions in stream data";
inline constexpr std::string_view StreamBadNullByte = "Invalid NULL byte in stream data";
inline constexpr std::string_view StreamBadValue = "Invalid data value in stream data";
inline constexpr std::string_view StreamBadBlobSize = "Invalid BLOB field size in stream data";
inline constexpr std::string_view StreamBadBlobValue = "Invalid BLOB data value in stream data";

struct TStreamField {
  std::uint8_t DataType = 0;  // as written; not necessarily a known type
  std::uint16_t Size = 0;
  std::uint8_t Scale = 0;
  std::string Name;

  bool IsBlob() const { return DataType == static_cast<std::uint8_t>(TDataType::Blob); }
};

struct TStreamHeader {
  std::int64_t Version = 0;
  std::vector<TStreamField> Fields;
};

// A position in a block; each take answers false, moving nothing, when
// fewer bytes remain than it needs.
class TStreamReader {
 public:
  explicit TStreamReader(std::span<const std::uint8_t> block) : Block(block) {}

  std::size_t Position() const { return Pos; }
  std::size_t Remaining() const { return Block.size() - Pos; }
  bool AtEnd() const { return Pos >= Block.size(); }

  bool Take(std::size_t count, std::span<const std::uint8_t>& bytes);
  bool TakeByte(std::uint8_t& value);
  bool TakeUInt16(std::uint16_t& value);
  bool TakeInt32(std::int32_t& value);
  bool TakeInt64(std::int64_t& value);

 private:
  std::span<const std::uint8_t> Block;
  std::size_t Pos = 0;
};

// The digest a stream written by this engine starts with is engineDigest;
// streams of an engine with the default signature load too. Reads the
// signature, version, field count and descriptions; the reader is then at
// the first record. An empty answer, or the load's error text for the first
// fault.
std::string_view ReadStreamHeader(TStreamReader& reader, const TMD5Digest& engineDigest, TStreamHeader& header);

// Appends the header of a stream of fields to block.
void WriteStreamHeader(std::vector<std::uint8_t>& block, const TMD5Digest& engineDigest,
                       std::span<const TStreamField> fields);

}  // namespace brisel
