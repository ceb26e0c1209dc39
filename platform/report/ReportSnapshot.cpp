/*
 * Converts a report document to and from a compact byte string, and moves that string to and from
 * disk. Saving checks the document and each command before TWriter appends them; loading pulls the
 * same fields in the same order through TReader, whose position only moves forward. Both
 * directions share CheckDocument and CheckCommand, so the limits on values are the same when
 * writing and reading. Every refusal is thrown as ESnapshotError, and a field added to one
 * direction must be added at the same place in the other.
 */
#include "platform/report/ReportSnapshot.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace cartavelo::report {

namespace {

constexpr char Magic[8] = {'C', 'V', 'S', 'N', 'A', 'P', '\r', '\n'};
constexpr std::size_t MaxTitleBytes = 4096;
constexpr std::size_t MaxFontNameBytes = 256;
// The fewest bytes one command takes: a kind and a Pen's eight.
constexpr std::size_t MinCommandBytes = 9;

// Builds integers byte by byte with shifts, lowest byte first, so the output does not depend on
// the machine's byte order.
class TWriter {
 public:
  void U8(std::uint8_t v) { Out.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Str(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    Out += s;
  }
  std::string Out;
};

// Reads from a view it does not own, so the bytes must outlive the reader. At never passes the
// end, because each read calls Need first; that keeps the subtraction in Left from wrapping.
class TReader {
 public:
  explicit TReader(std::string_view bytes) : In(bytes) {}
  std::size_t Left() const { return In.size() - At; }
  void Need(std::size_t n) const {
    // Comparing with what is left, instead of adding n to At, cannot overflow however large n is.
    if (n > Left()) throw ESnapshotError("The report snapshot is truncated.");
  }
  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(In[At++]);
  }
  std::uint16_t U16() {
    Need(2);
    std::uint16_t v = 0;
    // The inner cast to unsigned stops a byte of 0x80 or more from being sign-extended over the
    // other bits.
    for (int i = 0; i < 2; ++i) v |= static_cast<std::uint16_t>(static_cast<std::uint8_t>(In[At++]) << (8 * i));
    return v;
  }
  std::uint32_t U32() {
    Need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(In[At++])) << (8 * i);
    return v;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::string Str(std::size_t max) {
    std::uint32_t length = U32();
    // The limit is tested before the bytes are copied, so a false length cannot cause a large
    // allocation.
    if (length > max) throw ESnapshotError("The report snapshot holds a text longer than allowed.");
    Need(length);
    std::string s(In.substr(At, length));
    At += length;
    return s;
  }
  std::string_view Bytes(std::size_t n) {
    Need(n);
    std::string_view s = In.substr(At, n);
    At += n;
    return s;
  }

 private:
  std::string_view In;
  std::size_t At = 0;
};

void Check(bool ok, const char* what) {
  if (!ok) throw ESnapshotError(std::string("The report snapshot is damaged: ") + what + ".");
}

bool InPage(std::int32_t v) { return v >= -MaxPageUnits && v <= MaxPageUnits; }

// Checks only the fields its kind stores; other members of the command are neither examined nor
// saved.
void CheckCommand(const TReportCommand& c) {
  switch (c.Kind) {
    case TCommandKind::Font:
      Check(c.Size >= 1 && c.Size <= MaxFontSize, "font size");
      // Refuses any bit outside the known styles.
      Check((c.Style & ~AllFontStyleBits) == 0, "font style");
      Check(c.Text.size() <= MaxFontNameBytes, "font name");
      return;
    case TCommandKind::Pen:
      Check(c.Color <= 0xFFFFFF, "pen colour");
      Check(c.Size >= 0 && c.Size <= LogicalDpi, "pen width");
      return;
    case TCommandKind::Text:
      Check(InPage(c.X1) && InPage(c.Y1), "text position");
      Check(c.Text.size() <= MaxTextBytes, "text length");
      return;
    case TCommandKind::Line:
    case TCommandKind::Rect:
      Check(InPage(c.X1) && InPage(c.Y1) && InPage(c.X2) && InPage(c.Y2), "line position");
      return;
  }
  // Reached only by a kind that matches no case above, since each case returns.
  Check(false, "command kind");
}

void CheckDocument(const TReportDocument& d) {
  Check(d.PageWidth >= 1 && d.PageWidth <= MaxPageUnits, "page width");
  Check(d.PageHeight >= 1 && d.PageHeight <= MaxPageUnits, "page height");
  Check(d.Orientation == TOrientation::Portrait || d.Orientation == TOrientation::Landscape, "orientation");
  Check(d.Title.size() <= MaxTitleBytes, "title");
  Check(d.Pages.size() <= MaxPages, "page count");
}

}  // namespace

