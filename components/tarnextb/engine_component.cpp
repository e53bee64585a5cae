#include "components/tarnextb/engine_component.h"

#include <algorithm>
#include <cmath>

#include "components/tarnextb/base_dataset.h"
#include "components/tarnextb/database_component.h"
#include "components/tarnextb/record_object.h"
#include "components/tarnextb/session_component.h"
#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/text_words.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/locale.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

namespace {

// A function-local static, so the mutex exists from its first use on, whatever the order in which
// globals start.
std::mutex& InstanceSlotSection() {
  static std::mutex section;
  return section;
}

// Holds no ownership: the instance lives while some engine component holds the pointer from
// Acquire; once all have let go, lock() yields null and the next Acquire makes a new instance.
std::weak_ptr<TTARNEXEngineInstance>& InstanceSlot() {
  static std::weak_ptr<TTARNEXEngineInstance> slot;
  return slot;
}

// The components the component layer makes for itself.
struct TGlobals {
  // Recursive, because DefaultTARNEXSession calls Engine() while already holding this lock.
  std::recursive_mutex Section;
  std::unique_ptr<TTARNEXEngine> EngineComponent;
  std::unique_ptr<TTARNEXSession> DefaultSession;
  // Only sessions made by OpenSession are owned here; sessions it finds by name stay with their
  // owners.
  std::vector<std::unique_ptr<TTARNEXSession>> OpenedSessions;
  TPasswordDialog PasswordDialog;

  // Can run more than once: resetting an empty pointer does nothing, and Engine() or
  // DefaultTARNEXSession made afterwards build fresh components.
  void Free() {
    std::lock_guard<std::recursive_mutex> lock(Section);
    // Sessions made by OpenSession first, then the default session, then
    // the engine: the same order as the end of the program.
    while (!OpenedSessions.empty()) OpenedSessions.pop_back();
    DefaultSession.reset();
    EngineComponent.reset();
  }
  // Runs when static objects are destroyed at program end, unless FinalizeComponents has already
  // emptied everything.
  ~TGlobals() { Free(); }
};

TGlobals& Globals() {
  // The instance slot is made first so that it outlives the components
  // freed when the program ends.
  InstanceSlotSection();
  InstanceSlot();
  static TGlobals globals;
  return globals;
}

// "dat" becomes ".dat", ".dat" stays, and an empty value becomes ".".
std::string WithDot(const std::string& value) {
  if (!value.empty() && value[0] == '.') return value;
  return "." + value;
}

}  // namespace

// ------------------------------------------------------------------ globals

TTARNEXEngine* Engine() {
  TGlobals& g = Globals();
  std::lock_guard<std::recursive_mutex> lock(g.Section);
  // Built on first call under the lock; its constructor acquires the shared instance and attaches
  // to it.
  if (!g.EngineComponent) g.EngineComponent = std::make_unique<TTARNEXEngine>();
  return g.EngineComponent.get();
}

TTARNEXEngineInstance* EngineInstance() { return Engine()->GetInstance(); }

TTARNEXSession* DefaultTARNEXSession() {
  TGlobals& g = Globals();
  std::lock_guard<std::recursive_mutex> lock(g.Section);
  if (!g.DefaultSession) {
    // The engine component, and with it the shared instance, exists before the default session is
    // built.
    Engine();
    g.DefaultSession.reset(new TTARNEXSession(TTARNEXSession::TDefaultTag{}));
  }
  return g.DefaultSession.get();
}

TTARNEXSession* Session() { return DefaultTARNEXSession(); }

// Frees the owned sessions and the engine now instead of at static destruction.
void FinalizeComponents() { Globals().Free(); }

void SetPasswordDialog(TPasswordDialog dialog) { Globals().PasswordDialog = std::move(dialog); }

const TPasswordDialog& GetPasswordDialog() { return Globals().PasswordDialog; }

// ----------------------------------------------------------------- instance

TTARNEXEngineInstance::TTARNEXEngineInstance()
    : FHandle(std::make_unique<TTARNEXEngineManager>()), FFunctions(this) {
  // The manager gets the default signature at once; UpdateHooks also installs the custom-function
  // list event, which is always set.
  FEngineSignature = DEFAULT_ENGINE_SIGNATURE;
  FHandle->SetSignature(FEngineSignature);
  UpdateHooks();
}

TTARNEXEngineInstance::~TTARNEXEngineInstance() {
  // Set first, so that SetActive(false) skips OnShutdown and PutSessionNumber ignores returned
  // numbers during teardown.
  FDestroying = true;
  try {
    SetActive(false);
  } catch (...) {
    // Nothing can report here; the manager below releases the files.
  }
  // Sessions started on the manager without activating the engine may still
  // keep callback components, which leave the registry as they go: the
  // manager goes while the registry is still there.
  FHandle.reset();
}

std::shared_ptr<TTARNEXEngineInstance> TTARNEXEngineInstance::Acquire() {
  // Under the slot lock, every engine component gets the same live instance; only when none is
  // alive is a new one made and remembered.
  std::lock_guard<std::mutex> lock(InstanceSlotSection());
  std::shared_ptr<TTARNEXEngineInstance> instance = InstanceSlot().lock();
  if (!instance) {
    instance = std::make_shared<TTARNEXEngineInstance>();
    InstanceSlot() = instance;
  }
  return instance;
}

