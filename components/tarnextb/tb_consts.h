// The fixed messages of the engine, session, database and table components.
// They are raised as the framework's EDatabaseError; engine failures arrive
// as ETARNEXEngineError instead.
#pragma once

namespace tarnex {

constexpr const char* TARNEX_ENGINE_VERSION = "4.51 Build 1";

// Engine and sessions.
constexpr const char* SEngineActive = "Cannot perform this operation when the engine is active";
constexpr const char* SEngineNotActive = "Cannot perform this operation when the engine is not active";
constexpr const char* SSessionNotActive = "Cannot perform this operation on an inactive session";
constexpr const char* SSessionActive = "Cannot perform this operation on an active session";
constexpr const char* SSessionNameMissing = "Session name is missing";
constexpr const char* SDuplicateSessionName = "Session name '%s' already exists";
constexpr const char* SInvalidSessionName = "Session name '%s' is not valid";
constexpr const char* SAutoSessionExists = "This auto-session already exists";
constexpr const char* SAutoSessionExclusive = "The active auto-session can be the only active session";
constexpr const char* SAutoSessionActive = "Cannot perform this operation on the active auto-session";

// Custom functions. The last two guard the engine's fixed limits (1,024
// functions, 64 parameters), so that no declaration is dropped unseen.
constexpr const char* SFunctionNotFound = "Function '%s' not found";
constexpr const char* SNoFunctionResultType = "No function result type for function '%s'";
constexpr const char* SNoFunctionParamType = "Function parameter data type missing for function '%s'";
constexpr const char* STooManyFunctions = "Too many custom functions: function '%s' is beyond the limit of 1024";
constexpr const char* STooManyFunctionParams = "Too many parameters for function '%s' (at most 64)";

// Databases.
constexpr const char* SDatabaseClosed = "Cannot perform this operation on a closed database";
constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database";
constexpr const char* SDatabaseNameMissing = "Database name is missing";
constexpr const char* SInvalidDatabaseName = "Database name '%s' is not valid";
constexpr const char* SDuplicateDatabaseName = "Database name '%s' already exists";
constexpr const char* STransactionActive = "Database '%s' already has an active transaction";
constexpr const char* SNoTransaction = "Database '%s' has no active transaction";

// Tables and datasets.
constexpr const char* SNoTableName = "Missing table name";
constexpr const char* SHandleError = "Error creating table handle";
constexpr const char* SNoFieldIndexes = "No fields defined for the current index";
constexpr const char* STooManyLocateFields = "Too many fields for locate";
constexpr const char* SBlobLocate = "Blob field '%s' not allowed in locate or lookup";
constexpr const char* SIncompatibleTables = "Source and destination tables are incompatible";
constexpr const char* SNotInEditMode = "Dataset is not in edit or insert mode";
constexpr const char* SOnlyOnePrimary = "Only one primary index allowed per table";
constexpr const char* SNoFieldDefs = "No field definitions are defined for the table '%s'";

// Operations whose engine side is not part of this build yet. They fail with
// this message instead of doing anything.
constexpr const char* SNotAvailable = "%s is not available in this build of the engine";

}  // namespace tarnex
