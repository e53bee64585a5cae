/*
 * Checks the Qt status-bar panes. After ApplySkinColours a pane takes the header colour as its
 * background and the content colour for its text and field label, and it paints that background
 * itself. A field label adds to a pane's width, and a clock pane takes its caption from the
 * formatter it is given. Under the offscreen platform the lock-key state stays unknown.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include "platform/qt/status_bar.h"

namespace tarnex {
namespace {

// Samples a pixel just inside the corner of an image that was filled black first, so the result is
// black unless the pane painted its own background.
QColor Background(QWidget& pane) {
  pane.resize(120, 20);
  QImage image(pane.size(), QImage::Format_ARGB32);
  image.fill(Qt::black);
  pane.render(&image);
  return image.pixelColor(1, 1);
}

TEST(StatusPanes, TakeSkinColoursAndFillThemselves) {
  const QColor content(0xFC, 0xE9, 0xD2), header(0xA8, 0x40, 0x0C);
  TVersionStatusPane version;
  version.SetFieldLabel("Version");
  version.SetCaption("4.51");
  version.SetColor(QColor(185, 209, 233));
  EXPECT_EQ(Background(version), QColor(185, 209, 233));
  version.ApplySkinColours(content, header);
  EXPECT_EQ(version.GetColor(), header);
  EXPECT_EQ(version.GetFontColor(), content);
  EXPECT_EQ(version.GetFieldLabelColor(), content);
  EXPECT_EQ(Background(version), header);
  // The label and the version both count in the pane's width.
  TStatusPane plain;
  plain.SetCaption("4.51");
  EXPECT_GT(version.sizeHint().width(), plain.sizeHint().width());

  // The formatter ignores the time it is given, so the caption checked next can only have come
  // from calling it.
  TClockStatusPane clock([](const QDateTime&) { return QStringLiteral("9:30 am   05 Mar 2024"); });
  EXPECT_EQ(clock.GetCaption(), "9:30 am   05 Mar 2024");
  clock.ApplySkinColours(content, header);
  EXPECT_EQ(clock.GetColor(), header);
  EXPECT_EQ(clock.GetFontColor(), content);
}

TEST(StatusPanes, LockKeysAreUnknownWithoutAnXServer) {
  ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
  EXPECT_EQ(KeyLockState(Qt::Key_NumLock), std::nullopt);
  EXPECT_EQ(KeyLockState(Qt::Key_CapsLock), std::nullopt);
  TKeyStatusPane caps(Qt::Key_CapsLock);
  EXPECT_EQ(caps.GetCaption(), "CAPS");
  EXPECT_FALSE(caps.GetKeyOn().has_value());
}

}  // namespace
}  // namespace tarnex
