/*
 * Cuts the program's version text into a caption and a build, keeps one pixel density for the
 * whole process, and finds the user's name through a chain of fallbacks. The version functions
 * work on views of the caller's text and copy only their results. The scaling functions read the
 * density at each call, so sizes computed before InitScreenDPI has run are scaled by 96.
 */
#include "app/ui/app/ProgramInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QUrl>
#include <cmath>
#include <vector>

#include "app/data/ProgramFiles.h"

namespace cartavelo {
namespace {

// Both functions that set this replace 0 or less with 96, so UnscaleForDPI never divides by zero.
std::int32_t Dpi = 96;

// value x numerator / denominator, rounded half to even.
std::int32_t ScaleHalfEven(std::int32_t value, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return value;
  // The product is taken in double, so it cannot overflow 32 bits. At 144 pixels per inch 27
  // becomes 40.5 and rounds to the even 40; at 120 it becomes 33.75 and gives 34.
  return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(value) * numerator / denominator));
}

// The text after the first "." of text, cut to 15 characters; empty when
// there is no dot.
std::string_view RestAfterDot(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {};
  return text.substr(dot + 1, 15);
}

std::string_view UpToDot(std::string_view text) { return text.substr(0, text.find('.')); }

}  // namespace

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return ProgramFolder() + "/cartavelo";
  // readlink adds no terminating zero, so the length it returned bounds the text.
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string GetVersionInfoValue(std::string_view file, std::string_view name) {
  // The paths are compared as plain text, so a symbolic link to the program counts as another
  // file.
  if (file != ProgramPath()) return {};
  if (name == "FileVersion") return CARTAVELO_FILE_VERSION;
  if (name == "ProductName") return "Cartavelo";
  if (name == "CompanyName") return "Quillan";
  if (name == "FileDescription") return "Cartavelo records management";
  if (name == "LegalCopyright") return "Copyright \u00a9 Quillan. All rights reserved.";
  return {};
}

std::string VersionCaption(std::string_view fileVersion) {
  const std::string_view major = UpToDot(fileVersion);
  const std::string_view afterMajor = RestAfterDot(fileVersion);
  const std::string_view minor = UpToDot(afterMajor);
  const std::string_view release = UpToDot(RestAfterDot(afterMajor));
  std::string caption = "Version " + std::string(major) + "." + std::string(minor);
  bool releaseAboveZero = false;
  for (char c : release) releaseAboveZero |= c >= '1' && c <= '9';
  if (releaseAboveZero) caption += "." + std::string(release);
  return caption;
}

std::string VersionBuild(std::string_view fileVersion) {
  std::string_view rest = fileVersion;
  while (rest.find('.') != std::string_view::npos) rest = RestAfterDot(rest);
  return std::string(rest);
}

void InitScreenDPI() {
  // The cast gives null when there is no application or only one without a GUI, and the density
  // then stays at 96.
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  QScreen* screen = application != nullptr ? QGuiApplication::primaryScreen() : nullptr;
  Dpi = screen != nullptr ? static_cast<std::int32_t>(std::lround(screen->logicalDotsPerInchX())) : 96;
  if (Dpi <= 0) Dpi = 96;
}

std::int32_t ScreenDPI() { return Dpi; }
bool IsDefaultDPI() { return Dpi == 96; }
void SetScreenDPI(std::int32_t pixelsPerInch) { Dpi = pixelsPerInch > 0 ? pixelsPerInch : 96; }
std::int32_t ScaleForDPI(std::int32_t pixels) { return ScaleHalfEven(pixels, Dpi, 96); }
std::int32_t UnscaleForDPI(std::int32_t pixels) { return ScaleHalfEven(pixels, 96, Dpi); }

std::string NetworkUserName() {
  // The reentrant form: the buffer size the system asks for first, then the
  // entry itself.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr)
    return {};
  return found->pw_name;
}

std::string ResolveCurrentUser(const QStringList& arguments, const std::string& logOnName) {
  // An empty name would read as "nobody" in every record lock.
  if (arguments.size() > 1 && !arguments[1].trimmed().isEmpty()) return arguments[1].toStdString();
  if (!logOnName.empty()) return logOnName;
  return std::string(FallbackUserName);
}

void ShellOpenFile(std::string_view target) {
  const QString text =
      QString::fromUtf8(target.data(), static_cast<qsizetype>(std::min<std::size_t>(target.size(), 255)));
  // "mailto:" links have no "://" and need their own test; everything else is taken as a local
  // path.
  const QUrl url = text.contains("://") || text.startsWith("mailto:") ? QUrl(text) : QUrl::fromLocalFile(text);
  QDesktopServices::openUrl(url);
}

}  // namespace cartavelo
