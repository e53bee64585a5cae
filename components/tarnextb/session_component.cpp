/*
 * Implements a session component that owns an engine session-manager handle, pushes its settings
 * to that handle and tracks the databases attached to it. Sessions register with a shared engine
 * instance when constructed and unregister while being destroyed. SetActive starts or stops the
 * engine session, and stopping closes the databases first. OpenDatabase and CloseDatabase keep a
 * reference count on each database, creating temporary databases owned by the session on demand
 * and destroying them once unreferenced. The database list is guarded by a recursive mutex and
 * copied before loops that call out to databases.
 */
#include "components/tarnextb/session_component.h"

#include <algorithm>

#include "components/tarnextb/database_component.h"
#include "components/tarnextb/db_dataset.h"
#include "components/tarnextb/engine_component.h"
#include "components/tarnextb/tb_consts.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexlb/os_file.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

namespace {

// Leading and trailing slashes are ignored, so "/Memory/" and "memory" both match, without regard
// to case.
bool IsMemoryName(const std::string& name) {
  std::string trimmed = name;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(trimmed.begin());
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  return SameText(trimmed, "Memory");
}

// A slash or colon marks the name as a path rather than a plain database name.
bool ContainsPath(const std::string& name) { return name.find('/') != std::string::npos || name.find(':') != std::string::npos; }

}  // namespace

TTARNEXSession::TTARNEXSession() {
  // The default session is always the first in the registry.
  DefaultTARNEXSession();
  // Holds a shared reference to the engine instance, then registers as a non-default session.
  FInstance = TTARNEXEngineInstance::Acquire();
  FInstance->AddSession(this, false);
}

// Builds the default session, named "Default", which registers itself flagged as default. Unlike
// the plain constructor it does not call DefaultTARNEXSession.
TTARNEXSession::TTARNEXSession(TDefaultTag) : FInstance(TTARNEXEngineInstance::Acquire()) {
  FSessionName = "Default";
  FInstance->AddSession(this, true);
}

// The aliasing shared_ptr with an empty owner points at instance without owning it, so this
// session does not keep the engine instance alive.
TTARNEXSession::TTARNEXSession(TCallbackTag, TTARNEXEngineInstance* instance)
    : FInstance(std::shared_ptr<TTARNEXEngineInstance>(), instance) {
  FInstance->AddSession(this, false);
}

TTARNEXSession::~TTARNEXSession() { Destroying(); }

// Returns early when csDestroying is already set, so a second call does nothing. If stopping
// fails, a handle this session started is closed directly. Databases hear SessionFreed from a copy
// of the list. The auto-name number goes back to the instance before the session is removed.
void TTARNEXSession::Destroying() {
  if (HasState(csDestroying)) return;
  TComponent::Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // A session that goes away cannot report; its manager goes with it.
    if (FHandle != nullptr && !FAcquiredHandle) FInstance->GetHandle()->CloseSession(FHandle);
    FHandle = nullptr;
  }
  std::vector<TTARNEXDatabase*> databases;
  {
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    databases = FDatabases;
  }
  for (TTARNEXDatabase* db : databases) db->SessionFreed(this);
  if (FAutoSessionName) FInstance->PutSessionNumber(FSessionNumber);
  FInstance->RemoveSession(this);
}

void TTARNEXSession::Notification(TComponent* component, TOperation operation) {
  // Checked as this session joins its owner, before anyone else hears of it;
  // the owner then gives the new component up again.
  if (operation == opInsert && component == this) CheckAutoSessionOfOwner();
  TComponent::Notification(component, operation);
  // Any database component owned by this session is moved into it as the database is inserted.
  if (operation == opInsert && component->GetOwner() == this) {
    if (auto* db = dynamic_cast<TTARNEXDatabase*>(component)) db->MoveToSession(this);
  }
}

// Only one session per owner may use auto naming. Any other session there with auto naming already
// on makes this one report SAutoSessionExists.
void TTARNEXSession::CheckAutoSessionOfOwner() const {
  if (GetOwner() == nullptr) return;
  for (int i = 0; i < GetOwner()->GetComponentCount(); ++i) {
    auto* other = dynamic_cast<TTARNEXSession*>(GetOwner()->GetComponent(i));
    if (other != nullptr && other != this && other->FAutoSessionName) DatabaseError(SAutoSessionExists);
  }
}

void TTARNEXSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (FAutoSessionName) {
    // The auto name is the component name plus the session number counted from one. For example,
    // name Session1 with number 0 gives "Session1_1", and the owner's databases and datasets
    // follow it.
    FSessionName = name + "_" + std::to_string(FSessionNumber + 1);
    UpdateAutoSessionName();
  }
}

