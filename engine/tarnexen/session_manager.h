// One session: its open databases, the passwords that open encrypted tables,
// and its knobs for locking, change detection, flushing and progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tarnexcr/md5.h"

#include "engine/tarnexen/base_object.h"
#include "engine/tarnexen/engine_events.h"
#include "engine/tarnexen/object_list.h"
#include "engine/tarnexen/progress.h"

namespace tarnex {

class TTARNEXEngineManager;
class TTARNEXDatabaseManager;
class TTARNEXPassword;

constexpr int32_t DATABASE_HANDLE_CAPACITY = 512;
constexpr uint8_t LOCK_PROTOCOL_PESSIMISTIC = 0;
constexpr uint8_t LOCK_PROTOCOL_OPTIMISTIC = 1;

class TTARNEXSessionManager : public TTARNEXBaseObject {
 public:
  explicit TTARNEXSessionManager(TTARNEXEngineManager* engineManager, int32_t sessionID = 0);
  ~TTARNEXSessionManager() override;

  TTARNEXEngineManager* GetEngineManager() const { return FEngineManager; }
  int32_t GetSessionID() const { return FSessionID; }
  // The name the component layer gives it: session name + "_" + number.
  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& name) { FSessionName = name; }

  // An empty value restores the default: the user's private folder. Other
  // values are trimmed and given a trailing separator.
  void SetPrivateDirectory(const std::string& directory);
  std::string GetPrivateDirectory() const;

  void SetProgress(uint16_t steps) { FProgress = steps > 100 ? 100 : steps; }
  uint16_t GetProgress() const { return FProgress; }
  // 100 / steps (integer division), 100 for 0 steps.
  int GetProgressPercent() const { return FProgress == 0 ? 100 : 100 / FProgress; }
  void SetForceBufferFlush(bool value) { FForceBufferFlush = value; }
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetStrictChangeDetection(bool value) { FStrictChangeDetection = value; }
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetLockRetries(uint8_t value) { FLockRetries = value; }
  uint8_t GetLockRetries() const { return FLockRetries; }
  void SetLockWait(uint16_t milliseconds) { FLockWait = milliseconds; }
  uint16_t GetLockWait() const { return FLockWait; }
  void SetLockProtocol(uint8_t protocol) { FLockProtocol = protocol; }
  uint8_t GetLockProtocol() const { return FLockProtocol; }
  // The last auto-increment value an insert of this session produced.
  int32_t GetLastAutoIncValue() const { return FLastAutoIncValue; }
  void SetLastAutoIncValue(int32_t value) { FLastAutoIncValue = value; }

  // Opens (or shares) the database of a folder. The database named "Memory"
  // without a path is the in-memory database.
  TTARNEXDatabaseManager* OpenDatabase(const std::string& name, const std::string& path, bool compareNames,
                                       bool keepTablesOpen);
  void CloseDatabase(TTARNEXDatabaseManager* database);
  void ResetDatabaseManagers(bool resetCursors);
  std::vector<TTARNEXDatabaseManager*> GetDatabases() const { return FDatabaseManagers.Objects(); }
  // Hands the callbacks to every open database, which passes them on to its
  // cursors and statements.
  void SetDatabaseEventHandlers(const TTARNEXDatabaseEventHandlers& handlers);

  // Passwords for encrypted tables. Adding an empty text or one already
  // registered does nothing; texts compare case-sensitively. A removed
  // password is wiped from memory at once.
  void AddPassword(const std::string& text);
  void DeletePassword(const std::string& text);
  void DeleteAllPasswords();
  bool CheckForPassword(const std::string& text) const;
  size_t GetPasswordCount() const { return FPasswordList.size(); }
  // The registered password with this text, asking the password callback
  // while it is missing; nullptr when the callback gives up.
  const TTARNEXPassword* GetDataPassword(const std::string& text);
  // The registered password whose check value this is, asking the callback
  // while none matches; nullptr when the callback gives up.
  const TTARNEXPassword* CheckForDigest(const TMD5Digest& checkValue);

  // Asked when an encrypted table needs a password nobody registered; true
  // means a password was added and the search should run again.
  std::function<bool()> FOnPassword;
  bool AskForPassword();

  // Set while a trigger hook runs.
  bool GetInsideEngine() const { return FInsideEngine; }
  void SetInsideEngine(bool value);

  // The component handed to hook handlers for this session; freed with the
  // session after its databases.
  TTARNEXCallbackObject* GetCallbackObject() const { return FCallbackObject.get(); }
  void SetCallbackObject(std::unique_ptr<TTARNEXCallbackObject> object) { FCallbackObject = std::move(object); }

 private:
  TTARNEXEngineManager* FEngineManager;
  int32_t FSessionID;
  std::string FSessionName;
  std::string FPrivateDirectory;
  uint16_t FProgress = 20;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetries = 15;
  uint16_t FLockWait = 100;
  uint8_t FLockProtocol = LOCK_PROTOCOL_PESSIMISTIC;
  int32_t FLastAutoIncValue = 0;
  TTARNEXHandleObjects<TTARNEXDatabaseManager> FDatabaseManagers{DATABASE_HANDLE_CAPACITY};
  bool FInsideEngine = false;
  std::function<bool()> FSavedOnPassword;
  std::vector<std::unique_ptr<TTARNEXPassword>> FPasswordList;
  std::unique_ptr<TTARNEXCallbackObject> FCallbackObject;
};

}  // namespace tarnex
