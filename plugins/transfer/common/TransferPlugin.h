// The code the three import/export plug-ins share: the export document
// reader with its detail-record handling, the import request reader, the
// import answer writer, the text-file record reader, and the guarded entry
// points that keep every failure inside the plug-in as a code and a text.
//
// A plug-in defines its Plugin (below): its text format, texts and
// parameters; PluginEntries.cpp and, for a plug-in that imports,
// ImportEntries.cpp export the entry points from it, forwarding them here:
//
//   const TTextPlugin cartavelo::transfer::Plugin{.Format = {TTextKind::Comma}, ...};
//
// State kept between calls (the error text the host reads, the delimiter
// of RecDelimiter, the quote character of the last GetRecord, which
// FileRecCount reads with) lives in this library's own globals; the host
// makes one call at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/abi/TransferPluginAbi.h"
#include "plugins/transfer/common/RecDesc.h"

namespace cartavelo::transfer {

enum class TTextKind { Comma, Split, Column };

struct TTextFormat {
  TTextKind Kind;
};

// Writes text as a short string of at most maxLength (and 255) bytes.
void CopyShortString(std::string_view text, std::uint8_t* buffer, std::int32_t maxLength);
// What a plug-in's wizard page offers: the choices shown, the field kinds
// it may export.
struct TParamOffers {
  // "First record contains field names".
  bool Titles = false;
  // "Text fields are surrounded by quote marks".
  bool Quote = false;
  bool MemoFields = false;
  bool GraphicFields = false;
};

// Fills the host's parameter record; an empty prompt offers no delimiter.
void FillParam(TEIParam** param, std::string_view prompt, const TParamOffers& offers);

// What tells one text plug-in from the others.
struct TTextPlugin {
  TTextFormat Format;
  // EIDescription, EIFileExt and EIFileFilter.
  const char* Description;
  const char* FileExt;
  const char* FileFilter;
  // What EIParam fills in.
  const char* DelimiterPrompt;
  TParamOffers Offers;
};
// The plug-in's own, defined in its source.
extern const TTextPlugin Plugin;

std::int32_t ExportFile(const TTextFormat& format, TEIStream* stream, const char** errorText) noexcept;
std::int32_t ImportFile(const TTextFormat& format, TEIStream* stream, const char** errorText) noexcept;
std::int32_t CountRecords(const TTextFormat& format, const char* fileName, const char** errorText) noexcept;
void SetRecordDelimiter(const char* delimiter) noexcept;
std::int32_t FetchRecord(const TTextFormat& format, std::int32_t recordNumber, const char* quote, TEIStream** stream,
                         const char** errorText) noexcept;

// An import file read as UTF-8 text in pieces, so that a file of any
// length needs no memory of its length. A UTF-8 byte-order mark is dropped,
// a file with a UTF-16 byte-order mark (either order) is converted, a file
// that is well-formed UTF-8 is taken as it is, and any other is read in the
// Windows ANSI code page (1252) and converted. Which of these a file is,
// and whether its UTF-16 is whole, Open learns by reading the file once
// before the first piece.
//
//   TImportText text;
//   if (text.Open(name, error) != EI_OK) ...;
//   for (std::string piece; text.Next(piece);) ...;
class TImportText {
 public:
  // A read that fails after Open: its code and message.
  struct EReadError : std::runtime_error {
    EReadError(std::int32_t code, const std::string& text) : std::runtime_error(text), Code(code) {}
    std::int32_t Code;
  };

  explicit TImportText(std::size_t pieceSize = std::size_t{1} << 16);
  ~TImportText();
  TImportText(const TImportText&) = delete;
  TImportText& operator=(const TImportText&) = delete;

  // EI_OK, or the code and the message for a file that cannot be opened or
  // read or whose UTF-16 is broken.
  std::int32_t Open(const std::string& name, std::string& error);
  // The next piece of text (a few bytes more than the piece size at most);
  // false at the end of the file. Throws EReadError when the file cannot
  // be read.
  bool Next(std::string& piece);

 private:
  enum class TEncoding { Utf8, Utf16Little, Utf16Big, Windows1252 };
  bool ReadPiece(std::string& bytes);
  // Converts bytes (after what an earlier call left over) into out, or
  // only checks them when out is null; last: nothing follows. False for
  // text that is not of the encoding.
  bool Decode(std::string_view bytes, bool last, std::string* out);
  bool Rewind();

  std::size_t PieceSize;
  std::string Name;
  std::FILE* File = nullptr;
  TEncoding Encoding = TEncoding::Utf8;
  long Skip = 0;      // the byte-order mark's length
  std::string Carry;  // bytes of a character the last piece cut
  std::string Bytes;  // the piece being read
};

// Splits import text into records. A record ends at CR LF, LF or CR outside
// quotes; with a quote character a field that begins with it runs to the
// closing quote (doubled quotes inside are one), across line ends. The
// delimiter is one character of any length in bytes (a TAB, ";", "§");
// without one the whole line is one field. The text is read piece by piece
// as the records need it, and must outlive the reader.
class TRecordReader {
 public:
  TRecordReader(TImportText& text, std::string delimiter, char quote);
  // The next record; false at the end of the text or on a fault (Failed()).
  bool Next(std::vector<std::string>& fields);
  bool Failed() const { return Fault; }
  // The record was an empty line.
  bool WasEmpty() const { return Empty; }

 private:
  int Get();
  // At least count bytes after At, unless the text ends first.
  bool Ensure(std::size_t count);
  bool AtDelimiter(int c);
  TImportText& Source;
  // The text read and not yet split, from At.
  std::string Text;
  std::size_t At = 0;
  std::string Piece;
  bool Ended = false;
  std::string Delimiter;
  char Quote;
  bool Fault = false;
  bool Empty = false;
};

// A data line or a field-name line of the format; false with a message when
// a value cannot be written so that it reads back unchanged.
bool FormatLine(const TTextFormat& format, const TDataDescListClass& fields, bool titles, std::string_view delimiter,
                char quote, std::string& line, std::string& error);

}  // namespace cartavelo::transfer
