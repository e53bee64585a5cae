#pragma once

#include <QString>

namespace keywarden {

// A hint as a tooltip shows it: the carriage returns that mark line breaks
// become line feeds.
inline QString HintText(const QString& hint) { return QString(hint).replace(u'\r', u'\n'); }
inline QString HintText(const char* hint) { return HintText(QString::fromUtf8(hint)); }

}  // namespace keywarden