std::shared_ptr<TTARNEXEngineInstance> TTARNEXEngineInstance::Current() {
  std::lock_guard<std::mutex> lock(InstanceSlotSection());
  // Null when no engine component holds an instance.
  return InstanceSlot().lock();
}

void TTARNEXEngineInstance::SetActive(bool value) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  if (value == FActive) return;
  TTARNEXEngine* sender = GetSender();
  if (value) {
    // The startup handler runs before the manager is initialized.
    if (FHandlers.OnStartup) FHandlers.OnStartup(sender);
    FHandle->FIsServer = FEngineType == etServer;
    FHandle->Initialize(FHandle->FLockFileName);
    UpdateHooks();
    // Marked active only after initialization succeeded, so a failing Initialize leaves the
    // instance inactive.
    FActive = true;
  } else {
    // The servers of a client engine have nothing to stop.
    for (TTARNEXSession* s : GetSessions())
      if (!s->FAcquiredHandle) s->SetActive(false);
    // The manager is reset only after each session that did not adopt a manager has been
    // deactivated.
    FHandle->Reset();
    FActive = false;
    // The shutdown handler does not run while the instance is being destroyed.
    if (FHandlers.OnShutdown && !FDestroying) FHandlers.OnShutdown(sender);
  }
}

void TTARNEXEngineInstance::AddSession(TTARNEXSession* session, bool isDefault) {
  std::lock_guard<std::mutex> lock(FSessionSection);
  session->FDefault = isDefault;
  // The default session goes first in the list and the others follow in the order they were added.
  if (isDefault) FSessions.insert(FSessions.begin(), session);
  else FSessions.push_back(session);
}

void TTARNEXEngineInstance::RemoveSession(TTARNEXSession* session) {
  std::lock_guard<std::mutex> lock(FSessionSection);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
}

std::vector<TTARNEXSession*> TTARNEXEngineInstance::GetSessions() const {
  std::lock_guard<std::mutex> lock(FSessionSection);
  // Returns a copy taken under the lock, so callers may walk it while sessions join or leave.
  return FSessions;
}

TTARNEXSession* TTARNEXEngineInstance::GetDefaultSession() const {
  std::lock_guard<std::mutex> lock(FSessionSection);
  for (TTARNEXSession* s : FSessions)
    if (s->IsDefault()) return s;
  return nullptr;
}

// Hands out the lowest free number: with 0, 1 and 2 taken and 1 returned, the next call gives 1;
// with none free, the list grows and gives 3.
int TTARNEXEngineInstance::GetSessionNumber() {
  std::lock_guard<std::mutex> lock(FSessionSection);
  for (size_t i = 0; i < FSessionNumbers.size(); ++i) {
    if (!FSessionNumbers[i]) {
      FSessionNumbers[i] = true;
      return static_cast<int>(i);
    }
  }
  FSessionNumbers.push_back(true);
  return static_cast<int>(FSessionNumbers.size() - 1);
}

void TTARNEXEngineInstance::PutSessionNumber(int number) {
  // Negative numbers, numbers never handed out and returns during destruction are ignored.
  if (number < 0 || FDestroying) return;
  std::lock_guard<std::mutex> lock(FSessionSection);
  if (static_cast<size_t>(number) < FSessionNumbers.size()) FSessionNumbers[static_cast<size_t>(number)] = false;
}

void TTARNEXEngineInstance::AddEngine(TTARNEXEngine* engine) {
  std::lock_guard<std::mutex> lock(FSessionSection);
  FEngines.push_back(engine);
}

void TTARNEXEngineInstance::RemoveEngine(TTARNEXEngine* engine) {
  std::lock_guard<std::mutex> lock(FSessionSection);
  FEngines.erase(std::remove(FEngines.begin(), FEngines.end(), engine), FEngines.end());
}

TTARNEXEngine* TTARNEXEngineInstance::GetSender() const {
  std::lock_guard<std::mutex> lock(FSessionSection);
  // The first engine component attached; null when none is.
  return FEngines.empty() ? nullptr : FEngines.front();
}

// ------------------------------------------------------------------- hooks

namespace {

// A component the engine's manager keeps for the hooks.
template <class T>
struct TCallbackComponent : TTARNEXCallbackObject {
  // Owns the component, so it lives exactly as long as the engine's manager keeps this callback
  // object.
  explicit TCallbackComponent(std::unique_ptr<T> component) : Component(std::move(component)) {}
  std::unique_ptr<T> Component;
};

}  // namespace

TTARNEXSession* TTARNEXEngineInstance::CallbackSession(TTARNEXSessionManager* session) {
  // The program's session of the manager, or the stand-in made earlier
  // (both are in the registry).
  for (TTARNEXSession* s : GetSessions())
    if (s->GetHandle() == session) return s;
  auto standIn = std::unique_ptr<TTARNEXSession>(new TTARNEXSession(TTARNEXSession::TCallbackTag{}, this));
  standIn->AcquireHandle(session);
  TTARNEXSession* result = standIn.get();
  session->SetCallbackObject(std::make_unique<TCallbackComponent<TTARNEXSession>>(std::move(standIn)));
  return result;
}

