// Facts about the running program and its machine that many windows share:
// the program's version block, the screen's pixels per inch with the
// scaling of sizes designed at 96, who the user is, and opening a document
// or link with the desktop.
//
//   lblVersion->setText(QString::fromStdString(VersionCaption(GetVersionInfoValue(ProgramPath(), "FileVersion"))));
//   button->setFixedHeight(ScaleForDPI(27));
//
// ScreenDPI is fixed by InitScreenDPI once the application exists (96 until
// then). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QStringList>

namespace cartavelo {

// The user when nobody can be named.
inline constexpr std::string_view FallbackUserName = "CartaveloUser_1";

// The path of the running program.
std::string ProgramPath();

// A text of the version block of file: "FileVersion", "ProductName",
// "LegalCopyright", "CompanyName" or "FileDescription". Only the program
// itself carries a version block here; any other file, or another name,
// answers an empty text.
std::string GetVersionInfoValue(std::string_view file, std::string_view name);

// The version as the splash and the About box show it: "Version " +
// major + "." + minor, and "." + release when the release is above 0; each
// step takes at most 15 characters of what is left. The build is the last
// part of the version.
std::string VersionCaption(std::string_view fileVersion);
std::string VersionBuild(std::string_view fileVersion);

// The screen's logical pixels per inch, read once.
void InitScreenDPI();
std::int32_t ScreenDPI();
bool IsDefaultDPI();
// For tests: the value the helpers below scale by.
void SetScreenDPI(std::int32_t pixelsPerInch);
// n x ScreenDPI / 96 and n x 96 / ScreenDPI, rounded to the nearest with
// halves to even.
std::int32_t ScaleForDPI(std::int32_t pixels);
std::int32_t UnscaleForDPI(std::int32_t pixels);

// The log-on name of the process's user, empty when the system cannot tell.
std::string NetworkUserName();
// The user in effect: the first argument after the program's name when
// there is one, else the log-on name, else FallbackUserName.
std::string ResolveCurrentUser(const QStringList& arguments, const std::string& logOnName);

// Opens a path, URL or "mailto:" link (at most 255 characters) with the
// desktop's handler; the outcome is not examined.
void ShellOpenFile(std::string_view target);

}  // namespace cartavelo
