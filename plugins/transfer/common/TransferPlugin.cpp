#include "plugins/transfer/common/TransferPlugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "platform/xml/RecordScanner.h"
#include "platform/xml/SaxParser.h"
#include "platform/xml/XmlWriter.h"

namespace cartavelo::transfer {

namespace {

// What the host reads after a call; valid until the next call.
std::string ErrorText;
// From RecDelimiter, for FetchRecord and CountRecords.
std::string StoredDelimiter;
// The quote character of the last GetRecord: the wizard previews the file
// with the quote setting it then counts the records with.
char StoredQuote = '"';
// The encoding the last file was read in, for the wizard to show.
std::string LastEncoding;
// How FileRecCount read the file it counted: the import that follows reads
// it the same way and no further, however the file grows meanwhile.
std::optional<TImportText::TReading> CountedReading;
// The encoding the user chose for files without a byte-order mark.
std::optional<TImportText::TEncoding> ChosenEncoding;

const char* const DelimiterIsQuote = "The field delimiter cannot be the quote character";

// Eight bytes at p, as one word.
std::uint64_t WordAt(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr std::uint64_t LowBits = 0x0101010101010101u;
constexpr std::uint64_t HighBits = 0x8080808080808080u;

// No byte of the word is above 0x7F: eight characters of ASCII.
bool AsciiWord(std::uint64_t word) { return (word & HighBits) == 0; }

// Some byte of the word is zero.
bool HasZeroByte(std::uint64_t word) { return ((word - LowBits) & ~word & HighBits) != 0; }

// A delimiter equal to the quote character would write files that read
// back with their fields shifted.
bool DelimiterMeetsQuote(const TTextFormat& format, const std::string& delimiter, char quote) {
  return format.Kind == TTextKind::Split && quote != '\0' && delimiter == std::string(1, quote);
}

std::int32_t Answer(std::int32_t code, std::string text, const char** errorText) {
  ErrorText = std::move(text);
  if (errorText != nullptr) *errorText = ErrorText.c_str();
  return code;
}

std::string StreamText(TEIStream* stream) {
  const std::int64_t size = stream->GetSize(stream->Context);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  stream->SetPosition(stream->Context, 0);
  const std::int64_t read = stream->Read(stream->Context, text.data(), static_cast<std::int64_t>(text.size()));
  text.resize(static_cast<std::size_t>(read > 0 ? read : 0));
  return text;
}

void AppendToStream(TEIStream* stream, const std::string& text) {
  if (stream->Write(stream->Context, text.data(), static_cast<std::int64_t>(text.size())) !=
      static_cast<std::int64_t>(text.size()))
    throw std::runtime_error("The answer could not be written to the host's stream.");
}

void ReplaceStream(TEIStream* stream, const std::string& text) {
  stream->Clear(stream->Context);
  AppendToStream(stream, text);
}

// Documents cross the stream in pieces of about this size, an import answer
// as it is written and an export document as it is read, so a file of any
// length needs no document of its length in memory.
constexpr std::size_t StreamPiece = std::size_t{1} << 16;

std::string DelimiterFromDocument(const std::string& attribute) { return attribute == "TAB" ? "\t" : attribute; }

char QuoteFromDocument(const std::string& attribute) {
  std::int64_t code = 0;
  if (!ParseWholeNumber(attribute, code) || code <= 0 || code > 127) return '\0';
  return static_cast<char>(code);
}

// What a "field_records" element says of the lines of the file: whether the
// first one holds the field names, the delimiter and the quote character.
void ReadRecordLayout(const platform::TElement& element, bool& titlesIncluded, std::string& delimiter, char& quote) {
  titlesIncluded = element.Attribute("titles_included") == "Y";
  delimiter = DelimiterFromDocument(element.Attribute("delimiter"));
  quote = QuoteFromDocument(element.Attribute("quotechar"));
}

// The texts of failures end without a full stop: the host's messages put
// one after them.

// The failure that ends a parse: the handler throws it, the parser stops.
struct TStop : std::runtime_error {
  TStop(std::int32_t code, const std::string& text) : std::runtime_error(text), Code(code) {}
  std::int32_t Code;
};

// The answer of an entry point to the exception it is handling: a stop or
// a read failure with its own code, anything else EI_FAILED with its text,
// or with fallback when it has none. Called inside a catch block only.
std::int32_t AnswerFailure(std::string_view fallback, const char** errorText) {
  try {
    throw;
  } catch (const TStop& stop) {
    return Answer(stop.Code, stop.what(), errorText);
  } catch (const TImportText::EReadError& e) {
    return Answer(e.Code, e.what(), errorText);
  } catch (const std::exception& e) {
    return Answer(EI_FAILED, e.what(), errorText);
  } catch (...) {
    return Answer(EI_FAILED, std::string(fallback), errorText);
  }
}

// Writes the whole of data to fd, which may take it in parts; false with
// errno set when it cannot.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies what from holds after its position into to: 0, or the errno.
int CopyRest(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (!WriteAll(to, buffer, static_cast<std::size_t>(got))) return errno;
  }
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name stands for: a link is followed to the file it names,
// whether that exists yet or not, through as many links as the system
// itself follows.
std::string FollowLinks(const std::string& name) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length <= 0) return path;
    link.resize(static_cast<std::size_t>(length));
    path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
  }
  return path;
}

// Makes a folder and those above it that are missing, for the user alone.
bool MakeFolders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Where the old content of a file rewritten in place is kept until the new
// content is whole: the user's data folder, which outlives the process, so
// that an export killed half-way leaves it there to be found. Empty when
// the user has no home folder.
std::string KeptCopiesFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return std::string(data) + "/Cartavelo/Export Copies";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::string(home) + "/.local/share/Cartavelo/Export Copies";
  return {};
}

// The new file of an export is named after the file it is to replace, with
// this and six random characters after it ("boxes.csv.export-MbYCZs"). Its
// writer holds a lock on it while it writes: one that nobody holds a lock on
// was left by an export that was killed, and goes at the next export to the
// same name.
constexpr std::string_view NewFileTag = ".export-";
constexpr std::size_t NewFileRandom = 6;

void RemoveLeftNewFiles(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string prefix = BaseName(target) + std::string(NewFileTag);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + NewFileRandom || !name.starts_with(prefix)) continue;
    const std::string path = folder + "/" + std::string(name);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    struct stat named {};
    // Still the file opened, now that its lock is ours: a writer that made
    // it checks the same after taking the lock, and makes another.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &named) == 0 && named.st_dev == info.st_dev &&
        named.st_ino == info.st_ino)
      unlink(path.c_str());
    close(fd);
  }
  closedir(dir);
}

