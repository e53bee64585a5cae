#include "keywarden/app/keywarden_app.h"

#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "common/xprocs/error_guard.h"
#include "components/tarnextb/engine_component.h"
#include "keywarden/forms/main_form.h"
#include "keywarden/store/component_store.h"

// Resources live in a static library: registered by hand.
static void InitResources() { Q_INIT_RESOURCE(keywarden); }

namespace keywarden {

void InitApplication(QApplication& app) {
  InitResources();
  // Errors that controls and datasets cannot throw reach the error display.
  tarnex::InstallApplicationErrorHandler();
  // The application name doubles as the error display's title; a display
  // name would be appended to every window title.
  app.setApplicationName(QStringLiteral("Keywarden"));
  app.setApplicationVersion(QStringLiteral(KEYWARDEN_VERSION));
  app.setDesktopFileName(QStringLiteral("keywarden"));
  app.setWindowIcon(QIcon(QStringLiteral(":/keywarden/keywarden.png")));
}

TKeywardenApp::TKeywardenApp(const QString& settingsFolder)
    : FSettings(settingsFolder), FStore(std::make_unique<TComponentStore>()) {
  FMain = std::make_unique<TafMain>(FSettings, *FStore);
}

TKeywardenApp::~TKeywardenApp() {
  FMain.reset();
  FStore.reset();
  tarnex::FinalizeComponents();
}

namespace {

constexpr char kNoDisplay[] =
    "keywarden needs a graphical desktop, and there is no display to show it on.\n"
    "Start it from a desktop session (or set DISPLAY or WAYLAND_DISPLAY).\n";

// Qt ends the process when it finds no display; say so plainly instead of
// a platform plugin's report and a core dump.
void NoDisplayHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return;
  }
  std::fputs(kNoDisplay, stderr);
  std::_Exit(1);
}

}  // namespace

bool HasDisplay() {
  // A platform named by hand (offscreen, vnc, ...) needs no desktop.
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int RunKeywarden(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  // Only while the display is looked for: a display named but out of reach.
  QtMessageHandler previous = qInstallMessageHandler(NoDisplayHandler);
  tarnex::TGuardedApplication app(argc, argv);
  qInstallMessageHandler(previous);
  InitApplication(app);
  std::unique_ptr<TKeywardenApp> program;
  if (!tarnex::GuardSlot([&] { program = std::make_unique<TKeywardenApp>(); })) return 1;
  program->MainWindow().show();
  const int exitCode = app.exec();
  program.reset();
  return exitCode;
}

}  // namespace keywarden
