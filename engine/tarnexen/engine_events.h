// The engine's event hooks: record triggers, write-error handling, lock and
// transaction triggers and custom functions. An unset hook costs nothing.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/tarnexlb/expr_custom.h"

namespace tarnex {

class TTARNEXSessionManager;
class TTARNEXDatabaseManager;
class TTARNEXCursor;

enum TTARNEXTriggerType : uint8_t {
  ttBeforeInsert = 0,
  ttAfterInsert = 1,
  ttBeforeUpdate = 2,
  ttAfterUpdate = 3,
  ttBeforeDelete = 4,
  ttAfterDelete = 5,
};

// The record operation that failed.
enum TTARNEXErrorEventType : uint8_t { eeInsert = 0, eeUpdate = 1, eeDelete = 2 };

// What an error handler decides: re-raise, abort silently, start the
// operation again, or go on as if it had not been asked.
enum TTARNEXErrorAction : uint8_t { eaFail = 0, eaAbort = 1, eaRetry = 2, eaSkip = 3 };

// A silent abort chosen by an error handler.
class ETARNEXAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// An object of the component layer that a session or database manager
// keeps for the hooks (the component handed to handlers) and frees with
// itself.
class TTARNEXCallbackObject {
 public:
  virtual ~TTARNEXCallbackObject() = default;
};

// Record lock trigger types.
constexpr uint8_t RECORD_LOCK_TRIGGER = 0;
constexpr uint8_t RECORD_UNLOCK_TRIGGER = 1;
// Transaction trigger types.
constexpr uint8_t TRANSACTION_START_TRIGGER = 0;
constexpr uint8_t TRANSACTION_COMMIT_TRIGGER = 1;
constexpr uint8_t TRANSACTION_ROLLBACK_TRIGGER = 2;

struct TTARNEXEngineEvents {
  std::function<void(TTARNEXTriggerType type, TTARNEXSessionManager* session, uint8_t* oldRecord, uint8_t* record,
                     int32_t recordNumber, TTARNEXCursor* cursor, TTARNEXDatabaseManager* database)>
      OnTrigger;
  std::function<void(TTARNEXErrorEventType type, TTARNEXSessionManager* session, TTARNEXErrorAction& response,
                     const std::exception& error, uint8_t* record, int32_t recordNumber, TTARNEXCursor* cursor,
                     TTARNEXDatabaseManager* database)>
      OnError;
  std::function<void(uint8_t type, TTARNEXSessionManager* session, int32_t recordNumber, TTARNEXCursor* cursor,
                     TTARNEXDatabaseManager* database)>
      OnRecordLockTrigger;
  std::function<void(uint8_t type, TTARNEXSessionManager* session, const std::vector<std::string>& tables,
                     TTARNEXDatabaseManager* database)>
      OnTransactionTrigger;
  // May replace the text a field's value is indexed as (markup removed...).
  std::function<void(const std::string& table, const std::string& field, std::string& text)> OnTextIndexFilter;
  // May refuse a word for the text index.
  std::function<void(const std::string& table, const std::string& field, bool& include, const std::string& token)>
      OnTextIndexTokenFilter;
  // Fills the custom function table when the engine starts.
  std::function<void(TTARNEXFunctionDefinitions& definitions)> OnGetCustomFunctions;
  std::function<void(TTARNEXFunctionEvent& event)> OnCustomFunction;
};

}  // namespace tarnex
