// A plain panel: a container drawn with a one-pixel flat line in FlatColor and
// an inner line in BorderColor. With ParentColor (the default) it shows its
// parent's colour; otherwise it fills itself with Color.
#pragma once

#include <QColor>
#include <QWidget>

#include "platform/qt/skin_controller.h"

namespace tarnex {

class TPanel : public QWidget, public ISkinColoured {
  Q_OBJECT

 public:
  explicit TPanel(QWidget* parent = nullptr);

  QColor GetColor() const { return FColor; }
  void SetColor(const QColor& color);
  bool GetParentColor() const { return FParentColor; }
  void SetParentColor(bool value);
  QColor GetFlatColor() const { return FFlatColor; }
  void SetFlatColor(const QColor& color);
  QColor GetBorderColor() const { return FBorderColor; }
  void SetBorderColor(const QColor& color);

  void ApplySkinColours(const QColor& content, const QColor& header) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor FColor;
  bool FParentColor = true;
  QColor FFlatColor;
  QColor FBorderColor;
};

}  // namespace tarnex
