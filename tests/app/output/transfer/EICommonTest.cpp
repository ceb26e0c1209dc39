/*
 * Checks how the program finds, loads and calls Export/Import plug-ins, using small test plug-ins
 * from a build-time folder. Loading a file, or scanning a folder, adds records to a list; a record
 * then gives the plug-in's texts and parameters and carries export, import, count and fetch calls
 * to it. The last two tests need no plug-in: they drive the memory stream through its record of
 * callbacks, once with a receiver for what is written and once with a supplier of what is read.
 */
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/output/transfer/EICommon.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

using brisel::testing_support::TTempFolder;
using brisel::testing_support::WriteFileText;

// A folder holding copies of the named test plug-ins.
void CopyPlugins(const TTempFolder& folder, const std::vector<std::string>& names) {
  // copy_file throws when the target already exists, so a name can go into a given folder only
  // once; a later call for the same folder must bring new names.
  for (const std::string& name : names)
    std::filesystem::copy_file(std::string(TEST_TRANSFER_PLUGIN_FOLDER) + "/" + name, folder / name);
}

std::vector<std::string> Descriptions(const TEIPluginListClass& list) {
  std::vector<std::string> names;
  // Get takes an 8-bit index, so the cast would wrap past 256 entries; the lists compared here
  // hold two.
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(static_cast<std::uint8_t>(i)).Description);
  return names;
}

TEST(EIPluginHostTest, TextsAndParametersOrTheirDefaults) {
  TEIPluginListClass list;
  LoadEIPlugin("EITestFull.plg", list, TEST_TRANSFER_PLUGIN_FOLDER, "E");
  LoadEIPlugin("EITestBare.plg", list, TEST_TRANSFER_PLUGIN_FOLDER, "E");
  ASSERT_EQ(list.Count(), 2);

  TEIPluginRecClass& full = list.Get(0);
  EXPECT_EQ(full.FileName, "EITestFull.plg");
  EXPECT_EQ(full.Description, "Test Full");
  EXPECT_EQ(full.FileExt, "tst");
  EXPECT_EQ(full.FileFilter, "Test Files (*.tst)|*.tst");
  EXPECT_EQ(full.GetParam().Prompt(), "Record Delimiter");
  EXPECT_EQ(full.GetParam().Raw().ReservedByte, 1);
  EXPECT_EQ(full.GetParam().Raw().ReservedWord, 1);
  EXPECT_TRUE(full.GetParam().TitlesOption());
  EXPECT_FALSE(full.GetParam().QuoteOption());
  EXPECT_TRUE(full.GetParam().MemoFields());
  EXPECT_FALSE(full.GetParam().GraphicFields());

  // Records keep the order of loading, so index 1 is the second file loaded.
  TEIPluginRecClass& bare = list.Get(1);
  EXPECT_EQ(bare.Description, "Test Bare");
  EXPECT_EQ(bare.FileExt, "*");
  EXPECT_EQ(bare.FileFilter, "Any file (*.*)|*.*");
  // Comparing the raw bytes covers the whole parameter block at once: it must be exactly 268 bytes
  // long, and every one of them zero when the plug-in sets no parameters.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&bare.GetParam().Raw());
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof(TEIParam)), std::vector<unsigned char>(268, 0));
  EXPECT_THROW(list.Get(2), std::out_of_range);
}

// Which plug-ins each wizard lists, skips or refuses: a plug-in is refused
// at load rather than called later through an entry point it lacks.
TEST(EIPluginHostTest, EachModeListsSkipsOrRefuses) {
  TTempFolder folder;
  WriteFileText(folder / "EIJunk.plg", "not a library");
  CopyPlugins(folder, {"EITestFull.plg", "EITestBare.plg", "EITestImportOnly.plg", "EITestHalfImport.plg",
                       "EITestNoDesc.plg", "EITestOld.plg"});
  struct TCase {
    const char* File;
    const char* Mode;
    bool Listed;
    std::string Error;
  };
  const auto invalid = [](const std::string& file) {
    return "File: " + file + " is not a valid Export/Import plug-in.";
  };
  const TCase cases[] = {
      {"EITestFull.plg", "E", true, ""},
      {"EITestFull.plg", "I", true, ""},
      {"EITestBare.plg", "E", true, ""},
      {"EITestBare.plg", "I", false, ""},
      {"EITestImportOnly.plg", "E", false, ""},
      {"EITestImportOnly.plg", "I", true, ""},
      {"EITestHalfImport.plg", "E", true, ""},
      {"EITestHalfImport.plg", "I", false, invalid("EITestHalfImport.plg")},
      {"EITestNoDesc.plg", "E", false, invalid("EITestNoDesc.plg")},
      {"EITestOld.plg", "I", false, invalid("EITestOld.plg")},
      {"EIJunk.plg", "E", false,
       "An error occurred loading the Export/Import plug-in EIJunk.plg.  The LoadLibrary  function failed."},
  };
  for (const TCase& c : cases) {
    // A new list for each case makes the count speak for that one load: 1 if listed, otherwise 0.
    TEIPluginListClass list;
    std::string error;
    try {
      LoadEIPlugin(c.File, list, folder.Path, c.Mode);
    } catch (const EExportImportError& e) {
      error = e.what();
    }
    // The error text separates the two ways of not being listed. EITestBare in mode "I" is
    // skipped, with count 0 and no error; EITestHalfImport in mode "I" is refused, with count 0
    // and the message. That same file still loads in mode "E".
    EXPECT_EQ(error, c.Error) << c.File << " " << c.Mode;
    EXPECT_EQ(list.Count(), c.Listed ? 1 : 0) << c.File << " " << c.Mode;
  }
}

