// Message boxes. Windows and presenters ask through a TMessageService, so that
// tests can put a scripted one in place of the real dialogs. Text is always
// shown as plain text: user data never renders as markup.
#pragma once

#include <QString>
#include <deque>
#include <vector>

namespace tarnex {

enum class TMsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class TMsgIcon { None, Information, Warning, Error, Question };
enum class TMsgResult { None, Ok, Cancel, Yes, No, Abort, Retry, Ignore };

struct TMsgFlags {
  TMsgIcon Icon = TMsgIcon::None;
  TMsgButtons Buttons = TMsgButtons::Ok;
};

// One box as it is shown: title and text within their limits, and the whole
// text as detail when the text had to be cut.
struct TMessageBoxRequest {
  QString Title;
  QString Text;
  QString DetailText;
  TMsgIcon Icon = TMsgIcon::None;
  TMsgButtons Buttons = TMsgButtons::Ok;
};

class TMessageService {
 public:
  // In characters; a longer title is cut with "…", a longer text is cut the
  // same way and shown whole in the box's details.
  static constexpr int MaxTitleLength = 100;
  static constexpr int MaxTextLength = 200;

  virtual ~TMessageService() = default;

  // Shows a box modal to the whole application and returns the button pressed;
  // a box closed without a button gives EscapeResult of its buttons.
  virtual TMsgResult Show(const TMessageBoxRequest& request) = 0;

  TMsgResult MsgBox(const QString& title, const QString& text, TMsgFlags flags);
  // "Confirm", question icon, Yes and No: true for Yes.
  bool Question(const QString& text);
  // "Information", information icon, OK.
  void Information(const QString& text);
  // "Error", error icon, OK.
  void ErrorInfo(const QString& text);
  // "Confirm", question icon, Yes, No and Cancel: Yes or No as pressed,
  // Cancel for anything else.
  TMsgResult QuestionYesNoCancel(const QString& text);

  static TMessageBoxRequest MakeRequest(const QString& title, const QString& text, TMsgFlags flags);
  // What closing a box without pressing a button means.
  static TMsgResult EscapeResult(TMsgButtons buttons);
  // At most max characters (never half a surrogate pair), ending in "…" when cut.
  static QString CutText(const QString& text, int max);
};

// The real dialogs (QMessageBox), owned by the main form (see form_procs.h)
// or else by the active window.
class TQtMessageService : public TMessageService {
 public:
  TMsgResult Show(const TMessageBoxRequest& request) override;
};

// Records every box and answers boxes that offer a choice from Answers, in
// order; boxes with only OK answer Ok without using an answer. A choice box
// shown when Answers is empty counts in Unanswered and gets its escape result.
class TScriptedMessageService : public TMessageService {
 public:
  TMsgResult Show(const TMessageBoxRequest& request) override;

  std::deque<TMsgResult> Answers;
  std::vector<TMessageBoxRequest> Calls;
  int Unanswered = 0;
};

// The service xProcs and the error display use: the one set last, or a
// TQtMessageService.
TMessageService& CurrentMessageService();
// Null puts the real dialogs back.
void SetMessageService(TMessageService* service);

// Puts a service in place for a scope (tests).
class TMessageServiceScope {
 public:
  explicit TMessageServiceScope(TMessageService& service);
  ~TMessageServiceScope();
  TMessageServiceScope(const TMessageServiceScope&) = delete;
  TMessageServiceScope& operator=(const TMessageServiceScope&) = delete;

 private:
  TMessageService* FPrevious;
};

}  // namespace tarnex
