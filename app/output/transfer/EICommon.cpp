/*
 * Gives plug-in libraries a stream to read and write through, and loads the libraries and calls
 * their entry points. The stream's callbacks all receive the stream object itself as context and
 * share its Position, Offset and Data, where Position counts from the start of Data and the
 * plug-in sees Offset added to it. A folder scan loads each library, resolves its entry points
 * into a record and appends that record to the list; exports, imports and record reads then go
 * through the stored pointers. Each such call copies the plug-in's error text before it returns.
 */
#include "app/output/transfer/EICommon.h"

#include <algorithm>
#include <cstring>

#include "app/data/ProgramFiles.h"

namespace cartavelo {

// The callbacks' way into the stream's own state.
struct TEIMemoryStreamAccess {
  static TEIMemoryStream& Of(void* context) { return *static_cast<TEIMemoryStream*>(context); }

  static std::int64_t Size(void* context) noexcept {
    const TEIMemoryStream& stream = Of(context);
    // With 65536 bytes already read and dropped and 100 in Data, the size is 65636; it grows as
    // pieces arrive.
    return stream.PassingOn ? stream.Passed : stream.Offset + static_cast<std::int64_t>(stream.Data.size());
  }

  static std::int64_t Position(void* context) noexcept { return Of(context).Offset + Of(context).Position; }

  static void SetPosition(void* context, std::int64_t position) noexcept {
    TEIMemoryStream& stream = Of(context);
    // With Offset 100 and 50 bytes in Data, a request for 20 lands on 100 (Position 0) and one for
    // 200 on 150 (Position 50).
    stream.Position = std::clamp<std::int64_t>(position, stream.Offset, Size(context)) - stream.Offset;
  }

  // The next piece in place of the one read; false at the end.
  static bool NextPiece(TEIMemoryStream& stream) noexcept {
    if (!stream.OnRead || stream.ReadEnded) return false;
    // Offset must take in the old piece before Data is cleared, or the positions reported to the
    // plug-in would jump back.
    stream.Offset += static_cast<std::int64_t>(stream.Data.size());
    stream.Data.clear();
    stream.Position = 0;
    try {
      stream.ReadEnded = !stream.OnRead(stream.Data);
    } catch (...) {
      // The callbacks are noexcept, so an exception leaving here would end the program. It is
      // parked instead, and the half-made piece is dropped so that none of it is read.
      stream.ReadFailure = std::current_exception();
      stream.ReadEnded = true;
      stream.Data.clear();
    }
    // An empty piece that is not the last still counts as success, so Read asks again; a last
    // piece with bytes in it is served before the next call reports the end.
    return !stream.Data.empty() || !stream.ReadEnded;
  }

  static std::int64_t Read(void* context, void* buffer, std::int64_t count) noexcept {
    TEIMemoryStream& stream = Of(context);
    // What was handed on is not kept to be read back.
    if (count <= 0 || buffer == nullptr || stream.PassingOn) return 0;
    std::int64_t done = 0;
    // One read may span pieces: for 10 bytes with 4 left in Data, it takes 4, fetches the next
    // piece and takes 6 from it. Fewer than count come back only when no further piece is to be
    // had.
    while (done < count) {
      const std::int64_t left = static_cast<std::int64_t>(stream.Data.size()) - stream.Position;
      if (left <= 0) {
        if (NextPiece(stream)) continue;
        break;
      }
      const std::int64_t take = std::min(count - done, left);
      std::memcpy(static_cast<char*>(buffer) + done, stream.Data.data() + stream.Position,
                  static_cast<std::size_t>(take));
      stream.Position += take;
      done += take;
    }
    return done;
  }

  static std::int64_t Write(void* context, const void* data, std::int64_t count) noexcept {
    TEIMemoryStream& stream = Of(context);
    if (count <= 0 || data == nullptr) return 0;
    try {
      const std::size_t n = static_cast<std::size_t>(count);
      if (stream.PassingOn) {
        if (stream.Position != stream.Passed) return 0;
        if (!stream.OnWrite(std::string_view(static_cast<const char*>(data), n))) return 0;
        // Counted only once the receiver has accepted the bytes, so a refusal or an exception
        // leaves size and position as they were.
        stream.Passed += count;
        stream.Position = stream.Passed;
        return count;
      }
      const std::size_t at = static_cast<std::size_t>(stream.Position);
      // Grows Data but never cuts it: 5 bytes written at 8 of 10 make it 13 long, while a write
      // inside leaves the tail alone.
      if (stream.Data.size() < at + n) stream.Data.resize(at + n);
      std::memcpy(stream.Data.data() + at, data, n);
      stream.Position += count;
      return count;
    } catch (...) {
      return 0;
    }
  }

