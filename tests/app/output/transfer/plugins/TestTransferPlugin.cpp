// Small import/export plug-ins that show the host's checks and calls, built
// in several variants from this one file:
//   FULL         every entry point, with texts and answers the tests know
//   BARE         only a description and FileExport
//   IMPORT_ONLY  every import entry point, no FileExport
//   HALF_IMPORT  FileImport and FileExport, but no GetRecord
//   NO_DESC      no EIDescription
//   OLD          another interface version
#include <cstring>
#include <string>

#include "plugins/abi/TransferPluginAbi.h"

namespace {

// Holds the message whose c_str() is handed to the host. It outlives the call for that reason, and
// the pointer is good only until the next entry point changes the text.
std::string ErrorText;

// Writes a length byte followed by the characters, with no closing zero: "tst" becomes 3, t, s, t.
// Longer text is cut to maxLength, so the buffer needs maxLength + 1 bytes, and maxLength must lie
// between 0 and 255 to fit the length byte.
[[maybe_unused]] void CopyShort(const char* text, std::uint8_t* buffer, std::int32_t maxLength) {
  std::size_t length = std::strlen(text);
  if (length > static_cast<std::size_t>(maxLength)) length = static_cast<std::size_t>(maxLength);
  buffer[0] = static_cast<std::uint8_t>(length);
  std::memcpy(buffer + 1, text, length);
}

// Goes back to the start before reading, so the result does not depend on where the stream stood.
std::string ReadAll(TEIStream* stream) {
  std::string text(static_cast<std::size_t>(stream->GetSize(stream->Context)), '\0');
  stream->SetPosition(stream->Context, 0);
  stream->Read(stream->Context, text.data(), static_cast<std::int64_t>(text.size()));
  return text;
}

// Clearing first keeps the end of a longer request from remaining behind a shorter answer.
[[maybe_unused]] void Replace(TEIStream* stream, const std::string& text) {
  stream->Clear(stream->Context);
  stream->Write(stream->Context, text.data(), static_cast<std::int64_t>(text.size()));
}

// Set by RecDelimiter and shown by GetRecord, so the host has to call them in that order. The
// value stays until the next RecDelimiter call.
[[maybe_unused]] std::string Delimiter;

}  // namespace

extern "C" {

EI_EXPORT int32_t EIInterfaceVersion(void) {
#ifdef TEST_PLUGIN_OLD
  // Counted from the header's own number, so this variant still differs when that number changes.
  return EI_INTERFACE_VERSION + 1;
#else
  return EI_INTERFACE_VERSION;
#endif
}

#ifndef TEST_PLUGIN_NO_DESC
EI_EXPORT void EIDescription(uint8_t* buffer, int32_t maxLength) { CopyShort(TEST_PLUGIN_NAME, buffer, maxLength); }
#endif

#ifdef TEST_PLUGIN_FULL
EI_EXPORT void EIFileExt(uint8_t* buffer, int32_t maxLength) { CopyShort("tst", buffer, maxLength); }
EI_EXPORT void EIFileFilter(uint8_t* buffer, int32_t maxLength) {
  CopyShort("Test Files (*.tst)|*.tst", buffer, maxLength);
}
// Fills the record the host's pointer leads to and allocates nothing. The options are a mix of 1
// and 0, so a host that swapped neighbouring ones could be noticed.
EI_EXPORT void EIParam(TEIParam** param) {
  TEIParam* p = *param;
  p->ReservedByte = 1;
  p->ReservedWord = 1;
  CopyShort("Record Delimiter", p->Prompt, 255);
  p->TitlesOption = 1;
  p->QuoteOption = 0;
  p->MemoFields = 1;
  p->GraphicFields = 0;
}
#endif

#if !defined(TEST_PLUGIN_IMPORT_ONLY)
EI_EXPORT int32_t FileExport(TEIStream* stream, const char** errorText) {
  const std::string document = ReadAll(stream);
  // With start position 0, rfind matches only at the very beginning. Anything else is reported
  // with the received text in the message, in two lines parted by CR LF.
  if (document.rfind("<?xml", 0) != 0) {
    ErrorText = "Cannot open Output file " + document + "\r\nNo such file or directory";
    *errorText = ErrorText.c_str();
    return EI_CANNOT_OPEN_OUTPUT;
  }
  ErrorText.clear();
  *errorText = ErrorText.c_str();
  return EI_OK;
}
#endif

#if defined(TEST_PLUGIN_FULL) || defined(TEST_PLUGIN_IMPORT_ONLY) || defined(TEST_PLUGIN_HALF_IMPORT)
EI_EXPORT int32_t FileImport(TEIStream* stream, const char** errorText) {
  const std::string request = ReadAll(stream);
  ErrorText.clear();
  *errorText = ErrorText.c_str();
  // The size was taken before the stream is replaced, so a request of 120 bytes is answered by
  // "answer to 120 bytes", which shows that data went both ways.
  Replace(stream, "answer to " + std::to_string(request.size()) + " bytes");
  return EI_OK;
}
#endif

#if defined(TEST_PLUGIN_FULL) || defined(TEST_PLUGIN_IMPORT_ONLY)
EI_EXPORT int32_t FileRecCount(const char* fileName, const char** errorText) {
  if (std::strcmp(fileName, "/missing") == 0) {
    // The count returned here is 0, so only the message tells this failure from a file without
    // records.
    ErrorText = "Cannot open Import file /missing.\r\nNo such file or directory";
    *errorText = ErrorText.c_str();
    return 0;
  }
  ErrorText.clear();
  *errorText = ErrorText.c_str();
  return 7;
}

// The text is copied into the string, so the host's pointer need not outlive the call.
EI_EXPORT void RecDelimiter(const char* delimiter) { Delimiter = delimiter; }

EI_EXPORT int32_t GetRecord(int32_t recordNumber, const char* quote, TEIStream** stream, const char** errorText) {
  std::string path = ReadAll(*stream);
  // The stream brings the path as its first line. Without a CR, find gives npos and the whole text
  // is the path.
  path = path.substr(0, path.find('\r'));
  // Tested before the limit of 7 below, which would otherwise answer record 99 as a plain end of
  // data.
  if (recordNumber == 99) {
    ErrorText = "Cannot open Import file " + path + ".\r\nThe file is locked by another program.";
    *errorText = ErrorText.c_str();
    return EI_CANNOT_OPEN_IMPORT;
  }
  ErrorText.clear();
  *errorText = ErrorText.c_str();
  // Agrees with the 7 of FileRecCount: a later record is no error but an empty stream with EI_OK.
  if (recordNumber > 7) {
    Replace(*stream, "");
    return EI_OK;
  }
  // Echoes each input on a line of its own, so a test can see that path, number, quote and
  // delimiter all arrived. An empty line ends the record.
  Replace(*stream, path + "\r\nrecord " + std::to_string(recordNumber) + "\r\nquote=" + quote +
                       "\r\ndelimiter=" + Delimiter + "\r\n\r\n");
  return EI_OK;
}
#endif

}  // extern "C"