// The export's text file. A regular file is written to a new file beside
// the one the user named and renamed over it only when the whole export
// has succeeded: a failure at any point leaves the user's old file as it
// was and removes the new one. Anything else (a named pipe, a device) is
// written in place, as it is no file to replace. A regular file in a folder
// the user may not create files in is written in place too, after a copy of
// its old content is safely on disk in the user's data folder; the copy
// goes when the new content is whole, or is put back when the export fails.
// An export that is killed leaves the copy there.
class TOutputFile {
 public:
  ~TOutputFile() { Discard(); }
  void Open(const std::string& name) {
    Discard();
    Name = name;
    // A link is followed: the file it names is the one replaced, or made.
    std::string target = FollowLinks(name);
    // What could not be opened for writing in place is refused as before:
    // a folder, or a file the user may not write.
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && (S_ISDIR(old.st_mode) || access(target.c_str(), W_OK) != 0))
      throw OpenFailure(S_ISDIR(old.st_mode) ? EISDIR : errno);
    if (exists && !S_ISREG(old.st_mode)) {
      OpenInPlace(target, false);
      return;
    }
    RemoveLeftNewFiles(target);
    std::string pattern;
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
      pattern = target + std::string(NewFileTag) + std::string(NewFileRandom, 'X');
      fd = mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM)) {
          OpenInPlace(target, true);
          return;
        }
        throw OpenFailure(errno);
      }
      struct stat made {};
      struct stat named {};
      if (flock(fd, LOCK_EX) == 0 && fstat(fd, &made) == 0 && lstat(pattern.c_str(), &named) == 0 &&
          made.st_dev == named.st_dev && made.st_ino == named.st_ino)
        break;
      // Another export took it for a left-over between its making and its
      // locking.
      close(fd);
      fd = -1;
      if (tries == 8) throw OpenFailure(EAGAIN);
    }
    // mkstemp makes the file private; it gets the mode the replaced file
    // had, or the one a newly created file would get.
    mode_t mode = 0;
    if (exists) {
      mode = old.st_mode & 07777;
    } else {
      // The mask can only be read by setting it; the plug-in runs on the
      // host's main thread, which creates no files meanwhile.
      mode = umask(0);
      umask(mode);
      mode = 0666 & ~mode;
    }
    fchmod(fd, mode);
    File = fdopen(fd, "wb");
    if (File == nullptr) {
      const int error = errno;
      close(fd);
      unlink(pattern.c_str());
      throw OpenFailure(error);
    }
    Buffered();
    Target = std::move(target);
    Temporary = std::move(pattern);
  }
  // Writes line, which ends with its CR LF.
  void WriteLine(const std::string& line) {
    if (File == nullptr) return;
    if (std::fwrite(line.data(), 1, line.size(), File) != line.size()) throw WriteFailure(errno);
  }
  // Puts the complete file in place of the named one.
  void Close() {
    if (File == nullptr) return;
    // A pipe or a device cannot be synced, and needs not be. The new file
    // is renamed while it is open, and so still locked against removal as
    // a left-over.
    int error = 0;
    if (std::fflush(File) != 0 || (Regular() && fsync(fileno(File)) != 0) ||
        (!Temporary.empty() && std::rename(Temporary.c_str(), Target.c_str()) != 0))
      error = errno;
    if (error != 0) {
      const std::string note = Discard();
      throw WriteFailure(error, note);
    }
    Temporary.clear();
    error = std::fclose(File) != 0 ? errno : 0;
    File = nullptr;
    DropCopy();
    if (error != 0) throw WriteFailure(error);
  }
  // The new file of an export that failed goes; the named one stays (or,
  // written in place, gets its old content back). What the user must know
  // when the old content could not be put back: where its copy is kept.
  std::string Discard() {
    if (File == nullptr) return {};
    // What is still buffered goes out before the old content is put back,
    // never after it.
    const int kept = CopyFd >= 0 ? dup(fileno(File)) : -1;
    std::fclose(File);
    File = nullptr;
    std::string note;
    if (CopyFd >= 0) {
      if (kept >= 0 && PutBackOld(kept)) {
        DropCopy();
      } else {
        note = "\r\nThe old content could not be put back; a copy of it is kept in " + Copy;
        close(CopyFd);
        CopyFd = -1;
      }
    }
    if (kept >= 0) close(kept);
    if (!Temporary.empty()) unlink(Temporary.c_str());
    Temporary.clear();
    return note;
  }

 private:
  TStop WriteFailure(int error, const std::string& note = {}) const {
    return TStop(EI_CANNOT_OPEN_OUTPUT, "Cannot write Output file " + Name + "\r\n" + std::strerror(error) + note);
  }
  TStop OpenFailure(int error) const {
    return TStop(EI_CANNOT_OPEN_OUTPUT,
                 "Cannot open Output file " + Name + "\r\n" +
                     (error == ENXIO ? "No program is reading from this named pipe" : std::strerror(error)));
  }
  // The file's lines go out in writes of WriteBufferSize bytes, not of the
  // few kilobytes of the standard buffer.
  void Buffered() { std::setvbuf(File, nullptr, _IOFBF, WriteBufferSize); }
  static constexpr std::size_t WriteBufferSize = std::size_t{1} << 18;

  bool Regular() const {
    struct stat info {};
    return fstat(fileno(File), &info) == 0 && S_ISREG(info.st_mode);
  }
  // Opens the file itself; keepOld: a regular file whose content is copied
  // aside first and then emptied. A named pipe that nobody reads is refused
  // at once rather than waited on.
  void OpenInPlace(const std::string& target, bool keepOld) {
    const int fd = open(target.c_str(), (keepOld ? O_RDWR : O_WRONLY) | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw OpenFailure(errno);
    // Written as any file is, waiting while a reader is slow.
    if (const int flags = fcntl(fd, F_GETFL); flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (keepOld) KeepCopy(fd);
    File = fdopen(fd, "wb");
    if (File == nullptr) {
      const int error = errno;
      if (CopyFd >= 0) PutBackOld(fd);
      close(fd);
      DropCopy();
      throw OpenFailure(error);
    }
    Buffered();
  }
  // Copies the content of fd into a new file in the user's data folder,
  // makes sure the copy is on disk, then empties fd; refuses with fd
  // closed and untouched when it cannot.
  void KeepCopy(int fd) {
    const std::string folder = KeptCopiesFolder();
    int error = folder.empty() ? ENOENT : 0;
    if (error == 0 && !MakeFolders(folder)) error = errno;
    if (error == 0) {
      char stamp[32] = {};
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
      Copy = folder + "/" + BaseName(Name) + "." + stamp + ".XXXXXX";
      CopyFd = mkostemp(Copy.data(), O_CLOEXEC);
      if (CopyFd < 0) error = errno;
    }
    if (error == 0) error = CopyRest(fd, CopyFd);
    if (error == 0 && fsync(CopyFd) != 0) error = errno;
    if (error == 0) {
      const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0 || fsync(dir) != 0) error = errno;
      if (dir >= 0) close(dir);
    }
    if (error == 0 && (lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0)) error = errno;
    if (error != 0) {
      close(fd);
      DropCopy();
      throw TStop(EI_CANNOT_OPEN_OUTPUT, "Cannot open Output file " + Name +
                                             "\r\nThe folder does not allow a new file beside it, and no copy of "
                                             "the old file could be kept in " +
                                             (folder.empty() ? std::string("the user's data folder") : folder) + ": " +
                                             std::strerror(error));
    }
  }
  // The old content back in place of what was written of the new.
  bool PutBackOld(int fd) {
    return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && lseek(CopyFd, 0, SEEK_SET) == 0 &&
           CopyRest(CopyFd, fd) == 0 && fsync(fd) == 0;
  }
  void DropCopy() {
    if (CopyFd < 0) return;
    close(CopyFd);
    CopyFd = -1;
    unlink(Copy.c_str());
    Copy.clear();
  }

  std::FILE* File = nullptr;
  int CopyFd = -1;        // the copy of the old content of a file written in place
  std::string Copy;       // its name
  std::string Name;       // as the user named it, for messages
  std::string Target;     // the file replaced
  std::string Temporary;  // the new file beside it; empty when written in place
};

