// Whole files read and written behind the engine's back, so that a test can
// lay out or damage a file before the engine opens it, and check the bytes
// it left. Paths are plain strings, as the engine takes them.
//
//   WriteWholeFile(name, sound);
//   PatchFile(name, 24, {0xFF});           // one damaged byte
//   EXPECT_EQ(BytesAt(ReadWholeFile(name), 0, 4), (TBytes{1, 0, 0, 0}));
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::testing_support {

using TBytes = std::vector<std::uint8_t>;

// The file's bytes; none when it does not exist or cannot be read.
TBytes ReadWholeFile(const std::string& name);
std::string ReadFileText(const std::string& name);

// Makes the file hold exactly these bytes, creating it when missing. Throws
// std::system_error when it cannot, which fails the calling test.
void WriteWholeFile(const std::string& name, const TBytes& bytes);
void WriteFileText(const std::string& name, std::string_view text);

// The text of a PDF as poppler's pdftotext reads it back, a form feed after
// each page; pdftotext's own complaint when it cannot.
std::string PdfText(const std::string& path);

// Writes bytes over the file's own from offset on; the file grows when they
// reach past its end.
void PatchFile(const std::string& name, std::size_t offset, const TBytes& bytes);

// count bytes of all from offset on; a failure of the test when all is too
// short (then as many as there are).
TBytes BytesAt(const TBytes& all, std::size_t offset, std::size_t count);

// The names in folder (its own entries "." and ".." and hidden files left
// out); none when it cannot be read.
std::set<std::string> FolderFiles(const std::string& folder);

// Every file of folder (as FolderFiles lists them) with its bytes, and
// putting them back: files that were not there go, the others get their
// bytes again. For tests that run an operation over and over on the same
// starting files.
std::map<std::string, TBytes> FolderBytes(const std::string& folder);
void RestoreFolder(const std::string& folder, const std::map<std::string, TBytes>& files);

// Whether anything has the name (a symbolic link counts, even a dangling
// one).
bool PathExists(const std::string& name);

// Permission bits of a file or folder; -1 when it does not exist.
int PathMode(const std::string& name);

}  // namespace brisel::testing_support
