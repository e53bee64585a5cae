#include "keywarden/app/keywarden_app.h"

#include <QIcon>

#include "common/xprocs/error_guard.h"
#include "components/tarnextb/engine_component.h"
#include "keywarden/forms/main_form.h"
#include "keywarden/store/component_store.h"

// Resources live in a static library: registered by hand.
static void InitResources() { Q_INIT_RESOURCE(keywarden); }

namespace keywarden {

void InitApplication(QApplication& app) {
  InitResources();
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

int RunKeywarden(int argc, char** argv) {
  tarnex::TGuardedApplication app(argc, argv);
  InitApplication(app);
  std::unique_ptr<TKeywardenApp> program;
  if (!tarnex::GuardSlot([&] { program = std::make_unique<TKeywardenApp>(); })) return 1;
  program->MainWindow().show();
  const int exitCode = app.exec();
  program.reset();
  return exitCode;
}

}  // namespace keywarden
