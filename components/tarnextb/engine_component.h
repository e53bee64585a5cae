// The process-wide engine instance and the engine component: the engine
// manager, its settings and event hooks, and the registry of sessions.
//
// The instance is shared by every TTARNEXEngine component and every session;
// it is created with the first of them and freed with the last. Engine(),
// Session() and DefaultTARNEXSession() give the process's own engine
// component and the default session "Default", created on first use and
// freed at program end (or by FinalizeComponents).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "components/tarnextb/custom_functions.h"
#include "engine/tarnexen/engine_events.h"
#include "engine/tarnexen/engine_manager.h"
#include "platform/dataset/component.h"
#include "platform/dataset/params.h"
#include "platform/dataset/variant.h"

namespace tarnex {

class TTARNEXEngine;
class TTARNEXSession;
class TTARNEXDatabase;
class TTARNEXCursor;
namespace tb {
class TTARNEXRecord;
}

enum TEngineType : uint8_t { etClient, etServer };

// Settings of a database server. A client engine keeps them and does
// nothing else with them.
struct TTARNEXServerSettings {
  std::string ServerName = "KALDRA";
  std::string ServerDescription = "TARNEX Database Server";
  std::string ServerMainAddress;
  int ServerMainPort = 12005;
  int ServerMainThreadCacheSize = 10;
  std::string ServerAdminAddress;
  int ServerAdminPort = 12006;
  int ServerAdminThreadCacheSize = 1;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword = "quindlemark";
  std::string ServerConfigPassword = "quindlemark";
  std::string ServerConfigFileName = "kaldra.scf";
};

using TEngineNotifyEvent = std::function<void(TTARNEXEngine* engine)>;
using TCryptoInitEvent =
    std::function<void(TTARNEXEngine* engine, std::span<const uint8_t> key, std::vector<uint8_t>& cipherState)>;
using TCryptoBlockEvent =
    std::function<void(TTARNEXEngine* engine, std::span<uint8_t> cipherState, std::span<uint8_t, 8> block)>;
using TCryptoResetEvent = std::function<void(TTARNEXEngine* engine, std::span<uint8_t> cipherState)>;
using TCompressEvent =
    std::function<void(TTARNEXEngine* engine, std::span<const uint8_t> in, std::vector<uint8_t>& out, int level)>;
using TDecompressEvent = std::function<void(TTARNEXEngine* engine, std::span<const uint8_t> in,
                                            std::vector<uint8_t>& out, size_t maxOutBytes)>;
// Record triggers: the record's fields can be changed in the before-triggers.
using TTriggerEvent = std::function<void(TTARNEXEngine* engine, TTARNEXSession* session, TTARNEXDatabase* database,
                                         const std::string& tableName, tb::TTARNEXRecord& record)>;
using TErrorEvent = std::function<void(TTARNEXEngine* engine, TTARNEXSession* session, TTARNEXDatabase* database,
                                       const std::string& tableName, const std::exception& error,
                                       tb::TTARNEXRecord& record, TTARNEXErrorAction& action)>;
using TRecordLockEvent = std::function<void(TTARNEXEngine* engine, TTARNEXSession* session,
                                            TTARNEXDatabase* database, const std::string& tableName,
                                            int32_t recordNumber)>;
using TTextIndexFilterEvent = std::function<void(TTARNEXEngine* engine, const std::string& tableName,
                                                 const std::string& fieldName, std::string& text)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TTARNEXEngine* engine, const std::string& tableName, const std::string& fieldName,
                       const std::string& token, bool& include)>;
using TTransactionTriggerEvent =
    std::function<void(TTARNEXEngine* engine, TTARNEXSession* session, TTARNEXDatabase* database)>;
// Computes every custom function: the name as the engine passes it (upper
// case), one parameter per argument, and the result, NULL on entry; a
// result left NULL, or one the declared type cannot take, gives NULL.
using TCustomFunctionEvent = std::function<void(TTARNEXEngine* engine, const std::string& functionName,
                                                TParams& params, TVariant& result)>;