TTARNEXDatabase* TTARNEXEngineInstance::CallbackDatabase(TTARNEXSession* session, TTARNEXDatabaseManager* database) {
  // Null when the engine names no database; the handlers then get a null database.
  if (database == nullptr) return nullptr;
  for (int i = 0; i < session->GetDatabaseCount(); ++i)
    if (session->GetDatabase(i)->GetHandle() == database) return session->GetDatabase(i);
  if (auto* held = dynamic_cast<TCallbackComponent<TTARNEXDatabase>*>(database->GetCallbackDatabaseObject()))
    return held->Component.get();
  // The constructor puts it in the default session's list; AcquireHandle takes it out again, so it
  // stays out of name checks and session lists.
  auto standIn = std::make_unique<TTARNEXDatabase>();
  standIn->AcquireHandle(session, database);
  TTARNEXDatabase* result = standIn.get();
  database->SetCallbackDatabaseObject(std::make_unique<TCallbackComponent<TTARNEXDatabase>>(std::move(standIn)));
  return result;
}

template <class F>
void TTARNEXEngineInstance::RunHandler(uint16_t code, const std::string& tableName, const std::string& databaseName,
                                       F&& handler) {
  // Engine errors and both kinds of abort pass through unchanged; any other std::exception becomes
  // an engine error with the given code, its message and the table and database names. Exceptions
  // not derived from std::exception are not caught here.
  try {
    handler();
  } catch (const ETARNEXEngineError&) {
    throw;
  } catch (const ETARNEXAbort&) {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    FHandle->RaiseError(code, {.Message = e.what(), .TableName = tableName, .DatabaseName = databaseName});
  }
}

void TTARNEXEngineInstance::TriggerBridge(TTARNEXTriggerType type, TTARNEXSessionManager* session,
                                          uint8_t* oldRecord, uint8_t* record, int32_t recordNumber,
                                          TTARNEXCursor* cursor, TTARNEXDatabaseManager* database) {
  const TTriggerEvent* handler = nullptr;
  switch (type) {
    case ttBeforeInsert: handler = &FHandlers.BeforeInsertTrigger; break;
    case ttAfterInsert: handler = &FHandlers.AfterInsertTrigger; break;
    case ttBeforeUpdate: handler = &FHandlers.BeforeUpdateTrigger; break;
    case ttAfterUpdate: handler = &FHandlers.AfterUpdateTrigger; break;
    case ttBeforeDelete: handler = &FHandlers.BeforeDeleteTrigger; break;
    case ttAfterDelete: handler = &FHandlers.AfterDeleteTrigger; break;
  }
  // A trigger type without a handler returns before any table name or record view is built.
  if (handler == nullptr || !*handler) return;
  // Read before the handler runs, so the same table name also goes into any error raised.
  std::string tableName = cursor->GetProperTableName();
  RunHandler(TARNEX_TRIGGERERROR, tableName, std::string(), [&] {
    TTARNEXSession* s = CallbackSession(session);
    // Before-triggers may change the record that is about to be written.
    bool writable = type == ttBeforeInsert || type == ttBeforeUpdate;
    TTARNEXRecordDataSet data(cursor, recordNumber, record, oldRecord, writable);
    tb::TTARNEXRecord wrapper(&data);
    (*handler)(GetSender(), s, CallbackDatabase(s, database), tableName, wrapper);
  });
}

void TTARNEXEngineInstance::ErrorBridge(TTARNEXErrorEventType type, TTARNEXSessionManager* session,
                                        TTARNEXErrorAction& response, const std::exception& error, uint8_t* record,
                                        int32_t recordNumber, TTARNEXCursor* cursor,
                                        TTARNEXDatabaseManager* database) {
  // eeInsert and eeUpdate choose their handlers; every other type uses the delete handler.
  const TErrorEvent& handler =
      type == eeInsert ? FHandlers.OnInsertError : type == eeUpdate ? FHandlers.OnUpdateError : FHandlers.OnDeleteError;
  if (!handler) return;
  std::string tableName = cursor->GetProperTableName();
  RunHandler(TARNEX_TRIGGERERROR, tableName, std::string(), [&] {
    TTARNEXSession* s = CallbackSession(session);
    // No old record is passed, and the record is writable except for delete errors; the response
    // is passed by reference, so the handler's choice reaches the engine.
    TTARNEXRecordDataSet data(cursor, recordNumber, record, nullptr, type != eeDelete);
    tb::TTARNEXRecord wrapper(&data);
    handler(GetSender(), s, CallbackDatabase(s, database), tableName, error, wrapper, response);
  });
}