std::string SaveSnapshot(const TReportDocument& document) {
  CheckDocument(document);
  TWriter w;
  w.Out.append(Magic, sizeof Magic);
  w.U16(SnapshotVersion);
  w.I32(document.PageWidth);
  w.I32(document.PageHeight);
  w.U8(static_cast<std::uint8_t>(document.Orientation));
  w.Str(document.Title);
  w.U32(static_cast<std::uint32_t>(document.Pages.size()));
  for (const TReportPage& page : document.Pages) {
    // Checked before the count is narrowed to 32 bits, so the stored number is exact.
    Check(page.Commands.size() <= MaxCommandsPerPage, "command count");
    w.U32(static_cast<std::uint32_t>(page.Commands.size()));
    for (const TReportCommand& c : page.Commands) {
      CheckCommand(c);
      w.U8(static_cast<std::uint8_t>(c.Kind));
      switch (c.Kind) {
        case TCommandKind::Font:
          w.I32(c.Size);
          w.U8(c.Style);
          w.Str(c.Text);
          break;
        case TCommandKind::Pen:
          w.U32(c.Color);
          w.I32(c.Size);
          break;
        case TCommandKind::Text:
          w.I32(c.X1);
          w.I32(c.Y1);
          w.Str(c.Text);
          break;
        case TCommandKind::Line:
        case TCommandKind::Rect:
          w.I32(c.X1);
          w.I32(c.Y1);
          w.I32(c.X2);
          w.I32(c.Y2);
          break;
      }
    }
  }
  // The total is known only once everything is written; the same limit guards LoadSnapshot.
  if (w.Out.size() > MaxSnapshotBytes) throw ESnapshotError("The report is too large for a snapshot.");
  return std::move(w.Out);
}

TReportDocument LoadSnapshot(std::string_view bytes) {
  if (bytes.size() > MaxSnapshotBytes) throw ESnapshotError("The report snapshot is too large.");
  TReader r(bytes);
  // The length test comes first, so a very short input is reported as not being a snapshot rather
  // than as truncated.
  if (r.Left() < sizeof Magic || std::memcmp(r.Bytes(sizeof Magic).data(), Magic, sizeof Magic) != 0)
    throw ESnapshotError("The file is not a report snapshot.");
  if (r.U16() != SnapshotVersion) throw ESnapshotError("The report snapshot is of another version.");
  TReportDocument d;
  d.PageWidth = r.I32();
  d.PageHeight = r.I32();
  std::uint8_t orientation = r.U8();
  // Tested while still a plain byte, before it is cast to the enum.
  Check(orientation <= 1, "orientation");
  d.Orientation = static_cast<TOrientation>(orientation);
  d.Title = r.Str(MaxTitleBytes);
  std::uint32_t pages = r.U32();
  // Each page needs at least its 4-byte command count, so 40 bytes left allow at most 10 pages.
  // This bounds the resize below by the real input size.
  Check(pages <= MaxPages && pages <= r.Left() / 4, "page count");
  // Pages is still empty here, which is why the page count has its own check above.
  CheckDocument(d);
  d.Pages.resize(pages);
  for (TReportPage& page : d.Pages) {
    std::uint32_t count = r.U32();
    // The same bound for commands: with 90 bytes left, a count above 10 is refused before memory
    // is set aside.
    Check(count <= MaxCommandsPerPage && count <= r.Left() / MinCommandBytes, "command count");
    page.Commands.resize(count);
    for (TReportCommand& c : page.Commands) {
      std::uint8_t kind = r.U8();
      Check(kind >= static_cast<std::uint8_t>(TCommandKind::Font) &&
                kind <= static_cast<std::uint8_t>(TCommandKind::Rect),
            "command kind");
      c.Kind = static_cast<TCommandKind>(kind);
      switch (c.Kind) {
        case TCommandKind::Font:
          c.Size = r.I32();
          c.Style = r.U8();
          c.Text = r.Str(MaxFontNameBytes);
          break;
        case TCommandKind::Pen:
          c.Color = r.U32();
          c.Size = r.I32();
          break;
        case TCommandKind::Text:
          c.X1 = r.I32();
          c.Y1 = r.I32();
          c.Text = r.Str(MaxTextBytes);
          break;
        case TCommandKind::Line:
        case TCommandKind::Rect:
          c.X1 = r.I32();
          c.Y1 = r.I32();
          c.X2 = r.I32();
          c.Y2 = r.I32();
          break;
      }
      // Runs once all fields are read, applying the value limits that the reads themselves do not
      // test.
      CheckCommand(c);
    }
  }
  Check(r.Left() == 0, "bytes after the last page");
  return d;
}

void SaveSnapshotFile(const TReportDocument& document, const std::string& path) {
  // Serialised before the file is opened, so a document that is refused leaves an existing file
  // untouched.
  std::string bytes = SaveSnapshot(document);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test after it also catches a late write failure, as well as
  // a failed open.
  out.close();
  if (!out) throw ESnapshotError("The report snapshot " + path + " could not be written.");
}

TReportDocument LoadSnapshotFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ESnapshotError("The report snapshot " + path + " could not be opened.");
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // A failed tellg gives -1, which must be caught before the cast to unsigned.
  if (size < 0 || static_cast<std::uint64_t>(size) > MaxSnapshotBytes)
    throw ESnapshotError("The report snapshot is too large.");
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), size);
  // A file that yields fewer bytes than its measured size sets the fail state and is refused here.
  if (!in) throw ESnapshotError("The report snapshot " + path + " could not be read.");
  return LoadSnapshot(bytes);
}

}  // namespace cartavelo::report