class TExportHandler : public platform::TSaxContentHandler, public platform::TRecordHandler {
 public:
  explicit TExportHandler(const TTextFormat& format) : Format(format) {}

  void StartElement(platform::TElement& element) override {
    const std::string& name = element.LocalName;
    // The field first: it starts most often by far. Its description is
    // noted, not its name copied: the name is wanted only for a message.
    if (name == "field") {
      std::int64_t id = 0;
      const std::string& text = element.Attribute("db_id");
      ParseWholeNumber(text, id);
      StartedField = Fields.Get(id - 1);
      if (StartedField == nullptr) UnknownField = text;
    } else if (name == "field_records") {
      ReadRecordLayout(element, TitlesIncluded, Delimiter, Quote);
      if (DelimiterMeetsQuote(Format, Delimiter, Quote)) throw TStop(EI_FAILED, DelimiterIsQuote);
    } else if (name == "field_description") {
      Scratch.Clear();
      Scratch.ID = element.Attribute("db_id");
    } else if (name == "detail_records") {
      InDetail = true;
    } else if (name == "data_record") {
      ++Record;
      StartedField = nullptr;
      UnknownField.clear();
    }
  }

  // Where the document broke, for a user: the record and the field being
  // read, never a line of a document the user has not seen.
  std::string Place() const {
    if (Record == 0) return "before the first record";
    std::string place = "in record " + std::to_string(Record);
    const std::string& field = StartedField != nullptr ? StartedField->Name : UnknownField;
    if (!field.empty()) place += ", field " + field;
    return place;
  }

  void EndElement(platform::TElement& element, std::string_view name) override {
    try {
      Dispatch(element, name);
    } catch (const TStop& stop) {
      StopCode = stop.Code;
      throw;
    }
  }

  // A whole data_record without detail records, as the XML reader would
  // hand it over element by element: its fields' db_id texts and values.
  // The values are taken: each field's emptied text goes back in their
  // place, its room kept for the next record.
  void TakeRecord(std::span<platform::TScannedField> fields) override {
    ++Record;
    StartedField = nullptr;
    UnknownField.clear();
    for (auto& [idText, value] : fields) {
      TDataDescRecClass* const field = Fields.Get(FieldId(idText) - 1);
      StartedField = field;
      if (field == nullptr) {
        UnknownField = idText;
        continue;
      }
      field->Value.swap(value);
      field->HasValue = true;
      field->InDetail = false;
    }
    try {
      WriteLine(false);
    } catch (const TStop& stop) {
      StopCode = stop.Code;
      throw;
    }
    ClearValues(false);
  }

  bool Done = false;
  std::int32_t StopCode = EI_FAILED;
  TOutputFile Output;

 private:
  // A db_id's number: a few digits are read at once, anything else as a
  // whole number is; 0 for a text that is none.
  static std::int64_t FieldId(std::string_view text) {
    std::int64_t id = 0;
    if (!text.empty() && text.size() <= 9 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      for (const char c : text) id = id * 10 + (c - '0');
      return id;
    }
    ParseWholeNumber(text, id);
    return id;
  }

  void Dispatch(platform::TElement& element, std::string_view name) {
    // The field first: it ends most often by far.
    if (name == "field") {
      std::int64_t id = 0;
      ParseWholeNumber(element.Attribute("db_id"), id);
      if (TDataDescRecClass* field = Fields.Get(id - 1)) {
        field->Value = element.Text;
        field->HasValue = true;
        field->InDetail = InDetail;
      }
    } else if (name == "filename") {
      Output.Open(element.Text);
    } else if (name == "field_name") {
      Scratch.FieldName = element.Text;
    } else if (name == "datatype") {
      Scratch.DataType = element.Text;
    } else if (name == "maxlength") {
      Scratch.MaxLength = element.Text;
    } else if (name == "precision") {
      Scratch.Precision = element.Text;
    } else if (name == "field_description") {
      Fields.Add(std::make_unique<TDataDescRecClass>(Scratch.ID, Scratch.FieldName, Scratch.DataType, Scratch.MaxLength,
                                                     Scratch.Precision));
    } else if (name == "field_records") {
      if (TitlesIncluded && Format.Kind != TTextKind::Column) WriteLine(true);
    } else if (name == "detail_record") {
      WriteLine(false);
      ClearValues(true);
    } else if (name == "data_record") {
      if (!InDetail) WriteLine(false);
      ClearValues(InDetail);
      InDetail = false;
    } else if (name == "transfer") {
      Output.Close();
      Done = true;
    }
  }

  void WriteLine(bool titles) {
    std::string error;
    if (!FormatLine(Format, Fields, titles, Delimiter, Quote, Line, error)) {
      if (!titles) error += " (record " + std::to_string(Record) + ")";
      throw TStop(EI_VALUE_TOO_LONG, error);
    }
    Line += "\r\n";
    Output.WriteLine(Line);
  }

  void ClearValues(bool detailOnly) {
    for (std::size_t i = 0; i < Fields.Count(); ++i) {
      TDataDescRecClass* field = Fields.Get(static_cast<std::int64_t>(i));
      if (detailOnly && !field->InDetail) continue;
      field->Value.clear();
      field->HasValue = false;
    }
  }

  const TTextFormat& Format;
  TFieldDescRecClass Scratch;
  TDataDescListClass Fields;
  std::string Line;  // each line in turn, its memory kept from one to the next
  bool TitlesIncluded = false;
  bool InDetail = false;
  std::string Delimiter;
  char Quote = '\0';
  std::int64_t Record = 0;
  // The field last started in the record: its description, or the db_id
  // it gave when that names none.
  const TDataDescRecClass* StartedField = nullptr;
  std::string UnknownField;
};

class TRequestHandler : public platform::TSaxContentHandler {
 public:
  void StartElement(platform::TElement& element) override {
    const std::string& name = element.LocalName;
    if (name == "field_records") {
      ReadRecordLayout(element, TitlesIncluded, Delimiter, Quote);
    } else if (name == "field_description") {
      Current = std::make_unique<TFieldDescRecClass>();
      Current->ID = element.Attribute("db_id");
    }
  }
  void EndElement(platform::TElement& element, std::string_view name) override {
    if (name == "filename") {
      FileName = element.Text;
    } else if (Current && name == "field_name") {
      Current->FieldName = element.Text;
    } else if (Current && name == "datatype") {
      Current->DataType = element.Text;
    } else if (Current && name == "maxlength") {
      Current->MaxLength = element.Text;
    } else if (Current && name == "precision") {
      Current->Precision = element.Text;
    } else if (Current && name == "field_num") {
      Current->FieldNum = element.Text;
    } else if (Current && name == "field_description") {
      Fields.Add(std::move(Current));
    }
  }

