// The program's side of the import/export plug-ins: the parameter record a
// plug-in fills, one loaded plug-in and the list of them, the loader and the
// folder scan, the memory stream the documents travel in, and the calls
// across the library boundary.
//
//   TEIPluginListClass plugins;                           // as long as the wizard
//   ScanEIPlugins(TransferPluginFolder(), plugins, "E");  // throws EExportImportError
//   TEIPluginRecClass& plugin = plugins.Get(0);
//   std::string error;
//   if (plugin.Export(document, error) != EI_OK) show(error);
//
// A plug-in is checked when it is loaded: its interface version, its
// description, and every entry point its mode calls (export: FileExport;
// import: FileImport, FileRecCount, RecDelimiter, GetRecord), so no call
// ever goes through a missing entry point. A library without the chief entry
// point of the mode is skipped. Error texts are copied out of the plug-in at
// once. Used on the main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynlib/DynLib.h"
#include "plugins/abi/TransferPluginAbi.h"

namespace cartavelo {

// A plug-in file that cannot be loaded or is no import/export plug-in, or a
// record that a plug-in could not read.
class EExportImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int MaxEIPlugins = 256;

// The host's in-memory stream: a string with a position, handed to a
// plug-in through the callbacks of TEIStream.
class TEIMemoryStream {
 public:
  TEIMemoryStream();
  TEIMemoryStream(const TEIMemoryStream&) = delete;
  TEIMemoryStream& operator=(const TEIMemoryStream&) = delete;

  std::string Data;
  std::int64_t Position = 0;
  TEIStream* Record() { return &Callbacks; }

  // When set, what a plug-in writes after emptying the stream is handed
  // here piece by piece instead of kept: Data stays empty, the size counts
  // the bytes handed on, and a write anywhere but at the end, or one the
  // receiver refuses (false), writes nothing.
  std::function<bool(std::string_view)> OnWrite;
  bool Passing() const { return PassingOn; }

  // When set, a read past the end of Data asks here for the next piece,
  // appended to the emptied Data; false says it was the last. Data then
  // holds only the piece being read: the size is what arrived so far, and a
  // position can move back only inside the piece. An exception on the way
  // ends the stream and is kept in ReadFailure for the caller to raise.
  std::function<bool(std::string&)> OnRead;
  std::exception_ptr ReadFailure;

 private:
  friend struct TEIMemoryStreamAccess;
  bool PassingOn = false;
  std::int64_t Passed = 0;
  std::int64_t Offset = 0;  // where Data starts in what was read through OnRead
  bool ReadEnded = false;

  TEIStream Callbacks;
};

// The parameter record: zero until the plug-in's EIParam fills it.
class TEIParamClass {
 public:
  TEIParamClass() : Record{} {}
  TEIParam& Raw() { return Record; }
  std::string Prompt() const;
  bool TitlesOption() const { return Record.TitlesOption != 0; }
  bool QuoteOption() const { return Record.QuoteOption != 0; }
  bool MemoFields() const { return Record.MemoFields != 0; }
  bool GraphicFields() const { return Record.GraphicFields != 0; }

 private:
  TEIParam Record;
};

// One table field an import may fill.
struct TImportFieldClass {
  std::string Description;
  std::string FieldName;
  std::uint8_t DataType = 0;  // the table field's type code
  std::int32_t Size = 0;      // declared size of a string field, else 0
  std::int32_t FieldIndex = 0;
};

class TEIPluginListClass;

class TEIPluginRecClass {
 public:
  TEIPluginRecClass() = default;
  ~TEIPluginRecClass() = default;  // the parameter record is the host's; then the library goes
  TEIPluginRecClass(const TEIPluginRecClass&) = delete;
  TEIPluginRecClass& operator=(const TEIPluginRecClass&) = delete;

  TEIParamClass& GetParam() { return Param; }

  // Runs FileExport on the document; the result, with the plug-in's text.
  std::int32_t Export(const std::string& document, std::string& errorText);
  // Runs FileExport on a document made as the plug-in reads it, piece by
  // piece (TEIMemoryStream::OnRead); raises what making it raised.
  std::int32_t Export(const std::function<bool(std::string&)>& nextPiece, std::string& errorText);
  // Runs FileImport on the request; on EI_OK stream holds the answer.
  std::int32_t Import(TEIMemoryStream& stream, std::string& errorText);
  // FileRecCount; 0 is a failure with errorText.
  std::int32_t RecCount(const std::string& fileName, std::string& errorText);
  // The fields of the file's line recordNumber (none past the end). Throws
  // EExportImportError with the plug-in's message when it cannot read it.
  std::vector<std::string> FetchRecord(const std::string& fileName, std::int32_t recordNumber,
                                       const std::string& delimiter, const std::string& quote);

  // The encoding the plug-in read its last file in (the last RecCount,
  // FetchRecord or Import), as a user reads it; empty from a plug-in that
  // does not say.
  std::string FileEncoding() const;
  // Whether the user may choose the encoding of a file without a byte-order
  // mark, and the choice ("UTF-8", "Windows-1252"; empty: the plug-in
  // decides) for the following RecCount, FetchRecord and Import.
  bool ChoosesEncoding() const { return SetFileEncodingProc != nullptr; }
  void ChooseFileEncoding(const std::string& encoding) const;

  bool CanExport() const { return FileExportProc != nullptr; }
  bool CanImport() const { return FileImportProc != nullptr; }

  std::string FileName;
  std::string Description;
  std::string FileExt;
  std::string FileFilter;

 private:
  friend void LoadEIPlugin(const std::string&, TEIPluginListClass&, const std::string&, std::string_view);
  platform::TDynLib Library;  // declared first: unloaded after everything that points into it
  TEIParamClass Param;
  TEIFileProc FileExportProc = nullptr;
  TEIFileProc FileImportProc = nullptr;
  TEIGetRecord GetRecordProc = nullptr;
  TEIRecDelimiter RecDelimiterProc = nullptr;
  TEIFileRecCount FileRecCountProc = nullptr;
  TEIText FileEncodingProc = nullptr;
  TEISetFileEncoding SetFileEncodingProc = nullptr;
};

class TEIPluginListClass {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(Plugins.size()); }
  // Throws std::out_of_range past the end.
  TEIPluginRecClass& Get(std::uint8_t index) const;
  // The new index; -1 (and the record is dropped) when the list is full.
  std::int32_t Add(std::unique_ptr<TEIPluginRecClass> record);
  void Clear() { Plugins.clear(); }

 private:
  std::vector<std::unique_ptr<TEIPluginRecClass>> Plugins;
};

// Loads folder + "/" + fileName for mode "E" (export) or "I" (import) and
// appends it when it offers the mode. Raises EExportImportError.
void LoadEIPlugin(const std::string& fileName, TEIPluginListClass& list, const std::string& folder,
                  std::string_view mode);

// "Transfer" beside the program.
std::string TransferPluginFolder();

// Loads every regular file of folder matching "EI*.plg" (case ignored, in
// name order); a missing folder is an empty one. The first file that fails
// ends the scan with its EExportImportError.
void ScanEIPlugins(const std::string& folder, TEIPluginListClass& list, std::string_view mode);

// The text of a short string.
std::string ShortStringText(const std::uint8_t* shortString);

}  // namespace cartavelo
