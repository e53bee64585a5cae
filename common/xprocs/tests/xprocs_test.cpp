/*
 * Tests the xProcs dialog wrappers against a scripted service, one table row per wrapper. Then
 * tests the cutting of long titles and texts and two path-text helpers. Finally it tests the real
 * QMessageBox, which a timer drives because exec blocks until the box closes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "common/xprocs/xprocs.h"

namespace tarnex {
namespace {

// Each row queues its answers, calls one wrapper, and checks the single recorded request and the
// result. Question's bool becomes 1 or 0, and the void wrappers return 0 through the comma
// operator.
TEST(xProcsDialogs, TitlesIconsButtonsAndAnswers) {
  TScriptedMessageService fake;
  TMessageServiceScope scope(fake);
  struct Case {
    const char* What;
    std::function<int()> Call;  // result as an int, for one table
    std::vector<TMsgResult> Answers;
    int Expected;
    const char* Title;
    TMsgIcon Icon;
    TMsgButtons Buttons;
  } cases[] = {
      {"Question Yes", [] { return int(xProcs::Question("Delete?")); }, {TMsgResult::Yes}, 1, "Confirm",
       TMsgIcon::Question, TMsgButtons::YesNo},
      {"Question No", [] { return int(xProcs::Question("Delete?")); }, {TMsgResult::No}, 0, "Confirm",
       TMsgIcon::Question, TMsgButtons::YesNo},
      {"Question closed", [] { return int(xProcs::Question("Delete?")); }, {}, 0, "Confirm", TMsgIcon::Question,
       TMsgButtons::YesNo},
      {"YesNoCancel No", [] { return int(xProcs::QuestionYesNoCancel("Save?")); }, {TMsgResult::No},
       int(TMsgResult::No), "Confirm", TMsgIcon::Question, TMsgButtons::YesNoCancel},
      {"YesNoCancel closed", [] { return int(xProcs::QuestionYesNoCancel("Save?")); }, {},
       int(TMsgResult::Cancel), "Confirm", TMsgIcon::Question, TMsgButtons::YesNoCancel},
      {"YesNoCancel odd answer", [] { return int(xProcs::QuestionYesNoCancel("Save?")); }, {TMsgResult::Ok},
       int(TMsgResult::Cancel), "Confirm", TMsgIcon::Question, TMsgButtons::YesNoCancel},
      {"Information", [] { return (xProcs::Information("Please choose an alias."), 0); }, {}, 0, "Information",
       TMsgIcon::Information, TMsgButtons::Ok},
      {"ErrorInfo", [] { return (xProcs::ErrorInfo("The current password is not correct."), 0); }, {}, 0, "Error",
       TMsgIcon::Error, TMsgButtons::Ok},
      {"MsgBox", [] { return int(xProcs::MsgBox("T", "x", {TMsgIcon::Warning, TMsgButtons::RetryCancel})); },
       {TMsgResult::Retry}, int(TMsgResult::Retry), "T", TMsgIcon::Warning, TMsgButtons::RetryCancel},
  };
  for (const Case& c : cases) {
    fake.Calls.clear();
    fake.Unanswered = 0;
    // Answers and counters are reset for each row, because the whole table shares one fake.
    fake.Answers.assign(c.Answers.begin(), c.Answers.end());
    EXPECT_EQ(c.Call(), c.Expected) << c.What;
    ASSERT_EQ(fake.Calls.size(), 1u) << c.What;
    EXPECT_EQ(fake.Calls[0].Title, c.Title) << c.What;
    EXPECT_EQ(fake.Calls[0].Icon, c.Icon) << c.What;
    EXPECT_EQ(fake.Calls[0].Buttons, c.Buttons) << c.What;
    EXPECT_EQ(fake.Calls[0].DetailText, QString()) << c.What;
    EXPECT_TRUE(fake.Answers.empty()) << c.What;  // an OK box takes no answer
    // Only a choice box with no queued answer counts as unanswered. An example is "Question
    // closed", whose YesNo escape result, No, gives false.
    EXPECT_EQ(fake.Unanswered, c.Answers.empty() && c.Buttons != TMsgButtons::Ok ? 1 : 0) << c.What;
  }
}

TEST(xProcsDialogs, LongTitleAndTextAreCutWholeTextKept) {
  TScriptedMessageService fake;
  TMessageServiceScope scope(fake);
  const QString emoji = QString::fromUtf8("😀");
  // 99 't' + emoji + "tail" is 104 characters; the cut keeps 99 't' and drops the emoji whole
  // rather than splitting it.
  const QString title = QString(99, u't') + emoji + "tail";
  // 199 'x' + emoji + 50 'y' is 250 characters and cuts to 199 'x' plus the ellipsis, while
  // DetailText keeps all of it.
  const QString text = QString(199, u'x') + emoji + QString(50, u'y');
  xProcs::MsgBox(title, text, {});
  xProcs::MsgBox(QString(100, u't'), QString(200, u'x'), {});
  ASSERT_EQ(fake.Calls.size(), 2u);
  EXPECT_EQ(fake.Calls[0].Title, QString(99, u't') + QChar(0x2026));
  EXPECT_EQ(fake.Calls[0].Text, QString(199, u'x') + QChar(0x2026));
  EXPECT_EQ(fake.Calls[0].DetailText, text);
  EXPECT_EQ(fake.Calls[1].Title, QString(100, u't'));  // at the limit: unchanged
  EXPECT_EQ(fake.Calls[1].Text, QString(200, u'x'));
  EXPECT_EQ(fake.Calls[1].DetailText, QString());
  // Characters, not UTF-16 units: 100 emoji fit.
  EXPECT_EQ(TMessageService::CutText(emoji.repeated(100), 100), emoji.repeated(100));
  // 101 emoji exceed the limit, so 99 are kept and the ellipsis is the 100th character.
  EXPECT_EQ(TMessageService::CutText(emoji.repeated(101), 100), emoji.repeated(99) + QChar(0x2026));
}

TEST(xProcsText, AddSlashAndLastCharacter) {
  const QString emoji = QString::fromUtf8("😀");
  struct Case {
    QString Text, Slashed, Last;
  } cases[] = {
      {"", "", ""},
      {"/", "/", "/"},
      {"/home/me", "/home/me/", "e"},
      {"/home/me/", "/home/me/", "/"},
      {"dir\\", "dir\\/", "\\"},
      {"a" + emoji, "a" + emoji + "/", emoji},
  };
  // The table expects an empty text to stay empty, a backslash not to count as a slash, and a
  // trailing surrogate pair to come back whole as the last character.
  for (const Case& c : cases) {
    EXPECT_EQ(xProcs::strAddSlash(c.Text), c.Slashed) << c.Text.toStdString();
    EXPECT_EQ(xProcs::strLastCh(c.Text), c.Last) << c.Text.toStdString();
  }
}

// Runs action on the message box once it is up; closes it if it never is.
void OnMessageBox(const std::function<void(QMessageBox&)>& action) {
  // Parented to qApp so it outlives this call. It polls every 5 ms, up to 500 times, because exec
  // in the code under test blocks until the box is closed.
  auto* timer = new QTimer(qApp);
  // Shared, so every copy of the lambda counts against one budget.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, action] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr && ++*tries < 500) return;
    timer->stop();
    timer->deleteLater();
    if (box != nullptr) action(*box);
  });
  timer->start(5);
}

TEST(QtMessageService, ShowsPlainTextAndReturnsTheButtonPressed) {
  TQtMessageService real;
  // Tags and an ampersand that must appear literally, which proves that both the box and its label
  // use plain text.
  const QString rich = QStringLiteral("<b>not bold</b> & <a href='x'>no link</a>");
  bool seen = false;
  OnMessageBox([&](QMessageBox& box) {
    seen = true;
    EXPECT_EQ(box.windowTitle(), "Confirm");
    EXPECT_EQ(box.text(), rich);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    int shown = 0;
    for (QLabel* label : box.findChildren<QLabel*>()) {
      if (label->text() != rich) continue;
      ++shown;
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(box.icon(), QMessageBox::Question);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_TRUE(box.isModal());
    // Pressing No on a Yes/No/Cancel box must come back as TMsgResult::No.
    box.button(QMessageBox::No)->click();
  });
  EXPECT_EQ(real.QuestionYesNoCancel(rich), TMsgResult::No);
  EXPECT_TRUE(seen);

  const QString longText = QString(300, u'z');
  OnMessageBox([&](QMessageBox& box) {
    // 300 characters are cut to 199 plus the ellipsis, 200 in all, with the whole text kept as
    // detail.
    EXPECT_EQ(box.text().size(), 200);
    EXPECT_EQ(box.detailedText(), longText);
    EXPECT_EQ(box.icon(), QMessageBox::Critical);
    // Rejecting closes the box without a pressed button. For OkCancel the expected Cancel is also
    // what EscapeResult gives.
    box.reject();  // closed without a button
  });
  EXPECT_EQ(real.MsgBox("Error", longText, {TMsgIcon::Error, TMsgButtons::OkCancel}), TMsgResult::Cancel);
}

}  // namespace
}  // namespace tarnex