  std::string FileName;
  bool TitlesIncluded = false;
  std::string Delimiter;
  char Quote = '\0';
  TFieldDescListClass Fields;

 private:
  std::unique_ptr<TFieldDescRecClass> Current;
};

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

std::string ImportOpenError(const std::string& name, int error) {
  std::string reason;
  if (error == EACCES || error == EPERM) {
    reason = "You do not have the proper permissions to open the file.";
  } else if (error == EBUSY || error == ETXTBSY) {
    reason = "The file is locked by another program.";
  } else {
    reason = std::strerror(error);
  }
  return "Cannot open Import file " + name + ".\r\n" + reason;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Windows-1252's bytes 0x80-0x9F; its five unassigned ones become the
// control characters of the same number, as Windows converts them.
constexpr std::uint16_t Windows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A record the reader refused or could not read: the reason, or reasons
// one to a line. The file opened and was read: what it holds is what
// cannot be imported.
std::string ParseError(const std::string& name, const std::string& reason) {
  return "Cannot import file " + name + ".\r\n" +
         "A problem was encountered parsing the fields in the Import file.\r\n" + reason;
}

std::string ReadError(const std::string& name, int error) {
  return "Cannot read Import file " + name + ".\r\n" + std::strerror(error);
}

}  // namespace

TImportText::TImportText(std::size_t pieceSize) : PieceSize(pieceSize > 0 ? pieceSize : 1) {}

TImportText::~TImportText() {
  if (File != nullptr) std::fclose(File);
}

std::int32_t TImportText::Open(const std::string& name, std::string& error, const TReading* earlier) {
  Name = name;
  File = std::fopen(name.c_str(), "rb");
  if (File == nullptr) {
    error = ImportOpenError(name, errno);
    return EI_CANNOT_OPEN_IMPORT;
  }
  // The file is read as far as it reaches now: what is appended while it
  // is read is no part of this reading.
  struct stat info {};
  if (fstat(fileno(File), &info) != 0) {
    error = ReadError(name, errno);
    return EI_CANNOT_READ_IMPORT;
  }
  TReading now;
  now.Device = static_cast<std::uint64_t>(info.st_dev);
  now.Inode = static_cast<std::uint64_t>(info.st_ino);
  now.Length = static_cast<std::int64_t>(info.st_size);
  try {
    if (earlier == nullptr || !Holds(*earlier)) {
      Decided = now;
      if (!Decide()) {
        error = "Cannot import file " + name + ".\r\nThe file is marked as UTF-16 " +
                (Decided.Encoding == TEncoding::Utf16Big ? "big-endian" : "little-endian") +
                " text but does not hold well-formed UTF-16";
        return EI_CANNOT_READ_IMPORT;
      }
    }
  } catch (const EReadError& e) {
    error = e.what();
    return e.Code;
  }
  if (!Rewind()) {
    error = ReadError(name, errno);
    return EI_CANNOT_READ_IMPORT;
  }
  return EI_OK;
}

bool TImportText::Decide() {
  if (std::fseek(File, 0, SEEK_SET) != 0) throw EReadError(EI_CANNOT_READ_IMPORT, ReadError(Name, errno));
  unsigned char mark[3] = {};
  const std::size_t marked =
      std::fread(mark, 1, static_cast<std::size_t>(std::min<std::int64_t>(sizeof mark, Decided.Length)), File);
  Decided.Head.assign(reinterpret_cast<const char*>(mark), marked);
  if (marked == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
    Decided.Skip = 3;
    DropEndPadding();
    return true;
  }
  if (marked >= 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF))) {
    Decided.Encoding = mark[0] == 0xFE ? TEncoding::Utf16Big : TEncoding::Utf16Little;
    Decided.Skip = 2;
    return CheckWhole();
  }
  if (Chosen) {
    Decided.Encoding = *Chosen;
    DropEndPadding();
  } else {
    DecideUnmarked();
  }
  return true;
}

namespace {

// Whether a well-formed two-byte UTF-8 character reads more likely as the
// two Windows-1252 characters of its bytes: as UTF-8 it is a C1 control or
// a rare letter or sign of U+0180 to U+02FF (IPA, Latin Extended-B, spacing
// modifiers), while in Windows-1252 it is a capital with an accent (Æ to
// Ë, or Â) followed by a quote mark, a dash, an ellipsis, a bullet, a
// guillemet or a no-break space: "É’" is C9 92, and U+0252 as UTF-8.
bool ReadsAsWindows1252(unsigned char lead, unsigned char next) {
  const bool punctuation =
      next == 0x85 || (next >= 0x91 && next <= 0x97) || next == 0xA0 || next == 0xAB || next == 0xBB;
  return punctuation && ((lead >= 0xC6 && lead <= 0xCB) || (lead == 0xC2 && next < 0xA0));
}

}  // namespace

void TImportText::DecideUnmarked() {
  // One pass over the bytes: the zero bytes at even and at odd offsets,
  // the well-formed UTF-8 characters of more than one byte (and of those
  // the ones that read better as Windows-1252), the broken sequences.
  std::int64_t zeros[2] = {0, 0};
  std::int64_t offset = 0;
  std::int64_t multibyte = 0;
  std::int64_t doubtful = 0;
  std::int64_t broken = 0;
  std::string text;
  if (!Rewind()) throw EReadError(EI_CANNOT_READ_IMPORT, ReadError(Name, errno));
  for (bool more = true; more;) {
    more = ReadPiece(Bytes);
    // Eight bytes at a time where none is zero, the most of any text.
    std::size_t next = 0;
    for (; next + 8 <= Bytes.size(); next += 8) {
      if (!HasZeroByte(WordAt(Bytes.data() + next))) continue;
      for (std::size_t i = next; i < next + 8; ++i)
        zeros[(static_cast<std::uint64_t>(offset) + i) & 1] += Bytes[i] == '\0' ? 1 : 0;
    }
    for (; next < Bytes.size(); ++next)
      zeros[(static_cast<std::uint64_t>(offset) + next) & 1] += Bytes[next] == '\0' ? 1 : 0;
    offset += static_cast<std::int64_t>(Bytes.size());
    text.assign(Carry);
    text += Bytes;
    std::size_t at = 0;
    while (at < text.size()) {
      if (text.size() - at >= 8 && AsciiWord(WordAt(text.data() + at))) {
        at += 8;
        continue;
      }
      if (static_cast<unsigned char>(text[at]) < 0x80) {
        ++at;
        continue;
      }
      if (const std::size_t length = platform::TXmlWriter::Utf8Length(text, at); length > 0) {
        ++multibyte;
        if (length == 2 &&
            ReadsAsWindows1252(static_cast<unsigned char>(text[at]), static_cast<unsigned char>(text[at + 1])))
          ++doubtful;
        at += length;
        continue;
      }
      // The next piece may complete the character.
      if (more && text.size() - at < 4) break;
      ++broken;
      ++at;
    }
    Carry = text.substr(at);
  }
  // UTF-16 of mostly Latin text has a zero in every other byte; a text of
  // bytes has its few zeros anywhere.
  const std::int64_t pairs = offset / 2;
  for (const TEncoding order : {TEncoding::Utf16Little, TEncoding::Utf16Big}) {
    const std::int64_t high = zeros[order == TEncoding::Utf16Little ? 1 : 0];
    const std::int64_t low = zeros[order == TEncoding::Utf16Little ? 0 : 1];
    if (offset % 2 == 0 && high > 0 && high * 4 >= pairs && low * 16 <= high) {
      Decided.Encoding = order;
      if (CheckWhole()) return;
    }
  }
  // A file of UTF-8 text with a stray byte stays UTF-8 (and the record
  // that holds it is refused); one whose characters beyond ASCII read
  // better as Windows-1252 as often as not, or are mostly broken, is
  // Windows-1252.
  const std::int64_t sure = multibyte - doubtful;
  Decided.Encoding = doubtful == 0 ? (broken == 0 || multibyte > broken ? TEncoding::Utf8 : TEncoding::Windows1252)
                                   : (sure > doubtful + broken ? TEncoding::Utf8 : TEncoding::Windows1252);
  DropEndPadding();
}