void TTARNEXEngineInstance::RecordLockBridge(uint8_t type, TTARNEXSessionManager* session, int32_t recordNumber,
                                             TTARNEXCursor* cursor, TTARNEXDatabaseManager* database) {
  // RECORD_LOCK_TRIGGER selects the lock handler; any other code selects the unlock handler.
  const TRecordLockEvent& handler =
      type == RECORD_LOCK_TRIGGER ? FHandlers.RecordLockTrigger : FHandlers.RecordUnlockTrigger;
  if (!handler) return;
  std::string tableName = cursor->GetProperTableName();
  RunHandler(TARNEX_TRIGGERERROR, tableName, std::string(), [&] {
    TTARNEXSession* s = CallbackSession(session);
    handler(GetSender(), s, CallbackDatabase(s, database), tableName, recordNumber);
  });
}

void TTARNEXEngineInstance::TransactionBridge(uint8_t type, TTARNEXSessionManager* session,
                                              TTARNEXDatabaseManager* database) {
  // Start and commit codes pick their handlers; any other code is a rollback.
  const TTransactionTriggerEvent& handler = type == TRANSACTION_START_TRIGGER    ? FHandlers.StartTransactionTrigger
                                            : type == TRANSACTION_COMMIT_TRIGGER ? FHandlers.CommitTrigger
                                                                                 : FHandlers.RollbackTrigger;
  if (!handler) return;
  // The error carries the database name and no table name, unlike the record bridges.
  RunHandler(TARNEX_TRANSTRIGGERERROR, std::string(), database ? database->GetProperDatabaseName() : std::string(),
             [&] {
               TTARNEXSession* s = CallbackSession(session);
               handler(GetSender(), s, CallbackDatabase(s, database));
             });
}

// Reached only through the hook installed when OnCustomFunction is set; it does not go through
// RunHandler, so a handler's exception reaches the engine unchanged.
void TTARNEXEngineInstance::CustomFunctionBridge(TTARNEXFunctionEvent& event) {
  TParams params;
  BuildFunctionParams(event, params);
  TVariant result;
  FHandlers.OnCustomFunction(GetSender(), event.FunctionName, params, result);
  StoreFunctionResult(result, event);
}

// Each hook is cleared first and set again only when its handler exists; the lambdas capture this
// and read FHandlers when called, so they always use the current handlers.
void TTARNEXEngineInstance::UpdateHooks() {
  TTARNEXEngineHooks& hooks = FHandle->FHooks;
  const TTARNEXEngineEventHandlers& h = FHandlers;
  hooks.OnCryptoInit = nullptr;
  if (h.OnCryptoInit)
    hooks.OnCryptoInit = [this](std::span<const uint8_t> key, std::vector<uint8_t>& data) {
      FHandlers.OnCryptoInit(GetSender(), key, data);
    };
  hooks.OnEncryptBlock = nullptr;
  if (h.OnEncryptBlock)
    hooks.OnEncryptBlock = [this](std::span<uint8_t> data, std::span<uint8_t, 8> block) {
      FHandlers.OnEncryptBlock(GetSender(), data, block);
    };
  hooks.OnDecryptBlock = nullptr;
  if (h.OnDecryptBlock)
    hooks.OnDecryptBlock = [this](std::span<uint8_t> data, std::span<uint8_t, 8> block) {
      FHandlers.OnDecryptBlock(GetSender(), data, block);
    };
  hooks.OnCryptoReset = nullptr;
  if (h.OnCryptoReset)
    hooks.OnCryptoReset = [this](std::span<uint8_t> data) { FHandlers.OnCryptoReset(GetSender(), data); };
  hooks.OnCompress = nullptr;
  if (h.OnCompress)
    hooks.OnCompress = [this](std::span<const uint8_t> in, std::vector<uint8_t>& out, int level) {
      FHandlers.OnCompress(GetSender(), in, out, level);
    };
  hooks.OnDecompress = nullptr;
  if (h.OnDecompress)
    hooks.OnDecompress = [this](std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t maxOut) {
      FHandlers.OnDecompress(GetSender(), in, out, maxOut);
    };

  TTARNEXEngineEvents& events = FHandle->FEvents;
  events.OnTextIndexFilter = nullptr;
  if (h.OnTextIndexFilter)
    events.OnTextIndexFilter = [this](const std::string& table, const std::string& field, std::string& text) {
      FHandlers.OnTextIndexFilter(GetSender(), table, field, text);
    };
  events.OnTextIndexTokenFilter = nullptr;
  if (h.OnTextIndexTokenFilter)
    events.OnTextIndexTokenFilter = [this](const std::string& table, const std::string& field, bool& include,
                                           const std::string& token) {
      // The engine passes the include flag before the token, while the handler takes the token
      // first.
      FHandlers.OnTextIndexTokenFilter(GetSender(), table, field, token, include);
    };
  events.OnTrigger = nullptr;
  // One engine event serves all six record triggers; it is installed when any of them is set.
  if (h.BeforeInsertTrigger || h.AfterInsertTrigger || h.BeforeUpdateTrigger || h.AfterUpdateTrigger ||
      h.BeforeDeleteTrigger || h.AfterDeleteTrigger)
    events.OnTrigger = [this](TTARNEXTriggerType type, TTARNEXSessionManager* s, uint8_t* oldRecord,
                              uint8_t* record, int32_t n, TTARNEXCursor* c, TTARNEXDatabaseManager* d) {
      TriggerBridge(type, s, oldRecord, record, n, c, d);
    };
  events.OnError = nullptr;
  if (h.OnInsertError || h.OnUpdateError || h.OnDeleteError)
    events.OnError = [this](TTARNEXErrorEventType type, TTARNEXSessionManager* s, TTARNEXErrorAction& response,
                            const std::exception& e, uint8_t* record, int32_t n, TTARNEXCursor* c,
                            TTARNEXDatabaseManager* d) { ErrorBridge(type, s, response, e, record, n, c, d); };
  events.OnRecordLockTrigger = nullptr;
  if (h.RecordLockTrigger || h.RecordUnlockTrigger)
    events.OnRecordLockTrigger = [this](uint8_t type, TTARNEXSessionManager* s, int32_t n, TTARNEXCursor* c,
                                        TTARNEXDatabaseManager* d) { RecordLockBridge(type, s, n, c, d); };
  events.OnTransactionTrigger = nullptr;
  if (h.StartTransactionTrigger || h.CommitTrigger || h.RollbackTrigger)
    events.OnTransactionTrigger = [this](uint8_t type, TTARNEXSessionManager* s, const std::vector<std::string>&,
                                         TTARNEXDatabaseManager* d) { TransactionBridge(type, s, d); };
  // Always installed: the functions defined so far are copied into a buffer of MAX_NUM_FUNCS
  // entries, and only the count that GetNativeBuffer reports is added.
  events.OnGetCustomFunctions = [this](TTARNEXFunctionDefinitions& definitions) {
    std::vector<TTARNEXFunctionDefinition> buffer(MAX_NUM_FUNCS);
    int count = FFunctions.GetNativeBuffer(buffer);
    for (int i = 0; i < count; ++i) definitions.Add(buffer[static_cast<size_t>(i)]);
  };
  events.OnCustomFunction = nullptr;
  if (h.OnCustomFunction)
    events.OnCustomFunction = [this](TTARNEXFunctionEvent& event) { CustomFunctionBridge(event); };
}

