/*
 * Keeps a guarded pointer to the main window, centres windows with integer arithmetic on frame
 * geometry, and applies the active skin's colours to a window and to every skinned control below
 * it. The main-form pointer is a QPointer, so it reads null once that widget is destroyed.
 */
#include "common/xprocs/form_procs.h"

#include <QPointer>
#include <QWidget>

#include "platform/qt/skin_controller.h"

namespace tarnex {
namespace {

QPointer<QWidget>& MainFormRef() {
  static QPointer<QWidget> form;
  return form;
}

// Walks direct children depth first. A child that is a window is skipped together with its whole
// subtree, because the continue comes before the recursion.
void ColourChildren(QWidget& widget, const QColor& content, const QColor& header) {
  for (QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;  // a window of its own colours itself
    if (auto* coloured = dynamic_cast<ISkinColoured*>(child)) coloured->ApplySkinColours(content, header);
    ColourChildren(*child, content, header);
  }
}

}  // namespace

void SetMainForm(QWidget* form) { MainFormRef() = form; }

QWidget* MainForm() { return MainFormRef().data(); }

QPoint CenteredPosition(const QRect& around, const QSize& size) {
  // Integer division truncates toward zero, which is the rounding wanted.
  return {around.left() + (around.width() - size.width()) / 2, around.top() + (around.height() - size.height()) / 2};
}

void CenterFormToParent(QWidget& form, const QWidget& parent) {
  form.move(CenteredPosition(parent.frameGeometry(), form.frameGeometry().size()));
}

void CenterFormToMain(QWidget& form) {
  // A form that is itself the main form stays where it is.
  if (QWidget* main = MainForm(); main != nullptr && main != &form) CenterFormToParent(form, *main);
}

void SetFormColours(QWidget& form) {
  const TSkinController* skin = TSkinController::Active();
  if (skin == nullptr || !skin->HasSkin()) return;
  const QColor content = skin->GetSkinColor(QStringLiteral("ContentColor"));
  const QColor header = skin->GetSkinColor(QStringLiteral("HeaderBackgroundColor"));
  QPalette palette = form.palette();
  palette.setColor(QPalette::Window, content);
  form.setPalette(palette);
  // Without auto-fill, the palette's Window colour is not painted behind the form.
  form.setAutoFillBackground(true);
  ColourChildren(form, content, header);
}

}  // namespace tarnex
