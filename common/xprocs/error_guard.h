// No exception may cross Qt's event loop: every slot body runs inside a guard
// that turns an exception (engine errors included) into the application's
// error display and returns normally.
//
//   connect(bSave, &QPushButton::clicked, this, Guarded([this] { Save(); }));
//   void TfMain::showEvent(QShowEvent*) { GuardSlot([&] { FormShow(); }); }
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace tarnex {

// Shows one error message. The default display is a box with the
// application's display name as title, the error icon and OK, through the
// current message service.
using TErrorDisplay = std::function<void(const QString& message)>;
// An empty display puts the default back.
void SetErrorDisplay(TErrorDisplay display);
void ShowErrorMessage(const QString& message);

// The text of an exception: what() read as UTF-8, or a fixed text for
// exceptions that are not std::exception.
QString ExceptionMessage(const std::exception_ptr& error);
// Shows an exception. EAbort is the silent exception and shows nothing.
// Never throws: a display that fails is reported on stderr.
void ShowException(const std::exception_ptr& error) noexcept;
// Shows the exception being handled; call it only inside a catch block.
void ShowCurrentException() noexcept;

// Sends the exceptions that controls and datasets cannot throw (a data-aware
// edit posting on focus loss, a blob stream released, a grid reloading, a
// failing filter handler) to the error display. Every program calls it once
// at start, right after creating its application object.
void InstallApplicationErrorHandler();

// Runs body; an exception is shown and false returned.
template <class F>
bool GuardSlot(F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

// A slot that runs f inside GuardSlot, with the signal's arguments when f
// takes them and without when it takes none (clicked(bool) to a plain body).
template <class F>
auto Guarded(F f) {
  return [f = std::move(f)](auto&&... args) mutable {
    GuardSlot([&] {
      if constexpr (std::is_invocable_v<F&, decltype(args)...>)
        f(std::forward<decltype(args)>(args)...);
      else
        f();
    });
  };
}

// Last line of defence for handlers that forgot their guard: an exception
// that reaches event delivery is shown instead of ending the program.
class TGuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tarnex
