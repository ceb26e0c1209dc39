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
#include <optional>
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
// The encoding the last CountRecords, FetchRecord or ImportFile read its
// file in, as a user reads it ("UTF-8", "Windows-1252", ...).
const std::string& FileEncoding() noexcept;
// The encoding the following readings take a file without a byte-order
// mark to be in, by its name ("UTF-8", "Windows-1252"); any other text
// (or none) lets them decide from the file.
void ChooseEncoding(const char* name) noexcept;
std::int32_t FetchRecord(const TTextFormat& format, std::int32_t recordNumber, const char* quote, TEIStream** stream,
                         const char** errorText) noexcept;

// An import file read as UTF-8 text in pieces, so that a file of any
// length needs no memory of its length. Its encoding is decided once, for
// the whole file, when it is opened: a UTF-8 byte-order mark makes it UTF-8
// (the mark dropped), a UTF-16 byte-order mark (either order) UTF-16; a
// file without a mark whose zero bytes fall on every other byte is UTF-16
// when it holds well-formed UTF-16; any other file is UTF-8 when its
// well-formed characters of more than one byte outnumber its broken
// sequences, else it is read in the Windows ANSI code page (1252). A file
// read in bytes ends before the NULs and Ctrl-Z characters at its end. UTF-8 is
// given as its bytes, whole or not: the record reader refuses a record that
// is not UTF-8 text. The file is read only as far as it reached when it was
// opened, or as far as an earlier reading decided.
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
  enum class TEncoding { Utf8, Utf16Little, Utf16Big, Windows1252 };
  // How a file was read: which file, how far, in which encoding, and a
  // digest of the bytes after the mark.
  struct TReading {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Length = 0;  // bytes, the mark included
    TEncoding Encoding = TEncoding::Utf8;
    long Skip = 0;     // the byte-order mark's length
    std::string Head;  // the first bytes, where a mark would be
    std::uint64_t Digest = 0;
  };

  explicit TImportText(std::size_t pieceSize = std::size_t{1} << 16);
  // A file without a byte-order mark is read in this encoding instead of
  // the one its bytes suggest; for the next Open.
  void Choose(std::optional<TEncoding> encoding) { Chosen = encoding; }
  ~TImportText();
  TImportText(const TImportText&) = delete;
  TImportText& operator=(const TImportText&) = delete;

  // EI_OK, or the code and the message for a file that cannot be opened or
  // read or whose marked UTF-16 is broken. With earlier, the reading of the
  // same file (device and inode) whose first earlier->Length bytes are still
  // the ones read then is taken over: the same encoding, no more bytes; any
  // other file is decided anew.
  std::int32_t Open(const std::string& name, std::string& error, const TReading* earlier = nullptr);
  // The next piece of text (a few bytes more than the piece size at most);
  // false at the end of the file. Throws EReadError when the file cannot
  // be read.
  bool Next(std::string& piece);
  // What was decided, with the digest of what was read since Open; and the
  // encoding's name as a user reads it.
  TReading Reading() const;
  std::string EncodingName() const;

 private:
  bool ReadPiece(std::string& bytes);
  // Decides the encoding; false for a file marked as UTF-16 that is not.
  bool Decide();
  // Decides the encoding of a file without a byte-order mark.
  void DecideUnmarked();
  // Ends a file read in bytes before the NUL bytes or Ctrl-Z (0x1A) at its
  // end: the end mark of files of older systems, and the padding of one
  // filled to its last block.
  void DropEndPadding();
  // Converts bytes (after what an earlier call left over) into out, or
  // only checks them when out is null; last: nothing follows. False for
  // UTF-16 that is not well-formed.
  bool Decode(std::string_view bytes, bool last, std::string* out);
  // Reads the whole text through Decode without keeping it: false when it
  // is not well-formed.
  bool CheckWhole();
  bool Rewind();
  // Whether the file still holds what earlier read, as far as earlier read.
  bool Holds(const TReading& earlier);

  std::size_t PieceSize;
  std::optional<TEncoding> Chosen;
  std::string Name;
  std::FILE* File = nullptr;
  TReading Decided;
  std::int64_t Left = 0;     // bytes still to read
  std::uint64_t Digest = 0;  // of the bytes read since the last Rewind
  std::string Carry;         // bytes of a character the last piece cut
  std::string Bytes;         // the piece being read
};

// Splits import text into records. A record ends at CR LF, LF or CR outside
// quotes; with a quote character a field that begins with it runs to the
// closing quote (doubled quotes inside are one), across line ends. The
// delimiter is one character of any length in bytes (a TAB, ";", "§");
// without one the whole line is one field. The text is read piece by piece
// as the records need it, and must outlive the reader.
//
// Records are numbered from 1 as the format counts them (with skipEmpty,
// empty lines are no records). A record whose text is not UTF-8 or holds a
// NUL character is given with Refusal() saying so; a field or a record
// longer than the bounds below, or a quoted field never closed, is a fault
// (Failed(), FaultText()) that ends the reading at once.
class TRecordReader {
 public:
  // A bound on what one record may cost, far beyond the longest comment a
  // person writes: the export refuses a record it could not read back.
  static constexpr std::size_t MaxFieldBytes = std::size_t{64} << 20;
  static constexpr std::size_t MaxRecordBytes = std::size_t{64} << 20;

  TRecordReader(TImportText& text, std::string delimiter, char quote, bool skipEmpty = false,
                std::size_t maxFieldBytes = MaxFieldBytes, std::size_t maxRecordBytes = MaxRecordBytes);
  // The next record; false at the end of the text or on a fault (Failed()).
  bool Next(std::vector<std::string>& fields);
  bool Failed() const { return !Fault.empty(); }
  // Why the reading ended early: the record, its line, the reason.
  const std::string& FaultText() const { return Fault; }
  // Why the last record cannot be imported; empty when it can.
  const std::string& Refusal() const { return Refused; }
  // The last record's number and the line of the file it starts on.
  std::int32_t Number() const { return Count; }
  // The record was an empty line.
  bool WasEmpty() const { return Empty; }

 private:
  bool ReadRecord(std::vector<std::string>& fields);
  int Get();
  // At least count bytes after At, unless the text ends first.
  bool Ensure(std::size_t count);
  bool AtDelimiter(int c);
  // Adds a byte to the field; false, with the fault, past a bound.
  bool Append(std::string& field, char c);
  // Adds the bytes read and not yet split, up to the first of stop1 to
  // stop3 or their end, as Append would one by one.
  bool AppendRun(std::string& field, char stop1, char stop2, char stop3);
  // The place of the record of that number, for messages: "Record 3 (line 4)".
  std::string Place(std::int32_t number) const;
  TImportText& Source;
  // The text read and not yet split, from At.
  std::string Text;
  std::size_t At = 0;
  std::string Piece;
  bool Ended = false;
  std::string Delimiter;
  char Quote;
  bool SkipEmpty;
  std::string Fault;
  std::string Refused;
  bool Empty = false;
  std::int32_t Count = 0;
  std::int64_t NextLine = 1;  // the line the next record starts on
  std::int64_t Line = 1;      // the line the record starts on
  std::size_t RecordBytes = 0;
  std::size_t FieldBound;
  std::size_t RecordBound;
};

// A data line or a field-name line of the format; false with a message when
// a value cannot be written so that it reads back unchanged.
bool FormatLine(const TTextFormat& format, const TDataDescListClass& fields, bool titles, std::string_view delimiter,
                char quote, std::string& line, std::string& error);

}  // namespace cartavelo::transfer