// ---------------------------------------------------------------- component

TTARNEXEngine::TTARNEXEngine() : FInstance(TTARNEXEngineInstance::Acquire()) { FInstance->AddEngine(this); }

// Detaches from the instance; if this was the first engine, the next one becomes the sender, and
// when the last component lets go of the instance it is destroyed.
TTARNEXEngine::~TTARNEXEngine() {
  Destroying();
  FInstance->RemoveEngine(this);
}

void TTARNEXEngine::SetActive(bool value) {
  // While the component is being read in, the value is only kept, and Loaded applies it.
  if (HasState(csReading)) {
    FStreamedActive = value;
    return;
  }
  FInstance->SetActive(value);
}

void TTARNEXEngine::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

void TTARNEXEngine::CheckInactive() const {
  if (FInstance->GetActive()) DatabaseError(SEngineActive);
}

std::string TTARNEXEngine::GetEngineVersion() const { return TARNEX_ENGINE_VERSION; }

// Like the other setters: an unchanged value returns before the activity check, so setting the
// current value is allowed while active.
void TTARNEXEngine::SetEngineType(TEngineType value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  if (value == FInstance->FEngineType) return;
  CheckInactive();
  FInstance->FEngineType = value;
  GetHandle()->FIsServer = value == etServer;
}

void TTARNEXEngine::SetEngineSignature(const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  if (value == FInstance->FEngineSignature) return;
  CheckInactive();
  FInstance->FEngineSignature = value;
  GetHandle()->SetSignature(value);
}

void TTARNEXEngine::SetLockFileName(const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  if (value == GetHandle()->FLockFileName) return;
  CheckInactive();
  GetHandle()->FLockFileName = value;
}

// The member pointer picks which extension field of the manager to set; the dot is added before
// comparing, so "dat" and ".dat" count as the same.
void TTARNEXEngine::SetExtension(std::string TTARNEXEngineManager::*member, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  std::string ext = WithDot(value);
  if (GetHandle()->*member == ext) return;
  CheckInactive();
  GetHandle()->*member = ext;
}

void TTARNEXEngine::SetTableDataExtension(const std::string& v) { SetExtension(&TTARNEXEngineManager::FDataExtension, v); }
void TTARNEXEngine::SetTableIndexExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FIndexExtension, v);
}
void TTARNEXEngine::SetTableBlobExtension(const std::string& v) { SetExtension(&TTARNEXEngineManager::FBlobExtension, v); }
void TTARNEXEngine::SetTableDataBackupExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FDataBackupExtension, v);
}
void TTARNEXEngine::SetTableIndexBackupExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FIndexBackupExtension, v);
}
void TTARNEXEngine::SetTableBlobBackupExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FBlobBackupExtension, v);
}
void TTARNEXEngine::SetTableDataUpgradeExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FDataUpgradeExtension, v);
}
void TTARNEXEngine::SetTableIndexUpgradeExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FIndexUpgradeExtension, v);
}
void TTARNEXEngine::SetTableBlobUpgradeExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FBlobUpgradeExtension, v);
}
void TTARNEXEngine::SetTableDataTempExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FDataTempExtension, v);
}
void TTARNEXEngine::SetTableIndexTempExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FIndexTempExtension, v);
}
void TTARNEXEngine::SetTableBlobTempExtension(const std::string& v) {
  SetExtension(&TTARNEXEngineManager::FBlobTempExtension, v);
}