void TImportText::DropEndPadding() {
  // Read back from the end in blocks until a byte that is text.
  char block[4096];
  std::int64_t end = Decided.Length;
  while (end > Decided.Skip) {
    const std::int64_t start = std::max<std::int64_t>(Decided.Skip, end - static_cast<std::int64_t>(sizeof block));
    const auto count = static_cast<std::size_t>(end - start);
    if (std::fseek(File, start, SEEK_SET) != 0 || std::fread(block, 1, count, File) != count)
      throw EReadError(EI_CANNOT_READ_IMPORT, ReadError(Name, errno));
    std::size_t kept = count;
    while (kept > 0 && (block[kept - 1] == '\0' || block[kept - 1] == '\x1A')) --kept;
    end = start + static_cast<std::int64_t>(kept);
    if (kept > 0) break;
  }
  Decided.Length = end;
}

bool TImportText::Holds(const TReading& earlier) {
  struct stat info {};
  if (fstat(fileno(File), &info) != 0 || earlier.Device != static_cast<std::uint64_t>(info.st_dev) ||
      earlier.Inode != static_cast<std::uint64_t>(info.st_ino) || earlier.Length > info.st_size)
    return false;
  const std::size_t head = static_cast<std::size_t>(std::min<std::int64_t>(3, earlier.Length));
  char bytes[3] = {};
  if (std::fseek(File, 0, SEEK_SET) != 0 || std::fread(bytes, 1, head, File) != head ||
      std::string_view(bytes, head) != earlier.Head)
    return false;
  Decided = earlier;
  if (!Rewind()) throw EReadError(EI_CANNOT_READ_IMPORT, ReadError(Name, errno));
  while (ReadPiece(Bytes)) {}
  return Left == 0 && Digest == earlier.Digest;
}

TImportText::TReading TImportText::Reading() const {
  TReading reading = Decided;
  reading.Digest = Digest;
  return reading;
}

bool TImportText::CheckWhole() {
  if (!Rewind()) throw EReadError(EI_CANNOT_READ_IMPORT, ReadError(Name, errno));
  bool whole = true;
  while (whole && ReadPiece(Bytes)) whole = Decode(Bytes, false, nullptr);
  return whole && Decode({}, true, nullptr);
}

std::string TImportText::EncodingName() const {
  const std::string unmarked = Decided.Skip == 0 ? ", recognised without a byte-order mark" : "";
  switch (Decided.Encoding) {
    case TEncoding::Utf8: return "UTF-8";
    case TEncoding::Utf16Little: return "UTF-16 little-endian" + unmarked;
    case TEncoding::Utf16Big: return "UTF-16 big-endian" + unmarked;
    case TEncoding::Windows1252: return "Windows-1252";
  }
  return {};
}

bool TImportText::Rewind() {
  Carry.clear();
  Left = Decided.Length - Decided.Skip;
  Digest = 14695981039346656037u;  // FNV-1a, 64 bits, a word at a time (ReadPiece)
  return std::fseek(File, Decided.Skip, SEEK_SET) == 0;
}

bool TImportText::ReadPiece(std::string& bytes) {
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(PieceSize), std::max<std::int64_t>(Left, 0)));
  bytes.resize(wanted);
  const std::size_t read = wanted == 0 ? 0 : std::fread(bytes.data(), 1, wanted, File);
  bytes.resize(read);
  if (read == 0 && wanted > 0 && std::ferror(File)) throw EReadError(EI_CANNOT_READ_IMPORT, ReadError(Name, errno));
  Left -= static_cast<std::int64_t>(read);
  // Eight bytes a step: the count and the import that follows read the
  // same pieces, and only compare their digests.
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= bytes.size(); at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    Digest = (Digest ^ word) * 1099511628211u;
  }
  for (; at < bytes.size(); ++at) Digest = (Digest ^ static_cast<unsigned char>(bytes[at])) * 1099511628211u;
  return read > 0;
}

bool TImportText::Next(std::string& piece) {
  piece.clear();
  if (File == nullptr) return false;
  // A piece of UTF-16 may end inside a character, and give nothing.
  while (piece.empty()) {
    if (!ReadPiece(Bytes)) {
      Decode({}, true, &piece);
      return !piece.empty();
    }
    Decode(Bytes, false, &piece);
  }
  return true;
}

bool TImportText::Decode(std::string_view bytes, bool last, std::string* out) {
  switch (Decided.Encoding) {
    case TEncoding::Windows1252:
      if (out == nullptr) return true;
      out->reserve(out->size() + bytes.size() + bytes.size() / 4);
      for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(*out, byte >= 0x80 && byte < 0xA0 ? Windows1252High[byte - 0x80] : byte);
      }
      return true;
    case TEncoding::Utf8:
      // Given as it is: each record is checked as it is split.
      if (out != nullptr) out->append(bytes);
      return true;
    case TEncoding::Utf16Little:
    case TEncoding::Utf16Big: {
      std::string joined = Carry + std::string(bytes);
      const bool bigEndian = Decided.Encoding == TEncoding::Utf16Big;
      const auto unit = [&](std::size_t at) -> std::uint32_t {
        const auto first = static_cast<unsigned char>(joined[at]);
        const auto second = static_cast<unsigned char>(joined[at + 1]);
        return bigEndian ? (first << 8) | second : (second << 8) | first;
      };
      std::size_t at = 0;
      for (; at + 2 <= joined.size(); at += 2) {
        std::uint32_t code = unit(at);
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (at + 4 > joined.size()) break;  // its partner is in the next piece
          const std::uint32_t low = unit(at + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          at += 2;
        }
        if (out != nullptr) AppendUtf8(*out, code);
      }
      Carry = joined.substr(at);
      // An odd length, or a surrogate without its partner at the end.
      return !last || Carry.empty();
    }
  }
  return false;
}

