/*
 * Turns done/total counts into truncated percentages, and calls the report function only when the
 * percentage has risen by at least the step since the last report; Finish adds a closing 100.
 */
#include "engine/tarnexen/progress.h"

#include <algorithm>

namespace tarnex {

TTARNEXProgressReporter::TTARNEXProgressReporter(int stepPercent, std::function<void(int)> report)
    : FStepPercent(std::clamp(stepPercent, 1, 100)), FReport(std::move(report)) {}

void TTARNEXProgressReporter::Update(int64_t done, int64_t total) {
  if (!FReport || total <= 0) return;
  done = std::clamp<int64_t>(done, 0, total);
  // Wide product: done * 100 overflows 64 bits for the largest counts.
  int percent = static_cast<int>(static_cast<__int128>(done) * 100 / total);
  // With a step of 5 and a last report of 7, done 10 of 100 gives 10, a rise of only 3, so nothing
  // is reported.
  if (percent - FLastReported < FStepPercent) return;
  FLastReported = percent;
  FReportedHundred = percent == 100;
  FReport(percent);
}

void TTARNEXProgressReporter::Finish() {
  if (!FReport || FReportedHundred) return;
  FLastReported = 100;
  FReportedHundred = true;
  FReport(100);
}

}  // namespace tarnex
