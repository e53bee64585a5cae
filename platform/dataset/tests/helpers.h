// Datasets and recorders shared by the tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/tests/mem_dataset.h"

namespace tarnex::test {

// ID integer, Name string(20), Notes memo.
inline std::unique_ptr<TMemDataSet> MakePeople() {
  auto ds = std::make_unique<TMemDataSet>();
  ds->GetFieldDefs().Add("ID", ftInteger);
  ds->GetFieldDefs().Add("Name", ftString, 20);
  ds->GetFieldDefs().Add("Notes", ftMemo);
  return ds;
}

// Opens the dataset and appends records ID 1..n named "P<id>", then goes first.
inline void Fill(TMemDataSet& ds, int n) {
  if (!ds.GetActive()) ds.Open();
  for (int i = 1; i <= n; ++i) ds.AppendRecord({TVariant(i), TVariant("P" + std::to_string(i))});
  ds.First();
}

inline int CurrentId(TDataSet& ds) { return ds.FieldByName("ID")->GetAsInteger(); }

// The IDs a link's window shows, read row by row as a grid does.
inline std::vector<int> WindowIds(TDataLink& link) {
  std::vector<int> ids;
  TDataSet* ds = link.GetDataSet();
  int saved = link.GetActiveRecord();
  for (int row = 0; row < link.GetRecordCount(); ++row) {
    link.SetActiveRecord(row);
    ids.push_back(ds->FieldByName("ID")->GetAsInteger());
  }
  link.SetActiveRecord(saved);
  return ids;
}

// Records the data events a link hears, as text.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Events;

 protected:
  void ActiveChanged() override { Events.push_back(GetActive() ? "active" : "inactive"); }
  void DataSetChanged() override { Events.push_back("changed"); }
  void DataSetScrolled(int distance) override { Events.push_back("scrolled " + std::to_string(distance)); }
  void RecordChanged(TField* f) override { Events.push_back(f ? "field " + f->GetFieldName() : "record"); }
  void EditingChanged() override { Events.push_back(GetEditing() ? "editing" : "not editing"); }
  void LayoutChanged() override { Events.push_back("layout"); }
};

}  // namespace tarnex::test
