// A dataset bound to a database of a session by name. It holds its database
// (through the session's OpenDatabase) exactly while one of its usage flags
// is set: the cursor is open, a query is prepared, or a table operation, a
// field list or an index list is being worked on.
#pragma once

#include <cstdint>
#include <string>

#include "components/tarnextb/tarnex_dataset.h"

namespace tarnex {

class TTARNEXDatabase;
class TTARNEXSession;

enum TDBFlag : uint8_t {
  dbfOpened = 0,
  dbfPrepared = 1,
  dbfExecSQL = 2,
  dbfTable = 3,
  dbfFieldList = 4,
  dbfIndexList = 5,
  dbfProvider = 6,
};

class TTARNEXDBDataSet : public TTARNEXDataSet {
 public:
  TTARNEXDBDataSet() = default;
  ~TTARNEXDBDataSet() override;

  const std::string& GetDatabaseName() const { return FDatabaseName; }
  // Only while closed and no database is held.
  virtual void SetDatabaseName(const std::string& value);
  // Empty: the default session.
  const std::string& GetSessionName() const { return FSessionName; }
  virtual void SetSessionName(const std::string& value);
  // The database while held, else null.
  TTARNEXDatabase* GetDatabase() const { return FDatabase; }
  // The session named by SessionName ("Session name '%s' is not valid").
  TTARNEXSession* GetDBSession() const;
  std::string GetEngineVersion() const;
  uint16_t GetDBFlags() const { return FDBFlags; }

 protected:
  // Setting the first flag opens the database, clearing the last closes it.
  void SetDBFlag(TDBFlag flag, bool value);
  void OpenCursor() override;
  void CloseCursor() override;
  // The database manager of the held database.
  TTARNEXDatabaseManager* GetDBHandle() const;

 private:
  void OpenDatabase();
  void CloseDatabase();

  std::string FDatabaseName;
  std::string FSessionName;
  TTARNEXDatabase* FDatabase = nullptr;
  uint16_t FDBFlags = 0;
};

}  // namespace tarnex
