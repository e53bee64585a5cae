/*
 * Paints a plain panel in up to three layers, each only when its colour is valid. First comes a
 * fill in its own colour unless it follows the parent's colour. Then an outer one-pixel frame in
 * the flat colour, and an inner one in the border colour.
 */
#include "platform/qt/panel.h"

#include <QPainter>

namespace tarnex {

TPanel::TPanel(QWidget* parent) : QWidget(parent) {}

void TPanel::SetColor(const QColor& color) {
  FColor = color;
  FParentColor = false;
  update();
}

void TPanel::SetParentColor(bool value) {
  FParentColor = value;
  update();
}

void TPanel::SetFlatColor(const QColor& color) {
  FFlatColor = color;
  update();
}

void TPanel::SetBorderColor(const QColor& color) {
  FBorderColor = color;
  update();
}

void TPanel::ApplySkinColours(const QColor& content, const QColor& header) {
  FFlatColor = header;
  FBorderColor = content;
  FParentColor = true;
  update();
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  if (!FParentColor && FColor.isValid()) painter.fillRect(r, FColor);
  painter.setBrush(Qt::NoBrush);
  if (FFlatColor.isValid()) {
    painter.setPen(FFlatColor);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle, hence the -1 to stay
    // inside the widget.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
  }
  if (FBorderColor.isValid() && r.width() > 2 && r.height() > 2) {
    painter.setPen(FBorderColor);
    painter.drawRect(r.adjusted(1, 1, -2, -2));
  }
}

}  // namespace tarnex