namespace {

// How each format reads: the comma-separated one always splits at commas and
// honours double quotes; the delimited one takes the request's or
// RecDelimiter's delimiter and quote, and skips empty lines.
std::string ReadDelimiter(const TTextFormat& format, const std::string& requested) {
  return format.Kind == TTextKind::Comma ? std::string(",") : requested;
}
char ReadQuote(const TTextFormat& format, char requested) { return format.Kind == TTextKind::Comma ? '"' : requested; }
bool SkipsEmptyLines(const TTextFormat& format) { return format.Kind != TTextKind::Comma; }

bool NeedsQuotes(std::string_view value, std::string_view delimiter, char quote) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return true;
  if (!delimiter.empty() && value.find(delimiter) != std::string_view::npos) return true;
  return quote != '\0' && value.find(quote) != std::string_view::npos;
}

// Appends value between quote marks, each quote mark in it doubled.
void AppendQuoted(std::string& line, std::string_view value, char quote) {
  line += quote;
  for (std::size_t at = 0;;) {
    const std::size_t found = value.find(quote, at);
    if (found == std::string_view::npos) {
      line.append(value.substr(at));
      break;
    }
    line.append(value.substr(at, found + 1 - at));
    line += quote;
    at = found + 1;
  }
  line += quote;
}

// The bytes that make a comma-separated value quoted.
constexpr std::array<bool, 256> CommaQuoted = [] {
  std::array<bool, 256> quoted{};
  for (const char c : {'\r', '\n', ',', '"'}) quoted[static_cast<unsigned char>(c)] = true;
  return quoted;
}();

// The characters of UTF-8 text: its bytes that start one.
std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The width of a fixed column: a whole number has none in the document, so
// it gets the width of the longest 32-bit number.
std::size_t ColumnWidth(const TDataDescRecClass& field) {
  if (field.MaxLength <= 0 && field.DataType == "I") return 11;
  return field.MaxLength > 0 ? static_cast<std::size_t>(field.MaxLength) : 0;
}

}  // namespace

void CopyShortString(std::string_view text, std::uint8_t* buffer, std::int32_t maxLength) {
  if (buffer == nullptr) return;
  std::size_t length = text.size();
  const std::size_t limit = maxLength < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(maxLength), 255);
  if (length > limit) {
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  buffer[0] = static_cast<std::uint8_t>(length);
  std::memcpy(buffer + 1, text.data(), length);
}

void FillParam(TEIParam** param, std::string_view prompt, const TParamOffers& offers) {
  if (param == nullptr || *param == nullptr) return;
  TEIParam* p = *param;
  p->ReservedByte = 1;
  p->ReservedWord = 1;
  CopyShortString(prompt, p->Prompt, 255);
  p->TitlesOption = offers.Titles ? 1 : 0;
  p->QuoteOption = offers.Quote ? 1 : 0;
  p->MemoFields = offers.MemoFields ? 1 : 0;
  p->GraphicFields = offers.GraphicFields ? 1 : 0;
}

bool FormatLine(const TTextFormat& format, const TDataDescListClass& fields, bool titles, std::string_view delimiter,
                char quote, std::string& line, std::string& error) {
  line.clear();
  // What the import of the file holds of a record: its values, unquoted.
  std::size_t valueBytes = 0;
  for (std::size_t i = 0; i < fields.Count(); ++i) {
    const TDataDescRecClass& field = *fields.Get(static_cast<std::int64_t>(i));
    valueBytes += (titles ? field.Name : field.Value).size();
  }
  if (valueBytes > TRecordReader::MaxRecordBytes) {
    error = "The record is longer than the " + std::to_string(TRecordReader::MaxRecordBytes) +
            " bytes an import of the file could read back";
    return false;
  }
  if (format.Kind == TTextKind::Comma) {
    // Laid out in room for the longest line the values can make: each
    // value quoted with every byte a quote mark doubled, and its comma.
    line.resize(2 * valueBytes + 3 * fields.Count());
    char* out = line.data();
    for (std::size_t i = 0; i < fields.Count(); ++i) {
      const TDataDescRecClass& field = *fields.Get(static_cast<std::int64_t>(i));
      const std::string& value = titles ? field.Name : field.Value;
      if (i > 0) *out++ = ',';
      // NeedsQuotes(value, ",", '"') in one pass over the value.
      if (std::none_of(value.begin(), value.end(), [](char c) { return CommaQuoted[static_cast<unsigned char>(c)]; })) {
        if (!value.empty()) std::memcpy(out, value.data(), value.size());
        out += value.size();
        continue;
      }
      *out++ = '"';
      for (const char c : value) {
        if (c == '"') *out++ = '"';
        *out++ = c;
      }
      *out++ = '"';
    }
    line.resize(static_cast<std::size_t>(out - line.data()));
    return true;
  }
  for (std::size_t i = 0; i < fields.Count(); ++i) {
    const TDataDescRecClass& field = *fields.Get(static_cast<std::int64_t>(i));
    const std::string& value = titles ? field.Name : field.Value;
    switch (format.Kind) {
      case TTextKind::Comma: break;  // laid out above
      case TTextKind::Split:
        if (!delimiter.empty()) {
          if (i > 0) line += delimiter;
          const bool textField = !titles && (field.DataType == "S" || field.DataType == "M");
          if (quote != '\0' && (textField || titles || NeedsQuotes(value, delimiter, quote) ||
                                (!value.empty() && value.front() == quote))) {
            AppendQuoted(line, value, quote);
          } else if (NeedsQuotes(value, delimiter, '\0')) {
            error = "The value of " + field.Name +
                    " holds the field delimiter or a line break and cannot be written without quote marks";
            return false;
          } else {
            line += value;
          }
          break;
        }
        [[fallthrough]];
      case TTextKind::Column: {
        // Padded columns: a longer value or a line break would move every
        // later column, so the export stops instead.
        // Columns are measured in characters, as an editor lines them up.
        const bool left = format.Kind == TTextKind::Split && field.DataType == "F";
        const std::size_t characters = CharacterCount(value);
        const std::size_t width = format.Kind == TTextKind::Split && field.MaxLength <= 0 && field.DataType != "I"
                                      ? characters
                                      : ColumnWidth(field);
        if (value.find_first_of("\r\n") != std::string::npos) {
          error = "The value of " + field.Name + " holds a line break and cannot be written in a fixed column";
          return false;
        }
        if (characters > width) {
          error =
              "The value of " + field.Name + " is longer than its column of " + std::to_string(width) + " characters";
          return false;
        }
        if (left) line.append(width - characters, ' ');
        line += value;
        if (!left) line.append(width - characters, ' ');
        break;
      }
    }
  }
  return true;
}

TRecordReader::TRecordReader(TImportText& text, std::string delimiter, char quote, bool skipEmpty,
                             std::size_t maxFieldBytes, std::size_t maxRecordBytes)
    : Source(text),
      Delimiter(std::move(delimiter)),
      Quote(quote),
      SkipEmpty(skipEmpty),
      FieldBound(maxFieldBytes),
      RecordBound(maxRecordBytes) {}

