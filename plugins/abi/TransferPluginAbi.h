/* The one interface between the program and its import/export plug-ins,
 * shared by both sides and compiled as C or C++.
 *
 * A plug-in is an ELF shared object named "EI*.plg" in the folder "Transfer"
 * beside the program. The host loads it with dlopen(RTLD_NOW | RTLD_LOCAL)
 * on exactly that path, checks EIInterfaceVersion() against
 * EI_INTERFACE_VERSION and binds the entry points below by name. The
 * export wizard needs FileExport; the import wizard needs FileImport,
 * FileRecCount, RecDelimiter and GetRecord, and a plug-in with FileImport
 * that lacks one of the others is refused when it is loaded, never called
 * through a missing entry point later.
 *
 *   TEIStream* stream = host.Stream();          // the host's memory stream
 *   const char* error = NULL;
 *   if (FileExport(stream, &error) != EI_OK)   // copy error at once: it stays
 *     show(error);                              // valid until the next call
 *
 * Rules both sides keep:
 * - Only the entry points below are exported; everything else of a plug-in
 *   has hidden visibility.
 * - No exception crosses the boundary in either direction: every entry
 *   point and every host callback catches everything and answers a code.
 * - The stream's memory stays the host's: a plug-in reads, writes, seeks and
 *   empties it only through the callbacks of TEIStream.
 * - A plug-in keeps its working state in its own globals between calls; the
 *   host makes one call at a time, on one thread.
 * - The parameter record is written in place at the fixed offsets below; no
 *   pointer is stored in it.
 *
 * The calling convention is the platform's one C convention. */
#ifndef CARTAVELO_PLUGINS_ABI_TRANSFERPLUGINABI_H
#define CARTAVELO_PLUGINS_ABI_TRANSFERPLUGINABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EI_INTERFACE_VERSION 1

#define EI_EXPORT __attribute__((visibility("default")))

/* Results of FileExport, FileImport and GetRecord. */
#define EI_OK 0
#define EI_CANNOT_OPEN_OUTPUT (-200)
#define EI_CANNOT_OPEN_IMPORT (-300)
#define EI_CANNOT_READ_IMPORT (-301)
#define EI_VALUE_TOO_LONG (-400)
#define EI_FAILED (-1)

/* A short string: one length byte, then up to 255 bytes of text. */
#define EI_SHORT_STRING_SIZE 256

/* The parameter record: 268 bytes, zero when the host makes it. */
struct __attribute__((packed, aligned(4))) TEIParam {
  uint32_t HostHeader;                  /* 0: never read or written by a plug-in */
  uint8_t ReservedByte;                 /* 4: plug-ins set 1 */
  uint8_t Padding;                      /* 5 */
  uint16_t ReservedWord;                /* 6: plug-ins set 1 */
  uint8_t Prompt[EI_SHORT_STRING_SIZE]; /* 8: caption of the delimiter choice; length 0 = no delimiter */
  uint8_t TitlesOption;                 /* 264: offer "First record contains field names" */
  uint8_t QuoteOption;                  /* 265: offer "Text fields are surrounded by quote marks" */
  uint8_t MemoFields;                   /* 266: memo fields may be exported */
  uint8_t GraphicFields;                /* 267: graphic fields may be exported */
};
typedef struct TEIParam TEIParam;

/* The host's in-memory stream as a plug-in sees it. Every callback catches
 * everything on the host side; a failed write answers fewer bytes. */
struct TEIStream {
  uint32_t Size; /* sizeof(TEIStream) as the host built it */
  void* Context;
  int64_t (*GetSize)(void* context);
  int64_t (*GetPosition)(void* context);
  void (*SetPosition)(void* context, int64_t position); /* clamped to 0..size */
  /* Copies up to count bytes from the position on; the number copied. */
  int64_t (*Read)(void* context, void* buffer, int64_t count);
  /* Writes count bytes at the position (growing the stream); the number written. */
  int64_t (*Write)(void* context, const void* data, int64_t count);
  void (*Clear)(void* context); /* size and position 0 */
};
typedef struct TEIStream TEIStream;

