// Version texts, screen scaling, the user of the run, the About box and the
// splash, and the exception net under every event handler.
#include "app/ui/app/ProgramInfo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <stdexcept>

#include "app/data/UiServices.h"
#include "app/ui/app/AboutBox.h"
#include "app/ui/app/Application.h"
#include "app/ui/app/Splash.h"
#include "app/ui/widgets/VistaFunctions.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/app/ui/FormCaptions.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

TEST(ProgramInfoTest, VersionTextsOfTheVersionBlock) {
  struct TCase {
    const char* Version;
    const char* Caption;
    const char* Build;
  };
  // A third part of zero is left out, also when written "00", while "04" keeps its leading zero.
  // The build is the last part, so the lone "3" serves as both version and build, and its caption
  // ends in a point.
  const TCase cases[] = {
      {"2.1.0.57", "Version 2.1", "57"},
      {"2.1.3.57", "Version 2.1.3", "57"},
      {"10.04.00.1234", "Version 10.04", "1234"},
      {"3", "Version 3.", "3"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(VersionCaption(c.Version), c.Caption) << c.Version;
    EXPECT_EQ(VersionBuild(c.Version), c.Build) << c.Version;
  }
  EXPECT_EQ(GetVersionInfoValue(ProgramPath(), "ProductName"), "Cartavelo");
  // An unknown name, and a file without a version block, give an empty text and no error.
  EXPECT_EQ(GetVersionInfoValue(ProgramPath(), "NoSuchName"), "");
  EXPECT_EQ(GetVersionInfoValue("/bin/sh", "FileVersion"), "");
}

TEST(ProgramInfoTest, ScalingRoundsHalvesToEven) {
  struct TCase {
    int Dpi, Pixels, Scaled, Unscaled;
  };
  // Scaling multiplies by Dpi / 96 and unscaling divides by it. At 120, 27 gives 33.75, so 34, and
  // back 21.6, so 22. The halves show the rule: 2 at 120 is 2.5 and becomes 2, 3 at 144 is 4.5 and
  // becomes 4, 5 at 144 is 7.5 and becomes 8, and 17 unscaled at 192 is 8.5 and becomes 8.
  const TCase cases[] = {
      {96, 27, 27, 27}, {120, 27, 34, 22}, {120, 2, 2, 2}, {144, 3, 4, 2}, {144, 5, 8, 3}, {192, 17, 34, 8},
  };
  for (const TCase& c : cases) {
    SetScreenDPI(c.Dpi);
    EXPECT_EQ(IsDefaultDPI(), c.Dpi == 96);
    EXPECT_EQ(ScaleForDPI(c.Pixels), c.Scaled) << c.Dpi << " " << c.Pixels;
    EXPECT_EQ(UnscaleForDPI(c.Pixels), c.Unscaled) << c.Dpi << " " << c.Pixels;
  }
  // The resolution outlives the test, so the default is put back for those that follow.
  SetScreenDPI(96);
}

TEST(ProgramInfoTest, TheUserOfTheRun) {
  // The first argument after the program name wins and further ones are ignored. Without it the
  // second parameter counts, and when that is empty too, the fixed name is used.
  EXPECT_EQ(ResolveCurrentUser({"cartavelo", "ann"}, "bob"), "ann");
  EXPECT_EQ(ResolveCurrentUser({"cartavelo", "ann", "more"}, "bob"), "ann");
  EXPECT_EQ(ResolveCurrentUser({"cartavelo"}, "bob"), "bob");
  EXPECT_EQ(ResolveCurrentUser({"cartavelo"}, ""), "CartaveloUser_1");
  EXPECT_EQ(ResolveCurrentUser({"cartavelo", "  "}, ""), "CartaveloUser_1") << "a blank name names nobody";
  EXPECT_FALSE(NetworkUserName().empty());
}

TEST(ProgramInfoTest, TheAboutBoxAndTheSplashShowTheVersion) {
  const std::string version = GetVersionInfoValue(ProgramPath(), "FileVersion");
  {
    TAboutBox box;
    EXPECT_EQ(box.lblVersion->text().toStdString(), VersionCaption(version));
    EXPECT_EQ(box.lblCopyright->text().toStdString(), GetVersionInfoValue(ProgramPath(), "LegalCopyright"));
    // The caption checked above has no build yet. The flag is set before show(), after which the
    // build is part of the text.
    box.ShowBuild = true;
    box.show();
    EXPECT_EQ(box.lblVersion->text().toStdString(),
              VersionCaption(version) + "   (Build " + VersionBuild(version) + ")");
    box.cmdOK->click();
    EXPECT_EQ(box.result(), QDialog::Accepted);
  }
  // The Help menu's box shows the build: nothing of it is cut at the
  // default font or a larger one.
  for (const double scale : {1.0, 1.3}) {
    // CutCaptionsAt multiplies the font the form has at that moment, so each scale starts from a
    // fresh box; otherwise the factors would add up.
    TAboutBox box;
    box.ShowBuild = true;
    EXPECT_EQ(testing_support::CutCaptionsAt(box, scale), std::vector<std::string>{}) << scale;
  }
  for (const bool buildFlag : {false, true}) {
    // Declared before the splash, which is given a reference to it, so that it is destroyed after
    // the splash.
    testing_support::TScriptedUiServices ui;
    TfrmSplash splash(ui);
    splash.BuildFlag = buildFlag;
    splash.show();
    EXPECT_EQ(splash.lblVersion->text().toStdString(),
              VersionCaption(version) + (buildFlag ? "   Build " + VersionBuild(version) : std::string()));
    EXPECT_FALSE(ui.Busy);
  }
}

TEST(ProgramInfoTest, WithoutTahomaEveryLabelTakesTheFallbackFont) {
  QWidget window;
  // The window is the parent of both labels and deletes them, so they need no delete here.
  auto* verdana = new QLabel("a", &window);
  verdana->setFont(QFont("Verdana"));
  auto* times = new QLabel("b", &window);
  times->setFont(QFont("Times New Roman"));
  // This half has to come first: applying the Arial fallback overwrites the labels' families, and
  // the designed ones could no longer be checked.
  SetFallbackFontName("Tahoma");
  ApplyVistaFonts(window);
  EXPECT_EQ(verdana->font().family(), "Verdana") << "with Tahoma the designed fonts stay";
  SetFallbackFontName("Arial");
  ApplyVistaFonts(window);
  EXPECT_EQ(verdana->font().family(), "Arial");
  EXPECT_EQ(times->font().family(), "Arial");
  EXPECT_EQ(window.font().family(), "Arial");
  // The fallback name is shared by the whole program, so it is set again according to whether this
  // machine has Tahoma.
  SetFallbackFontName(QFontDatabase::hasFamily("Tahoma") ? "Tahoma" : "Arial");
}

// A slot that throws: the application's net shows the message and the
// program goes on. Qt's own frames are built without clean-ups, so what
// they held while the exception passed stays allocated; the net is the last
// resort, and the test runs in a child process whose end is no leak check.
TEST(ProgramInfoTest, AnExceptionOutOfASlotIsShownNotACrash) {
  // The cast gives null when the running application object is of another class; without this one
  // there is no net to test.
  auto* application = dynamic_cast<TCartaveloApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(brisel::testing_support::InChildProcess([application] {
              testing_support::TScriptedUiServices ui;
              application->Services = &ui;
              QPushButton button("Go");
              QObject receiver;
              int calls = 0;
              // A queued connection makes click() only post an event. The slot then throws while
              // the application delivers that event, where the net is, and not up through click()
              // into the test.
              QObject::connect(
                  &button, &QPushButton::clicked, &receiver,
                  [&] {
                    ++calls;
                    throw std::runtime_error("the box is locked");
                  },
                  Qt::QueuedConnection);
              // The counter runs on over the life of the application, so the test compares with
              // its value before the clicks.
              const int caught = application->CaughtExceptions;
              button.click();
              button.click();
              // Delivers both posted calls at once. The second must still run after the first has
              // thrown, hence two calls, two caught exceptions and two messages.
              QCoreApplication::sendPostedEvents(&receiver);
              // The services object is local to this function, so the application must let go of
              // it before it is destroyed.
              application->Services = nullptr;
              EXPECT_EQ(calls, 2);
              EXPECT_EQ(application->CaughtExceptions, caught + 2);
              EXPECT_EQ(ui.Messages.size(), 2u);
              // A failed EXPECT does not stop the function, so this keeps the lines below from
              // indexing an empty list.
              if (ui.Messages.empty()) return;
              EXPECT_EQ(ui.Messages[0].Text, "Error: the box is locked");
              EXPECT_EQ(ui.Messages[0].Kind, mkError);
            }),
            0);
}

}  // namespace
}  // namespace cartavelo
