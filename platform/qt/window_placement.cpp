/*
 * Keeps a window's placement in an INI section and lays it back on the window. SaveWindowPlacement
 * picks the normal, unmaximised geometry and hands it to WriteWindowPlacement, which writes every
 * key inside one TIniUpdate. RestoreWindowPlacement reads the keys back through
 * ReadWindowPlacement and collects the screen rectangles and an origin. It leaves the arithmetic
 * to ResolveWindowPlacement, which touches no screen or widget itself, and reapplies the maximised
 * state last.
 */
#include "platform/qt/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/qt/ini_file.h"

namespace tarnex {
namespace {

// Reading and writing both use these names, so a renamed key makes sections saved earlier read as
// missing.
const QString kMaximized = QStringLiteral("Maximized");
const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kRight = QStringLiteral("Right");
const QString kBottom = QStringLiteral("Bottom");
const QString kSaved = QStringLiteral("Saved");

// An absent key gives nullopt, so a stored 0 can be told apart from no value.
std::optional<int> ReadInt(const TIniFile& ini, const QString& section, const QString& key) {
  if (!ini.ValueExists(section, key)) return std::nullopt;
  // A value that is not a number counts as missing, so the design stays; it
  // is the one value that reads back as whichever default is given.
  const int a = ini.ReadInteger(section, key, 0);
  const int b = ini.ReadInteger(section, key, 1);
  if (a != b) return std::nullopt;
  return a;
}

}  // namespace

TWindowPlacement ReadWindowPlacement(const TIniFile& ini, const QString& section, bool resizable) {
  TWindowPlacement p;
  // Without the key, Maximized stays unset, and restore then keeps whatever state the window
  // already has.
  if (ini.ValueExists(section, kMaximized)) p.Maximized = ini.ReadBool(section, kMaximized, false);
  p.Left = ReadInt(ini, section, kLeft);
  p.Top = ReadInt(ini, section, kTop);
  if (resizable) {
    p.Right = ReadInt(ini, section, kRight);
    p.Bottom = ReadInt(ini, section, kBottom);
  }
  p.Saved = ini.ReadBool(section, kSaved, false);
  return p;
}

void WriteWindowPlacement(TIniFile& ini, const QString& section, const QRect& normal, bool maximized,
                          bool resizable) {
  TIniUpdate update(ini);
  ini.WriteBool(section, kMaximized, maximized);
  ini.WriteInteger(section, kLeft, normal.left());
  ini.WriteInteger(section, kTop, normal.top());
  if (resizable) {
    // Right is one past the last column, Left + width, not QRect::right(); e.g. 120 + 640 = 760.
    ini.WriteInteger(section, kRight, normal.left() + normal.width());
    ini.WriteInteger(section, kBottom, normal.top() + normal.height());
  }
  ini.WriteBool(section, kSaved, true);
}

QRect ResolveWindowPlacement(const TWindowPlacement& placement, const QRect& designed,
                             const QList<QRect>& screens, const QPoint& origin, const QSize& minimum,
                             const QSize& maximum) {
  const int left = placement.Left.value_or(designed.left());
  const int top = placement.Top.value_or(designed.top());
  // A stored edge changes the size only when it lies strictly beyond Left or Top, worked out in 64
  // bits and capped at 1 << 24. For example, Right 50 with Left 50 keeps the designed width.
  QSize size = designed.size();
  // 64-bit sums: hand-edited values near the int limits must not overflow.
  if (placement.Right && static_cast<long long>(*placement.Right) > left)
    size.setWidth(static_cast<int>(std::min<long long>(static_cast<long long>(*placement.Right) - left, 1 << 24)));
  if (placement.Bottom && static_cast<long long>(*placement.Bottom) > top)
    size.setHeight(static_cast<int>(std::min<long long>(static_cast<long long>(*placement.Bottom) - top, 1 << 24)));
  // The maximum is first raised to the minimum, so the minimum wins when the two conflict. For
  // example, Right 150 and Bottom 70 at 50, 60 give 100 x 10, which is raised to a 200 x 150
  // minimum.
  size = size.expandedTo(minimum).boundedTo(maximum.expandedTo(minimum));
  QRect r(QPoint(left, top), size);
  // Only the top-left corner is tested, and QRect::contains counts the last row and column, so a
  // window at 1919, 1079 on a 1920 x 1080 screen stays put. With no screens at all, every corner
  // moves to the origin.
  const bool onScreen =
      std::any_of(screens.begin(), screens.end(), [&](const QRect& s) { return s.contains(r.topLeft()); });
  if (!onScreen) r.moveTopLeft(origin);
  return r;
}

bool RestoreWindowPlacement(const TIniFile& ini, const QString& section, QWidget& window, bool resizable) {
  const TWindowPlacement p = ReadWindowPlacement(ini, section, resizable);
  QList<QRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) screens << s->geometry();
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QPoint origin = primary ? primary->availableGeometry().topLeft() : QPoint(0, 0);
  const bool maximized = window.isMaximized();
  // A maximised window is designed from its normal geometry; if that is empty, the current
  // geometry is used instead.
  QRect designed = maximized ? window.normalGeometry() : window.geometry();
  if (designed.isEmpty()) designed = window.geometry();
  const QRect normal =
      ResolveWindowPlacement(p, designed, screens, origin, window.minimumSize(), window.maximumSize());
  // The maximised flag is cleared before setGeometry and set again afterwards, so the geometry is
  // applied to the normal placement.
  if (maximized) window.setWindowState(window.windowState() & ~Qt::WindowMaximized);
  window.setGeometry(normal);
  if (p.Maximized.value_or(maximized)) window.setWindowState(window.windowState() | Qt::WindowMaximized);
  return p.Saved;
}

void SaveWindowPlacement(TIniFile& ini, const QString& section, const QWidget& window, bool resizable) {
  // A full-screen window also saves its normal geometry, but only isMaximized is written as the
  // flag, so such a window is stored as not maximised.
  QRect normal = window.isMaximized() || window.isFullScreen() ? window.normalGeometry() : window.geometry();
  if (normal.isEmpty()) normal = window.geometry();
  WriteWindowPlacement(ini, section, normal, window.isMaximized(), resizable);
}

}  // namespace tarnex
