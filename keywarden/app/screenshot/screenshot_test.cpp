// The real program on a virtual X display: a seeded store is unlocked, and
// the main window and the Settings dialog are saved as PNG files beside the
// test (screenshots/), then checked for the design's width and the skin's
// colours as the X server shows them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "common/xprocs/error_guard.h"
#include "common/xprocs/message_service.h"
#include "components/tarnextb/engine_component.h"
#include "keywarden/app/keywarden_app.h"
#include "keywarden/core/private_dir.h"
#include "keywarden/forms/main_form.h"
#include "keywarden/forms/set_skin_form.h"
#include "keywarden/store/component_store.h"
#include "platform/qt/skin_controller.h"

namespace keywarden {
namespace {

// What the X server shows of a widget, in the widget's own coordinates.
QImage Grab(QWidget& widget) {
  QApplication::processEvents();
  QTest::qWait(100);  // let the server finish painting
  const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
  return widget.screen()->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height()).toImage();
}

void Save(const QImage& image, const char* name) {
  QDir().mkpath(KEYWARDEN_SCREENSHOT_DIR);
  const QString path = QStringLiteral(KEYWARDEN_SCREENSHOT_DIR "/") + name;
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  std::printf("screenshot: %s\n", qPrintable(path));
}

// The colour at a point of a child widget, read from the window's image.
QColor PixelOf(const QImage& image, QWidget& window, QWidget& child, QPoint at) {
  const QPoint p = child.mapTo(&window, at);
  return image.pixelColor(p);
}

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display (run it under xvfb-run)";
    ASSERT_TRUE(FHome.isValid());
    qputenv("HOME", QFile::encodeName(FHome.path()));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
    static int argc = 1;
    static char name[] = "keywarden";
    static char* argv[] = {name, nullptr};
    FApp = std::make_unique<tarnex::TGuardedApplication>(argc, argv);
    InitApplication(*FApp);
  }
  void TearDown() override {
    FProgram.reset();
    FApp.reset();
  }
  // A store with three groups and a system password, in the folder the
  // program will look at.
  void Seed() {
    TKeywardenSettings settings(TKeywardenSettings::DefaultSettingsFolder(), MinimumHashLimits());
    settings.SetSystemPassword("Seed pass 1");
    settings.SetSkin(31, "Pumpkin");
    {
      TComponentStore store;
      store.Connect({settings.GetDataFolder(), PreparePrivateDirectory(settings.GetIniPath()), "TkMarblehood#3548"});
      store.CreateTables();
      store.OpenTables();
      for (const char* name : {"Bank", "E-mail", "Shopping"}) store.AddGroup(name);
    }
    tarnex::FinalizeComponents();
  }

  QTemporaryDir FHome;
  std::unique_ptr<tarnex::TGuardedApplication> FApp;
  std::unique_ptr<TKeywardenApp> FProgram;
};

TEST_F(ScreenshotTest, MainWindowAndSettingsShowTheSkin) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Seed();
  tarnex::TScriptedMessageService messages;
  tarnex::TMessageServiceScope scope(messages);
  FProgram = std::make_unique<TKeywardenApp>();
  TafMain& w = FProgram->MainWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::keyClicks(w.ePassword, "Seed pass 1");
  QTest::keyClick(w.ePassword, Qt::Key_Return);
  ASSERT_FALSE(w.ePassword->isEnabled()) << "not unlocked";
  EXPECT_EQ(w.gGroups->model()->rowCount(), 3);

  const QImage main = Grab(w);
  Save(main, "afMain.png");
  const tarnex::TSkinColours pumpkin = tarnex::TSkinController::SkinColours("Pumpkin");
  EXPECT_EQ(w.width(), 400);
  EXPECT_EQ(main.width(), 400);
  // A status pane is filled with the header colour; a panel draws its line in
  // the header colour, its border in the content colour, and shows the
  // window's content colour inside.
  EXPECT_EQ(PixelOf(main, w, *w.spVersion, {1, 1}), pumpkin.Header);
  EXPECT_EQ(PixelOf(main, w, *w.spClock, {w.spClock->width() - 2, 1}), pumpkin.Header);
  EXPECT_EQ(PixelOf(main, w, *w.pTop, {0, w.pTop->height() / 2}), pumpkin.Header);
  EXPECT_EQ(PixelOf(main, w, *w.pTop, {1, w.pTop->height() / 2}), pumpkin.Content);
  EXPECT_EQ(PixelOf(main, w, *w.pTop, {3, 3}), pumpkin.Content);

  bool dialogSeen = false;
  QTimer::singleShot(300, [&] {
    auto* d = qobject_cast<TfSetSkin*>(QApplication::activeModalWidget());
    if (d == nullptr) {
      ADD_FAILURE() << "the Settings dialog did not open";
      return;
    }
    dialogSeen = true;
    const QImage settings = Grab(*d);
    Save(settings, "fSetSkin.png");
    EXPECT_EQ(settings.pixelColor(2, 2), pumpkin.Content);
    d->pcSettings->setCurrentWidget(d->tsSkin);
    const QImage skinTab = Grab(*d);
    Save(skinTab, "fSetSkin-skin.png");
    d->reject();
  });
  QTest::mouseClick(w.bSettings, Qt::LeftButton);
  EXPECT_TRUE(dialogSeen);
  EXPECT_TRUE(messages.Calls.empty()) << messages.Calls.front().Text.toStdString();
}

}  // namespace
}  // namespace keywarden
