// Finding the files that are installed beside the program (the sample data
// pack, tips, help pages, plug-in folders): first the program's own folder,
// then "../share/cartavelo" next to it, as an installed copy keeps them.
//
//   archiver.CreateSampleDatabase(FindProgramFile("DemoDataPack.zip"), folder);
//
// Plain functions without state; safe from any thread (the web site reads
// the settings each time).
#pragma once

#include <string>
#include <string_view>

namespace cartavelo {

// The folder of the running program, without a trailing "/".
std::string ProgramFolder();

// The office's web site for the program, without a trailing "/": the FAQ
// page and the label format downloads live below it. The setting "WebSite"
// of the Initialization key; empty when none is set, and then nothing
// links to a site (the FAQ is the local help page, and the label windows
// offer no download).
std::string ProductWebSite();
// Where users send requests for support: the setting "SupportAddress" of the
// same key, else a placeholder of the same form.
std::string ProductSupportAddress();

// The path of the file or folder name in programFolder, else in
// programFolder + "/../share/cartavelo"; when neither holds it, the path in
// programFolder, so that the caller's open reports the name where it was
// looked for first.
std::string FindProgramFile(std::string_view name, const std::string& programFolder = ProgramFolder());

}  // namespace cartavelo