TEST(EIPluginHostTest, ScanListsInNameOrderAndStopsAtABadFile) {
  // A folder that does not exist and one that is empty both leave the list as it was and throw
  // nothing, so one list can serve for both scans.
  TEIPluginListClass none;
  ScanEIPlugins("/nonexistent/Transfer", none, "E");
  TTempFolder empty;
  ScanEIPlugins(empty.Path, none, "I");
  EXPECT_EQ(none.Count(), 0);

  TTempFolder folder;
  CopyPlugins(folder, {"EITestFull.plg", "EITestBare.plg", "EITestImportOnly.plg"});
  // One decoy has the extension without the "EI" prefix, the other the prefix without the
  // extension. Neither is a library, so trying to load either would throw and fail the test.
  WriteFileText(folder / "Other.plg", "ignored");
  WriteFileText(folder / "EIText.txt", "ignored");
  TEIPluginListClass exporters;
  ScanEIPlugins(folder.Path, exporters, "E");
  // EITestFull was copied first but is expected second, so the order comes from the names. The
  // import-only plug-in is passed over without ending the scan.
  EXPECT_EQ(Descriptions(exporters), (std::vector<std::string>{"Test Bare", "Test Full"}));
  TEIPluginListClass importers;
  ScanEIPlugins(folder.Path, importers, "I");
  EXPECT_EQ(Descriptions(importers), (std::vector<std::string>{"Test Full", "Test ImportOnly"}));

  CopyPlugins(folder, {"EITestNoDesc.plg"});
  TEIPluginListClass stopped;
  try {
    ScanEIPlugins(folder.Path, stopped, "E");
    ADD_FAILURE() << "the scan went past a bad file";
  } catch (const EExportImportError& e) {
    EXPECT_STREQ(e.what(), "File: EITestNoDesc.plg is not a valid Export/Import plug-in.");
  }
}

TEST(EIPluginHostTest, CallsCarryResultsTextsAndStreams) {
  TEIPluginListClass list;
  // The same file is loaded once per mode and gives two separate records, the importer at index 0
  // and the exporter at index 1.
  LoadEIPlugin("EITestFull.plg", list, TEST_TRANSFER_PLUGIN_FOLDER, "I");
  LoadEIPlugin("EITestFull.plg", list, TEST_TRANSFER_PLUGIN_FOLDER, "E");
  TEIPluginRecClass& importer = list.Get(0);
  TEIPluginRecClass& exporter = list.Get(1);

  // The old text shows that a successful call empties the error instead of leaving it alone.
  std::string error = "stale";
  EXPECT_EQ(exporter.Export("<?xml version=\"1.0\"?><transfer/>", error), EI_OK);
  EXPECT_EQ(error, "");
  EXPECT_EQ(exporter.Export("/no/such/out.csv", error), EI_CANNOT_OPEN_OUTPUT);
  EXPECT_EQ(error, "Cannot open Output file /no/such/out.csv\r\nNo such file or directory");
  std::string kept = error;
  EXPECT_EQ(exporter.Export("<?xml?>", error), EI_OK);
  EXPECT_EQ(kept, "Cannot open Output file /no/such/out.csv\r\nNo such file or directory");

  TEIMemoryStream stream;
  stream.Data = "request";
  // The position is set inside the request, yet the answer counts all 7 bytes of "request", not
  // the 3 after position 4. The answer also replaces the request instead of following it.
  stream.Position = 4;
  EXPECT_EQ(importer.Import(stream, error), EI_OK);
  EXPECT_EQ(stream.Data, "answer to 7 bytes");

  EXPECT_EQ(importer.RecCount("/in/file.csv", error), 7);
  // A failed count also returns 0, so only the error text tells it from a file without records.
  EXPECT_EQ(importer.RecCount("/missing", error), 0);
  EXPECT_EQ(error, "Cannot open Import file /missing.\r\nNo such file or directory");

  EXPECT_EQ(importer.FetchRecord("/in/file.csv", 2, "\t", "\""),
            (std::vector<std::string>{"/in/file.csv", "record 2", "quote=\"", "delimiter=\t", ""}));
  // Record 8 lies past the 7 that RecCount gave: the result is an empty list, not an exception.
  EXPECT_EQ(importer.FetchRecord("/in/file.csv", 8, ";", ""), std::vector<std::string>{});
  // FetchRecord has no error argument, so a failure has to arrive as an exception carrying the
  // plug-in's text.
  try {
    importer.FetchRecord("/in/locked.csv", 99, ";", "");
    ADD_FAILURE() << "a failed fetch went unreported";
  } catch (const EExportImportError& e) {
    EXPECT_STREQ(e.what(), "Cannot open Import file /in/locked.csv.\r\nThe file is locked by another program.");
  }
}

