// The callbacks through which long operations report (progress, steps, log
// lines, lost data, the question whether to stop) and the rule by which
// progress is reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/tarnexen/filter.h"

namespace tarnex {

// What a session hands to every open database, and a database to its
// cursors and statements. Unset members cost nothing.
struct TTARNEXDatabaseEventHandlers {
  // The function of callback filters that name only their filter object.
  TTARNEXFilterCallback OnFilter;
  // Set abort to stop the operation.
  std::function<void(int percentDone, bool& abort)> OnAbortProgress;
  // May set stopAsking (accept the rest silently) or clear
  // continueOperation (abandon the operation).
  std::function<void(int cause, const std::string& context, bool& stopAsking, bool& continueOperation)> OnDataLost;
  std::function<void(int percentDone)> OnProgress;
  std::function<void(const std::string& message)> OnLog;
  std::function<void(const std::string& step, int percentDone)> OnSteppedProgress;
};

// Reports a truncated percentage each time it has grown by at least the
// step (100 / the session's progress steps) since the last report, and once
// more at 100 when the operation is finished.
class TTARNEXProgressReporter {
 public:
  TTARNEXProgressReporter(int stepPercent, std::function<void(int percentDone)> report);
  // done of total units; the percentage never goes back.
  void Update(int64_t done, int64_t total);
  // Reports 100 unless that was the last report.
  void Finish();
  int GetLastReported() const { return FLastReported; }

 private:
  int FStepPercent;
  std::function<void(int)> FReport;
  int FLastReported = 0;
  bool FReportedHundred = false;
};

}  // namespace tarnex
