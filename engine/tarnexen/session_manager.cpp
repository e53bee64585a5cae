/*
 * Manages a session's databases and passwords. OpenDatabase returns an existing database when its
 * directory matches, and optionally its name too, and raises its use count. CloseDatabase lowers
 * the count and destroys the database when the count reaches zero. Passwords are owned in a list
 * and found by exact text or by check value; both lookups call the password callback and search
 * again for as long as it returns true. SetInsideEngine saves the password callback on entry and
 * restores it on exit.
 */
#include "engine/tarnexen/session_manager.h"

#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/password.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/os_file.h"
#include "engine/tarnexlb/os_system.h"

namespace tarnex {

namespace {

bool IsMemoryDatabaseName(const std::string& name) { return SameAsciiText(TrimBlanks(name), "Memory"); }

std::string CurrentDirectory() {
  char buf[4096];
  // When the working directory cannot be read, the relative "./" is used.
  if (::getcwd(buf, sizeof buf)) return IncludeTrailingPathDelimiter(buf);
  return "./";
}

}  // namespace

TTARNEXSessionManager::TTARNEXSessionManager(TTARNEXEngineManager* engineManager, int32_t sessionID)
    : FEngineManager(engineManager), FSessionID(sessionID) {
  FPrivateDirectory = DefaultPrivateDirectory();
}

TTARNEXSessionManager::~TTARNEXSessionManager() {
  // Databases go first without, then with their cursors.
  try {
    ResetDatabaseManagers(false);
    ResetDatabaseManagers(true);
  } catch (...) {
    // A session that goes away cannot report anything more.
  }
  // Clear runs after the resets whether or not they threw.
  FDatabaseManagers.Clear();
  // After the databases: their callback components refer to this one.
  FCallbackObject.reset();
}

void TTARNEXSessionManager::SetPrivateDirectory(const std::string& directory) {
  std::string trimmed(TrimBlanks(directory));
  if (trimmed.empty()) {
    // Temporary tables must never land in a folder others can read.
    FPrivateDirectory = DefaultPrivateDirectory();
    return;
  }
  FPrivateDirectory = IncludeTrailingPathDelimiter(trimmed);
}

std::string TTARNEXSessionManager::GetPrivateDirectory() const {
  // Falls back to the working directory when the stored value is empty.
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  return CurrentDirectory();
}

TTARNEXDatabaseManager* TTARNEXSessionManager::OpenDatabase(const std::string& name, const std::string& path,
                                                          bool compareNames, bool keepTablesOpen) {
  std::string directory(TrimBlanks(path));
  // With no path, only the name "Memory" gets an empty directory; any other name opens the working
  // directory.
  if (directory.empty()) directory = IsMemoryDatabaseName(name) ? std::string() : CurrentDirectory();
  else directory = IncludeTrailingPathDelimiter(directory);
  std::string trimmedName(TrimBlanks(name));
  for (TTARNEXDatabaseManager* db : FDatabaseManagers.Objects()) {
    // An empty directory matches only another empty one; non-empty directories are compared after
    // NormalizeDirectory.
    if (db->GetDirectory().empty() != directory.empty() ||
        (!directory.empty() && NormalizeDirectory(db->GetDirectory()) != NormalizeDirectory(directory)))
      continue;
    if (compareNames && !SameAsciiText(TrimBlanks(db->GetName()), trimmedName)) continue;
    // A shared database ignores keepTablesOpen; only a new database is given that setting.
    db->IncUseCount();
    return db;
  }
  auto db = std::make_unique<TTARNEXDatabaseManager>(this, directory, trimmedName);
  db->SetKeepTablesOpen(keepTablesOpen);
  TTARNEXDatabaseManager* result = db.get();
  // release() hands ownership to the handle list, and result stays usable as a plain pointer.
  FDatabaseManagers.Add(db.release());
  result->SetUseCount(1);
  return result;
}

void TTARNEXSessionManager::CloseDatabase(TTARNEXDatabaseManager* database) {
  int32_t handle = FDatabaseManagers.HandleOf(database);
  // A pointer that the list gives handle 0, or whose count is already zero, is ignored.
  if (handle == 0 || database->GetUseCount() == 0) return;
  database->SetUseCount(static_cast<int16_t>(database->GetUseCount() - 1));
  // A database still in use, or one that is resetting, stays registered.
  if (database->GetUseCount() > 0 || database->IsResetting()) return;
  FDatabaseManagers.Extract(handle);
  // Once extracted, the database is no longer owned by the list, so this pointer deletes it after
  // Reset(true).
  std::unique_ptr<TTARNEXDatabaseManager> owned(database);
  owned->Reset(true);
}

void TTARNEXSessionManager::ResetDatabaseManagers(bool resetCursors) {
  for (TTARNEXDatabaseManager* db : FDatabaseManagers.Objects()) db->Reset(resetCursors);
}

void TTARNEXSessionManager::SetDatabaseEventHandlers(const TTARNEXDatabaseEventHandlers& handlers) {
  for (TTARNEXDatabaseManager* db : FDatabaseManagers.Objects()) db->SetEventHandlers(handlers);
}

bool TTARNEXSessionManager::AskForPassword() { return FOnPassword ? FOnPassword() : false; }

void TTARNEXSessionManager::AddPassword(const std::string& text) {
  if (text.empty() || CheckForPassword(text)) return;
  auto password = std::make_unique<TTARNEXPassword>(this);
  // Initialize runs before the push, so if it throws the list is unchanged and the new object is
  // freed.
  password->Initialize(*FEngineManager, text);
  FPasswordList.push_back(std::move(password));
}

void TTARNEXSessionManager::DeletePassword(const std::string& text) {
  for (auto it = FPasswordList.begin(); it != FPasswordList.end(); ++it) {
    if ((*it)->GetPassword() == text) {
      FPasswordList.erase(it);  // the object wipes its text, digest and key data
      return;
    }
  }
}

void TTARNEXSessionManager::DeleteAllPasswords() { FPasswordList.clear(); }

bool TTARNEXSessionManager::CheckForPassword(const std::string& text) const {
  for (const auto& p : FPasswordList)
    if (p->GetPassword() == text) return true;
  return false;
}

const TTARNEXPassword* TTARNEXSessionManager::GetDataPassword(const std::string& text) {
  for (;;) {
    for (const auto& p : FPasswordList)
      if (p->GetPassword() == text) return p.get();
    // Each true from the callback repeats the search, so a callback that has added the password
    // lets the next pass find it.
    if (!AskForPassword()) return nullptr;
  }
}

const TTARNEXPassword* TTARNEXSessionManager::CheckForDigest(const TMD5Digest& checkValue) {
  for (;;) {
    for (const auto& p : FPasswordList)
      if (VerifyCheckValue(*FEngineManager, *p, checkValue)) return p.get();
    if (!AskForPassword()) return nullptr;
  }
}

void TTARNEXSessionManager::SetInsideEngine(bool value) {
  if (value == FInsideEngine) return;
  FInsideEngine = value;
  // The callback in force when the engine called out is the one that comes back.
  if (value) FSavedOnPassword = FOnPassword;
  else FOnPassword = FSavedOnPassword;
}

}  // namespace tarnex