void TTARNEXSession::CheckInactive() const {
  if (GetActive()) DatabaseError(SSessionActive);
}

void TTARNEXSession::CheckActive() const {
  if (!GetActive()) DatabaseError(SSessionNotActive);
}

std::string TTARNEXSession::GetEngineVersion() const { return TARNEX_ENGINE_VERSION; }

// ------------------------------------------------------------------ settings

void TTARNEXSession::SetSessionName(const std::string& value) {
  // The no-change test compares names exactly, but duplicates among the instance's sessions are
  // found without regard to case. An empty name skips the duplicate check.
  if (value == FSessionName) return;
  if (FAutoSessionName) DatabaseError(SAutoSessionActive);
  CheckInactive();
  for (TTARNEXSession* s : FInstance->GetSessions())
    if (s != this && !value.empty() && SameText(s->GetSessionName(), value))
      DatabaseErrorFmt(SDuplicateSessionName, {value});
  FSessionName = value;
}

void TTARNEXSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  // Turning auto naming on needs an inactive session and no other session under the same owner; it
  // takes a number from the instance. Turning it off returns that number and resets it to -1.
  if (value) {
    CheckInactive();
    if (GetOwner() != nullptr) {
      for (int i = 0; i < GetOwner()->GetComponentCount(); ++i) {
        TComponent* c = GetOwner()->GetComponent(i);
        if (c != this && dynamic_cast<TTARNEXSession*>(c) != nullptr) DatabaseError(SAutoSessionExclusive);
      }
    }
    FSessionNumber = FInstance->GetSessionNumber();
    FAutoSessionName = true;
    FSessionName = GetName() + "_" + std::to_string(FSessionNumber + 1);
    UpdateAutoSessionName();
  } else {
    FAutoSessionName = false;
    FInstance->PutSessionNumber(FSessionNumber);
    FSessionNumber = -1;
  }
}

void TTARNEXSession::UpdateAutoSessionName() {
  // Only components under the same owner are renamed, and only when their session name differs.
  if (GetOwner() == nullptr) return;
  for (int i = 0; i < GetOwner()->GetComponentCount(); ++i) {
    TComponent* c = GetOwner()->GetComponent(i);
    if (auto* db = dynamic_cast<TTARNEXDatabase*>(c)) {
      if (db->GetSessionName() != FSessionName) db->SetSessionName(FSessionName);
    } else if (auto* ds = dynamic_cast<TTARNEXDBDataSet*>(c)) {
      if (ds->GetSessionName() != FSessionName) ds->SetSessionName(FSessionName);
    }
  }
}

void TTARNEXSession::SetPrivateDir(const std::string& value) {
  // Each setter stores its value and sends it to the engine only for a handle this session started
  // itself. An acquired handle keeps what its provider set, and ApplySettings sends the stored
  // values on start.
  FPrivateDir = value;
  if (FHandle != nullptr && !FAcquiredHandle) FHandle->SetPrivateDirectory(value);
}

void TTARNEXSession::SetProgressSteps(uint16_t value) {
  // Values above 100 are ignored, keeping the previous setting.
  if (value > 100) return;
  FProgressSteps = value;
  if (FHandle != nullptr && !FAcquiredHandle) FHandle->SetProgress(value);
}

void TTARNEXSession::SetLockRetryCount(uint8_t value) {
  FLockRetryCount = value;
  if (FHandle != nullptr && !FAcquiredHandle) FHandle->SetLockRetries(value);
}

void TTARNEXSession::SetLockWaitTime(uint16_t value) {
  FLockWaitTime = value;
  if (FHandle != nullptr && !FAcquiredHandle) FHandle->SetLockWait(value);
}

void TTARNEXSession::SetLockProtocol(TLockProtocol value) {
  FLockProtocol = value;
  if (FHandle != nullptr && !FAcquiredHandle)
    FHandle->SetLockProtocol(value == lpPessimistic ? LOCK_PROTOCOL_PESSIMISTIC : LOCK_PROTOCOL_OPTIMISTIC);
}

void TTARNEXSession::SetStrictChangeDetection(bool value) {
  FStrictChangeDetection = value;
  if (FHandle != nullptr && !FAcquiredHandle) FHandle->SetStrictChangeDetection(value);
}

void TTARNEXSession::SetForceBufferFlush(bool value) {
  FForceBufferFlush = value;
  if (FHandle != nullptr && !FAcquiredHandle) FHandle->SetForceBufferFlush(value);
}

void TTARNEXSession::SetSessionType(TSessionType value) {
  if (value == FSessionType) return;
  CheckInactive();
  FSessionType = value;
}