bool TRecordReader::Ensure(std::size_t count) {
  while (Text.size() - At < count && !Ended) {
    // What was read goes; what is left moves to the front.
    Text.erase(0, At);
    At = 0;
    if (!Source.Next(Piece)) {
      Ended = true;
    } else {
      Text += Piece;
    }
  }
  return Text.size() - At >= count;
}

int TRecordReader::Get() {
  if (At >= Text.size() && !Ensure(1)) return EOF;
  return static_cast<unsigned char>(Text[At++]);
}

bool TRecordReader::AtDelimiter(int c) {
  // The delimiter is a character: all of its bytes must follow.
  if (Delimiter.empty() || c != static_cast<unsigned char>(Delimiter[0])) return false;
  const std::size_t rest = Delimiter.size() - 1;
  return rest == 0 ||
         (Ensure(rest) && std::string_view(Text).substr(At, rest) == std::string_view(Delimiter).substr(1));
}

std::string TRecordReader::Place(std::int32_t number) const {
  return "Record " + std::to_string(number) + " (line " + std::to_string(Line) + ")";
}

bool TRecordReader::Append(std::string& field, char c) {
  // A line of any length would otherwise be held whole before it could be
  // refused.
  if (field.size() < FieldBound && RecordBytes < RecordBound) {
    field += c;
    ++RecordBytes;
    return true;
  }
  // The record being read is the next one: empty lines fault nothing.
  Fault = Place(Count + 1) +
          (field.size() >= FieldBound ? " has a field longer than " + std::to_string(FieldBound) + " bytes"
                                      : " is longer than " + std::to_string(RecordBound) + " bytes") +
          ", far longer than any record to import";
  return false;
}

bool TRecordReader::AppendRun(std::string& field, char stop1, char stop2, char stop3) {
  const std::size_t from = At;
  std::size_t end = from;
  while (end < Text.size() && Text[end] != stop1 && Text[end] != stop2 && Text[end] != stop3) ++end;
  const std::size_t length = end - from;
  if (field.size() + length > FieldBound || RecordBytes + length > RecordBound) {
    // A bound is passed within the run: where, byte by byte.
    for (; At < end; ++At)
      if (!Append(field, Text[At])) return false;
    return true;
  }
  field.append(Text, from, length);
  RecordBytes += length;
  At = end;
  return true;
}

bool TRecordReader::Next(std::vector<std::string>& fields) {
  Refused.clear();
  do {
    if (!ReadRecord(fields)) return false;
  } while (Empty && SkipEmpty);
  ++Count;
  // What is stored must be UTF-8 text; a NUL would cut it short.
  for (const std::string& field : fields) {
    for (std::size_t at = 0; at < field.size() && Refused.empty();) {
      // Eight characters of ASCII without a NUL at a time.
      if (field.size() - at >= 8) {
        const std::uint64_t word = WordAt(field.data() + at);
        if (AsciiWord(word) && !HasZeroByte(word)) {
          at += 8;
          continue;
        }
      }
      if (field[at] == '\0') {
        Refused = Place(Count) + " holds a NUL character";
      } else if (const std::size_t length = platform::TXmlWriter::Utf8Length(field, at); length > 0) {
        at += length;
      } else {
        Refused =
            Place(Count) + " holds bytes that are not UTF-8 text (the file is read as " + Source.EncodingName() + ")";
      }
    }
  }
  return true;
}

bool TRecordReader::ReadRecord(std::vector<std::string>& fields) {
  fields.clear();
  Empty = false;
  RecordBytes = 0;
  Line = NextLine;
  int c = Get();
  if (c == EOF) return false;
  std::string field;
  bool atFieldStart = true;
  bool any = false;
  for (;;) {
    if (c == EOF || c == '\n' || c == '\r') {
      if (c == '\r' && Ensure(1) && Text[At] == '\n') ++At;
      ++NextLine;
      fields.push_back(std::move(field));
      Empty = !any;
      return true;
    }
    any = true;
    if (atFieldStart && Quote != '\0' && c == static_cast<unsigned char>(Quote)) {
      // A quoted field runs to its closing quote, across line ends.
      for (;;) {
        // Up to what the loop looks at: the quote or a line end.
        if (!AppendRun(field, Quote, '\n', '\r')) return false;
        c = Get();
        if (c == EOF) {
          Fault = "A quoted field has no closing quote.";
          return false;
        }
        if (c == static_cast<unsigned char>(Quote)) {
          c = Get();
          if (c == static_cast<unsigned char>(Quote)) {
            if (!Append(field, Quote)) return false;
            continue;
          }
          break;
        }
        if (c == '\n' || (c == '\r' && !(Ensure(1) && Text[At] == '\n'))) ++NextLine;
        if (!Append(field, static_cast<char>(c))) return false;
      }
      atFieldStart = false;
      // Text between the closing quote and the delimiter is kept.
      continue;
    }
    if (AtDelimiter(c)) {
      At += Delimiter.size() - 1;
      fields.push_back(std::move(field));
      field.clear();
      atFieldStart = true;
      c = Get();
      continue;
    }
    if (!Append(field, static_cast<char>(c))) return false;
    atFieldStart = false;
    // Up to what the loop looks at: a line end or the delimiter's first
    // byte (a line end again without a delimiter).
    if (!AppendRun(field, '\n', '\r', Delimiter.empty() ? '\n' : Delimiter[0])) return false;
    c = Get();
  }
}

std::int32_t ExportFile(const TTextFormat& format, TEIStream* stream, const char** errorText) noexcept {
  if (stream == nullptr) return Answer(EI_FAILED, "No export document was given.", errorText);
  // Outside the try block, so that a failure of any kind still discards
  // its file and says where a copy of the old content is kept.
  TExportHandler handler(format);
  try {
    // The document is read in pieces and each handled as it comes: the host
    // may make it only as it is read. Its records, as far as the scanner
    // takes them, go straight to the handler.
    platform::TScannedPushParser parser(handler, handler);
    stream->SetPosition(stream->Context, 0);
    while (!parser.Ended() && parser.Result().Complete()) {
      // Each piece is read straight into the parser's own room.
      const std::span<char> room = parser.Buffer(StreamPiece);
      if (room.empty()) break;
      const std::int64_t read = stream->Read(stream->Context, room.data(), static_cast<std::int64_t>(room.size()));
      const bool ended = read <= 0;
      parser.FeedBuffer(ended ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(read, std::ssize(room))), ended);
    }
    const platform::TSaxResult& result = parser.Result();
    if (result.Status == platform::TSaxResult::TStatus::Stopped)
      return Answer(handler.StopCode, result.Message + handler.Output.Discard(), errorText);
    if (!result.Complete() || !handler.Done) {
      const std::string note = handler.Output.Discard();
      return Answer(EI_FAILED, "The export document is not complete: " + result.Message + " " + handler.Place() + note,
                    errorText);
    }
    return Answer(EI_OK, "", errorText);
  } catch (...) {
    const std::int32_t code = AnswerFailure("The export failed.", errorText);
    try {
      return Answer(code, ErrorText + handler.Output.Discard(), errorText);
    } catch (...) {
      return code;
    }
  }
}

