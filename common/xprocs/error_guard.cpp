#include "common/xprocs/error_guard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>

#include "common/xprocs/message_service.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {
namespace {

TErrorDisplay& Display() {
  static TErrorDisplay display;
  return display;
}

void DefaultDisplay(const QString& message) {
  // Without an application no box can be shown (an error while the program
  // is being torn down): stderr keeps the message.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::fprintf(stderr, "Error: %s\n", message.toLocal8Bit().constData());
    return;
  }
  QString title = QGuiApplication::applicationDisplayName();
  if (title.isEmpty()) title = QCoreApplication::translate("xProcs", "Error");
  CurrentMessageService().MsgBox(title, message, {TMsgIcon::Error, TMsgButtons::Ok});
}

}  // namespace

void SetErrorDisplay(TErrorDisplay display) { Display() = std::move(display); }

void ShowErrorMessage(const QString& message) {
  if (Display())
    Display()(message);
  else
    DefaultDisplay(message);
}

QString ExceptionMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QCoreApplication::translate("xProcs", "An unknown error occurred.");
  }
}

void ShowException(const std::exception_ptr& error) noexcept {
  QString message;
  try {
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      // The silent exception: the operation stopped on purpose.
      return;
    } catch (...) {
    }
    message = ExceptionMessage(error);
    ShowErrorMessage(message);
  } catch (...) {
    // Nothing is left to show it with; stderr at least keeps the message.
    std::fprintf(stderr, "Error: %s\n", message.toLocal8Bit().constData());
  }
}

void ShowCurrentException() noexcept { ShowException(std::current_exception()); }

void InstallApplicationErrorHandler() {
  SetApplicationExceptionHandler([](std::exception_ptr error) { ShowException(error); });
}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

}  // namespace tarnex
