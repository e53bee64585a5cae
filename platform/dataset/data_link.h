// Data sources and data links: how controls, grids and detail datasets
// follow a dataset. A data source connects one dataset to any number of
// links; each link asks for a window of record buffers and hears the
// dataset's events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/dataset.h"

namespace tarnex {

class TDataLink;

using TDataChangeEvent = std::function<void(TDataSource*, TField*)>;
using TDataSourceNotifyEvent = std::function<void(TDataSource*)>;

class TDataSource : public TComponent {
 public:
  TDataSource() = default;
  ~TDataSource() override;

  TDataSet* GetDataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // Controls may start editing by themselves (Edit on the first keystroke).
  bool GetAutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool value) { FAutoEdit = value; }
  // The dataset's state while enabled, else dsInactive.
  TDataSetState GetState() const { return FState; }
  // Puts the dataset into edit mode when AutoEdit allows.
  void Edit();
  // Whether this source, directly or through masters, shows dataSet.
  bool IsLinkedTo(TDataSet* dataSet) const;
  int GetDataLinkCount() const { return static_cast<int>(FDataLinks.size()); }

  TDataSourceNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TDataSourceNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void SetState(TDataSetState value);
  void UpdateState();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  bool FEnabled = true;
  bool FAutoEdit = true;
  TDataSetState FState = dsInactive;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* GetDataSource() const { return FDataSource; }
  virtual void SetDataSource(TDataSource* dataSource);
  // A fixed data source cannot be changed ("DataSource cannot be changed").
  bool GetDataSourceFixed() const { return FDataSourceFixed; }
  void SetDataSourceFixed(bool value) { FDataSourceFixed = value; }
  TDataSet* GetDataSet() const;
  bool GetActive() const { return FActive; }
  bool GetEditing() const { return FEditing; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

  // The window: this link sees BufferCount record buffers starting at its
  // own first record in the dataset's ring. ActiveRecord is the position of
  // the dataset's active record in the window; setting it lets a grid read
  // another row's fields (restore it afterwards).
  int GetBufferCount() const { return FBufferCount; }
  void SetBufferCount(int value);
  int GetActiveRecord() const;
  void SetActiveRecord(int value);
  // Records in the window.
  int GetRecordCount() const;
  bool GetBof() const;
  bool GetEof() const;

  // Asks the data source to edit; true when the dataset is now editing.
  bool Edit();
  // Lets this link write its pending value (UpdateData) without hearing
  // its own field change.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // distance: rows the window content moved (positive: down the dataset).
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  // field points at the field to focus; a control that takes the focus
  // sets it to nullptr.
  virtual void FocusControl(TField** /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void AdjustWindow(int shift, int& scroll);

  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;
  bool FReadOnly = false;
  bool FActive = false;
  bool FEditing = false;
  bool FUpdating = false;
  bool FDataSourceFixed = false;
};

// The link of a data-aware edit to one field.
class TFieldDataLink : public TDataLink {
 public:
  const std::string& GetFieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name);
  TField* GetField() const { return FField; }
  // The field can be changed through this link now.
  bool GetCanModify() const;
  bool GetEditing() const { return FEditing; }
  // Starts editing when allowed; true when the field may now be changed.
  bool Edit();
  // The control's text differs from the field; UpdateData will be asked.
  void Modified() { FModified = true; }
  // Shows the field's value again, dropping the control's pending text.
  void Reset() { RecordChanged(nullptr); }

  std::function<void()> OnDataChange;     // show the field's value
  std::function<void()> OnEditingChange;  // editing started or ended
  std::function<void()> OnUpdateData;     // write the control's text into the field
  std::function<void()> OnActiveChange;
  std::function<void()> OnFocusControl;  // take the focus

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField** field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void SetField(TField* field);
  void SetEditingState(bool value);

  std::string FFieldName;
  TField* FField = nullptr;
  bool FEditing = false;
  bool FModified = false;
};

// A link whose owner is a detail dataset: it refuses a data source that
// would loop back to the detail.
class TDetailDataLink : public TDataLink {
 public:
  explicit TDetailDataLink(TDataSet* detail) : FDetail(detail) {}
  TDataSet* GetDetailDataSet() const { return FDetail; }
  // "Circular data links are not allowed" for a source that shows the
  // detail itself or one of its own details.
  void SetDataSource(TDataSource* dataSource) override;

 private:
  TDataSet* FDetail;
};

// The master side of master-detail: tells the detail when the master's
// current record (or one of the master fields) changes, and when the
// master closes or its fields disappear.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : TDetailDataLink(detail) {}

  // Master field names separated by ";".
  const std::string& GetFieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& names);
  // The master's fields named by FieldNames, while active.
  const std::vector<TField*>& GetFields() const { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace tarnex