  static void Clear(void* context) noexcept {
    TEIMemoryStream& stream = Of(context);
    stream.Data.clear();
    stream.Data.shrink_to_fit();
    stream.Position = 0;
    stream.Passed = 0;
    stream.Offset = 0;
    // After emptying, OnRead is not asked again, so what the plug-in writes next is not mixed with
    // pieces still to come. Only here does passing on begin, and only if OnWrite is already set.
    stream.ReadEnded = true;
    stream.PassingOn = static_cast<bool>(stream.OnWrite);
  }
};

namespace {

std::string CallText(TEIText proc) {
  // Zeroed first, so a plug-in that writes nothing yields length 0 and an empty text.
  std::uint8_t buffer[EI_SHORT_STRING_SIZE] = {};
  proc(buffer, EI_SHORT_STRING_SIZE - 1);
  return ShortStringText(buffer);
}

std::string CopyError(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// Splits text into lines ended by CR, LF or CR LF.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // Skips the LF of a CR LF pair, which would otherwise add an empty line: "a", CR LF, CR LF,
    // "b" gives "a", "" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text that closes with a line end adds no empty last line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

TEIMemoryStream::TEIMemoryStream()
    : Callbacks{sizeof(TEIStream),
                this,
                &TEIMemoryStreamAccess::Size,
                &TEIMemoryStreamAccess::Position,
                &TEIMemoryStreamAccess::SetPosition,
                &TEIMemoryStreamAccess::Read,
                &TEIMemoryStreamAccess::Write,
                &TEIMemoryStreamAccess::Clear} {}

std::string ShortStringText(const std::uint8_t* shortString) {
  return std::string(reinterpret_cast<const char*>(shortString + 1), shortString[0]);
}

std::string TEIParamClass::Prompt() const { return ShortStringText(Record.Prompt); }

std::int32_t TEIPluginRecClass::Export(const std::function<bool(std::string&)>& nextPiece, std::string& errorText) {
  TEIMemoryStream stream;
  stream.OnRead = nextPiece;
  const char* error = nullptr;
  const std::int32_t result = FileExportProc(stream.Record(), &error);
  errorText = CopyError(error);
  // Raised only now that the plug-in has returned, so no exception unwinds through its frames; it
  // takes precedence over the result code.
  if (stream.ReadFailure) std::rethrow_exception(stream.ReadFailure);
  return result;
}

std::int32_t TEIPluginRecClass::Export(const std::string& document, std::string& errorText) {
  TEIMemoryStream stream;
  stream.Data = document;
  const char* error = nullptr;
  const std::int32_t result = FileExportProc(stream.Record(), &error);
  errorText = CopyError(error);
  return result;
}

std::int32_t TEIPluginRecClass::Import(TEIMemoryStream& stream, std::string& errorText) {
  // The plug-in reads the request from its start, wherever filling the stream left the position.
  stream.Position = 0;
  const char* error = nullptr;
  const std::int32_t result = FileImportProc(stream.Record(), &error);
  errorText = CopyError(error);
  return result;
}

std::int32_t TEIPluginRecClass::RecCount(const std::string& fileName, std::string& errorText) {
  const char* error = nullptr;
  const std::int32_t result = FileRecCountProc(fileName.c_str(), &error);
  errorText = CopyError(error);
  return result;
}

std::vector<std::string> TEIPluginRecClass::FetchRecord(const std::string& fileName, std::int32_t recordNumber,
                                                        const std::string& delimiter, const std::string& quote) {
  RecDelimiterProc(delimiter.c_str());
  TEIMemoryStream stream;
  // The same stream carries the file name in and the record's fields out, one per line.
  stream.Data = fileName + "\r\n";
  TEIStream* variable = stream.Record();
  const char* error = nullptr;
  const std::int32_t result = GetRecordProc(recordNumber, quote.c_str(), &variable, &error);
  if (result != EI_OK) throw EExportImportError(CopyError(error));
  return TextLines(stream.Data);
}

std::string TEIPluginRecClass::FileEncoding() const {
  return FileEncodingProc != nullptr ? CallText(FileEncodingProc) : "";
}

void TEIPluginRecClass::ChooseFileEncoding(const std::string& encoding) const {
  if (SetFileEncodingProc != nullptr) SetFileEncodingProc(encoding.c_str());
}

TEIPluginRecClass& TEIPluginListClass::Get(std::uint8_t index) const {
  if (index >= Plugins.size()) throw std::out_of_range("plug-in index out of range");
  return *Plugins[index];
}

std::int32_t TEIPluginListClass::Add(std::unique_ptr<TEIPluginRecClass> record) {
  // Indexes stay within 0 to 255, which is what the one-byte index of Get can reach.
  if (Plugins.size() >= static_cast<std::size_t>(MaxEIPlugins)) return -1;
  Plugins.push_back(std::move(record));
  return static_cast<std::int32_t>(Plugins.size()) - 1;
}

void LoadEIPlugin(const std::string& fileName, TEIPluginListClass& list, const std::string& folder,
                  std::string_view mode) {
  const std::string path = folder.empty() || folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
  std::string reason;
  platform::TDynLib library = platform::TDynLib::Load(path, reason);
  if (!library.Loaded())
    throw EExportImportError("An error occurred loading the Export/Import plug-in " + fileName + ".  The LoadLibrary " +
                             " function failed.");

  auto record = std::make_unique<TEIPluginRecClass>();
  // The record owns the library from here on, so each throw or early return below also releases
  // it. Symbols are looked up through the record, as the local has been moved from.
  record->Library = std::move(library);
  record->FileName = fileName;
  const platform::TDynLib& lib = record->Library;
  const std::string invalid = "File: " + fileName + " is not a valid Export/Import plug-in.";

  auto interfaceVersion = lib.Symbol<TEIInterfaceVersion>("EIInterfaceVersion");
  auto description = lib.Symbol<TEIText>("EIDescription");
  // Both pointers are tested before the version function is called; the order of the conditions
  // matters.
  if (!description || !interfaceVersion || interfaceVersion() != EI_INTERFACE_VERSION)
    throw EExportImportError(invalid);
  record->Description = CallText(description);

  auto fileExt = lib.Symbol<TEIText>("EIFileExt");
  auto fileFilter = lib.Symbol<TEIText>("EIFileFilter");
  record->FileExt = fileExt ? CallText(fileExt) : "*";
  record->FileFilter = fileFilter ? CallText(fileFilter) : "Any file (*.*)|*.*";
  if (auto param = lib.Symbol<TEIParamProc>("EIParam")) {
    TEIParam* variable = &record->Param.Raw();
    param(&variable);
    record->Param.Raw().HostHeader = 0;
  }

  // Looked up in both modes but required only for import, so RecCount and FetchRecord need a
  // plug-in loaded for import.
  record->GetRecordProc = lib.Symbol<TEIGetRecord>("GetRecord");
  record->RecDelimiterProc = lib.Symbol<TEIRecDelimiter>("RecDelimiter");
  record->FileRecCountProc = lib.Symbol<TEIFileRecCount>("FileRecCount");
  record->FileEncodingProc = lib.Symbol<TEIText>("EIFileEncoding");
  record->SetFileEncodingProc = lib.Symbol<TEISetFileEncoding>("EISetFileEncoding");
  // Any mode other than "E" is treated as import.
  if (mode == "E") {
    record->FileExportProc = lib.Symbol<TEIFileProc>("FileExport");
    if (!record->FileExportProc) return;
  } else {
    record->FileImportProc = lib.Symbol<TEIFileProc>("FileImport");
    if (!record->FileImportProc) return;
    // The import wizard calls all three for every plug-in it lists.
    if (!record->GetRecordProc || !record->RecDelimiterProc || !record->FileRecCountProc)
      throw EExportImportError(invalid);
  }
  list.Add(std::move(record));
}

std::string TransferPluginFolder() { return FindProgramFile("Transfer"); }

void ScanEIPlugins(const std::string& folder, TEIPluginListClass& list, std::string_view mode) {
  const std::vector<std::string> names = platform::PluginFileNames(folder, "EI");
  for (const std::string& name : names) {
    // Stops before loading a library that Add would only drop. Plug-ins already in the list count
    // towards the limit, and those added before a failure stay in it.
    if (list.Count() >= MaxEIPlugins) break;
    LoadEIPlugin(name, list, folder, mode);
  }
}

}  // namespace cartavelo