void TTARNEXSession::SetRemoteSettings(const TTARNEXRemoteSettings& value) {
  CheckInactive();
  FRemoteSettings = value;
  // Raises the timeout to at least 60 and the ping interval to at least 30; for example, a timeout
  // of 10 becomes 60.
  FRemoteSettings.RemoteTimeout = std::max(FRemoteSettings.RemoteTimeout, 60);
  FRemoteSettings.RemotePingInterval = std::max(FRemoteSettings.RemotePingInterval, 30);
}

// Needs FHandle set; StartSession calls it right after obtaining the handle.
void TTARNEXSession::ApplySettings() {
  FHandle->SetPrivateDirectory(FPrivateDir);
  FHandle->SetStrictChangeDetection(FStrictChangeDetection);
  FHandle->SetForceBufferFlush(FForceBufferFlush);
  FHandle->SetLockRetries(FLockRetryCount);
  FHandle->SetLockWait(FLockWaitTime);
  FHandle->SetLockProtocol(FLockProtocol == lpPessimistic ? LOCK_PROTOCOL_PESSIMISTIC : LOCK_PROTOCOL_OPTIMISTIC);
  FHandle->SetProgress(FProgressSteps);
}

// ---------------------------------------------------------- start and stop

void TTARNEXSession::SetActive(bool value) {
  // While streaming, the requested state is only recorded; Loaded applies it after all properties
  // are read.
  if (HasState(csReading)) {
    FStreamedActive = value;
    return;
  }
  if (value == GetActive()) return;
  if (value) StartSession();
  else StopSession();
}

void TTARNEXSession::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

void TTARNEXSession::StartSession() {
  // Remote sessions are refused. The instance is activated and OnStartup runs before the name
  // check, so a name set in OnStartup is accepted. A non-default session starts the default
  // session first.
  if (FSessionType == stRemote) DatabaseErrorFmt(SNotAvailable, {"Remote access to a database server"});
  FInstance->SetActive(true);
  if (OnStartup) OnStartup(this);
  if (FSessionName.empty()) DatabaseError(SSessionNameMissing);
  if (!FDefault) {
    TTARNEXSession* def = FInstance->GetDefaultSession();
    if (def != nullptr && def != this) def->SetActive(true);
  }
  TTARNEXSessionManager* handle = FInstance->GetHandle()->StartSession();
  try {
    FHandle = handle;
    // The engine-side name appends the raw session number; for example, "Session1_1" with number 0
    // becomes "Session1_1_0".
    FHandle->SetSessionName(FSessionName + "_" + std::to_string(FSessionNumber));
    ApplySettings();
  } catch (...) {
    FHandle = nullptr;
    FInstance->GetHandle()->CloseSession(handle);
    throw;
  }
  // The password callback is installed only after setup succeeded, and the handle is then marked
  // as started by this session.
  FHandle->FOnPassword = [this] { return GetPassword(); };
  FAcquiredHandle = false;
}

void TTARNEXSession::StopSession() {
  // FStopping blocks re-entry while databases close. Each database is rechecked under the lock,
  // since closing an earlier one may remove it from the list. Databases with an acquired handle
  // are skipped, and temporary ones owned here are destroyed unless the session itself is being
  // destroyed.
  if (FStopping) return;
  FStopping = true;
  try {
    std::vector<TTARNEXDatabase*> databases;
    {
      std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
      databases = FDatabases;
    }
    for (TTARNEXDatabase* db : databases) {
      {
        std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
        if (std::find(FDatabases.begin(), FDatabases.end(), db) == FDatabases.end()) continue;
      }
      if (db->FAcquiredHandle) continue;
      db->Close();
      if (db->GetTemporary() && db->GetOwner() == this && !HasState(csDestroying)) DestroyComponent(db);
    }
  } catch (...) {
    // On failure the flag is cleared and the handle is kept, so the session stays active.
    FStopping = false;
    throw;
  }
  TTARNEXSessionManager* handle = FHandle;
  FHandle = nullptr;
  // An acquired handle is only let go; only a handle this session started is closed.
  if (FAcquiredHandle) FAcquiredHandle = false;
  else FInstance->GetHandle()->CloseSession(handle);
  FStopping = false;
  if (OnShutdown && !HasState(csDestroying)) OnShutdown(this);
}

// Adopts a handle from elsewhere without applying settings; from then on the setters and
// StopSession leave the engine manager alone.
void TTARNEXSession::AcquireHandle(TTARNEXSessionManager* handle) {
  FHandle = handle;
  FAcquiredHandle = true;
}

// --------------------------------------------------------------- passwords

void TTARNEXSession::AddPassword(const std::string& password) {
  // Password calls need an active session, because they go straight to FHandle.
  CheckActive();
  FHandle->AddPassword(password);
}

void TTARNEXSession::RemovePassword(const std::string& password) {
  CheckActive();
  FHandle->DeletePassword(password);
}

