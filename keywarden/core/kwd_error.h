// The program's own refusals (save checks and the like); they reach the
// application's error display like engine errors do.
#pragma once

#include <QString>
#include <stdexcept>

namespace keywarden {

class KWD_Error : public std::runtime_error {
 public:
  explicit KWD_Error(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace keywarden
