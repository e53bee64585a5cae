/*
 * Hashes and checks the system password with libsodium. HashPassword writes an Argon2id string,
 * and IsPasswordHash tells such a string apart from a plain value. PasswordMatches verifies the
 * typed text against a hash, or compares fixed-size digests of both texts when the stored value is
 * plain. The functions that call libsodium's password hashing first go through InitSodium.
 * TSecretBytes holds each password's UTF-8 bytes only for the length of one call and wipes them
 * afterwards.
 */
#include "keywarden/core/system_password.h"

#include <sodium.h>

#include <QByteArray>
#include <array>
#include <stdexcept>

namespace keywarden {
namespace {

void InitSodium() {
  // The static is set once per process, so sodium_init runs once; if it fails, that result is kept
  // and every later call throws.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("The password hashing library could not be initialised.");
}

// UTF-8 bytes that are wiped when they go out of scope.
class TSecretBytes {
 public:
  explicit TSecretBytes(const QString& text) : FBytes(text.toUtf8()) {}
  // The bytes are wiped on every exit path, including when hashing throws.
  ~TSecretBytes() { sodium_memzero(FBytes.data(), static_cast<size_t>(FBytes.size())); }
  // Copying is refused, so the secret bytes belong to a single object that wipes them.
  TSecretBytes(const TSecretBytes&) = delete;
  TSecretBytes& operator=(const TSecretBytes&) = delete;
  const char* Data() const { return FBytes.constData(); }
  size_t Size() const { return static_cast<size_t>(FBytes.size()); }

 private:
  QByteArray FBytes;
};

using TDigest = std::array<unsigned char, crypto_generichash_BYTES>;

TDigest Digest(const TSecretBytes& bytes) {
  TDigest digest{};
  // The digest is unkeyed and always crypto_generichash_BYTES long, whatever the length of the
  // text.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.Data()),
                     bytes.Size(), nullptr, 0);
  return digest;
}

}  // namespace

THashLimits InteractiveHashLimits() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

THashLimits MinimumHashLimits() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

bool IsPasswordHash(const QString& stored) {
  InitSodium();
  // Strings without the Argon2id prefix are rejected before libsodium parses anything.
  if (!stored.startsWith(QStringLiteral(crypto_pwhash_argon2id_STRPREFIX))) return false;
  const QByteArray bytes = stored.toUtf8();
  // -1 means libsodium cannot read the string as a hash of its own.
  return crypto_pwhash_str_needs_rehash(bytes.constData(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) !=
         -1;
}

QString HashPassword(const QString& password, THashLimits limits) {
  InitSodium();
  const TSecretBytes bytes(password);
  // crypto_pwhash_STRBYTES leaves room for the longest hash string and its terminating NUL.
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, bytes.Data(), bytes.Size(), limits.Ops, limits.Mem, crypto_pwhash_ALG_ARGON2ID13) !=
      0)
    throw std::runtime_error("Not enough memory to protect the password.");
  // The hash string is ASCII, so Latin-1 gives it back unchanged.
  return QString::fromLatin1(hash);
}

bool PasswordMatches(const QString& stored, const QString& typed) {
  // An empty stored value matches nothing, not even an empty typed text.
  if (stored.isEmpty()) return false;
  const TSecretBytes bytes(typed);
  if (IsPasswordHash(stored)) {
    // constData is NUL-terminated, which crypto_pwhash_str_verify needs.
    const QByteArray hash = stored.toLatin1();
    return crypto_pwhash_str_verify(hash.constData(), bytes.Data(), bytes.Size()) == 0;
  }
  // Equal-length digests compare in constant time whatever the lengths of
  // the two texts.
  const TSecretBytes plain(stored);
  TDigest a = Digest(plain), b = Digest(bytes);
  const bool same = sodium_memcmp(a.data(), b.data(), a.size()) == 0;
  // The digests are derived from the password, so they are wiped before returning.
  sodium_memzero(a.data(), a.size());
  sodium_memzero(b.data(), b.size());
  return same;
}

}  // namespace keywarden
