#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/TransferPlugin.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo::transfer {
namespace {

using brisel::testing_support::TTempFolder;
using brisel::testing_support::WriteFileText;

using TRecords = std::vector<std::vector<std::string>>;

// UTF-8 as UTF-16 with its byte-order mark.
std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  const auto put = [&](std::uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  };
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3Fu);
    at += length;
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
  }
  return bytes;
}

TRecords ReadRecords(const std::string& file, std::size_t pieceSize, const std::string& delimiter, bool* failed) {
  TImportText text(pieceSize);
  std::string error;
  EXPECT_EQ(text.Open(file, error), EI_OK) << error;
  TRecordReader reader(text, delimiter, '"');
  TRecords records;
  for (std::vector<std::string> fields; reader.Next(fields);) records.push_back(fields);
  *failed = reader.Failed();
  return records;
}

// The file comes in pieces as small as a byte: every character, line end,
// delimiter, doubled quote and UTF-16 surrogate pair is cut somewhere, and
// each file still reads as the same records as it does whole. A file that
// looks like UTF-8 until a byte near its end is still read in the Windows
// code page from its first byte.
TEST(ImportText, RecordsReadTheSameInPiecesOfAnySize) {
  TTempFolder folder;
  const std::string file = folder / "in.txt";
  const std::string cafe = "Caf\xC3\xA9";
  const std::string box = "\xF0\x9F\x93\xA6";
  const std::string section = "\xC2\xA7";  // a delimiter of two bytes
  const std::string text = "Name" + section + "Note\r\n\"" + cafe + "\"" + section +
                           "\"two\r\nlines, \"\"quoted\"\"\"\r\n" + box + section + "\r" + section + "x\n\n\"" +
                           section + "\"\r\n";
  const TRecords records = {{"Name", "Note"}, {cafe, "two\r\nlines, \"quoted\""}, {box, ""}, {"", "x"}, {""},
                            {section}};
  const std::string ansi = std::string(70, 'a') + ",\"b\r\nc\"\r\nd,\xE9";
  const TRecords ansiRecords = {{std::string(70, 'a'), "b\r\nc"}, {"d", "\xC3\xA9"}};
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Delimiter;
    TRecords Expected;
  } cases[] = {
      {"UTF-8", text, section, records},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + text, section, records},
      {"UTF-16 little-endian", Utf16(text, false), section, records},
      {"UTF-16 big-endian", Utf16(text, true), section, records},
      {"Windows-1252", ansi, ",", ansiRecords},
  };
  for (const auto& c : cases) {
    WriteFileText(file, c.Bytes);
    for (const std::size_t piece : {1, 2, 3, 5, 7, 1 << 16}) {
      SCOPED_TRACE(::testing::Message() << c.Name << ", pieces of " << piece);
      bool failed = true;
      EXPECT_EQ(ReadRecords(file, piece, c.Delimiter, &failed), c.Expected);
      EXPECT_FALSE(failed);
    }
  }
}

// A quoted field whose closing quote never comes is a fault however the
// file is cut; broken UTF-16 is refused at the opening, before any piece.
TEST(ImportText, FaultsShowWhateverThePieces) {
  TTempFolder folder;
  const std::string file = folder / "in.txt";
  WriteFileText(file, "a,b\r\n\"open, quote\r\nc\r\n");
  for (const std::size_t piece : {1, 3, 1 << 16}) {
    SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
    bool failed = false;
    EXPECT_EQ(ReadRecords(file, piece, ",", &failed), (TRecords{{"a", "b"}}));
    EXPECT_TRUE(failed);
  }
  const std::string broken[] = {Utf16("Alpha", false) + std::string("\x00\xDC", 2),
                                Utf16("Alpha", true) + std::string("\xD8\x00", 2), Utf16("Alpha", false) + "x"};
  for (const std::string& bytes : broken) {
    WriteFileText(file, bytes);
    for (const std::size_t piece : {1, 3, 1 << 16}) {
      TImportText text(piece);
      std::string error;
      EXPECT_EQ(text.Open(file, error), EI_CANNOT_READ_IMPORT) << "pieces of " << piece;
      EXPECT_NE(error.find("does not hold well-formed UTF-16"), std::string::npos) << error;
    }
  }
}

// A field or a record longer than the reader's bounds is a fault as soon
// as it passes them, with the record's number and the reason.
TEST(ImportText, AFieldOrARecordPastItsBoundIsAFault) {
  TTempFolder folder;
  const std::string file = folder / "in.txt";
  constexpr std::size_t FieldBound = 64;
  constexpr std::size_t RecordBound = 256;
  const std::string longField(FieldBound + 1, 'a');
  const std::string field =
      " has a field longer than " + std::to_string(FieldBound) + " bytes, far longer than any record to import";
  std::string wide;
  for (std::size_t i = 0; i <= RecordBound / FieldBound; ++i) wide += std::string(FieldBound - 1, 'b') + ",";
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Fault;
  } cases[] = {
      {"a line of one field", "ok\r\n" + longField + "\r\n", "Record 2 (line 2)" + field},
      {"a quoted field never closed", "ok\r\n\"" + longField, "Record 2 (line 2)" + field},
      {"a record of many fields", "ok\r\n" + wide + "\r\n",
       "Record 2 (line 2) is longer than " + std::to_string(RecordBound) +
           " bytes, far longer than any record to import"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileText(file, c.Bytes);
    TImportText text(7);
    std::string error;
    ASSERT_EQ(text.Open(file, error), EI_OK) << error;
    TRecordReader reader(text, ",", '"', false, FieldBound, RecordBound);
    std::vector<std::string> fields;
    EXPECT_TRUE(reader.Next(fields));
    EXPECT_FALSE(reader.Next(fields));
    EXPECT_EQ(reader.FaultText(), c.Fault);
  }
}

}  // namespace
}  // namespace cartavelo::transfer
