/*
 * Moves records between a cursor and a delimited text file. An import reads the file in blocks
 * that hold whole lines, lets the parser split them into tokens, collects one line's values in a
 * single record buffer and appends it at the line end. An export walks the cursor's current set
 * and writes each field's text through an output buffer. Both map columns to field numbers first,
 * by name, and report progress as they go. The cursor's entry points at the end take a checked
 * operation for the right they need, then pass the call on to Half.
 */
#include "engine/cursor/transfer/CursorTransfer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/transfer/TransferProgress.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/ImportParser.h"
#include "engine/lib/OsFiles.h"
#include "engine/lib/TextValues.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {
namespace {

// The read and write buffers' block; a longer line grows the read buffer.
constexpr std::size_t BlockSize = 65536;
// A value's text, as written and as read, without its terminator.
constexpr std::size_t MaxValueText = 512;
// Room for a value's text and terminator beside the widest stored value.
constexpr std::size_t ValueRoom = MaxValueText + 1 + 64;

constexpr std::string_view ImportContext = "import data";

// A column of the file: the cursor's field it maps to.
struct TColumn {
  std::int32_t FieldNo = 0;  // 0: a column skipped
  TFieldDefinition Def;
};

// A field of the cursor by name; 9985 when it has none.
TColumn ColumnNamed(TDataCursor& cursor, std::string_view name) {
  const TFieldDefinition& def = cursor.GetFieldDefByName(name);
  const std::vector<TFieldDefinition>& defs = cursor.Fields().Defs();
  // The lookup returns a reference into the vector that Defs() returns, so the distance from its
  // start is the field's index; field numbers start at 1, so the third definition gives 3. This
  // holds only while both calls refer to the same vector.
  const auto position = static_cast<std::int32_t>(&def - defs.data()) + 1;
  return {position, def};
}

// A text file named by a user: "\" is a delimiter, a folder "Memory" is the
// in-memory one. A name the file layer's check of outside names refuses (a
// control character, a ".." part, no file name) is refused: it would name a
// file no one can type or reach where the name does not show.
TEngineFile& PrepareFile(TDataCursor& cursor, TEngineFile& file, std::string_view name) {
  const std::optional<std::string> path = OutsidePath(TrimBlanks(name));
  if (!path) cursor.RaiseError(BRISEL_OSEACCES, {.TableName = std::string(name)});
  const std::size_t cut = path->rfind('/');
  // With "Memory/people.txt" the cut is 6 and the folder tested is "Memory". A name without a
  // folder has no cut and is taken as a file on disk.
  file.SetInMemory(cut != std::string::npos && IsMemoryDirectory(path->substr(0, cut)));
  file.SetFileName(*path);
  return file;
}

// Looks for the pair, not for a single "\r": a "\r" that is the last byte read is no line end yet,
// as its "\n" may come with the next read.
bool HasLineEnd(const std::vector<char>& buffer, std::size_t from, std::size_t length) {
  if (from >= length) return false;
  const std::string_view rest(buffer.data() + from, length - from);
  return rest.find("\r\n") != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Import

class TTextImport {
 public:
  // Without a header line the columns are fixed here, so an unknown field name fails before the
  // file is opened. With one they stay empty until TakeValue has read the names from the first
  // line.
  TTextImport(TDataCursor& cursor, const TTransferOptions& options)
      : Cursor(cursor), Options(options), File(cursor.Engine()), Parser(&cursor), Progress(cursor) {
    Parser.Delimiter = options.Delimiter;
    Parser.ErrorCode = BRISEL_IMPORTERROR;
    Parser.DatabaseName = cursor.Directory().GetDisplayName();
    Parser.ErrorTableName = cursor.GetDisplayName();
    Parser.ContextText = ImportContext;
    Record.assign(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    HeaderPending = options.HeaderLine;
    if (!HeaderPending) {
      for (const TFieldDefinition& entry : options.Fields)
        Columns.push_back(entry.FieldName.empty() ? TColumn{} : ColumnNamed(cursor, entry.FieldName));
    }
  }

  // Each turn fills the buffer, hands it to the parser and takes all its whole lines. SetText must
  // follow every Fill, because growing the buffer moves it in memory and the kept tail starts
  // again at offset 0. LineBase keeps the line numbers in errors counted from the start of the
  // file.
  std::int32_t Run() {
    PrepareFile(Cursor, File, Options.FileName);
    File.SetReadOnly(true);
    File.SetExclusive(true);
    File.Open();
    FileSize = File.GetSize();
    Buffer.assign(BlockSize, 0);
    // Record must hold defaults before the first value arrives; EndLine renews them for each later
    // line. A column the line leaves empty thus keeps its field's default.
    Cursor.InitRecordDefaults(Record);
    bool first = true;
    while (true) {
      Fill();
      Parser.SetText(std::string_view(Buffer.data(), Length), LineBase);
      if (first && !HeaderPending && Columns.empty()) Parser.RaiseError("No fields specified");
      first = false;
      const bool done = ParseBlock();
      Progress.Report(BytesRead, FileSize);
      if (done) break;
    }
    Progress.Finish();
    File.Close();
    return Appended;
  }

 private:
  // Reads after the tail until the buffer is full or the file is read; a
  // buffer that then holds no whole line grows until it does, so that a
  // line longer than a block is read whole.
  void Fill() {
    // Clears what the previous block left behind the kept tail.
    std::fill(Buffer.begin() + static_cast<std::ptrdiff_t>(Length), Buffer.end(), 0);
    // The loop ends in one of two states: the file is complete, or the buffer is full and holds at
    // least one line end. ParseBlock relies on this, since it parses its first line without
    // looking for the end.
    while (!Complete) {
      if (Length == Buffer.size()) {
        if (HasLineEnd(Buffer, 0, Length)) break;
        // Doubling takes the buffer from 65536 to 131072 bytes and so on; the bytes read so far
        // stay in front. The buffer does not shrink again during the import.
        Buffer.resize(Buffer.size() * 2, 0);
      }
      // The read count is a 32-bit signed number, so one read asks for at most 2^30 bytes even
      // when a grown buffer has more room.
      const auto wanted = static_cast<std::int32_t>(std::min<std::size_t>(Buffer.size() - Length, 1u << 30));
      const std::int32_t count = File.Read(Buffer.data() + Length, wanted, true);
      Length += static_cast<std::size_t>(std::max(count, 0));
      BytesRead += std::max(count, 0);
      // Reaching the size taken at opening ends the reading, and so does a read that returns
      // nothing, as for an empty file.
      if (count <= 0 || BytesRead >= FileSize) Complete = true;
      if (Length == Buffer.size() && HasLineEnd(Buffer, 0, Length)) break;
    }
  }

  // True when the file is done; false when the rest of the buffer was kept
  // as the next block's start.
  bool ParseBlock() {
    // Walks the tokens of one block. After each line end it checks that another whole line
    // follows; if not, and the file has more to give, the rest moves to the front for the next
    // Fill. With 65536 bytes whose last line end closes at 65500, the 36 bytes behind it are kept
    // and Length becomes 36.
    std::uint8_t token = Parser.NextToken();
    while (true) {
      if (token == '\r') {
        if (Parser.NextToken() != '\n') Parser.ExpectedCharError('\n');
        EndLine();
        Parser.NextLine();
        const std::size_t position = Parser.ScanPos();
        if (!Complete && !HasLineEnd(Buffer, position, Length)) {
          // Source and target may overlap, so this has to be memmove. The parser's text is stale
          // from here until the next SetText.
          std::memmove(Buffer.data(), Buffer.data() + position, Length - position);
          Length -= position;
          LineBase = Parser.LineNumber();
          return false;
        }
      } else if (token == TImportParser::TokenEnd) {
        // A 0 byte ends the parser's text early: the file is no text.
        if (Parser.ScanPos() < Length || !Complete) Parser.InvalidValueError();
        // A last line without a line end still counts. After a final "\r\n" LineUsed is false, so
        // no extra record is appended.
        if (LineUsed) EndLine();
        return true;
      } else if (token == '\n') {
        Parser.InvalidValueError();
      } else if (token == static_cast<std::uint8_t>(Options.Delimiter)) {
        // Delimiters alone move the column on, so in "a,,b" the value b belongs to column 2 and
        // column 1 is left at its default. A line holding just a delimiter is used, and appends a
        // record of defaults.
        ++Column;
        LineUsed = true;
      } else {
        TakeValue();
      }
      token = Parser.NextToken();
    }
  }

  // Takes one value of the current column: a field name while the header line is pending,
  // otherwise text converted to the field's stored form and put into Record.
  void TakeValue() {
    LineUsed = true;
    std::string text = Parser.GetTokenValue();
    if (HeaderPending) {
      // A column whose name is empty yields no value, so the list may have to grow by more than
      // one. The entries between keep field number 0 and are skipped: "Id,,Name" gives three
      // columns, the middle one unmapped.
      if (Columns.size() <= Column) Columns.resize(Column + 1);
      Columns[Column] = ColumnNamed(Cursor, text);
      return;
    }
    // With three columns, a value at index 3 is refused; extra delimiters without a value behind
    // them are not.
    if (Column >= Columns.size()) Parser.RaiseError("Invalid number of fields");
    const TColumn& column = Columns[Column];
    if (column.FieldNo == 0) return;
    const TFieldDefinition& def = column.Def;
    if (def.DataType == TDataType::Blob) {
      // BLOB columns take nothing from the text: the field is put without a value, whatever the
      // file holds there.
      Cursor.PutField(column.FieldNo, Record, false, false, std::nullopt);
      return;
    }
    // Longer text is cut, not refused, to at most 512 bytes. The zeroed buffer below is larger
    // than that, so a terminator follows the text.
    text.resize(Utf8CutLength(text, MaxValueText));
    // The conversion works in place, text in and stored value out, so the buffer must fit either.
    // For a field of 8 bytes it is 8 + 577 = 585 bytes.
    std::vector<std::uint8_t> value(std::size_t{def.PhysicalSize} + ValueRoom, 0);
    std::memcpy(value.data(), text.data(), text.size());
    bool converted = false;
    switch (def.DataType) {
      case TDataType::Float:
      case TDataType::Bcd:
        converted = ConvertNumberTextInPlace(value, def.DataType, def.Scale, Options.DecimalChar);
        break;
      case TDataType::Date:
      case TDataType::Time:
      case TDataType::Timestamp:
        converted = ConvertFormattedTextInPlace(value, def.DataType, Options.DateFormat, Options.TimeFormat);
        break;
      default:
        converted = ConvertFieldValue(TDataType::String, static_cast<std::uint16_t>(MaxValueText + 1), value, def.Scale,
                                      def.PhysicalSize, def.DataType);
        break;
    }
    if (!converted) Parser.InvalidValueError();
    // The stored value is the first PhysicalSize bytes; the rest of the buffer is working room.
    Cursor.PutField(column.FieldNo, Record, false, false,
                    std::span<const std::uint8_t>(value.data(), def.PhysicalSize));
  }

  // Closes a line. The header line fixes the columns and appends nothing, a blank line is passed
  // over, any other is appended. The reset at the end must run in all three cases, or the next
  // line would start with this one's values and column.
  void EndLine() {
    if (HeaderPending) {
      const bool named = std::any_of(Columns.begin(), Columns.end(), [](const TColumn& c) { return c.FieldNo != 0; });
      if (!named) Parser.RaiseError("No fields specified");
      HeaderPending = false;
    } else if (LineUsed) {
      Cursor.AppendRecord(Record, {.ComputeHash = true});
      ++Appended;
    }
    Cursor.InitRecordDefaults(Record);
    Column = 0;
    LineUsed = false;
  }

  TDataCursor& Cursor;
  // Held by reference: the caller's options must outlive the import.
  const TTransferOptions& Options;
  TEngineFile File;
  TImportParser Parser;
  TTransferProgress Progress;
  std::vector<TColumn> Columns;
  std::vector<std::uint8_t> Record;
  std::vector<char> Buffer;
  // Bytes of Buffer that hold file text, counted from its start; what lies behind them is not
  // parsed.
  std::size_t Length = 0;
  std::int64_t FileSize = 0;
  std::int64_t BytesRead = 0;
  bool Complete = false;
  // Line number of the first line in Buffer.
  std::int32_t LineBase = 1;
  bool HeaderPending = false;
  std::size_t Column = 0;
  bool LineUsed = false;
  std::int32_t Appended = 0;
};

// ---------------------------------------------------------------------------
// Export

class TTextExport {
 public:
  TTextExport(TDataCursor& cursor, const TTransferOptions& options)
      : Cursor(cursor), Options(options), File(cursor.Engine()), Progress(cursor) {}

  // The field list and names are checked before CreateFile, so a wrong name leaves an existing
  // file as it was. An entry without a name is looked up like any other here; skipping is for
  // imports.
  std::int32_t Run() {
    if (Options.Fields.empty()) Raise("No fields specified for export data", {});
    std::vector<TColumn> columns;
    for (const TFieldDefinition& entry : Options.Fields) columns.push_back(ColumnNamed(Cursor, entry.FieldName));
    PrepareFile(Cursor, File, Options.FileName);
    File.CreateFile();
    Out.reserve(BlockSize + 1);
    Cursor.SetToBegin();
    if (Options.HeaderLine) {
      for (std::size_t n = 0; n < columns.size(); ++n) {
        Emit(columns[n].Def.FieldName);
        Emit(n + 1 < columns.size() ? std::string_view(&Options.Delimiter, 1) : "\r\n");
      }
    }
    // Serves the progress report alone; the loop ends when GetNextRecord returns something other
    // than 0.
    const std::int32_t total = Cursor.GetRecordCount();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(Cursor.GetRecordSize()), 0);
    std::int32_t written = 0;
    while (Cursor.GetNextRecord(record) == 0) {
      for (std::size_t n = 0; n < columns.size(); ++n) {
        Emit(ValueText(columns[n], record));
        Emit(n + 1 < columns.size() ? std::string_view(&Options.Delimiter, 1) : "\r\n");
      }
      ++written;
      Progress.Report(written, total);
    }
    // Writes the last partly filled buffer, which would otherwise be missing from the file.
    Flush();
    Progress.Finish();
    File.Close();
    return written;
  }

 private:
  [[noreturn]] void Raise(std::string_view message, std::string_view fieldName) {
    Cursor.RaiseError(BRISEL_EXPORTERROR, {.FieldName = std::string(fieldName), .ErrorMessage = std::string(message)});
  }

  // A BLOB or a null gives no text at all, while an empty string gives two quotes, so the two
  // differ in the file. Strings are the one type that is quoted, with inner quotes doubled: say
  // "hi" becomes "say ""hi""".
  std::string ValueText(const TColumn& column, std::span<const std::uint8_t> record) {
    const TFieldDefinition& def = column.Def;
    if (def.DataType == TDataType::Blob) return {};
    std::vector<std::uint8_t> value(static_cast<std::size_t>(def.PhysicalSize) + ValueRoom, 0);
    bool isNull = true;
    Cursor.GetField(column.FieldNo, record, isNull, value);
    if (isNull) return {};
    bool converted = false;
    switch (def.DataType) {
      case TDataType::Float:
      case TDataType::Bcd: converted = FormatNumberValue(value, def.DataType, Options.DecimalChar); break;
      case TDataType::Date:
      case TDataType::Time:
      case TDataType::Timestamp:
        converted = FormatDateTimeValue(value, def.DataType, Options.DateFormat, Options.TimeFormat);
        break;
      default:
        converted = ConvertFieldValue(def.DataType, def.PhysicalSize, value, 0,
                                      static_cast<std::uint16_t>(MaxValueText + 1), TDataType::String);
        break;
    }
    if (!converted) Raise("Error exporting data value", def.FieldName);
    // The conversions leave the text at the start of the buffer, ended by a 0 byte.
    const auto end = std::find(value.begin(), value.end(), 0);
    std::string text(value.begin(), end);
    if (def.DataType != TDataType::String) return text;
    std::string quoted = "\"";
    for (char c : text) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    quoted += '"';
    return quoted;
  }

  void Emit(std::string_view text) {
    // Flushes first when the text would take the buffer past 65535 bytes. A single text longer
    // than that goes whole into the emptied buffer and is written by the next flush.
    if (Out.size() + text.size() > BlockSize - 1) Flush();
    Out += text;
  }

  void Flush() {
    if (Out.empty()) return;
    File.Write(Out.data(), static_cast<std::int32_t>(Out.size()));
    Out.clear();
  }

  TDataCursor& Cursor;
  const TTransferOptions& Options;
  TEngineFile File;
  TTransferProgress Progress;
  std::string Out;
};

}  // namespace

TCursorTransfer::TCursorTransfer(TDataCursor& cursor) : Cursor(cursor) {}

std::int32_t TCursorTransfer::ImportTable(const TTransferOptions& options) {
  std::int32_t appended = 0;
  try {
    TTextImport import(Cursor, options);
    appended = import.Run();
  } catch (...) {
    // The records appended so far stay; the cursor learns of them either way.
    try {
      Cursor.Resynchronize();
    } catch (const std::exception&) {
      // The import's own error is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the import's error and not one raised
    // by Resynchronize.
    throw;
  }
  Cursor.Resynchronize();
  return appended;
}

std::int32_t TCursorTransfer::ExportTable(const TTransferOptions& options) {
  TTextExport exporter(Cursor, options);
  return exporter.Run();
}

}  // namespace brisel

namespace brisel {

// The checked operation is a named local, so it lasts until Half has returned; as a temporary it
// would end before the work began.
std::int32_t TDataCursor::ImportTable(const TTransferOptions& options) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Insert);
  return Half->ImportTable(options);
}
std::int32_t TDataCursor::ExportTable(const TTransferOptions& options) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Read);
  return Half->ExportTable(options);
}
std::vector<std::uint8_t> TDataCursor::SaveToStream(bool progressWanted, TStreamMode mode) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Read);
  return Half->SaveToStream(progressWanted, mode);
}
void TDataCursor::LoadFromStream(std::span<const std::uint8_t> block, bool further, bool progressWanted,
                                 TStreamMode mode) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Insert);
  Half->LoadFromStream(block, further, progressWanted, mode);
}

}  // namespace brisel