void TTARNEXEngine::SetCreateTempTablesInDatabase(bool value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  if (value == GetHandle()->FTempTablesInDatabase) return;
  CheckInactive();
  GetHandle()->FTempTablesInDatabase = value;
}

void TTARNEXEngine::SetTableFilterIndexThreshhold(uint8_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  // Values above 100 are ignored without an error.
  if (value > 100 || value == GetHandle()->FFilterIndexThreshhold) return;
  CheckInactive();
  GetHandle()->FFilterIndexThreshhold = value;
}

void TTARNEXEngine::SetTableReadLockTimeout(int16_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  if (value == GetHandle()->FReadLockTimeout) return;
  CheckInactive();
  GetHandle()->FReadLockTimeout = value;
}

void TTARNEXEngine::SetTableWriteLockTimeout(int16_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  if (value == GetHandle()->FWriteLockTimeout) return;
  CheckInactive();
  GetHandle()->FWriteLockTimeout = value;
}

void TTARNEXEngine::SetTableTransLockTimeout(int16_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  if (value == GetHandle()->FTransLockTimeout) return;
  CheckInactive();
  GetHandle()->FTransLockTimeout = value;
}

void TTARNEXEngine::SetTableMaxReadLockCount(int16_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  // Zero is ignored without an error.
  if (value == 0 || value == GetHandle()->FMaxReadLockCount) return;
  CheckInactive();
  GetHandle()->FMaxReadLockCount = value;
}

void TTARNEXEngine::SetMaxTableDataBufferSize(int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  // Raised to at least the minimum before comparing, so any smaller value stores the minimum.
  value = std::max(value, MIN_RECORD_BUFFER_SIZE);
  if (value == GetHandle()->FMaxDataBufferSize) return;
  CheckInactive();
  GetHandle()->FMaxDataBufferSize = value;
}

void TTARNEXEngine::SetMaxTableDataBufferCount(int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  // A negative count becomes 0 and is then raised to the minimum, e.g. -5 gives
  // MIN_RECORD_BUFFER_COUNT.
  uint32_t v = std::max<uint32_t>(static_cast<uint32_t>(std::max(value, 0)), MIN_RECORD_BUFFER_COUNT);
  if (v == GetHandle()->FMaxDataBufferCount) return;
  CheckInactive();
  GetHandle()->FMaxDataBufferCount = v;
}

void TTARNEXEngine::SetMaxTableIndexBufferSize(int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  value = std::max(value, MIN_PAGE_BUFFER_SIZE);
  if (value == GetHandle()->FMaxIndexBufferSize) return;
  CheckInactive();
  GetHandle()->FMaxIndexBufferSize = value;
}

void TTARNEXEngine::SetMaxTableIndexBufferCount(int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  uint32_t v = std::max<uint32_t>(static_cast<uint32_t>(std::max(value, 0)), MIN_PAGE_BUFFER_COUNT);
  if (v == GetHandle()->FMaxIndexBufferCount) return;
  CheckInactive();
  GetHandle()->FMaxIndexBufferCount = v;
}

void TTARNEXEngine::SetMaxTableBlobBufferSize(int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  value = std::max(value, MIN_BLOCK_BUFFER_SIZE);
  if (value == GetHandle()->FMaxBlobBufferSize) return;
  CheckInactive();
  GetHandle()->FMaxBlobBufferSize = value;
}

void TTARNEXEngine::SetMaxTableBlobBufferCount(int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  uint32_t v = std::max<uint32_t>(static_cast<uint32_t>(std::max(value, 0)), MIN_BLOCK_BUFFER_COUNT);
  if (v == GetHandle()->FMaxBlobBufferCount) return;
  CheckInactive();
  GetHandle()->FMaxBlobBufferCount = v;
}

void TTARNEXEngine::SetServerSettings(const TTARNEXServerSettings& value) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  // Nothing is compared first: these settings are always refused while active.
  CheckInactive();
  FInstance->FServerSettings = value;
}

template <class E, class H>
void TTARNEXEngine::SetHandler(E TTARNEXEngineEventHandlers::*member, H handler) {
  std::lock_guard<std::recursive_mutex> lock(FInstance->GetSection());
  FInstance->FHandlers.*member = std::move(handler);
  // The hooks are rebuilt at once, so handlers may change while the engine is active.
  FInstance->UpdateHooks();
}

