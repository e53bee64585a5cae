#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPushButton>

#include "common/xprocs/error_guard.h"
#include "common/xprocs/message_service.h"
#include "engine/tarnexcn/errors.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {
namespace {

class ErrorGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { QGuiApplication::setApplicationDisplayName("Keywarden"); }
  void TearDown() override {
    SetApplicationExceptionHandler(nullptr);
    SetErrorDisplay({});
    QGuiApplication::setApplicationDisplayName({});
  }
  TScriptedMessageService FFake;
  TMessageServiceScope FScope{FFake};
};

TEST_F(ErrorGuardTest, ExceptionsBecomeTheErrorDisplay) {
  TTARNEXErrorContext context;
  context.LastErrorTableName = "Groups";
  const ETARNEXEngineError engine(TARNEX_OSENOENT, context);
  struct Case {
    const char* What;
    std::function<void()> Throw;
    QString Expected;
  } cases[] = {
      {"engine error", [&] { throw engine; }, QString::fromUtf8(engine.what())},
      {"UTF-8 message", [] { throw std::runtime_error("Datei \xC3\xBC fehlt"); }, QString::fromUtf8("Datei ü fehlt")},
      {"not a std::exception", [] { throw 42; }, "An unknown error occurred."},
  };
  for (const Case& c : cases) {
    FFake.Calls.clear();
    bool after = false;
    EXPECT_FALSE(GuardSlot([&] {
      c.Throw();
      after = true;
    })) << c.What;
    EXPECT_FALSE(after) << c.What;
    ASSERT_EQ(FFake.Calls.size(), 1u) << c.What;
    EXPECT_EQ(FFake.Calls[0].Title, "Keywarden") << c.What;
    EXPECT_EQ(FFake.Calls[0].Icon, TMsgIcon::Error) << c.What;
    EXPECT_EQ(FFake.Calls[0].Buttons, TMsgButtons::Ok) << c.What;
    const QString& shown = FFake.Calls[0].DetailText.isEmpty() ? FFake.Calls[0].Text : FFake.Calls[0].DetailText;
    EXPECT_EQ(shown, c.Expected) << c.What;
  }
  EXPECT_TRUE(QString::fromUtf8(engine.what()).contains("Groups"));
  FFake.Calls.clear();
  EXPECT_TRUE(GuardSlot([] {}));
  EXPECT_TRUE(FFake.Calls.empty());
}

TEST_F(ErrorGuardTest, GuardedSlotGetsSignalArgumentsAndKeepsTheLoopRunning) {
  QPushButton button;
  button.setCheckable(true);
  std::vector<bool> received;
  QObject::connect(&button, &QPushButton::toggled, &button, Guarded([&](bool checked) {
                     received.push_back(checked);
                     if (checked) throw std::runtime_error("boom");
                   }));
  int plain = 0;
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

TEST_F(ErrorGuardTest, ReportedExceptionsReachTheDisplayOnceInstalled) {
  TTARNEXErrorContext context;
  context.LastErrorTableName = "Passwords";
  const ETARNEXEngineError engine(TARNEX_OSENOENT, context);
  struct Case {
    const char* What;
    std::exception_ptr Error;
    QString Expected;  // empty: nothing is shown
  } cases[] = {
      {"engine error", std::make_exception_ptr(engine), QString::fromUtf8(engine.what())},
      {"database error", std::make_exception_ptr(EDatabaseError("Field 'Notes' cannot be modified")),
       "Field 'Notes' cannot be modified"},
      {"not a std::exception", std::make_exception_ptr(7), "An unknown error occurred."},
      {"abort", std::make_exception_ptr(EAbort()), ""},
  };
  InstallApplicationErrorHandler();
  for (const Case& c : cases) {
    FFake.Calls.clear();
    HandleApplicationException(c.Error);
    if (c.Expected.isEmpty()) {
      EXPECT_TRUE(FFake.Calls.empty()) << c.What;
      continue;
    }
    ASSERT_EQ(FFake.Calls.size(), 1u) << c.What;
    EXPECT_EQ(FFake.Calls[0].Title, "Keywarden") << c.What;
    EXPECT_EQ(FFake.Calls[0].Icon, TMsgIcon::Error) << c.What;
    const QString& shown = FFake.Calls[0].DetailText.isEmpty() ? FFake.Calls[0].Text : FFake.Calls[0].DetailText;
    EXPECT_EQ(shown, c.Expected) << c.What;
  }
}

TEST_F(ErrorGuardTest, AbortIsSilentInGuardsAndEventDelivery) {
  EXPECT_FALSE(GuardSlot([] { Abort(); }));
  QPushButton button;
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&] {
                     ++clicks;
                     Abort();
                   }));
  button.click();
  EXPECT_EQ(clicks, 1);
  ShowException(std::make_exception_ptr(EAbort()));
  EXPECT_TRUE(FFake.Calls.empty());
}

TEST_F(ErrorGuardTest, FailingDisplayDoesNotThrow) {
  int shown = 0;
  SetErrorDisplay([&](const QString&) {
    ++shown;
    throw std::runtime_error("display broken");
  });
  EXPECT_FALSE(GuardSlot([] { throw std::runtime_error("first"); }));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(FFake.Calls.empty());
}

// A handler without a guard: the application's notify shows the error.
class TThrowingObject : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("unguarded");
    return QObject::event(e);
  }
};

TEST_F(ErrorGuardTest, ApplicationCatchesWhatReachesEventDelivery) {
  ASSERT_NE(dynamic_cast<TGuardedApplication*>(QCoreApplication::instance()), nullptr);
  TThrowingObject target;
  QEvent event(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
  ASSERT_EQ(FFake.Calls.size(), 1u);
  EXPECT_EQ(FFake.Calls[0].Text, "unguarded");
}

}  // namespace
}  // namespace tarnex
