// The small shared unit of both programs: message dialogs through the current
// message service, and two text helpers.
#pragma once

#include <QString>

#include "common/xprocs/message_service.h"

namespace tarnex::xProcs {

// Title at most 100 characters, text at most 200 (longer text is cut and
// shown whole in the box's details); returns the button pressed.
TMsgResult MsgBox(const QString& title, const QString& text, TMsgFlags flags);
bool Question(const QString& text);
void Information(const QString& text);
void ErrorInfo(const QString& text);
TMsgResult QuestionYesNoCancel(const QString& text);

// text with a path separator ("/") at its end. An empty text stays empty:
// "no folder" must not turn into the root folder.
QString strAddSlash(const QString& text);
// The last character of text (both halves of a surrogate pair), empty for
// an empty text.
QString strLastCh(const QString& text);

}  // namespace tarnex::xProcs