/* EI_INTERFACE_VERSION of the header the plug-in was built with. */
EI_EXPORT int32_t EIInterfaceVersion(void);
typedef int32_t (*TEIInterfaceVersion)(void);

/* The plug-in's name, file extension and open/save filter, as a short
 * string of at most maxLength (at most 255) bytes into buffer. EIDescription
 * is required; without the other two the host takes "*" and
 * "Any file (*.*)|*.*". */
EI_EXPORT void EIDescription(uint8_t* buffer, int32_t maxLength);
EI_EXPORT void EIFileExt(uint8_t* buffer, int32_t maxLength);
EI_EXPORT void EIFileFilter(uint8_t* buffer, int32_t maxLength);
typedef void (*TEIText)(uint8_t* buffer, int32_t maxLength);

/* Fills the host's parameter record in place. */
EI_EXPORT void EIParam(TEIParam** param);
typedef void (*TEIParamProc)(TEIParam** param);

/* Writes the text file of the export document in stream, read from 0 until
 * Read answers 0: the host may make the document only as it is read, so
 * GetSize counts only what has arrived so far. */
EI_EXPORT int32_t FileExport(TEIStream* stream, const char** errorText);
/* Reads the import request in stream (from 0), empties the stream and
 * writes the import answer into it from start to end, never moving back:
 * the host may take each piece as it is written and keep none of it. On a
 * failure the stream holds the request, or the answer's start. */
EI_EXPORT int32_t FileImport(TEIStream* stream, const char** errorText);
typedef int32_t (*TEIFileProc)(TEIStream* stream, const char** errorText);

/* The number of lines of the file (NUL-terminated path); 0 is a failure. */
EI_EXPORT int32_t FileRecCount(const char* fileName, const char** errorText);
typedef int32_t (*TEIFileRecCount)(const char* fileName, const char** errorText);

/* Optional: the encoding the last FileRecCount, GetRecord or FileImport
 * read its file in, as a short string a user reads ("UTF-8",
 * "Windows-1252", ...); a host without it names none. */
EI_EXPORT void EIFileEncoding(uint8_t* buffer, int32_t maxLength);

/* Optional: the encoding the following FileRecCount, GetRecord and
 * FileImport read a file without a byte-order mark in, as EIFileEncoding
 * names it ("UTF-8", "Windows-1252"); empty, or a name the plug-in does not
 * know, lets it decide from the file again. The user's choice when the
 * plug-in's was wrong. */
EI_EXPORT void EISetFileEncoding(const char* encoding);
typedef void (*TEISetFileEncoding)(const char* encoding);

/* The field delimiter for the following GetRecord calls: a tab, one
 * character or the empty text (NUL-terminated). */
EI_EXPORT void RecDelimiter(const char* delimiter);
typedef void (*TEIRecDelimiter)(const char* delimiter);

/* *stream holds one line, the import file's path ended by CR LF; the plug-in
 * replaces it with the fields of the file's line recordNumber (1 = the
 * first), one per line ended by CR LF, or with nothing when the file has no
 * such line. quote is one character or empty. On failure the result is not
 * EI_OK and errorText holds the message. */
EI_EXPORT int32_t GetRecord(int32_t recordNumber, const char* quote, TEIStream** stream, const char** errorText);
typedef int32_t (*TEIGetRecord)(int32_t recordNumber, const char* quote, TEIStream** stream, const char** errorText);

#ifdef __cplusplus
}

static_assert(offsetof(TEIParam, HostHeader) == 0);
static_assert(offsetof(TEIParam, ReservedByte) == 4);
static_assert(offsetof(TEIParam, ReservedWord) == 6);
static_assert(offsetof(TEIParam, Prompt) == 8);
static_assert(offsetof(TEIParam, TitlesOption) == 264);
static_assert(offsetof(TEIParam, QuoteOption) == 265);
static_assert(offsetof(TEIParam, MemoFields) == 266);
static_assert(offsetof(TEIParam, GraphicFields) == 267);
static_assert(sizeof(TEIParam) == 268);
#else
_Static_assert(sizeof(TEIParam) == 268, "the parameter record is 268 bytes");
#endif

#endif /* CARTAVELO_PLUGINS_ABI_TRANSFERPLUGINABI_H */