void TTARNEXEngine::SetOnStartup(TEngineNotifyEvent h) { SetHandler(&TTARNEXEngineEventHandlers::OnStartup, std::move(h)); }
void TTARNEXEngine::SetOnShutdown(TEngineNotifyEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnShutdown, std::move(h));
}
void TTARNEXEngine::SetOnCryptoInit(TCryptoInitEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnCryptoInit, std::move(h));
}
void TTARNEXEngine::SetOnEncryptBlock(TCryptoBlockEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnEncryptBlock, std::move(h));
}
void TTARNEXEngine::SetOnDecryptBlock(TCryptoBlockEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnDecryptBlock, std::move(h));
}
void TTARNEXEngine::SetOnCryptoReset(TCryptoResetEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnCryptoReset, std::move(h));
}
void TTARNEXEngine::SetOnCompress(TCompressEvent h) { SetHandler(&TTARNEXEngineEventHandlers::OnCompress, std::move(h)); }
void TTARNEXEngine::SetOnDecompress(TDecompressEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnDecompress, std::move(h));
}
void TTARNEXEngine::SetOnTextIndexFilter(TTextIndexFilterEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnTextIndexFilter, std::move(h));
}
void TTARNEXEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnTextIndexTokenFilter, std::move(h));
}
void TTARNEXEngine::SetBeforeInsertTrigger(TTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::BeforeInsertTrigger, std::move(h));
}
void TTARNEXEngine::SetAfterInsertTrigger(TTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::AfterInsertTrigger, std::move(h));
}
void TTARNEXEngine::SetBeforeUpdateTrigger(TTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::BeforeUpdateTrigger, std::move(h));
}
void TTARNEXEngine::SetAfterUpdateTrigger(TTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::AfterUpdateTrigger, std::move(h));
}
void TTARNEXEngine::SetBeforeDeleteTrigger(TTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::BeforeDeleteTrigger, std::move(h));
}
void TTARNEXEngine::SetAfterDeleteTrigger(TTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::AfterDeleteTrigger, std::move(h));
}
void TTARNEXEngine::SetOnInsertError(TErrorEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnInsertError, std::move(h));
}
void TTARNEXEngine::SetOnUpdateError(TErrorEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnUpdateError, std::move(h));
}
void TTARNEXEngine::SetOnDeleteError(TErrorEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnDeleteError, std::move(h));
}
void TTARNEXEngine::SetRecordLockTrigger(TRecordLockEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::RecordLockTrigger, std::move(h));
}
void TTARNEXEngine::SetRecordUnlockTrigger(TRecordLockEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::RecordUnlockTrigger, std::move(h));
}
void TTARNEXEngine::SetStartTransactionTrigger(TTransactionTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::StartTransactionTrigger, std::move(h));
}
void TTARNEXEngine::SetCommitTrigger(TTransactionTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::CommitTrigger, std::move(h));
}
void TTARNEXEngine::SetRollbackTrigger(TTransactionTriggerEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::RollbackTrigger, std::move(h));
}
void TTARNEXEngine::SetOnCustomFunction(TCustomFunctionEvent h) {
  SetHandler(&TTARNEXEngineEventHandlers::OnCustomFunction, std::move(h));
}

// ----------------------------------------------------------------- sessions

TTARNEXSession* TTARNEXEngine::GetSession(int index) const {
  std::vector<TTARNEXSession*> sessions = FInstance->GetSessions();
  // at() raises std::out_of_range for an index outside the current list.
  return sessions.at(static_cast<size_t>(index));
}

void TTARNEXEngine::GetSessionNames(std::vector<std::string>& list) const {
  list.clear();
  for (TTARNEXSession* s : FInstance->GetSessions()) list.push_back(s->GetSessionName());
}

TTARNEXSession* TTARNEXEngine::FindSession(const std::string& name) const {
  if (name.empty()) {
    TTARNEXSession* s = FInstance->GetDefaultSession();
    // An empty name gives the instance's default session, or else the global default session,
    // which is made if needed.
    return s != nullptr ? s : DefaultTARNEXSession();
  }
  for (TTARNEXSession* s : FInstance->GetSessions())
    if (SameText(s->GetSessionName(), name)) return s;
  return nullptr;
}

TTARNEXSession* TTARNEXEngine::GetSessionByName(const std::string& name) const {
  TTARNEXSession* s = FindSession(name);
  // Never returns null: an unknown name raises with that name.
  if (s == nullptr) DatabaseErrorFmt(SInvalidSessionName, {name});
  return s;
}

TTARNEXSession* TTARNEXEngine::OpenSession(const std::string& name) {
  TTARNEXSession* s = FindSession(name);
  if (s == nullptr) {
    auto created = std::make_unique<TTARNEXSession>();
    created->SetSessionName(name);
    s = created.get();
    TGlobals& g = Globals();
    std::lock_guard<std::recursive_mutex> lock(g.Section);
    // Only the new session is kept in the globals, and the lock is taken only for adding it.
    g.OpenedSessions.push_back(std::move(created));
  }
  // Activated every time, whether the session was found or made.
  s->SetActive(true);
  return s;
}

// ------------------------------------------------------------ conversions

std::string TTARNEXEngine::QuotedSQLStr(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    // Each quote is doubled, so it's becomes 'it''s' with the outer quotes added.
    if (c == '\'') result += '\'';
    result += c;
  }
  return result + "'";
}