// An import answer is handed on as the plug-in writes it, not kept: what a
// plug-in writes after emptying the stream reaches the receiver in order and
// cannot be read back, and a write the receiver refuses, or one anywhere
// but at the end, writes nothing.
TEST(EIPluginHostTest, AStreamWithAReceiverHandsOnWhatIsWrittenAfterItEmpties) {
  TEIMemoryStream stream;
  std::string received;
  bool refuse = false;
  stream.OnWrite = [&](std::string_view piece) {
    if (refuse) return false;
    received += piece;
    return true;
  };
  TEIStream* s = stream.Record();
  stream.Data = "request";
  char buffer[16] = {};
  EXPECT_EQ(s->Read(s->Context, buffer, 7), 7) << "the request is read as before";
  EXPECT_EQ(s->Write(s->Context, "!", 1), 1) << "and written to as before";
  EXPECT_EQ(stream.Data, "request!");
  EXPECT_FALSE(stream.Passing());

  // Clear is what switches the stream over: the "!" written before it went into Data and never
  // reached the receiver.
  s->Clear(s->Context);
  EXPECT_TRUE(stream.Passing());
  EXPECT_EQ(s->Write(s->Context, "<a>", 3), 3);
  EXPECT_EQ(s->Write(s->Context, "text</a>", 8), 8);
  EXPECT_EQ(received, "<a>text</a>");
  EXPECT_EQ(stream.Data, "");
  // Size and position go on counting what was handed on, 3 + 8 = 11, although Data is empty.
  EXPECT_EQ(s->GetSize(s->Context), 11);
  EXPECT_EQ(s->GetPosition(s->Context), 11);
  s->SetPosition(s->Context, 0);
  EXPECT_EQ(s->Read(s->Context, buffer, 16), 0) << "what was handed on is not kept";
  EXPECT_EQ(s->Write(s->Context, "x", 1), 0) << "a write before the end";
  // Back at the end, the receiver's refusal is the only reason left for the next write to return
  // 0.
  s->SetPosition(s->Context, 11);
  refuse = true;
  EXPECT_EQ(s->Write(s->Context, "y", 1), 0);
  EXPECT_EQ(received, "<a>text</a>");
  EXPECT_EQ(s->GetSize(s->Context), 11);
}

// An export document is asked for piece by piece as the plug-in reads it;
// a failure while making it ends the stream and is kept for the caller.
TEST(EIPluginHostTest, AStreamWithASupplierAsksForEachPieceAsItIsRead) {
  TEIMemoryStream stream;
  std::vector<std::string> pieces = {"<a>", "text", "</a>"};
  std::size_t asked = 0;
  stream.OnRead = [&](std::string& piece) {
    // The result says whether more pieces follow: true after the first and second, false after the
    // third. Asking again after false would index past the vector.
    piece += pieces[asked++];
    return asked < pieces.size();
  };
  TEIStream* s = stream.Record();
  char buffer[16] = {};
  EXPECT_EQ(s->GetSize(s->Context), 0);
  // Five bytes take all of "<a>" and two of "text", so two pieces are enough and the third is not
  // yet asked for.
  EXPECT_EQ(s->Read(s->Context, buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "<a>te");
  EXPECT_EQ(asked, 2u) << "nothing is made before it is read";
  EXPECT_EQ(s->GetPosition(s->Context), 5);
  // Bytes already read can be read again: from offset 4 the rest of the 11 bytes is "ext</a>", 7
  // long.
  s->SetPosition(s->Context, 4);
  EXPECT_EQ(s->Read(s->Context, buffer, 16), 7);
  EXPECT_EQ(std::string(buffer, 7), "ext</a>");
  EXPECT_EQ(s->Read(s->Context, buffer, 16), 0);
  EXPECT_EQ(s->GetSize(s->Context), 11);
  EXPECT_FALSE(stream.ReadFailure);

  TEIMemoryStream failing;
  failing.OnRead = [&](std::string&) -> bool { throw std::runtime_error("the query failed"); };
  TEIStream* f = failing.Record();
  // The failed read returns 0, just like the normal end of a stream, so a caller has to look at
  // ReadFailure to tell them apart. Rethrowing it gives back the original exception type.
  EXPECT_EQ(f->Read(f->Context, buffer, 16), 0);
  ASSERT_TRUE(failing.ReadFailure);
  EXPECT_THROW(std::rethrow_exception(failing.ReadFailure), std::runtime_error);
}

}  // namespace
}  // namespace cartavelo
