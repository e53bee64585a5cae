// One QApplication for the whole test run, created before the first test and
// destroyed after the last, on the offscreen platform unless one is chosen.
// It is the guarded application, so that its notify can be tested.
#include <gtest/gtest.h>

#include <memory>

#include "common/xprocs/error_guard.h"

namespace {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    FApp = std::make_unique<tarnex::TGuardedApplication>(FArgc, FArgv);
  }
  void TearDown() override { FApp.reset(); }

 private:
  int FArgc = 1;
  char FName[16] = "xprocs_tests";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<tarnex::TGuardedApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace
