// Skins: named colour schemes applied to the whole application as a palette.
// Each skin also names two colours that windows read to colour their panels
// and status panes: "ContentColor" (the window surface) and
// "HeaderBackgroundColor" (panel lines, status panes).
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace tarnex {

struct TSkinColours {
  QColor Content;    // window surface, "ContentColor"
  QColor Header;     // "HeaderBackgroundColor"
  QColor Text;       // text on the window surface and on buttons
  QColor Base;       // entry fields and grids
  QColor Highlight;  // selection
};

// A control that takes colours from the active skin when its window applies
// them. Panels: flat (line) colour := header, border colour := content, and
// the panel shows its parent's colour. Version status panes: colour := header,
// font and field label colour := content. Key and clock status panes: colour
// := header, font colour := content.
class ISkinColoured {
 public:
  virtual ~ISkinColoured() = default;
  virtual void ApplySkinColours(const QColor& content, const QColor& header) = 0;
};

class TSkinController : public QObject {
  Q_OBJECT

 public:
  // The skin names in list order; position DefaultSkinIndex is the default.
  static const QStringList& SkinNames();
  static constexpr int DefaultSkinIndex = 3;
  static QString DefaultSkinName();
  // Position of a name, matched ignoring case; -1 when unknown.
  static int SkinIndex(const QString& name);
  // Colours and palette of a skin; an unknown name gives the default skin's.
  static TSkinColours SkinColours(const QString& name);
  static QPalette SkinPalette(const QString& name);

  // The controller whose skin the application shows, or null.
  static TSkinController* Active();

  explicit TSkinController(QObject* parent = nullptr);
  ~TSkinController() override;

  // Empty until a skin is set.
  QString GetSkinName() const { return FSkinName; }
  bool HasSkin() const { return !FSkinName.isEmpty(); }
  // Applies the skin to the application at once (Fusion style, so that every
  // control follows the palette) and makes this controller the active one.
  // An unknown name gives the default skin; the stored name is the list's
  // spelling.
  void SetSkinName(const QString& name);
  // "ContentColor" or "HeaderBackgroundColor" of the current skin; an invalid
  // colour for other names or when no skin is set.
  QColor GetSkinColor(const QString& colorName) const;

 signals:
  void SkinChanged(const QString& name);

 private:
  QString FSkinName;
};

}  // namespace tarnex