std::string TTARNEXEngine::DateToAnsiStr(double value) {
  // Only the date part of the timestamp is formatted.
  return tarnex::DateToAnsiStr(DateTimeToTimeStamp(value).Date);
}

std::string TTARNEXEngine::TimeToAnsiStr(double value, bool use24Hour) {
  return tarnex::TimeToAnsiStr(DateTimeToTimeStamp(value).Time, use24Hour);
}

std::string TTARNEXEngine::DateTimeToAnsiStr(double value, bool use24Hour) {
  return tarnex::DateTimeToAnsiStr(TimeStampToMSecs(DateTimeToTimeStamp(value)), use24Hour);
}

double TTARNEXEngine::AnsiStrToDate(const std::string& text) {
  // Zero time of day, paired with the parsed date.
  return TimeStampToDateTime({0, tarnex::AnsiStrToDate(text)});
}

double TTARNEXEngine::AnsiStrToTime(const std::string& text) {
  // The parsed time, paired with DateDelta as the date part.
  return TimeStampToDateTime({tarnex::AnsiStrToTime(text), DateDelta});
}

double TTARNEXEngine::AnsiStrToDateTime(const std::string& text) {
  return TimeStampToDateTime(MSecsToTimeStamp(tarnex::AnsiStrToDateTime(text)));
}

std::string TTARNEXEngine::BooleanToAnsiStr(bool value) { return tarnex::BooleanToAnsiStr(value); }
bool TTARNEXEngine::AnsiStrToBoolean(const std::string& text) { return tarnex::AnsiStrToBoolean(text); }
std::string TTARNEXEngine::FloatToAnsiStr(double value) { return tarnex::FloatToAnsiStr(value); }
double TTARNEXEngine::AnsiStrToFloat(const std::string& text) { return tarnex::AnsiStrToFloat(text); }

std::string TTARNEXEngine::CurrToAnsiStr(double value) {
  // Scaled to four decimals and rounded: 12.34567 becomes 123457 before formatting.
  return tarnex::CurrToAnsiStr(static_cast<int64_t>(std::llround(value * 10000.0)));
}

double TTARNEXEngine::AnsiStrToCurr(const std::string& text) {
  // Divides by 10000, the reverse of the scaling in CurrToAnsiStr.
  return static_cast<double>(tarnex::AnsiStrToCurr(text)) / 10000.0;
}

bool TTARNEXEngine::IsValidLocale(int32_t localeId) { return tarnex::IsValidLocale(localeId); }
bool TTARNEXEngine::IsValidLocaleConstant(const std::string& name) { return tarnex::IsValidLocaleConstant(name); }
int32_t TTARNEXEngine::ConvertLocaleConstantToID(const std::string& name) {
  return tarnex::ConvertLocaleConstantToID(name);
}
std::string TTARNEXEngine::ConvertIDToLocaleConstant(int32_t localeId) {
  return tarnex::ConvertIDToLocaleConstant(localeId);
}

void TTARNEXEngine::GetLocaleNames(std::vector<std::string>& list) {
  list.clear();
  for (const TTARNEXLocaleInfo& info : GetSupportedLocales()) list.push_back(info.Name);
}

namespace {

TTARNEXCharSet CharSetOf(const std::string& chars) {
  TTARNEXCharSet set;
  // Each byte of the string sets its character; duplicates do no harm.
  for (char c : chars) set.Set(static_cast<uint8_t>(c));
  return set;
}

std::string CharsOf(const TTARNEXCharSet& set) {
  std::string chars;
  // Starts at 1, so byte 0 is never listed even when it is in the set.
  for (int c = 1; c < 256; ++c)
    if (set.Has(static_cast<uint8_t>(c))) chars += static_cast<char>(c);
  return chars;
}

}  // namespace

std::vector<std::string> TTARNEXEngine::BuildWordList(const std::string& text, const std::string& includeChars,
                                                      const std::string& spaceChars) {
  TTARNEXTextIndexParams defaults = tarnex::GetDefaultTextIndexParams();
  // An empty string selects the engine's default characters instead of an empty set.
  TTARNEXCharSet include = includeChars.empty() ? defaults.IncludeChars : CharSetOf(includeChars);
  TTARNEXCharSet spaces = spaceChars.empty() ? defaults.SpaceChars : CharSetOf(spaceChars);
  std::vector<std::string> words;
  // Words come from the engine's word builder using this component's manager; only the word text
  // is kept.
  for (const TTARNEXWord& w : tarnex::BuildWordList(*GetHandle(), text, include, spaces, false, false))
    words.push_back(w.Word);
  return words;
}

void TTARNEXEngine::GetDefaultTextIndexParams(std::vector<std::string>& stopWords, std::string& spaceChars,
                                              std::string& includeChars) {
  TTARNEXTextIndexParams p = tarnex::GetDefaultTextIndexParams();
  stopWords = p.StopWords;
  // The default character sets are returned as strings of their members in byte order.
  spaceChars = CharsOf(p.SpaceChars);
  includeChars = CharsOf(p.IncludeChars);
}

}  // namespace tarnex
