// Failures of each kind a program meets, with what its error display shows
// for them, shared by the tests of the display and of the programs.
#pragma once

#include <QString>
#include <functional>
#include <stdexcept>
#include <vector>

#include "common/xprocs/message_service.h"
#include "engine/tarnexcn/error_codes.h"
#include "engine/tarnexcn/errors.h"
#include "platform/dataset/db_errors.h"

namespace tarnex::testing {

struct TErrorCase {
  const char* What;
  std::function<void()> Throw;
  QString Expected;  // empty: nothing is shown
};

inline std::vector<TErrorCase> ErrorCases() {
  TTARNEXErrorContext context;
  context.LastErrorTableName = "Groups";
  const ETARNEXEngineError engine(TARNEX_RECLOCKFAILED, context);
  return {
      {"engine error", [engine] { throw engine; }, QString::fromUtf8(engine.what())},
      {"UTF-8 message", [] { throw std::runtime_error("Datei \xC3\xBC fehlt"); }, QString::fromUtf8("Datei ü fehlt")},
      {"not a std::exception", [] { throw 42; }, "An unknown error occurred."},
      {"abort", [] { Abort(); }, ""},
  };
}

// The texts of the boxes shown, in order, joined by " | ".
inline std::string ShownTexts(const TScriptedMessageService& messages) {
  QStringList texts;
  for (const auto& call : messages.Calls) texts << (call.DetailText.isEmpty() ? call.Text : call.DetailText);
  return texts.join(" | ").toStdString();
}

}  // namespace tarnex::testing
