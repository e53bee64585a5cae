/*
 * Implements a dataset that holds its named database through a bit set of usage flags. Setting the
 * first flag asks the session to open the database and registers the dataset as its client;
 * clearing the last one unregisters it and hands the database back to the session. OpenCursor and
 * CloseCursor drive the dbfOpened flag around the base class's cursor work.
 */
#include "components/tarnextb/db_dataset.h"

#include "components/tarnextb/database_component.h"
#include "components/tarnextb/engine_component.h"
#include "components/tarnextb/session_component.h"
#include "components/tarnextb/tb_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

TTARNEXDBDataSet::~TTARNEXDBDataSet() {
  Destroying();
  if (FDatabase != nullptr) {
    // Flags are zeroed so that the database is released whichever flags were still set.
    FDBFlags = 0;
    try {
      CloseDatabase();
    } catch (...) {
      // Freed datasets cannot report; the database keeps its own state.
    }
  }
}

std::string TTARNEXDBDataSet::GetEngineVersion() const { return TARNEX_ENGINE_VERSION; }

void TTARNEXDBDataSet::SetDatabaseName(const std::string& value) {
  if (value == FDatabaseName) return;
  CheckInactive();
  // The name cannot change while a database is held, even with the dataset closed.
  if (FDatabase != nullptr) DatabaseError(SDatabaseOpen);
  FDatabaseName = value;
}

void TTARNEXDBDataSet::SetSessionName(const std::string& value) {
  if (value == FSessionName) return;
  CheckInactive();
  if (FDatabase != nullptr) DatabaseError(SDatabaseOpen);
  FSessionName = value;
}

// An empty name gives the default session; an unknown name raises.
TTARNEXSession* TTARNEXDBDataSet::GetDBSession() const { return Engine()->GetSessionByName(FSessionName); }

TTARNEXDatabaseManager* TTARNEXDBDataSet::GetDBHandle() const {
  return FDatabase != nullptr ? FDatabase->GetHandle() : nullptr;
}

void TTARNEXDBDataSet::SetDBFlag(TDBFlag flag, bool value) {
  // Each flag is one bit, e.g. dbfIndexList (5) is bit value 32.
  uint16_t bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if (FDBFlags & bit) return;
    // The database opens before the bit is set, so if opening raises, the flags stay zero.
    if (FDBFlags == 0) OpenDatabase();
    FDBFlags |= bit;
  } else {
    if (!(FDBFlags & bit)) return;
    FDBFlags &= static_cast<uint16_t>(~bit);
    // Only clearing the last remaining flag releases the database.
    if (FDBFlags == 0) CloseDatabase();
  }
}

void TTARNEXDBDataSet::OpenDatabase() {
  TTARNEXSession* session = GetDBSession();
  TTARNEXDatabase* db = session->OpenDatabase(FDatabaseName);
  FDatabase = db;
  // Opening goes through the session, and the dataset then registers as a client of the database
  // it got.
  db->RegisterClient(this);
}

void TTARNEXDBDataSet::CloseDatabase() {
  TTARNEXDatabase* db = FDatabase;
  if (db == nullptr) return;
  // Cleared before unregistering, so a nested call finds nothing and returns at once.
  FDatabase = nullptr;
  db->UnRegisterClient(this);
  if (TTARNEXSession* session = db->GetSession()) session->CloseDatabase(db);
}

void TTARNEXDBDataSet::OpenCursor() {
  SetDBFlag(dbfOpened, true);
  TTARNEXDataSet::OpenCursor();
}

void TTARNEXDBDataSet::CloseCursor() {
  try {
    TTARNEXDataSet::CloseCursor();
  } catch (...) {
    // The flag is cleared even when the base class fails to close, and the error then goes on.
    SetDBFlag(dbfOpened, false);
    throw;
  }
  SetDBFlag(dbfOpened, false);
}

}  // namespace tarnex
