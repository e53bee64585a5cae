// The session component: one engine session manager, the table passwords
// registered for it, its lock, progress and private-folder settings, and the
// database components bound to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tarnexen/session_manager.h"
#include "platform/dataset/component.h"

namespace tarnex {

class TTARNEXEngineInstance;
class TTARNEXDatabase;
class TTARNEXSession;

enum TLockProtocol : uint8_t { lpPessimistic, lpOptimistic };
enum TSessionType : uint8_t { stLocal, stRemote };

// Settings of a session that works through a database server.
struct TTARNEXRemoteSettings {
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  int RemotePort = 12005;
  std::string RemoteService;
  bool RemoteEncryption = false;
  std::string RemoteEncryptionPassword = "quindlemark";
  int RemoteCompression = 0;
  bool RemoteTrace = false;
  std::string RemoteUser;
  std::string RemotePassword;
  int RemoteTimeout = 300;  // seconds, never below 60
  bool RemotePing = true;
  int RemotePingInterval = 60;  // seconds, never below 30
};

using TSessionNotifyEvent = std::function<void(TTARNEXSession* session)>;
// Asked for a table password nobody registered: add one (AddPassword) and
// set resume to true to try again.
using TPasswordEvent = std::function<void(TTARNEXSession* session, bool& resume)>;

class TTARNEXSession : public TComponent {
 public:
  TTARNEXSession();
  ~TTARNEXSession() override;
  void Destroying() override;

  // Renames an auto-named session as well.
  void SetName(const std::string& name) override;

  // The manager while active, null otherwise.
  TTARNEXSessionManager* GetHandle() const { return FHandle; }
  bool GetActive() const { return FHandle != nullptr; }
  // While loading only remembered and applied in Loaded.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool IsDefault() const { return FDefault; }
  // -1 unless an auto session name is in use.
  int GetSessionNumber() const { return FSessionNumber; }

  const std::string& GetSessionName() const { return FSessionName; }
  // Unique among sessions ignoring case; only while inactive.
  void SetSessionName(const std::string& value);
  bool GetAutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  bool GetKeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  // Empty: the engine's private folder for the user (mode 0700), so that
  // temporary tables never land where others can read them.
  const std::string& GetPrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& value);
  uint16_t GetProgressSteps() const { return FProgressSteps; }
  // Values above 100 are ignored.
  void SetProgressSteps(uint16_t value);
  uint8_t GetLockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t value);
  uint16_t GetLockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol GetLockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  TSessionType GetSessionType() const { return FSessionType; }
  void SetSessionType(TSessionType value);
  const TTARNEXRemoteSettings& GetRemoteSettings() const { return FRemoteSettings; }
  // Only while inactive; timeout and ping interval are raised to 60 and 30.
  void SetRemoteSettings(const TTARNEXRemoteSettings& value);
  std::string GetEngineVersion() const;

  TSessionNotifyEvent OnStartup, OnShutdown;
  TPasswordEvent OnPassword;

  // Table passwords; an active session is required.
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // Asked by the engine for a missing table password: OnPassword, else the
  // installed password dialog; true when the search should run again.
  bool GetPassword();

  // Databases by name. OpenDatabase activates the session and opens the
  // database (a temporary one for an unknown name), counting the use;
  // CloseDatabase gives the use back and disconnects (or frees a
  // temporary database) at the last one unless it keeps its connection.
  TTARNEXDatabase* OpenDatabase(const std::string& name);
  void CloseDatabase(TTARNEXDatabase* database);
  TTARNEXDatabase* FindDatabase(const std::string& name);
  // Names of the databases that are not temporary, sorted.
  void GetDatabaseNames(std::vector<std::string>& list);
  // Table names of a database (opened for the call).
  void GetTableNames(const std::string& databaseName, std::vector<std::string>& list);
  // Frees the temporary databases nobody uses.
  void DropConnections();
  int GetDatabaseCount() const;
  TTARNEXDatabase* GetDatabase(int index) const;

  // Uses a manager made elsewhere (for engine callbacks) without owning it.
  void AcquireHandle(TTARNEXSessionManager* handle);

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TTARNEXDatabase;
  friend class TTARNEXEngineInstance;
  friend TTARNEXSession* DefaultTARNEXSession();
  struct TDefaultTag {};
  explicit TTARNEXSession(TDefaultTag);
  // A stand-in the engine's manager keeps for the hooks: it does not keep
  // the instance alive (the instance owns the manager that owns it).
  struct TCallbackTag {};
  TTARNEXSession(TCallbackTag, TTARNEXEngineInstance* instance);

  void CheckInactive() const;
  void CheckActive() const;
  void StartSession();
  void StopSession();
  void ApplySettings();
  void AddDatabase(TTARNEXDatabase* database);
  void RemoveDatabase(TTARNEXDatabase* database);
  // Gives the auto session name to the other components of the owner.
  void UpdateAutoSessionName();
  // "This auto-session already exists" when another session of the owner
  // has an auto session name.
  void CheckAutoSessionOfOwner() const;

  std::shared_ptr<TTARNEXEngineInstance> FInstance;
  // Started by the engine manager and closed through it unless acquired.
  TTARNEXSessionManager* FHandle = nullptr;
  bool FAcquiredHandle = false;
  bool FDefault = false;
  bool FStreamedActive = false;
  bool FStopping = false;
  int FSessionNumber = -1;
  std::string FSessionName;
  bool FAutoSessionName = false;
  bool FKeepConnections = true;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
  TLockProtocol FLockProtocol = lpPessimistic;
  bool FStrictChangeDetection = false;
  bool FForceBufferFlush = false;
  TSessionType FSessionType = stLocal;
  TTARNEXRemoteSettings FRemoteSettings;
  mutable std::recursive_mutex FDatabaseSection;
  std::vector<TTARNEXDatabase*> FDatabases;
};

}  // namespace tarnex