// The event handlers of the engine, shared by all engine components.
struct TTARNEXEngineEventHandlers {
  TEngineNotifyEvent OnStartup, OnShutdown;
  TCryptoInitEvent OnCryptoInit;
  TCryptoBlockEvent OnEncryptBlock, OnDecryptBlock;
  TCryptoResetEvent OnCryptoReset;
  TCompressEvent OnCompress;
  TDecompressEvent OnDecompress;
  TTextIndexFilterEvent OnTextIndexFilter;
  TTextIndexTokenFilterEvent OnTextIndexTokenFilter;
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger, AfterUpdateTrigger,
      BeforeDeleteTrigger, AfterDeleteTrigger;
  TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;
  TRecordLockEvent RecordLockTrigger, RecordUnlockTrigger;
  TTransactionTriggerEvent StartTransactionTrigger, CommitTrigger, RollbackTrigger;
  TCustomFunctionEvent OnCustomFunction;
};

class TTARNEXEngineInstance {
 public:
  TTARNEXEngineInstance();
  ~TTARNEXEngineInstance();
  TTARNEXEngineInstance(const TTARNEXEngineInstance&) = delete;
  TTARNEXEngineInstance& operator=(const TTARNEXEngineInstance&) = delete;

  // The process's instance; a new one (with default settings) when none lives.
  static std::shared_ptr<TTARNEXEngineInstance> Acquire();
  // The living instance, or null.
  static std::shared_ptr<TTARNEXEngineInstance> Current();

  TTARNEXEngineManager* GetHandle() const { return FHandle.get(); }
  bool GetActive() const { return FActive; }
  // Activation and deactivation (see TTARNEXEngine::SetActive).
  void SetActive(bool value);
  bool GetDestroying() const { return FDestroying; }

  // The session registry. The default session is added first.
  void AddSession(TTARNEXSession* session, bool isDefault);
  void RemoveSession(TTARNEXSession* session);
  std::vector<TTARNEXSession*> GetSessions() const;
  TTARNEXSession* GetDefaultSession() const;
  // Lowest free session number, marked used; PutSessionNumber frees one
  // (negative numbers and numbers returned while destroying are ignored).
  int GetSessionNumber();
  void PutSessionNumber(int number);

  void AddEngine(TTARNEXEngine* engine);
  void RemoveEngine(TTARNEXEngine* engine);
  // The component handed to event handlers: the first engine component.
  TTARNEXEngine* GetSender() const;

  // Settings the engine manager does not hold.
  bool FFilterRecordCounts = true;
  TEngineType FEngineType = etClient;
  TTARNEXServerSettings FServerSettings;
  std::string FEngineSignature;

  // Installs a bridge as the manager's hook for every assigned handler and
  // removes the hooks of unassigned ones, so that the engine falls back to
  // its built-in behaviour. The custom function declarations always reach
  // the engine when it starts.
  void UpdateHooks();
  TTARNEXEngineEventHandlers FHandlers;

  // The custom functions the program declares; changed only while inactive.
  TTARNEXFunctions& GetFunctions() { return FFunctions; }

  std::recursive_mutex& GetSection() { return FSection; }

 private:
  // The session and database components handed to handlers for the
  // managers a hook names: the program's own, or else stand-ins that use
  // the managers without owning them and that the managers keep for later
  // calls (and free with themselves).
  TTARNEXSession* CallbackSession(TTARNEXSessionManager* session);
  TTARNEXDatabase* CallbackDatabase(TTARNEXSession* session, TTARNEXDatabaseManager* database);
  void CustomFunctionBridge(TTARNEXFunctionEvent& event);
  void TriggerBridge(TTARNEXTriggerType type, TTARNEXSessionManager* session, uint8_t* oldRecord, uint8_t* record,
                     int32_t recordNumber, TTARNEXCursor* cursor, TTARNEXDatabaseManager* database);
  void ErrorBridge(TTARNEXErrorEventType type, TTARNEXSessionManager* session, TTARNEXErrorAction& response,
                   const std::exception& error, uint8_t* record, int32_t recordNumber, TTARNEXCursor* cursor,
                   TTARNEXDatabaseManager* database);
  void RecordLockBridge(uint8_t type, TTARNEXSessionManager* session, int32_t recordNumber, TTARNEXCursor* cursor,
                        TTARNEXDatabaseManager* database);
  void TransactionBridge(uint8_t type, TTARNEXSessionManager* session, TTARNEXDatabaseManager* database);
  // Runs a handler; an error of its own that is not the engine's becomes
  // engine error code (11314 or 11315) naming the table or database.
  template <class F>
  void RunHandler(uint16_t code, const std::string& tableName, const std::string& databaseName, F&& handler);

