/*
 * Tests window placement in two layers. ResolveWindowPlacement is checked as a pure function over
 * a table of stored keys, with two side-by-side screens, an origin and size limits. The fixture
 * tests then run SaveWindowPlacement and RestoreWindowPlacement on real widgets through an INI
 * file in a temporary folder. They cover a resizable window, a fixed-size window whose Right and
 * Bottom are never read, and a maximised window whose normal geometry must survive.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include "platform/qt/ini_file.h"
#include "platform/qt/window_placement.h"

// Readable failures.
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace tarnex {
namespace {

// The first screen covers x 0 to 1919 and y 0 to 1079. The second covers x 1920 to 3199 but only y
// 0 to 1023, so a corner at 2000, 1030 lies on neither and moves to the origin.
TEST(ResolveWindowPlacement, StoredKeysScreensAndLimits) {
  const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  const QPoint origin(0, 25);
  const QRect designed(100, 100, 400, 300);
  const QSize minimum(200, 150), maximum(1000, 800);
  struct Case {
    const char* What;
    TWindowPlacement Stored;
    QRect Expected;
  } cases[] = {
      {"nothing stored keeps the design", {}, designed},
      {"position only", {{}, 50, 60, {}, {}, true}, QRect(50, 60, 400, 300)},
      {"position and size", {{}, 50, 60, 50 + 640, 60 + 480, true}, QRect(50, 60, 640, 480)},
      {"size from Right and Bottom alone", {{}, {}, {}, 600, 500, true}, QRect(100, 100, 500, 400)},
      {"too small grows to the minimum", {{}, 50, 60, 150, 70, true}, QRect(50, 60, 200, 150)},
      {"too large shrinks to the maximum", {{}, 0, 0, 5000, 5000, true}, QRect(0, 0, 1000, 800)},
      {"Right not beyond Left keeps the width", {{}, 50, 60, 50, 60 + 480, true}, QRect(50, 60, 400, 480)},
      {"on the second screen", {{}, 2000, 100, {}, {}, true}, QRect(2000, 100, 400, 300)},
      {"last pixel of the first screen", {{}, 1919, 1079, {}, {}, true}, QRect(1919, 1079, 400, 300)},
      {"right of all screens", {{}, 3200, 0, 3200 + 640, 480, true}, QRect(0, 25, 640, 480)},
      {"below the shorter screen", {{}, 2000, 1030, {}, {}, true}, QRect(0, 25, 400, 300)},
      {"negative", {{}, -300, -300, {}, {}, true}, QRect(0, 25, 400, 300)},
      {"extreme values", {{}, 2147483000, -2147483000, 2147483647, 2147483647, true}, QRect(0, 25, 647, 800)},
  };
  // In the extreme case Right minus Left is 2147483647 - 2147483000 = 647, while Bottom minus Top
  // overflows int, is capped and is then cut to the 800 maximum; the corner is off every screen,
  // which gives 0, 25, 647, 800.
  for (const Case& c : cases)
    EXPECT_EQ(ResolveWindowPlacement(c.Stored, designed, screens, origin, minimum, maximum), c.Expected) << c.What;
}

// FDir is declared before FIni, so the temporary folder exists when FIni takes a path inside it;
// each test gets a fresh folder.
class WindowPlacementTest : public ::testing::Test {
 protected:
  QTemporaryDir FDir;
  TIniFile FIni{FDir.filePath("keywarden.ini")};
};

TEST_F(WindowPlacementTest, SaveAndRestoreResizableWindow) {
  QWidget saved;
  saved.setMinimumSize(200, 150);
  saved.setGeometry(120, 130, 640, 480);
  SaveWindowPlacement(FIni, "fViewPasswords", saved, true);
  TIniFile file(FIni.GetFileName());
  EXPECT_EQ(file.ReadSection("fViewPasswords"),
            (QStringList{"Maximized", "Left", "Top", "Right", "Bottom", "Saved"}));
  EXPECT_FALSE(file.ReadBool("fViewPasswords", "Maximized", true));
  // Right and Bottom are one past the window: 120 + 640 = 760 and 130 + 480 = 610.
  EXPECT_EQ(file.ReadInteger("fViewPasswords", "Right", 0), 760);
  EXPECT_EQ(file.ReadInteger("fViewPasswords", "Bottom", 0), 610);
  EXPECT_TRUE(file.ReadBool("fViewPasswords", "Saved", false));

  QWidget restored;
  restored.setMinimumSize(200, 150);
  restored.setGeometry(10, 10, 300, 300);
  EXPECT_TRUE(RestoreWindowPlacement(file, "fViewPasswords", restored, true));
  EXPECT_EQ(restored.geometry(), QRect(120, 130, 640, 480));
  EXPECT_FALSE(restored.windowState().testFlag(Qt::WindowMaximized));

  QWidget unsaved;
  unsaved.setGeometry(10, 10, 300, 300);
  // A section that was never written returns false and, with every key missing, leaves the
  // designed geometry as it was.
  EXPECT_FALSE(RestoreWindowPlacement(file, "fPasswordsMnt", unsaved, true));
  EXPECT_EQ(unsaved.geometry(), QRect(10, 10, 300, 300));
}

TEST_F(WindowPlacementTest, FixedSizeWindowKeepsItsSize) {
  QWidget window;
  window.setGeometry(30, 40, 400, 530);
  SaveWindowPlacement(FIni, "afMain", window, false);
  EXPECT_EQ(FIni.ReadSection("afMain"), (QStringList{"Maximized", "Left", "Top", "Saved"}));
  // Hand-written sizes are not read for a window that does not resize.
  FIni.WriteInteger("afMain", "Right", 1000);
  FIni.WriteInteger("afMain", "Bottom", 1000);
  FIni.WriteString("afMain", "Top", "garbage");
  QWidget again;
  again.setGeometry(5, 6, 400, 530);
  EXPECT_TRUE(RestoreWindowPlacement(FIni, "afMain", again, false));
  // Left 30 comes from the file. Top is not a number, so it counts as missing and the designed 6
  // stays. Right and Bottom are ignored, so the size stays 400 x 530.
  EXPECT_EQ(again.geometry(), QRect(30, 6, 400, 530));
}

TEST_F(WindowPlacementTest, MaximizedWindowKeepsItsNormalPlacement) {
  QWidget window;
  window.setGeometry(50, 60, 300, 200);
  window.showMaximized();
  // Lets the maximise take effect before the state is checked and saved.
  QApplication::processEvents();
  ASSERT_TRUE(window.isMaximized());
  SaveWindowPlacement(FIni, "afMain", window, true);
  EXPECT_TRUE(FIni.ReadBool("afMain", "Maximized", false));
  EXPECT_EQ(FIni.ReadInteger("afMain", "Left", 0), 50);
  EXPECT_EQ(FIni.ReadInteger("afMain", "Right", 0), 350);

  QWidget again;
  again.setGeometry(0, 0, 100, 100);
  RestoreWindowPlacement(FIni, "afMain", again, true);
  EXPECT_TRUE(again.windowState().testFlag(Qt::WindowMaximized));
  // Leaving the maximised state shows the normal geometry that restore set beneath it, rebuilt
  // from the saved Left, Top, Right and Bottom.
  again.showNormal();
  QApplication::processEvents();
  EXPECT_EQ(again.geometry(), QRect(50, 60, 300, 200));
}

}  // namespace
}  // namespace tarnex
