// The system password is kept as a salted Argon2id hash in libsodium's
// self-describing string form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash").
#pragma once

#include <QString>
#include <cstddef>

namespace keywarden {

struct THashLimits {
  unsigned long long Ops;
  size_t Mem;
};

// libsodium's interactive limits: the program hashes while the user waits.
THashLimits InteractiveHashLimits();
// The cheapest limits libsodium allows (tests).
THashLimits MinimumHashLimits();

// A hash string this program wrote (and libsodium can read back).
bool IsPasswordHash(const QString& stored);
QString HashPassword(const QString& password, THashLimits limits);
// typed against a hash, or against a plain value from an older file in
// constant time. False for an empty stored value.
bool PasswordMatches(const QString& stored, const QString& typed);

}  // namespace keywarden