  std::unique_ptr<TTARNEXEngineManager> FHandle;
  TTARNEXFunctions FFunctions;
  std::recursive_mutex FSection;
  mutable std::mutex FSessionSection;
  std::vector<TTARNEXSession*> FSessions;
  std::vector<bool> FSessionNumbers;
  std::vector<TTARNEXEngine*> FEngines;
  bool FActive = false;
  bool FDestroying = false;
};

// The engine component. All engine components share the one instance.
class TTARNEXEngine : public TComponent {
 public:
  TTARNEXEngine();
  ~TTARNEXEngine() override;

  TTARNEXEngineInstance* GetInstance() const { return FInstance.get(); }
  TTARNEXEngineManager* GetHandle() const { return FInstance->GetHandle(); }

  bool GetActive() const { return FInstance->GetActive(); }
  // While loading only remembered and applied in Loaded.
  void SetActive(bool value);

  // Settings. All but Active, FilterRecordCounts and the events can be
  // changed only while the engine is inactive.
  TEngineType GetEngineType() const { return FInstance->FEngineType; }
  void SetEngineType(TEngineType value);
  std::string GetEngineVersion() const;
  // Read-only: assignments are ignored.
  void SetEngineVersion(const std::string&) {}
  std::string GetEngineSignature() const { return FInstance->FEngineSignature; }
  void SetEngineSignature(const std::string& value);
  bool GetFilterRecordCounts() const { return FInstance->FFilterRecordCounts; }
  void SetFilterRecordCounts(bool value) { FInstance->FFilterRecordCounts = value; }
  std::string GetLockFileName() const { return GetHandle()->FLockFileName; }
  void SetLockFileName(const std::string& value);
  // Extensions: a value without a leading "." gets one.
  std::string GetTableDataExtension() const { return GetHandle()->FDataExtension; }
  void SetTableDataExtension(const std::string& value);
  std::string GetTableIndexExtension() const { return GetHandle()->FIndexExtension; }
  void SetTableIndexExtension(const std::string& value);
  std::string GetTableBlobExtension() const { return GetHandle()->FBlobExtension; }
  void SetTableBlobExtension(const std::string& value);
  std::string GetTableDataBackupExtension() const { return GetHandle()->FDataBackupExtension; }
  void SetTableDataBackupExtension(const std::string& value);
  std::string GetTableIndexBackupExtension() const { return GetHandle()->FIndexBackupExtension; }
  void SetTableIndexBackupExtension(const std::string& value);
  std::string GetTableBlobBackupExtension() const { return GetHandle()->FBlobBackupExtension; }
  void SetTableBlobBackupExtension(const std::string& value);
  std::string GetTableDataUpgradeExtension() const { return GetHandle()->FDataUpgradeExtension; }
  void SetTableDataUpgradeExtension(const std::string& value);
  std::string GetTableIndexUpgradeExtension() const { return GetHandle()->FIndexUpgradeExtension; }
  void SetTableIndexUpgradeExtension(const std::string& value);
  std::string GetTableBlobUpgradeExtension() const { return GetHandle()->FBlobUpgradeExtension; }
  void SetTableBlobUpgradeExtension(const std::string& value);
  std::string GetTableDataTempExtension() const { return GetHandle()->FDataTempExtension; }
  void SetTableDataTempExtension(const std::string& value);
  std::string GetTableIndexTempExtension() const { return GetHandle()->FIndexTempExtension; }
  void SetTableIndexTempExtension(const std::string& value);
  std::string GetTableBlobTempExtension() const { return GetHandle()->FBlobTempExtension; }
  void SetTableBlobTempExtension(const std::string& value);
  bool GetCreateTempTablesInDatabase() const { return GetHandle()->FTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool value);
  // Percent; values above 100 are ignored.
  uint8_t GetTableFilterIndexThreshhold() const { return GetHandle()->FFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t value);
  int16_t GetTableReadLockTimeout() const { return GetHandle()->FReadLockTimeout; }
  void SetTableReadLockTimeout(int16_t value);
  int16_t GetTableWriteLockTimeout() const { return GetHandle()->FWriteLockTimeout; }
  void SetTableWriteLockTimeout(int16_t value);
  int16_t GetTableTransLockTimeout() const { return GetHandle()->FTransLockTimeout; }
  void SetTableTransLockTimeout(int16_t value);
  // 0 is ignored.
  int16_t GetTableMaxReadLockCount() const { return GetHandle()->FMaxReadLockCount; }
  void SetTableMaxReadLockCount(int16_t value);
  // Raised to their lower bounds.
  int32_t GetMaxTableDataBufferSize() const { return GetHandle()->FMaxDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t value);
  int32_t GetMaxTableDataBufferCount() const { return static_cast<int32_t>(GetHandle()->FMaxDataBufferCount); }
  void SetMaxTableDataBufferCount(int32_t value);
  int32_t GetMaxTableIndexBufferSize() const { return GetHandle()->FMaxIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t value);
  int32_t GetMaxTableIndexBufferCount() const { return static_cast<int32_t>(GetHandle()->FMaxIndexBufferCount); }
  void SetMaxTableIndexBufferCount(int32_t value);
  int32_t GetMaxTableBlobBufferSize() const { return GetHandle()->FMaxBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t value);
  int32_t GetMaxTableBlobBufferCount() const { return static_cast<int32_t>(GetHandle()->FMaxBlobBufferCount); }
  void SetMaxTableBlobBufferCount(int32_t value);
  const TTARNEXServerSettings& GetServerSettings() const { return FInstance->FServerSettings; }
  void SetServerSettings(const TTARNEXServerSettings& value);

