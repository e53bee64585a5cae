/*
 * Builds a box request by cutting the title and text to their limits, passes it to the current
 * service's Show, and maps the answer back to TMsgResult. The real service drives a QMessageBox,
 * while the scripted one records each request and replays queued answers. One file-level pointer
 * holds the current service: null means a function-static TQtMessageService. TMessageServiceScope
 * swaps that pointer in and restores the one it replaced, so scopes must end in the reverse order
 * of their creation.
 */
#include "common/xprocs/message_service.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "common/xprocs/form_procs.h"

namespace tarnex {
namespace {

TMessageService* gService = nullptr;

// TMsgIcon::None, and any value outside the enum, falls through to NoIcon.
QMessageBox::Icon ToQt(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Information: return QMessageBox::Information;
    case TMsgIcon::Warning: return QMessageBox::Warning;
    case TMsgIcon::Error: return QMessageBox::Critical;
    case TMsgIcon::Question: return QMessageBox::Question;
    case TMsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQt(TMsgButtons buttons) {
  switch (buttons) {
    case TMsgButtons::Ok: return QMessageBox::Ok;
    case TMsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case TMsgButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TMsgButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TMsgButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case TMsgButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

// A box closed without a button reports NoButton, which takes the default branch and becomes the
// escape result for the buttons offered.
TMsgResult FromQt(QMessageBox::StandardButton button, TMsgButtons buttons) {
  switch (button) {
    case QMessageBox::Ok: return TMsgResult::Ok;
    case QMessageBox::Cancel: return TMsgResult::Cancel;
    case QMessageBox::Yes: return TMsgResult::Yes;
    case QMessageBox::No: return TMsgResult::No;
    case QMessageBox::Abort: return TMsgResult::Abort;
    case QMessageBox::Retry: return TMsgResult::Retry;
    case QMessageBox::Ignore: return TMsgResult::Ignore;
    default: return TMessageService::EscapeResult(buttons);
  }
}

}  // namespace

QString TMessageService::CutText(const QString& text, int max) {
  // Count whole characters, so that a cut never splits a surrogate pair.
  int count = 0;
  // cut stays -1 until the max-th character begins. Example: max 100 and a title of 99 't', an
  // emoji and "tail". cut becomes 99 at the emoji, the first 't' of "tail" makes count 101, and
  // the result is 99 't' plus the ellipsis, exactly 100 characters.
  qsizetype cut = -1;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The low half of a pair is not counted, so a pair is one character and cut can only land at
    // the start of a character.
    if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) continue;
    if (count == max - 1) cut = i;
    if (++count > max) return text.left(cut) + QChar(0x2026);
  }
  return text;
}

TMsgResult TMessageService::EscapeResult(TMsgButtons buttons) {
  switch (buttons) {
    case TMsgButtons::Ok: return TMsgResult::Ok;
    case TMsgButtons::YesNo: return TMsgResult::No;
    case TMsgButtons::AbortRetryIgnore: return TMsgResult::Abort;
    case TMsgButtons::OkCancel:
    case TMsgButtons::YesNoCancel:
    case TMsgButtons::RetryCancel: break;
  }
  return TMsgResult::Cancel;
}

TMessageBoxRequest TMessageService::MakeRequest(const QString& title, const QString& text, TMsgFlags flags) {
  TMessageBoxRequest r;
  r.Title = CutText(title, MaxTitleLength);
  r.Text = CutText(text, MaxTextLength);
  // Only a cut text keeps the whole as detail; a cut title adds nothing.
  if (r.Text != text) r.DetailText = text;
  r.Icon = flags.Icon;
  r.Buttons = flags.Buttons;
  return r;
}

TMsgResult TMessageService::MsgBox(const QString& title, const QString& text, TMsgFlags flags) {
  return Show(MakeRequest(title, text, flags));
}

bool TMessageService::Question(const QString& text) {
  return MsgBox(QCoreApplication::translate("xProcs", "Confirm"), text, {TMsgIcon::Question, TMsgButtons::YesNo}) == TMsgResult::Yes;
}

void TMessageService::Information(const QString& text) {
  MsgBox(QCoreApplication::translate("xProcs", "Information"), text, {TMsgIcon::Information, TMsgButtons::Ok});
}

void TMessageService::ErrorInfo(const QString& text) {
  MsgBox(QCoreApplication::translate("xProcs", "Error"), text, {TMsgIcon::Error, TMsgButtons::Ok});
}

TMsgResult TMessageService::QuestionYesNoCancel(const QString& text) {
  TMsgResult r = MsgBox(QCoreApplication::translate("xProcs", "Confirm"), text, {TMsgIcon::Question, TMsgButtons::YesNoCancel});
  // Any other answer, such as Ok from a scripted service, becomes Cancel.
  return r == TMsgResult::Yes || r == TMsgResult::No ? r : TMsgResult::Cancel;
}

TMsgResult TQtMessageService::Show(const TMessageBoxRequest& request) {
  // The box is application-modal, so every other window is blocked while it
  // is up; afterwards the window that was active gets the focus back.
  QPointer<QWidget> active = QApplication::activeWindow();
  QWidget* owner = MainForm() != nullptr ? MainForm() : active.data();
  QMessageBox box(ToQt(request.Icon), request.Title, request.Text, ToQt(request.Buttons), owner);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  if (!request.DetailText.isEmpty()) box.setDetailedText(request.DetailText);
  box.exec();
  const TMsgResult result = FromQt(box.standardButton(box.clickedButton()), request.Buttons);
  // active is a QPointer, so a window destroyed while exec ran its event loop is skipped here
  // rather than dereferenced.
  if (active) active->activateWindow();
  return result;
}

TMsgResult TScriptedMessageService::Show(const TMessageBoxRequest& request) {
  Calls.push_back(request);
  // An OK-only box offers no decision, so it takes nothing from the answer queue.
  if (request.Buttons == TMsgButtons::Ok) return TMsgResult::Ok;
  if (Answers.empty()) {
    ++Unanswered;
    return EscapeResult(request.Buttons);
  }
  TMsgResult r = Answers.front();
  Answers.pop_front();
  return r;
}

TMessageService& CurrentMessageService() {
  if (gService != nullptr) return *gService;
  // Created on first use, and only when no service has been set.
  static TQtMessageService real;
  return real;
}

void SetMessageService(TMessageService* service) { gService = service; }

// Saves the raw pointer, not the service it resolves to. A scope opened while gService is null
// therefore restores null, which means the real dialogs.
TMessageServiceScope::TMessageServiceScope(TMessageService& service) : FPrevious(gService) {
  gService = &service;
}

TMessageServiceScope::~TMessageServiceScope() { gService = FPrevious; }

}  // namespace tarnex
