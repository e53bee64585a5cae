/*
 * Each dialog function forwards to whatever CurrentMessageService returns when it is called. The
 * two text helpers treat a UTF-16 surrogate pair as a single character.
 */
#include "common/xprocs/xprocs.h"

namespace tarnex::xProcs {

TMsgResult MsgBox(const QString& title, const QString& text, TMsgFlags flags) {
  return CurrentMessageService().MsgBox(title, text, flags);
}

bool Question(const QString& text) { return CurrentMessageService().Question(text); }

void Information(const QString& text) { CurrentMessageService().Information(text); }

void ErrorInfo(const QString& text) { CurrentMessageService().ErrorInfo(text); }

TMsgResult QuestionYesNoCancel(const QString& text) { return CurrentMessageService().QuestionYesNoCancel(text); }

QString strAddSlash(const QString& text) {
  // The test goes through strLastCh, so "a/" is returned unchanged and "a" becomes "a/".
  if (text.isEmpty() || strLastCh(text) == QLatin1String("/")) return text;
  return text + u'/';
}

QString strLastCh(const QString& text) {
  if (text.isEmpty()) return {};
  const qsizetype n = text.size();
  // A trailing high-low surrogate pair is returned whole, so a text ending in a character outside
  // the BMP yields two UTF-16 units instead of a lone low surrogate.
  if (n >= 2 && text[n - 1].isLowSurrogate() && text[n - 2].isHighSurrogate()) return text.right(2);
  return text.right(1);
}

}  // namespace tarnex::xProcs
