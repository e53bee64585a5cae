// Small pieces the windows are built from.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace keywarden {

// A hint as a tooltip shows it: the carriage returns that mark line breaks
// become line feeds.
inline QString HintText(const QString& hint) { return QString(hint).replace(u'\r', u'\n'); }
inline QString HintText(const char* hint) { return HintText(QString::fromUtf8(hint)); }

QPushButton* DialogButton(const QString& caption, const char* name, const char* hint, QWidget* parent);
// A label that shows its text as plain text and focuses buddy.
QLabel* PlainLabel(const QString& text, const char* name, QWidget* buddy, QWidget* parent);
// OK and Cancel at the right end of a row.
QHBoxLayout* ButtonRow(QPushButton* ok, QPushButton* cancel);

}  // namespace keywarden
