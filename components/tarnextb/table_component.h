// The table component: one table of a database with its index, key
// searches and ranges, a master-detail link, record and table locks, and
// the operations on the closed table (create, delete, rename, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/tarnextb/db_dataset.h"
#include "components/tarnextb/field_mapping.h"
#include "platform/dataset/data_link.h"

namespace tarnex {

// The settings of a new table besides its fields and indexes. An index
// page size of 0 takes the smallest size that holds the largest key.
struct TTARNEXCreateTableOptions {
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncValue = 0;
  std::string TextIndexFields;
  std::vector<std::string> TextIndexStopWords;
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
};

// What the engine keeps about a table.
struct TTARNEXTableProperties {
  std::string VersionNumber;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int32_t LocaleID = 0;
  bool Encrypted = false;
  std::string Description;
  double LastUpdated = 0;  // TDateTime
  int32_t LastAutoIncValue = 0;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
  int32_t PhysicalRecordCount = 0;
  int64_t TableSize = 0;
};

class TTARNEXTable : public TTARNEXDBDataSet {
 public:
  TTARNEXTable();
  ~TTARNEXTable() override;

  // ------------------------------------------------------------ settings
  const std::string& GetTableName() const { return FTableName; }
  // Only while closed. A name with a folder sets DatabaseName to the
  // folder and keeps the file name.
  void SetTableName(const std::string& value);
  // Empty: the primary index. IndexName and IndexFieldNames share one
  // slot: setting one clears the other.
  const std::string& GetIndexName() const { return FIndexName; }
  void SetIndexName(const std::string& value);
  const std::string& GetIndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& value);
  TDataSource* GetMasterSource() const { return FMasterLink.GetDataSource(); }
  // "Circular data links are not allowed" for a source that shows this table.
  void SetMasterSource(TDataSource* value);
  const std::string& GetMasterFields() const { return FMasterLink.GetFieldNames(); }
  void SetMasterFields(const std::string& value);
  TDataSource* GetDataSource() const override { return GetMasterSource(); }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  // After opening, the cursor's read-only state.
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool GetCanModify() override;
  TIndexDefs& GetIndexDefs() { return FIndexDefs; }
  // Field definitions for CreateTable (sizes checked: "Invalid field size").
  TTARNEXFieldDef* AddFieldDef(const std::string& name, TFieldType type, int size = 0, bool required = false);
  TTARNEXIndexDef* AddIndexDef(const std::string& name, const std::string& fields, TIndexOptions options);
  // An open table exists; a closed one asks its database.
  bool GetExists();

  // ------------------------------------------------------ key searches
  // Exact match on the active index's first values.size() fields.
  bool FindKey(const std::vector<TVariant>& values);
  // The first key not below the values.
  void FindNearest(const std::vector<TVariant>& values);
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  // Fields of the key buffer taking part (0: all fields of the index);
  // only in dsSetKey.
  int GetKeyFieldCount();
  void SetKeyFieldCount(int value);

  // ----------------------------------------------------------- ranges
  void SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  bool Ranged() const;

  // Positions on the current record of another table on the same table file.
  void GotoCurrent(TTARNEXTable* other);

  // ------------------------------------------------------------ locks
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked();
  bool LockSemaphore(int32_t number);
  bool UnlockSemaphore(int32_t number);

  // ---------------------------------------------------------- indexes
  void GetIndexNames(std::vector<std::string>& list);
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                const std::string& descFields = std::string(), TIndexCompression compression = icNone,
                bool noKeyStatistics = false);
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();

  // ---------------------------------------------- the closed table
  void CreateTable(const TTARNEXCreateTableOptions& options = {});
  void DeleteTable();
  void RenameTable(const std::string& newName);
  void EmptyTable();
  void AlterTable(const TTARNEXCreateTableOptions& options = {}, bool keepBackups = true);
  void CopyTable(const std::string& newDatabaseName, const std::string& newTableName, bool copyData = true);
  void UpgradeTable();
  bool VerifyTable();
  bool RepairTable(bool forceIndexRebuild = false);
  void OptimizeTable(const std::string& indexName = std::string(), bool keepBackups = true);

  // ------------------------------------------------------- properties
  TTARNEXTableProperties GetTableProperties();
  // The database folder with a trailing separator, then the table name.
  std::string GetFullTableName();

 protected:
  void CreateHandle() override;
  void DestroyHandle() override;
  void OpenComplete() override;
  std::vector<TField*> GetIndexFields() override;
  void DoOnNewRecord() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  // Runs an operation on the closed table through a temporary cursor,
  // holding the database for it: opened or not, exclusive or shared.
  template <class F>
  void WithClosedTable(bool open, bool exclusive, F&& operation);
  // Runs an index operation on the open table's cursor or on a temporary
  // exclusive one, with the index events connected.
  template <class F>
  void WithIndexCursor(F&& operation);
  // After indexes changed under an open table.
  void IndexesChanged();
  void CheckTableName() const;
  void SwitchToIndex();
  // Sets the index by name or by fields (the other one empty); on an open
  // table switches to it, keeping the old setting when that fails.
  void ChangeIndex(const std::string& name, const std::string& fields);
  std::string ResolveIndexName();
  void ReadIndexDefs();
  void MasterChanged();
  void MasterDisabled();
  void ApplyMasterRange();
  // Fields of the key buffer for the values (index order).
  std::vector<TField*> KeyFieldsFor(size_t count);

  std::string FTableName;
  std::string FIndexName;
  std::string FIndexFieldNames;
  bool FExclusive = false;
  bool FReadOnly = false;
  TIndexDefs FIndexDefs;
  std::unique_ptr<TTARNEXCursor> FCursor;
  TMasterDataLink FMasterLink{this};
};

}  // namespace tarnex
