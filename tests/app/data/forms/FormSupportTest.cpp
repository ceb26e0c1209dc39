#include "app/data/forms/FormSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <filesystem>
#include <stdexcept>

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
  const TGlyphs glyphs = TakeGlyphs("Pictoset24", {"Folder16", "Help16", "OpenFile"}, TEST_GLYPH_FOLDER);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs.at("Folder16").size(), QSize(32, 16));
  EXPECT_EQ(glyphs.at("Help16").size(), QSize(16, 16));
  EXPECT_TRUE(glyphs.at("OpenFile").isNull());
  // The library is let go of; the pictures stay.
  EXPECT_FALSE(QDir(":/glyphs").exists());
  EXPECT_EQ(glyphs.at("Help16").toImage().pixelColor(3, 3), QColor(0, 160, 0));

  // The first of two glyphs side by side is the button's picture.
  const QIcon icon = GlyphIcon(glyphs.at("Folder16"), 2);
  const QImage normal = icon.pixmap(QSize(16, 16)).toImage();
  EXPECT_EQ(normal.size(), QSize(16, 16));
  EXPECT_EQ(normal.pixelColor(15, 8), QColor(0, 0, 255));
  EXPECT_TRUE(GlyphIcon(QPixmap(), 2).isNull());

  // A library that is nowhere, or a name of another library: null pictures.
  for (const char* library : {"Pictoset8", "Pictoview24"}) {
    const TGlyphs none = TakeGlyphs(library, {"Folder16"}, TEST_GLYPH_FOLDER);
    EXPECT_TRUE(none.at("Folder16").isNull()) << library;
  }
}

TEST_F(FormSupportTest, AnInstalledCopyFindsItsGlyphsInTheSharedFolder) {
  const std::string program = Scratch.Path + "bin";
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(Scratch.Path + "share/cartavelo");
  std::filesystem::copy_file(std::string(TEST_GLYPH_FOLDER) + "/Pictoset24.rcc",
                             Scratch.Path + "share/cartavelo/Pictoset24.rcc");
  EXPECT_FALSE(TakeGlyphs("Pictoset24", {"Help16"}, program).at("Help16").isNull());
  // Another program's folder, with no shared folder beside it.
  std::filesystem::create_directories(Scratch.Path + "opt/bin");
  EXPECT_TRUE(TakeGlyphs("Pictoset24", {"Help16"}, Scratch.Path + "opt/bin").at("Help16").isNull());
}

TEST_F(FormSupportTest, ButtonsWorkWithoutTheirGlyphs) {
  // The program ships no glyph library yet: the buttons keep their texts.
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
