// Keeps an entry within a string field's size, which counts UTF-8 bytes, so
// that nothing typed is cut when it is stored.
#pragma once

#include <QValidator>

namespace keywarden {

class TByteLengthValidator : public QValidator {
 public:
  TByteLengthValidator(int maxBytes, QObject* parent) : QValidator(parent), FMaxBytes(maxBytes) {}

  State validate(QString& input, int&) const override {
    return input.toUtf8().size() <= FMaxBytes ? Acceptable : Invalid;
  }

 private:
  int FMaxBytes;
};

}  // namespace keywarden
