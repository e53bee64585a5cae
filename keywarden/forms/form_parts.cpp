/*
 * Builds the small widgets the dialogs share: a named button whose tooltip is its hint text, a
 * named plain-text label tied to a buddy control, and a layout row that pushes OK and Cancel to
 * the right.
 */
#include "keywarden/forms/form_parts.h"

namespace keywarden {

QPushButton* DialogButton(const QString& caption, const char* name, const char* hint, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setToolTip(HintText(hint));
  return b;
}

QLabel* PlainLabel(const QString& text, const char* name, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setBuddy(buddy);
  return label;
}

QHBoxLayout* ButtonRow(QPushButton* ok, QPushButton* cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

}  // namespace keywarden
