// The data header of the older table formats (versions 0 to 5): its 127
// bytes decoded, and the current header a closed older table answers with
// when its header is asked for (deleting, renaming, its password) without
// upgrading it. The upgrade reads the same decoded facts.
//
//   std::array<std::uint8_t, OldDataHeaderSize> bytes = ...;  // from offset 0
//   const TOldDataHeader old = DecodeOldDataHeader(bytes);
//   if (old.Encrypted && !session.HasPassword(old.Password)) ...
//   TTableHeader header = CurrentDataHeaderOf(old, engine.SignatureDigest());
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/lib/LocaleText.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/formats/DataFile.h"

namespace brisel {

inline constexpr std::int32_t OldDataHeaderSize = 127;

// Where the older data header keeps what it holds.
namespace OldDataHeaderOffsets {
inline constexpr std::size_t ChangeCount = 0;    // int32
inline constexpr std::size_t BlobBlockSize = 4;  // int32
inline constexpr std::size_t Version = 8;
inline constexpr std::size_t NextFreeRecord = 9;   // int32
inline constexpr std::size_t NextRecordNo = 13;    // int32
inline constexpr std::size_t LastRecordID = 17;    // int32
inline constexpr std::size_t RecordSize = 21;      // uint16
inline constexpr std::size_t FieldCount = 23;      // uint16
inline constexpr std::size_t BlobFieldCount = 25;  // uint16
inline constexpr std::size_t LastUpdated = 27;     // double
inline constexpr std::size_t Description = 35;     // short string, 50
inline constexpr std::size_t Encrypted = 86;
inline constexpr std::size_t Password = 87;           // short string, 15
inline constexpr std::size_t LanguageID = 103;        // uint16
inline constexpr std::size_t SortID = 105;            // uint16
inline constexpr std::size_t UserMajorVersion = 107;  // uint16
inline constexpr std::size_t UserMinorVersion = 109;  // uint16
inline constexpr std::size_t BlobVersion = 112;       // int32
}  // namespace OldDataHeaderOffsets

inline constexpr std::size_t OldDescriptionLength = 50;
inline constexpr std::size_t OldPasswordLength = 15;

// An encrypted older table keeps its description and password scrambled
// (ScrambleBytes over each short string's length byte and characters)
// from these seeds.
inline constexpr std::uint8_t OldHeaderTextSeed1 = 0x3B;
inline constexpr std::uint8_t OldHeaderTextSeed2 = 0xD6;

struct TOldDataHeader {
  std::uint8_t Version = 0;
  std::int32_t ChangeCount = 0;
  std::int32_t BlobBlockSize = 0;
  std::int32_t NextFreeRecord = 0;
  std::int32_t NextRecordNo = 0;
  std::int32_t LastRecordID = 0;
  std::uint16_t RecordSize = 0;
  std::uint16_t FieldCount = 0;
  std::uint16_t BlobFieldCount = 0;
  // The stored date-time, byte for byte (the current header's convention).
  std::array<std::uint8_t, 8> LastUpdated{};
  bool Encrypted = false;
  // Both unscrambled for an encrypted table.
  std::string Description;
  std::string Password;
  TLocaleId Locale = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t BlobVersion = 0;
};

TOldDataHeader DecodeOldDataHeader(std::span<const std::uint8_t, OldDataHeaderSize> bytes);

// The current data header of the older table as it is stored: the current
// version and the signature, the BLOB block size, record size and BLOB
// version counter as stored, the last RecordID also as the last
// auto-increment value, no record count, index pages of 4096 bytes and an
// empty password digest.
TTableHeader CurrentDataHeaderOf(const TOldDataHeader& old, const TMD5Digest& signature);

}  // namespace brisel
