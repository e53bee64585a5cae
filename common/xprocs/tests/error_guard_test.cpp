/*
 * Checks three routes to an error box through the scripted service: guarded slots, the application
 * exception handler, and unguarded event handlers. EAbort must stay silent on each route, and a
 * display that throws must be contained.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPushButton>

#include "common/xprocs/error_guard.h"
#include "common/xprocs/message_service.h"
#include "common/xprocs/tests/error_cases.h"
#include "engine/tarnexcn/errors.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {
namespace {

class ErrorGuardTest : public ::testing::Test {
 protected:
  // The default display uses this name as its title, so every box in these tests is expected to
  // carry it.
  void SetUp() override { QGuiApplication::setApplicationDisplayName("Keywarden"); }
  void TearDown() override {
    // Resets the handler, the display and the name, so no test inherits another's settings.
    SetApplicationExceptionHandler(nullptr);
    SetErrorDisplay({});
    QGuiApplication::setApplicationDisplayName({});
  }
  TScriptedMessageService FFake;
  // Declared after FFake, so the fake exists before the scope installs it and is still alive when
  // the scope restores the previous service.
  TMessageServiceScope FScope{FFake};
};

// Through a slot's guard and, once installed, through the handler that
// controls and datasets report to; EAbort is silent on both roads.
TEST_F(ErrorGuardTest, ExceptionsBecomeTheErrorDisplay) {
  InstallApplicationErrorHandler();
  for (const testing::TErrorCase& c : testing::ErrorCases()) {
    FFake.Calls.clear();
    bool after = false;
    EXPECT_FALSE(GuardSlot([&] {
      c.Throw();
      after = true;
    })) << c.What;
    EXPECT_FALSE(after) << c.What;
    std::exception_ptr error;
    try {
      c.Throw();
    } catch (...) {
      error = std::current_exception();
    }
    HandleApplicationException(error);
    // Each case is shown twice, once by the guard and once by the handler, so its text appears as
    // "X | X". The abort case shows no box at all.
    const std::string expected = c.Expected.isEmpty() ? "" : (c.Expected + " | " + c.Expected).toStdString();
    EXPECT_EQ(testing::ShownTexts(FFake), expected) << c.What;
    for (const TMessageBoxRequest& call : FFake.Calls) {
      EXPECT_EQ(call.Title, "Keywarden") << c.What;
      EXPECT_EQ(call.Icon, TMsgIcon::Error) << c.What;
      EXPECT_EQ(call.Buttons, TMsgButtons::Ok) << c.What;
    }
  }
  EXPECT_TRUE(testing::ErrorCases()[0].Expected.contains("Groups"));  // the context names the table
  FFake.Calls.clear();
  EXPECT_TRUE(GuardSlot([] {}));
  EXPECT_TRUE(FFake.Calls.empty());
}

TEST_F(ErrorGuardTest, GuardedSlotGetsSignalArgumentsAndKeepsTheLoopRunning) {
  QPushButton button;
  button.setCheckable(true);
  std::vector<bool> received;
  // Clicking a checkable button emits toggled before clicked. The first click throws in the
  // toggled slot, yet the clicked slot still runs; the second click throws in the clicked slot
  // instead.
  QObject::connect(&button, &QPushButton::toggled, &button, Guarded([&](bool checked) {
                     received.push_back(checked);
                     if (checked) throw std::runtime_error("boom");
                   }));
  int plain = 0;
  // clicked carries a bool that this body does not take, so Guarded calls it without arguments.
  QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&] {
                     if (++plain == 2) throw std::runtime_error("second click");
                   }));
  button.click();
  button.click();
  EXPECT_EQ(received, (std::vector<bool>{true, false}));
  EXPECT_EQ(plain, 2);
  ASSERT_EQ(FFake.Calls.size(), 2u);
  EXPECT_EQ(FFake.Calls[0].Text, "boom");
  EXPECT_EQ(FFake.Calls[1].Text, "second click");
}

TEST_F(ErrorGuardTest, FailingDisplayDoesNotThrow) {
  int shown = 0;
  SetErrorDisplay([&](const QString&) {
    ++shown;
    throw std::runtime_error("display broken");
  });
  EXPECT_FALSE(GuardSlot([] { throw std::runtime_error("first"); }));
  EXPECT_EQ(shown, 1);
  // The custom display replaces the default, so the fake never sees the message, and the display's
  // own exception ends inside ShowException.
  EXPECT_TRUE(FFake.Calls.empty());
}

// A handler without a guard: the application's notify shows the error (an
// abort silently).
class TThrowingObject : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("unguarded");
    if (e->type() == QEvent::User + 1) Abort();
    return QObject::event(e);
  }
};

TEST_F(ErrorGuardTest, ApplicationCatchesWhatReachesEventDelivery) {
  // sendEvent passes through notify, which is overridden only by TGuardedApplication; the test
  // environment creates that class.
  ASSERT_NE(dynamic_cast<TGuardedApplication*>(QCoreApplication::instance()), nullptr);
  TThrowingObject target;
  QEvent aborted(QEvent::Type(QEvent::User + 1));
  EXPECT_FALSE(QCoreApplication::sendEvent(&target, &aborted));
  QEvent event(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
  EXPECT_EQ(testing::ShownTexts(FFake), "unguarded");
}

}  // namespace
}  // namespace tarnex
