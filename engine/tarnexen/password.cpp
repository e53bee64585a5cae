/*
 * Holds a table password as its text, its MD5 digest and the key data that CryptoInit builds from
 * the digest, and derives and checks the 16-byte check value stored for encrypted tables.
 * Initialize builds every part before storing any of them. Copy shares the unchanging key data
 * through a shared pointer. Clear wipes the text and digest in place before dropping them.
 * MakeCheckValue enciphers the digest with a scratch copy of the key data, and VerifyCheckValue
 * deciphers a given value the same way and compares it with the digest.
 */
#include "engine/tarnexen/password.h"

#include "engine/tarnexcr/secure_wipe.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexlb/ansi_format.h"

namespace tarnex {

TTARNEXPassword::~TTARNEXPassword() { Clear(); }

void TTARNEXPassword::Clear() {
  SecureWipe(FPassword.data(), FPassword.size());
  FPassword.clear();
  SecureWipe(FDigest.v.data(), FDigest.v.size());
  FData.reset();
}

void TTARNEXPassword::Initialize(TTARNEXEngineManager& engine, const std::string& text) {
  Clear();
  TMD5Context context;
  context.Update(text.data(), text.size());
  TMD5Digest digest = context.Final();
  SecureWipe(&context, sizeof context);  // it held the text and the digest
  // The key data is built before any member is assigned, so if CryptoInit fails the object stays
  // as Clear left it.
  auto data = std::make_shared<const TTARNEXKeyData>(CryptoInit(engine, digest.v));
  FPassword = text;
  FDigest = digest;
  FData = std::move(data);
  SecureWipe(digest.v.data(), digest.v.size());
}

void TTARNEXPassword::Copy(const TTARNEXPassword& source) {
  if (&source == this) return;
  Clear();
  FPassword = source.FPassword;
  FDigest = source.FDigest;
  FData = source.FData;
}

const TTARNEXKeyData& TTARNEXPassword::GetKeyData() const {
  // A shared empty instance lets callers take a reference even when no key data exists.
  static const TTARNEXKeyData empty;
  return FData ? *FData : empty;
}

namespace {

// Runs one 16-byte unit through a scratch copy of the password's key data,
// so the password itself stays read-only.
TMD5Digest CryptDigest(TTARNEXEngineManager& engine, const TTARNEXPassword& password, const TMD5Digest& value,
                       bool encrypt) {
  if (password.IsEmpty()) engine.RaiseError(TARNEX_INVALIDPASSWORD);
  TTARNEXKeyData scratch(password.GetKeyData());
  TMD5Digest result = value;
  if (encrypt) CryptoEncrypt(engine, scratch, result.v.data(), result.v.size());
  else CryptoDecrypt(engine, scratch, result.v.data(), result.v.size());
  return result;
}

}  // namespace

TMD5Digest MakeCheckValue(TTARNEXEngineManager& engine, const TTARNEXPassword& password) {
  return CryptDigest(engine, password, password.GetDigest(), true);
}

bool VerifyCheckValue(TTARNEXEngineManager& engine, const TTARNEXPassword& password, const TMD5Digest& checkValue) {
  TMD5Digest plain = CryptDigest(engine, password, checkValue, false);
  bool match = plain == password.GetDigest();
  // The deciphered digest is wiped before returning, whether or not it matched.
  SecureWipe(plain.v.data(), plain.v.size());
  return match;
}

bool IsValidNewTablePassword(std::string_view text) {
  std::string_view trimmed = TrimBlanks(text);
  return !trimmed.empty() && trimmed.size() <= static_cast<size_t>(MAX_PASSWORD_LENGTH);
}

}  // namespace tarnex
