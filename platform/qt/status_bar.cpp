/*
 * Status-bar panes that paint a caption over an optional fill colour; subclasses add a label in
 * front, show a lock key's state, or show the time. TStatusPane::paintEvent fills the pane and
 * then calls the virtual PaintText, which each subclass overrides to draw around or after the base
 * caption. The key and clock panes poll with their own QTimer and update their state or caption on
 * each tick.
 */
#include "platform/qt/status_bar.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#ifdef TARNEX_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace tarnex {
namespace {

// Horizontal padding on each side of the text; sizeHint includes it.
constexpr int kTextMargin = 6;

}  // namespace

TStatusPane::TStatusPane(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  // The fixed vertical policy keeps the pane at the height its sizeHint gives.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TStatusPane::SetColor(const QColor& color) {
  FColor = color;
  update();
}

void TStatusPane::SetFontColor(const QColor& color) {
  FFontColor = color;
  update();
}

void TStatusPane::SetCaption(const QString& caption) {
  FCaption = caption;
  // The caption's width feeds sizeHint, so the layout must be told to recompute it.
  updateGeometry();
  update();
}

void TStatusPane::ApplySkinColours(const QColor& content, const QColor& header) {
  FColor = header;
  FFontColor = content;
  update();
}

QSize TStatusPane::sizeHint() const {
  const QFontMetrics fm(font());
  // Width is the caption plus both margins, so a 40-pixel caption gives 52; height adds 6 pixels
  // to the font's line height.
  return {fm.horizontalAdvance(FCaption) + 2 * kTextMargin, fm.height() + 6};
}

void TStatusPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // An invalid colour leaves the pane unfilled, so whatever is behind it shows through.
  if (FColor.isValid()) painter.fillRect(rect(), FColor);
  PaintText(painter, rect().adjusted(kTextMargin, 0, -kTextMargin, 0));
}

void TStatusPane::PaintText(QPainter& painter, const QRect& area) {
  // Falls back to the palette's window text colour when no font colour has been set.
  painter.setPen(FFontColor.isValid() ? FFontColor : palette().color(QPalette::WindowText));
  painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, FCaption);
}

TVersionStatusPane::TVersionStatusPane(QWidget* parent) : TStatusPane(parent) {}

void TVersionStatusPane::SetFieldLabel(const QString& label) {
  FFieldLabel = label;
  updateGeometry();
  update();
}

void TVersionStatusPane::SetFieldLabelColor(const QColor& color) {
  FFieldLabelColor = color;
  update();
}

void TVersionStatusPane::ApplySkinColours(const QColor& content, const QColor& header) {
  // Sets the label colour, then lets the base class set the fill and font colours and repaint.
  FFieldLabelColor = content;
  TStatusPane::ApplySkinColours(content, header);
}

QSize TVersionStatusPane::sizeHint() const {
  QSize size = TStatusPane::sizeHint();
  if (!FFieldLabel.isEmpty()) size.rwidth() += QFontMetrics(font()).horizontalAdvance(FFieldLabel + ' ');
  return size;
}

void TVersionStatusPane::PaintText(QPainter& painter, const QRect& area) {
  QRect rest = area;
  if (!FFieldLabel.isEmpty()) {
    const QString label = FFieldLabel + ' ';
    painter.setPen(FFieldLabelColor.isValid() ? FFieldLabelColor : palette().color(QPalette::WindowText));
    painter.drawText(rest, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
    // The caption starts after the label and its trailing space.
    rest.setLeft(rest.left() + painter.fontMetrics().horizontalAdvance(label));
  }
  TStatusPane::PaintText(painter, rest);
}

std::optional<bool> KeyLockState(Qt::Key key) {
#ifdef TARNEX_HAVE_X11
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return std::nullopt;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return std::nullopt;
  Display* display = x11->display();
  // Only NumLock and CapsLock map to indicator names; any other key has no known state.
  const char* name = key == Qt::Key_NumLock ? "Num Lock" : key == Qt::Key_CapsLock ? "Caps Lock" : nullptr;
  if (name == nullptr) return std::nullopt;
  // Only an existing indicator counts: a missing atom means the server has
  // no such indicator and cannot tell.
  const Atom atom = XInternAtom(display, name, True);
  Bool on = False;
  if (atom == None || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return std::nullopt;
  return on != False;
#else
  (void)key;
  return std::nullopt;
#endif
}

TKeyStatusPane::TKeyStatusPane(Qt::Key key, QWidget* parent) : TStatusPane(parent), FKey(key) {
  SetCaption(key == Qt::Key_NumLock ? QStringLiteral("NUM") : QStringLiteral("CAPS"));
  connect(&FTimer, &QTimer::timeout, this, &TKeyStatusPane::UpdateState);
  FTimer.start(250);
  UpdateState();
}

void TKeyStatusPane::UpdateState() {
  const std::optional<bool> state = KeyLockState(FKey);
  // Repaints only when the state changes, so a steady state costs no repaint on each 250 ms poll.
  if (state == FKeyOn) return;
  FKeyOn = state;
  update();
}

void TKeyStatusPane::PaintText(QPainter& painter, const QRect& area) {
  // An off or unknown state draws the caption faded. The opacity is then restored so that later
  // painting is not affected.
  if (!FKeyOn.value_or(false)) painter.setOpacity(0.35);
  TStatusPane::PaintText(painter, area);
  painter.setOpacity(1.0);
}

TClockStatusPane::TClockStatusPane(TFormatter formatter, QWidget* parent)
    : TStatusPane(parent), FFormatter(std::move(formatter)) {
  connect(&FTimer, &QTimer::timeout, this, &TClockStatusPane::UpdateTime);
  FTimer.start(1000);
  UpdateTime();
}

// Each tick goes through SetCaption, so the pane resizes when the formatted text changes width.
void TClockStatusPane::UpdateTime() { SetCaption(FFormatter(QDateTime::currentDateTime())); }

}  // namespace tarnex
