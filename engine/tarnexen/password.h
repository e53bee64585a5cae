// Passwords of encrypted tables: the text, its MD5 digest (the cipher key)
// and the key data prepared from it; the check value kept in a data header
// and how a password is matched against it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/tarnexcr/md5.h"
#include "engine/tarnexen/base_object.h"
#include "engine/tarnexen/cipher.h"

namespace tarnex {

class TTARNEXEngineManager;
class TTARNEXSessionManager;

class TTARNEXPassword : public TTARNEXBaseObject {
 public:
  explicit TTARNEXPassword(TTARNEXSessionManager* sessionManager = nullptr) : FSessionManager(sessionManager) {}
  // Text and digest are wiped; the key data when its last user lets go.
  ~TTARNEXPassword() override;
  TTARNEXPassword(const TTARNEXPassword&) = delete;
  TTARNEXPassword& operator=(const TTARNEXPassword&) = delete;

  // Stores the text (case preserved), its MD5 digest and the key data built
  // from the digest by CryptoInit. On failure the object is left empty and
  // the error propagates.
  void Initialize(TTARNEXEngineManager& engine, const std::string& text);
  // Takes text, digest and key data of source. The key data is shared, never
  // changed after it was built, and freed with its last holder.
  void Copy(const TTARNEXPassword& source);
  // Forgets text, digest and key data.
  void Clear();

  TTARNEXSessionManager* GetSessionManager() const { return FSessionManager; }
  const std::string& GetPassword() const { return FPassword; }
  const TMD5Digest& GetDigest() const { return FDigest; }
  bool IsEmpty() const { return !FData; }
  // The prepared key data; empty before Initialize.
  const TTARNEXKeyData& GetKeyData() const;
  size_t GetDataSize() const { return FData ? FData->size() : 0; }

 private:
  TTARNEXSessionManager* FSessionManager;
  std::string FPassword;
  TMD5Digest FDigest;
  std::shared_ptr<const TTARNEXKeyData> FData;
};

// The check value kept in the data header of a table encrypted with
// password: its digest enciphered with its own key data as one unit.
TMD5Digest MakeCheckValue(TTARNEXEngineManager& engine, const TTARNEXPassword& password);

// Whether password is the one whose check value is given: a copy of the
// value deciphered with the password's key data equals its digest. The
// password object is not changed, so this may run on shared passwords.
bool VerifyCheckValue(TTARNEXEngineManager& engine, const TTARNEXPassword& password, const TMD5Digest& checkValue);

// A password for a new encrypted table: non-empty once blanks are trimmed
// and at most MAX_PASSWORD_LENGTH bytes long; else the creator raises 10015.
bool IsValidNewTablePassword(std::string_view text);

}  // namespace tarnex
