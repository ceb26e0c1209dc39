#include "app/data/forms/FormSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/forms/DrawnGlyphs.h"
#include "app/data/forms/SelectFolder.h"
#include "tests/app/data/forms/FormsTestSupport.h"

namespace cartavelo {
namespace {

using FormSupportTest = testing_support::FormsTest;

TEST_F(FormSupportTest, TheToolbarLibraryFollowsTheColourDepth) {
  const std::pair<std::int32_t, const char*> cases[] = {{1, "Pictoset8"},   {8, "Pictoset8"},   {15, "Pictoset8"},
                                                        {16, "Pictoset24"}, {24, "Pictoset24"}, {32, "Pictoset24"}};
  for (const auto& [depth, library] : cases) EXPECT_EQ(ToolbarGlyphLibrary(depth), library) << depth;
}

TEST_F(FormSupportTest, GlyphsAreCopiedOutOfTheLibraryByName) {
  const TGlyphs glyphs = TakeGlyphs("Pictoset24", {"Folder16", "Help16", "NoSuchPicture"}, TEST_GLYPH_FOLDER);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs.at("Folder16").size(), QSize(32, 16));
  EXPECT_EQ(glyphs.at("Help16").size(), QSize(16, 16));
  EXPECT_TRUE(glyphs.at("NoSuchPicture").isNull());
  // The library is let go of; the pictures stay.
  EXPECT_FALSE(QDir(":/glyphs").exists());
  EXPECT_EQ(glyphs.at("Help16").toImage().pixelColor(3, 3), QColor(0, 160, 0));

  // The first of two glyphs side by side is the button's picture.
  const QIcon icon = GlyphIcon(glyphs.at("Folder16"), 2);
  const QImage normal = icon.pixmap(QSize(16, 16)).toImage();
  EXPECT_EQ(normal.size(), QSize(16, 16));
  EXPECT_EQ(normal.pixelColor(15, 8), QColor(0, 0, 255));
  EXPECT_TRUE(GlyphIcon(QPixmap(), 2).isNull());

  // A library that is nowhere, or a name of another library: the program's
  // own drawing, or a null picture for a name it does not draw either.
  for (const char* library : {"Pictoset8", "Pictoview24"}) {
    const TGlyphs none = TakeGlyphs(library, {"Help16", "NoSuchPicture"}, TEST_GLYPH_FOLDER);
    EXPECT_EQ(none.at("Help16").toImage(), DrawnGlyph("Help16").toImage()) << library;
    EXPECT_TRUE(none.at("NoSuchPicture").isNull()) << library;
  }
}

// No glyph library ships: every picture the windows load by name is drawn
// by the program, one glyph of its size, with something on it; a strip's
// caller takes it whole.
TEST_F(FormSupportTest, EveryPictureTheWindowsLoadIsDrawnWithoutALibrary) {
  std::vector<std::string> names = {"Destroyed",  "Help16",     "Dates16",    "Filter16", "NewFolder16",
                                    "Folder16",   "CloseBtn",   "UnDo16",     "Print16",  "SaveFile",
                                    "Forward",    "Back",       "OpenFile",   "Import16", "Export16",
                                    "PrintSetup", "Previewbtn", "PreviewBtn", "Refresh24"};
  for (const char* tool :
       {"New",      "Edit",     "Print",    "Undo",   "Delete",  "Destroy",   "FolderWiz", "CheckOut",
        "CheckIn",  "NewBox",   "EditBox",  "Help",   "Dates",   "Filter",    "Find",      "NewFolder",
        "Folder",   "Batch",    "Import",   "ZoomIn", "ZoomOut", "ZoomWidth", "ZoomPage",  "FirstPage",
        "PrevPage", "NextPage", "LastPage", "Exit",   "Export"})
    for (const char* size : {"16", "24"}) names.push_back(std::string(tool) + size);
  const std::string nowhere = Scratch.Path + "no glyphs";
  std::filesystem::create_directories(nowhere);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const QPixmap picture = TakeGlyphs("Pictoset24", {name}, nowhere).at(name);
    ASSERT_FALSE(picture.isNull());
    const int side = name == "Destroyed" ? 14 : name.ends_with("24") ? 24 : 16;
    EXPECT_EQ(picture.size(), QSize(side, side));
    const QImage image = picture.toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) inked += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
    EXPECT_GT(inked, side * side / 10) << "a picture with next to nothing on it";
    EXPECT_EQ(GlyphIcon(picture, 2).availableSizes().value(0, picture.size()), picture.size());
  }
}

TEST_F(FormSupportTest, AnInstalledCopyFindsItsGlyphsInTheSharedFolder) {
  const std::string program = Scratch.Path + "bin";
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(Scratch.Path + "share/cartavelo");
  std::filesystem::copy_file(std::string(TEST_GLYPH_FOLDER) + "/Pictoset24.rcc",
                             Scratch.Path + "share/cartavelo/Pictoset24.rcc");
  const QColor libraryGreen(0, 160, 0);
  EXPECT_EQ(TakeGlyphs("Pictoset24", {"Help16"}, program).at("Help16").toImage().pixelColor(3, 3), libraryGreen);
  // Another program's folder, with no shared folder beside it: the drawn one.
  std::filesystem::create_directories(Scratch.Path + "opt/bin");
  EXPECT_NE(TakeGlyphs("Pictoset24", {"Help16"}, Scratch.Path + "opt/bin").at("Help16").toImage().pixelColor(3, 3),
            libraryGreen);
}

TEST_F(FormSupportTest, ButtonsWorkWithoutTheirGlyphs) {
  // With the program's own pictures the buttons keep their texts too.
  TfrmSelectFolder dialog(Ui);
  dialog.HelpContext = 3;
  int browsed = 0;
  dialog.BrowseFolder = [&](QWidget*, const QString&) {
    ++browsed;
    return QString("/x");
  };
  dialog.show();
  EXPECT_EQ(dialog.spdBrowse->text(), "&Browse...");
  dialog.spdBrowse->click();
  EXPECT_EQ(browsed, 1);
}

TEST_F(FormSupportTest, AGuardedErrorBecomesAPlainMessage) {
  Ui.Busy = true;
  bool ran = false;
  RunGuarded(Ui, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(Ui.Messages.empty());
  RunGuarded(Ui, [] { throw std::runtime_error("disk full"); });
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "");
  EXPECT_EQ(Ui.Messages[0].Text, "Error: disk full");
  EXPECT_EQ(Ui.Messages[0].Kind, mkNone);
  EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
  EXPECT_FALSE(Ui.Busy);
}

}  // namespace
}  // namespace cartavelo