  // Events. Assigning one installs the engine's hook for it; clearing it
  // removes the hook so that the built-in behaviour applies again.
  const TTARNEXEngineEventHandlers& GetHandlers() const { return FInstance->FHandlers; }
  void SetOnStartup(TEngineNotifyEvent handler);
  void SetOnShutdown(TEngineNotifyEvent handler);
  void SetOnCryptoInit(TCryptoInitEvent handler);
  void SetOnEncryptBlock(TCryptoBlockEvent handler);
  void SetOnDecryptBlock(TCryptoBlockEvent handler);
  void SetOnCryptoReset(TCryptoResetEvent handler);
  void SetOnCompress(TCompressEvent handler);
  void SetOnDecompress(TDecompressEvent handler);
  void SetOnTextIndexFilter(TTextIndexFilterEvent handler);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler);
  void SetBeforeInsertTrigger(TTriggerEvent handler);
  void SetAfterInsertTrigger(TTriggerEvent handler);
  void SetBeforeUpdateTrigger(TTriggerEvent handler);
  void SetAfterUpdateTrigger(TTriggerEvent handler);
  void SetBeforeDeleteTrigger(TTriggerEvent handler);
  void SetAfterDeleteTrigger(TTriggerEvent handler);
  void SetOnInsertError(TErrorEvent handler);
  void SetOnUpdateError(TErrorEvent handler);
  void SetOnDeleteError(TErrorEvent handler);
  void SetRecordLockTrigger(TRecordLockEvent handler);
  void SetRecordUnlockTrigger(TRecordLockEvent handler);
  void SetStartTransactionTrigger(TTransactionTriggerEvent handler);
  void SetCommitTrigger(TTransactionTriggerEvent handler);
  void SetRollbackTrigger(TTransactionTriggerEvent handler);
  void SetOnCustomFunction(TCustomFunctionEvent handler);

  // Custom functions (engine inactive only for changes).
  TTARNEXFunctions& GetFunctions() const { return FInstance->GetFunctions(); }
  void SetFunctions(const TTARNEXFunctions& value) { FInstance->GetFunctions().Assign(value); }

  // Sessions.
  int GetSessionCount() const { return static_cast<int>(FInstance->GetSessions().size()); }
  TTARNEXSession* GetSession(int index) const;
  // Clears the list, then adds every session's name in registry order.
  void GetSessionNames(std::vector<std::string>& list) const;
  // An empty name gives the default session; otherwise the first session
  // whose name matches ignoring case, or null.
  TTARNEXSession* FindSession(const std::string& name) const;
  // As FindSession; none is "Session name '%s' is not valid".
  TTARNEXSession* GetSessionByName(const std::string& name) const;
  // FindSession, or a new session without owner of that name; activated.
  // A session created here is freed with the engine instance's last user.
  TTARNEXSession* OpenSession(const std::string& name);

  // The engine's literal forms (yyyy-mm-dd, hh:mm:ss.zzz, "." decimals,
  // TRUE/FALSE). Dates and times are TDateTime values.
  static std::string QuotedSQLStr(const std::string& text);
  static std::string DateToAnsiStr(double value);
  static std::string TimeToAnsiStr(double value, bool use24Hour = true);
  static std::string DateTimeToAnsiStr(double value, bool use24Hour = true);
  static double AnsiStrToDate(const std::string& text);
  static double AnsiStrToTime(const std::string& text);
  static double AnsiStrToDateTime(const std::string& text);
  static std::string BooleanToAnsiStr(bool value);
  static bool AnsiStrToBoolean(const std::string& text);
  static std::string FloatToAnsiStr(double value);
  static double AnsiStrToFloat(const std::string& text);
  static std::string CurrToAnsiStr(double value);
  static double AnsiStrToCurr(const std::string& text);
  // Locales.
  static bool IsValidLocale(int32_t localeId);
  static bool IsValidLocaleConstant(const std::string& name);
  static int32_t ConvertLocaleConstantToID(const std::string& name);
  static std::string ConvertIDToLocaleConstant(int32_t localeId);
  static void GetLocaleNames(std::vector<std::string>& list);
  // Text indexes: the words of a text under the given or the default
  // parameters (stop words are not removed here).
  std::vector<std::string> BuildWordList(const std::string& text, const std::string& includeChars = std::string(),
                                         const std::string& spaceChars = std::string());
  static void GetDefaultTextIndexParams(std::vector<std::string>& stopWords, std::string& spaceChars,
                                        std::string& includeChars);

 protected:
  void Loaded() override;

 private:
  void CheckInactive() const;
  void SetExtension(std::string TTARNEXEngineManager::*member, const std::string& value);
  template <class E, class H>
  void SetHandler(E TTARNEXEngineEventHandlers::*member, H handler);

  std::shared_ptr<TTARNEXEngineInstance> FInstance;
  bool FStreamedActive = false;
};

// The process's engine component, engine instance and default session,
// created on first use.
TTARNEXEngine* Engine();
TTARNEXEngineInstance* EngineInstance();
TTARNEXSession* Session();
TTARNEXSession* DefaultTARNEXSession();
// Frees the default session and the process's engine component, as the end
// of the program does. Components made by the program itself are its own.
void FinalizeComponents();

// Installs the dialog that asks for a table password when a session has no
// OnPassword handler (returns true when a password was added). Empty:
// no dialog, the password is missing.
using TPasswordDialog = std::function<bool(TTARNEXSession* session)>;
void SetPasswordDialog(TPasswordDialog dialog);
const TPasswordDialog& GetPasswordDialog();

}  // namespace tarnex
