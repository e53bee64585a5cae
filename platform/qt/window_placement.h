// Window placement kept in an INI section named after the window: "Maximized",
// "Left", "Top" (the normal, not maximised, position), "Right" and "Bottom"
// (Left + width and Top + height; only for resizable windows) and "Saved"
// (true once the section was written). Positions are those of the window's
// client area, so a save and a restore give back the same geometry.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

namespace tarnex {

class TIniFile;

struct TWindowPlacement {
  std::optional<bool> Maximized;
  std::optional<int> Left;
  std::optional<int> Top;
  std::optional<int> Right;
  std::optional<int> Bottom;
  bool Saved = false;
};

// Right and Bottom are read only when resizable.
TWindowPlacement ReadWindowPlacement(const TIniFile& ini, const QString& section, bool resizable);
// Writes all keys of one window in one go; Right and Bottom only when resizable.
void WriteWindowPlacement(TIniFile& ini, const QString& section, const QRect& normal, bool maximized,
                          bool resizable);

// The normal geometry for a window designed at designed: each stored key
// replaces its part (a missing one keeps the design); a size comes from Right
// and Bottom only when both lie beyond Left and Top, and is kept within
// minimum and maximum. A top-left corner on none of the screens moves to
// origin with the size kept.
QRect ResolveWindowPlacement(const TWindowPlacement& placement, const QRect& designed,
                             const QList<QRect>& screens, const QPoint& origin, const QSize& minimum,
                             const QSize& maximum);

// Lays the stored placement over the window (call before it is shown or from
// its show handling) and returns Saved, so that a window whose placement was
// saved can skip its designed placement such as centring. The origin is the
// top-left corner of the primary screen's available area.
bool RestoreWindowPlacement(const TIniFile& ini, const QString& section, QWidget& window, bool resizable);
// Stores the window's normal geometry and whether it is maximised.
void SaveWindowPlacement(TIniFile& ini, const QString& section, const QWidget& window, bool resizable);

}  // namespace tarnex
