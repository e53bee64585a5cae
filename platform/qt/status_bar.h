// Status bar panes: a version pane with a field label, key-state panes for
// Num Lock and Caps Lock, and a clock. Each pane fills itself with its colour
// and takes skin colours like the other skinned controls: colour := header,
// font colour := content (and, for the version pane, field label colour :=
// content).
#pragma once

#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "platform/qt/skin_controller.h"

namespace tarnex {

class TStatusPane : public QFrame, public ISkinColoured {
  Q_OBJECT

 public:
  explicit TStatusPane(QWidget* parent = nullptr);

  QColor GetColor() const { return FColor; }
  void SetColor(const QColor& color);
  QColor GetFontColor() const { return FFontColor; }
  void SetFontColor(const QColor& color);
  QString GetCaption() const { return FCaption; }
  void SetCaption(const QString& caption);

  void ApplySkinColours(const QColor& content, const QColor& header) override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Draws the text part; the version pane puts its field label in front.
  virtual void PaintText(QPainter& painter, const QRect& area);

 private:
  QColor FColor;
  QColor FFontColor;
  QString FCaption;
};

// "Version" followed by the program's version.
class TVersionStatusPane : public TStatusPane {
  Q_OBJECT

 public:
  explicit TVersionStatusPane(QWidget* parent = nullptr);

  QString GetFieldLabel() const { return FFieldLabel; }
  void SetFieldLabel(const QString& label);
  QColor GetFieldLabelColor() const { return FFieldLabelColor; }
  void SetFieldLabelColor(const QColor& color);

  void ApplySkinColours(const QColor& content, const QColor& header) override;
  QSize sizeHint() const override;

 protected:
  void PaintText(QPainter& painter, const QRect& area) override;

 private:
  QString FFieldLabel;
  QColor FFieldLabelColor;
};

// The state of a lock key as the display server reports it; nullopt when the
// display server cannot tell (offscreen, Wayland).
std::optional<bool> KeyLockState(Qt::Key key);

// Shows its caption in full while the lock key is on and faded while off.
// Polls the key state, since no event reports a change made in another
// window.
class TKeyStatusPane : public TStatusPane {
  Q_OBJECT

 public:
  // key: Qt::Key_NumLock or Qt::Key_CapsLock.
  explicit TKeyStatusPane(Qt::Key key, QWidget* parent = nullptr);

  Qt::Key GetKey() const { return FKey; }
  // nullopt while the display server cannot tell.
  std::optional<bool> GetKeyOn() const { return FKeyOn; }
  // Reads the key state now.
  void UpdateState();

 protected:
  void PaintText(QPainter& painter, const QRect& area) override;

 private:
  Qt::Key FKey;
  std::optional<bool> FKeyOn;
  QTimer FTimer;
};

// The current date and time in a caller's format, updated every second.
class TClockStatusPane : public TStatusPane {
  Q_OBJECT

 public:
  using TFormatter = std::function<QString(const QDateTime&)>;
  explicit TClockStatusPane(TFormatter formatter, QWidget* parent = nullptr);
  void UpdateTime();

 private:
  TFormatter FFormatter;
  QTimer FTimer;
};

}  // namespace tarnex