std::int32_t ImportFile(const TTextFormat& format, TEIStream* stream, const char** errorText) noexcept {
  try {
    if (stream == nullptr) return Answer(EI_FAILED, "No import request was given.", errorText);
    const std::string request = StreamText(stream);
    TRequestHandler handler;
    const platform::TSaxResult result = platform::TSaxParser().Parse(request, handler);
    if (!result.Complete())
      return Answer(EI_FAILED, "The import request is not complete: " + result.Message, errorText);
    if (DelimiterMeetsQuote(format, handler.Delimiter, handler.Quote))
      return Answer(EI_FAILED, DelimiterIsQuote, errorText);
    TImportText text;
    text.Choose(ChosenEncoding);
    std::string error;
    const std::optional<TImportText::TReading> counted = std::exchange(CountedReading, std::nullopt);
    if (const std::int32_t code = text.Open(handler.FileName, error, counted ? &*counted : nullptr); code != EI_OK)
      return Answer(code, error, errorText);
    LastEncoding = text.EncodingName();

    std::string answer;
    platform::TXmlWriter writer(answer);
    stream->Clear(stream->Context);
    writer.StartDocument(true);
    writer.StartElement("transfer", {{"transfertype", "Import"}});
    writer.StartElement("data_records");
    TRecordReader reader(text, ReadDelimiter(format, handler.Delimiter), ReadQuote(format, handler.Quote),
                         SkipsEmptyLines(format));
    std::vector<std::string> fields;
    while (reader.Next(fields)) {
      if (!reader.Refusal().empty())
        return Answer(EI_CANNOT_READ_IMPORT, ParseError(handler.FileName, reader.Refusal()), errorText);
      if (reader.Number() == 1 && handler.TitlesIncluded) continue;
      writer.StartElement("data_record");
      for (std::size_t n = 0; n < fields.size(); ++n) {
        if (const TFieldDescRecClass* field = handler.Fields.FindByFieldNum(std::to_string(n + 1)))
          writer.TextElement("field", fields[n], {{"db_id", field->ID}});
      }
      writer.EndElement();
      if (answer.size() >= StreamPiece) {
        AppendToStream(stream, answer);
        answer.clear();
      }
    }
    if (reader.Failed())
      return Answer(EI_CANNOT_READ_IMPORT, ParseError(handler.FileName, reader.FaultText()), errorText);
    writer.EndDocument();
    AppendToStream(stream, answer);
    return Answer(EI_OK, "", errorText);
  } catch (...) {
    return AnswerFailure("The import failed.", errorText);
  }
}

std::int32_t CountRecords(const TTextFormat& format, const char* fileName, const char** errorText) noexcept {
  try {
    const std::string name = fileName == nullptr ? std::string() : std::string(fileName);
    CountedReading.reset();
    TImportText text;
    text.Choose(ChosenEncoding);
    std::string error;
    if (text.Open(name, error) != EI_OK) return Answer(0, error, errorText);
    LastEncoding = text.EncodingName();
    TRecordReader reader(text, ReadDelimiter(format, StoredDelimiter), ReadQuote(format, StoredQuote),
                         SkipsEmptyLines(format));
    std::vector<std::string> fields;
    // Every record that cannot be imported is named, up to a screenful.
    constexpr std::int32_t ShownRefusals = 10;
    std::int32_t refused = 0;
    std::string refusals;
    while (reader.Next(fields)) {
      if (reader.Refusal().empty()) continue;
      if (++refused <= ShownRefusals) refusals += (refusals.empty() ? "" : "\r\n") + reader.Refusal();
    }
    if (reader.Failed()) return Answer(0, ParseError(name, reader.FaultText()), errorText);
    if (refused > ShownRefusals) refusals += "\r\n... and " + std::to_string(refused - ShownRefusals) + " more records";
    if (refused > 0) return Answer(0, ParseError(name, refusals), errorText);
    CountedReading = text.Reading();
    return Answer(std::max(reader.Number(), 1), "", errorText);
  } catch (const TImportText::EReadError& e) {
    return Answer(0, e.what(), errorText);
  } catch (...) {
    return Answer(0, "The import file could not be counted.", errorText);
  }
}

void SetRecordDelimiter(const char* delimiter) noexcept {
  try {
    StoredDelimiter = delimiter == nullptr ? std::string() : std::string(delimiter);
  } catch (...) {
    StoredDelimiter.clear();
  }
}

std::int32_t FetchRecord(const TTextFormat& format, std::int32_t recordNumber, const char* quote, TEIStream** stream,
                         const char** errorText) noexcept {
  try {
    if (stream == nullptr || *stream == nullptr) return Answer(EI_FAILED, "No stream was given.", errorText);
    std::string name = StreamText(*stream);
    name = name.substr(0, name.find_first_of("\r\n"));
    TImportText text;
    text.Choose(ChosenEncoding);
    std::string error;
    if (const std::int32_t code = text.Open(name, error); code != EI_OK) return Answer(code, error, errorText);
    LastEncoding = text.EncodingName();
    const char quoteChar = quote != nullptr ? quote[0] : '\0';
    if (DelimiterMeetsQuote(format, StoredDelimiter, quoteChar)) return Answer(EI_FAILED, DelimiterIsQuote, errorText);
    StoredQuote = quoteChar;
    TRecordReader reader(text, ReadDelimiter(format, StoredDelimiter), ReadQuote(format, quoteChar),
                         SkipsEmptyLines(format));
    std::vector<std::string> fields;
    bool found = false;
    while (!found && reader.Number() < recordNumber && reader.Next(fields)) found = reader.Number() == recordNumber;
    if (reader.Failed()) return Answer(EI_CANNOT_READ_IMPORT, ParseError(name, reader.FaultText()), errorText);
    if (found && !reader.Refusal().empty())
      return Answer(EI_CANNOT_READ_IMPORT, ParseError(name, reader.Refusal()), errorText);
    std::string lines;
    if (found) {
      for (const std::string& field : fields) {
        // The host splits the answer at line ends: a line break inside a
        // value would make two fields of one.
        for (char c : field) lines += (c == '\r' || c == '\n') ? ' ' : c;
        lines += "\r\n";
      }
    }
    ReplaceStream(*stream, lines);
    return Answer(EI_OK, "", errorText);
  } catch (...) {
    return AnswerFailure("The record could not be read.", errorText);
  }
}

const std::string& FileEncoding() noexcept { return LastEncoding; }

void ChooseEncoding(const char* name) noexcept {
  const std::string_view chosen = name == nullptr ? "" : name;
  ChosenEncoding.reset();
  if (chosen == "UTF-8") ChosenEncoding = TImportText::TEncoding::Utf8;
  if (chosen == "Windows-1252") ChosenEncoding = TImportText::TEncoding::Windows1252;
}

}  // namespace cartavelo::transfer