void TTARNEXSession::RemoveAllPasswords() {
  CheckActive();
  FHandle->DeleteAllPasswords();
}

// An OnPassword handler decides alone. Without one, a server engine gets false, and any other
// engine gets the registered dialog's answer, or false if no dialog is set.
bool TTARNEXSession::GetPassword() {
  if (OnPassword) {
    bool resume = false;
    OnPassword(this, resume);
    return resume;
  }
  if (FInstance->FEngineType == etServer) return false;
  if (const TPasswordDialog& dialog = GetPasswordDialog()) return dialog(this);
  return false;
}

// --------------------------------------------------------------- databases

void TTARNEXSession::AddDatabase(TTARNEXDatabase* database) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // Adding a database already in the list does nothing.
  if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end()) FDatabases.push_back(database);
}

void TTARNEXSession::RemoveDatabase(TTARNEXDatabase* database) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
}

int TTARNEXSession::GetDatabaseCount() const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  return static_cast<int>(FDatabases.size());
}

TTARNEXDatabase* TTARNEXSession::GetDatabase(int index) const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // at() throws std::out_of_range for an index outside the list.
  return FDatabases.at(static_cast<size_t>(index));
}

TTARNEXDatabase* TTARNEXSession::FindDatabase(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // A name with a slash or colon, other than the memory name, is matched as a path, with a
  // trailing delimiter ignored on both sides. Any other name is matched without regard to case.
  // Unnamed databases that are not temporary are skipped.
  bool byPath = ContainsPath(name) && !IsMemoryName(name);
  for (TTARNEXDatabase* db : FDatabases) {
    const std::string& own = db->GetDatabaseName();
    if (own.empty() && !db->GetTemporary()) continue;
    // File names compare exactly on this platform.
    bool match = byPath ? ExcludeTrailingPathDelimiter(own) == ExcludeTrailingPathDelimiter(name) : SameText(own, name);
    if (match) return db;
  }
  return nullptr;
}

// Reuses a matching database or creates a temporary one owned by this session, pointed at the
// directory when the name is a path. A newly created database is destroyed if setup or opening
// fails. Each successful call raises the reference count, which CloseDatabase balances.
TTARNEXDatabase* TTARNEXSession::OpenDatabase(const std::string& name) {
  SetActive(true);
  TTARNEXDatabase* db = FindDatabase(name);
  bool created = false;
  if (db == nullptr) {
    db = TComponent::Create<TTARNEXDatabase>(this);
    created = true;
    try {
      db->SetTemporary(true);
      db->SetDatabaseName(name);
      if (ContainsPath(name) && !IsMemoryName(name)) db->SetDirectory(name);
      db->SetKeepConnection(FKeepConnections);
    } catch (...) {
      DestroyComponent(db);
      throw;
    }
  }
  try {
    db->Open();
  } catch (...) {
    if (created) DestroyComponent(db);
    throw;
  }
  ++db->FRefCount;
  return db;
}

// The count never goes below zero. The database stays open while references remain, while
// KeepConnection is set or while it is disconnecting. Otherwise a temporary database owned here is
// destroyed and any other is only closed.
void TTARNEXSession::CloseDatabase(TTARNEXDatabase* database) {
  if (database == nullptr) return;
  if (database->FRefCount > 0) --database->FRefCount;
  if (database->FRefCount > 0 || database->FKeepConnection || database->FDisconnecting) return;
  if (database->GetTemporary() && database->GetOwner() == this && !HasState(csDestroying)) DestroyComponent(database);
  else database->Close();
}

// Lists only named databases that are not temporary, sorted without regard to case.
void TTARNEXSession::GetDatabaseNames(std::vector<std::string>& list) {
  list.clear();
  {
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    for (TTARNEXDatabase* db : FDatabases)
      if (!db->GetTemporary() && !db->GetDatabaseName().empty()) list.push_back(db->GetDatabaseName());
  }
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

// Opens the database for the listing and balances it with CloseDatabase on both the success and
// the failure path.
void TTARNEXSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& list) {
  list.clear();
  TTARNEXDatabase* db = OpenDatabase(databaseName);
  try {
    db->GetHandle()->ListTableNames(list);
  } catch (...) {
    CloseDatabase(db);
    throw;
  }
  CloseDatabase(db);
}

// Destroys only unreferenced temporary databases owned by this session, walking a copy of the
// list.
void TTARNEXSession::DropConnections() {
  std::vector<TTARNEXDatabase*> databases;
  {
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    databases = FDatabases;
  }
  for (TTARNEXDatabase* db : databases)
    if (db->GetTemporary() && db->FRefCount == 0 && db->GetOwner() == this) DestroyComponent(db);
}

}  // namespace tarnex
