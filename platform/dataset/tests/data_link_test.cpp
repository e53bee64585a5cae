#include <gtest/gtest.h>

#include "platform/dataset/tests/helpers.h"

namespace tarnex::test {
namespace {

using Ids = std::vector<int>;

struct LinkedPeople {
  std::unique_ptr<TMemDataSet> DataSet = MakePeople();
  TDataSource Source;
  TRecordingLink Grid;

  explicit LinkedPeople(int rows, int bufferCount = 5) {
    Source.SetDataSet(DataSet.get());
    Grid.SetBufferCount(bufferCount);
    Grid.SetDataSource(&Source);
    Fill(*DataSet, rows);
    Grid.Events.clear();
  }
};

TEST(BufferWindow, FollowsScrollingAndResyncs) {
  LinkedPeople p(20);
  TMemDataSet& ds = *p.DataSet;
  EXPECT_EQ(ds.GetBufferCount(), 5);
  EXPECT_EQ(WindowIds(p.Grid), (Ids{1, 2, 3, 4, 5}));

  // Moving inside the window fetches nothing and scrolls nothing.
  ds.MoveBy(4);
  EXPECT_EQ(p.Grid.GetActiveRecord(), 4);
  EXPECT_EQ(p.Grid.Events, (std::vector<std::string>{"scrolled 0"}));
  // One past the window: the ring drops its first record.
  p.Grid.Events.clear();
  ds.Next();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{2, 3, 4, 5, 6}));
  EXPECT_EQ(p.Grid.Events, (std::vector<std::string>{"scrolled 1"}));
  EXPECT_EQ(p.Grid.GetActiveRecord(), 4);

  ds.Last();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{16, 17, 18, 19, 20}));
  EXPECT_TRUE(ds.GetEof());
  ds.MoveBy(-6);
  EXPECT_EQ(CurrentId(ds), 14);
  EXPECT_EQ(WindowIds(p.Grid), (Ids{14, 15, 16, 17, 18}));
  EXPECT_EQ(p.Grid.GetActiveRecord(), 0);

  // Post and cancel keep the edited row where it was in the window.
  ds.Next();
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("X");
  ds.Post();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{14, 15, 16, 17, 18}));
  EXPECT_EQ(p.Grid.GetActiveRecord(), 1);

  // Insert shows the new row in place, cancel removes it again.
  ds.Insert();
  EXPECT_EQ(p.Grid.GetRecordCount(), 5);
  EXPECT_EQ(p.Grid.GetActiveRecord(), 1);
  ds.FieldByName("ID")->SetAsInteger(100);
  ds.Post();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{14, 100, 15, 16, 17}));
  ds.Insert();
  ds.Cancel();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{14, 100, 15, 16, 17}));
  EXPECT_EQ(CurrentId(ds), 100);

  // Delete refills from below; deleting the last rows pulls records from above.
  ds.Delete();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{14, 15, 16, 17, 18}));
  EXPECT_EQ(CurrentId(ds), 15);
  ds.Last();
  for (int i = 0; i < 3; ++i) ds.Delete();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{13, 14, 15, 16, 17}));
  EXPECT_EQ(CurrentId(ds), 17);

  // Refresh shows what another writer changed.
  ds.SetRowInt(16, 0, 999);
  ds.Refresh();
  EXPECT_EQ(CurrentId(ds), 999);
}

TEST(BufferWindow, GrowsAndShrinksWithTheLinks) {
  LinkedPeople p(10, 3);
  TMemDataSet& ds = *p.DataSet;
  ds.Last();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{8, 9, 10}));
  // A bigger window at the end of the data is filled with earlier records.
  p.Grid.SetBufferCount(6);
  EXPECT_EQ(WindowIds(p.Grid), (Ids{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(CurrentId(ds), 10);
  p.Grid.SetBufferCount(2);
  EXPECT_EQ(ds.GetBufferCount(), 2);
  EXPECT_EQ(WindowIds(p.Grid), (Ids{9, 10}));
  EXPECT_EQ(CurrentId(ds), 10);
  ds.Prior();
  ds.Prior();
  EXPECT_EQ(WindowIds(p.Grid), (Ids{8, 9}));
  // Fewer records than buffers.
  LinkedPeople small(2, 10);
  EXPECT_EQ(small.Grid.GetRecordCount(), 2);
  EXPECT_EQ(WindowIds(small.Grid), (Ids{1, 2}));
}

TEST(DataSource, StateAndDataChangeNotifications) {
  auto ds = MakePeople();
  TDataSource source;
  std::vector<std::string> log;
  source.OnStateChange = [&](TDataSource* s) { log.push_back("state " + std::to_string(s->GetState())); };
  source.OnDataChange = [&](TDataSource*, TField* f) { log.push_back(f ? "data " + f->GetFieldName() : "data"); };
  source.SetDataSet(ds.get());
  Fill(*ds, 2);
  log.clear();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("x");
  ds->Cancel();
  EXPECT_EQ(log, (std::vector<std::string>{"state 2", "data", "data Name", "state 1", "data"}));
  log.clear();
  source.SetEnabled(false);
  ds->Next();
  EXPECT_EQ(log, (std::vector<std::string>{"state 0"}));
  // AutoEdit lets a control start editing; without it the source refuses.
  source.SetEnabled(true);
  source.SetAutoEdit(false);
  source.Edit();
  EXPECT_EQ(ds->GetState(), dsBrowse);
  source.SetAutoEdit(true);
  source.Edit();
  EXPECT_EQ(ds->GetState(), dsEdit);
  ds->Cancel();
  // Freeing the dataset leaves the source without one.
  ds.reset();
  EXPECT_EQ(source.GetDataSet(), nullptr);
  EXPECT_EQ(source.GetState(), dsInactive);
}

TEST(DisableControls, DefersNotificationsUntilEnabled) {
  LinkedPeople p(10);
  TMemDataSet& ds = *p.DataSet;
  int dataChanges = 0;
  p.Source.OnDataChange = [&](TDataSource*, TField*) { ++dataChanges; };
  ds.DisableControls();
  ds.DisableControls();
  for (int i = 0; i < 8; ++i) ds.Next();
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("quiet");
  ds.Post();
  EXPECT_TRUE(ds.ControlsDisabled());
  EXPECT_TRUE(p.Grid.Events.empty());
  EXPECT_EQ(dataChanges, 0);
  ds.EnableControls();
  EXPECT_TRUE(p.Grid.Events.empty());  // still disabled once
  ds.EnableControls();
  // One refresh of everything, and the window holds the current record.
  EXPECT_EQ(p.Grid.Events, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(dataChanges, 1);
  EXPECT_EQ(WindowIds(p.Grid), (Ids{5, 6, 7, 8, 9}));
  EXPECT_EQ(p.Grid.GetActiveRecord(), 4);

  // A state that changed while disabled is announced first; a close while
  // disabled makes the final event a layout change.
  p.Grid.Events.clear();
  ds.DisableControls();
  ds.Edit();
  ds.EnableControls();
  EXPECT_EQ(p.Grid.Events, (std::vector<std::string>{"editing", "changed"}));
  ds.Cancel();
  p.Grid.Events.clear();
  ds.DisableControls();
  ds.Close();
  ds.Open();
  ds.EnableControls();
  EXPECT_EQ(p.Grid.Events, (std::vector<std::string>{"layout"}));
  ds.EnableControls();  // unbalanced: ignored
  EXPECT_FALSE(ds.ControlsDisabled());
}

TEST(FieldDataLink, EditsAFieldLikeADataAwareControl) {
  LinkedPeople p(3);
  TMemDataSet& ds = *p.DataSet;
  TFieldDataLink edit;
  std::string shown, typed;
  int editingChanges = 0;
  edit.OnDataChange = [&] { shown = edit.GetField() ? edit.GetField()->GetText() : ""; };
  edit.OnEditingChange = [&] { ++editingChanges; };
  edit.OnUpdateData = [&] { edit.GetField()->SetText(typed); };
  edit.SetFieldName("Name");
  edit.SetDataSource(&p.Source);
  EXPECT_EQ(shown, "P1");
  ds.Next();
  EXPECT_EQ(shown, "P2");

  // A keystroke: start editing, mark modified; posting collects the text.
  ASSERT_TRUE(edit.Edit());
  EXPECT_EQ(ds.GetState(), dsEdit);
  EXPECT_EQ(editingChanges, 1);
  typed = "Typed";
  edit.Modified();
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Name")->GetAsString(), "Typed");
  EXPECT_EQ(shown, "Typed");
  EXPECT_EQ(editingChanges, 2);

  // Navigation posts pending text too.
  edit.Edit();
  typed = "Moved";
  edit.Modified();
  ds.Next();
  ds.Prior();
  EXPECT_EQ(shown, "Moved");

  // A read-only field cannot be edited through the link.
  ds.FieldByName("Name")->SetReadOnly(true);
  EXPECT_FALSE(edit.Edit());
  EXPECT_EQ(ds.GetState(), dsBrowse);
  ds.FieldByName("Name")->SetReadOnly(false);

  // FocusControl reaches the control of that field.
  bool focused = false;
  edit.OnFocusControl = [&] { focused = true; };
  ds.FieldByName("ID")->FocusControl();
  EXPECT_FALSE(focused);
  ds.FieldByName("Name")->FocusControl();
  EXPECT_TRUE(focused);

  ds.Close();
  EXPECT_EQ(edit.GetField(), nullptr);
  EXPECT_EQ(shown, "");
}

TEST(MasterDetail, DetailFollowsTheMasterRecord) {
  LinkedPeople master(4);
  auto detail = MakePeople();
  TMasterDataLink link(detail.get());
  std::vector<int> seen;
  int disabled = 0;
  link.OnMasterChange = [&] { seen.push_back(link.GetFields().at(0)->GetAsInteger()); };
  link.OnMasterDisable = [&] { ++disabled; };
  link.SetFieldNames("ID");
  Fill(*detail, 2);
  link.SetDataSource(&master.Source);
  EXPECT_EQ(seen, (std::vector<int>{1}));
  master.DataSet->Next();
  master.DataSet->Last();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 4}));
  // Changing a master field tells the detail; other fields do not.
  master.DataSet->Edit();
  master.DataSet->FieldByName("Name")->SetAsString("n");
  master.DataSet->FieldByName("ID")->SetAsInteger(40);
  EXPECT_EQ(seen.back(), 40);
  master.DataSet->Cancel();
  // Scrolling the master posts a pending detail edit first.
  detail->Edit();
  detail->FieldByName("Name")->SetAsString("kept");
  master.DataSet->First();
  EXPECT_EQ(detail->GetState(), dsBrowse);
  EXPECT_EQ(detail->FieldByName("Name")->GetAsString(), "kept");
  // Closing the master disables the detail's link.
  master.DataSet->Close();
  EXPECT_EQ(disabled, 1);
  // A master link that does not name fields of the master fails.
  master.DataSet->Open();
  EXPECT_THROW(link.SetFieldNames("Missing"), EDatabaseError);
}

// A dataset whose master source is a settable data source.
class TDetailPeople : public TMemDataSet {
 public:
  TDetailPeople() : MasterLink(this) {}
  TDataSource* GetDataSource() const override { return MasterLink.GetDataSource(); }
  TMasterDataLink MasterLink;
};

TEST(MasterDetail, CircularLinksAreRefused) {
  TDetailPeople a, b, c;
  TDataSource sa, sb, sc;
  sa.SetDataSet(&a);
  sb.SetDataSet(&b);
  sc.SetDataSet(&c);
  auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EDatabaseError& e) {
      return std::string(e.what());
    }
    return std::string("(none)");
  };
  EXPECT_EQ(message([&] { a.MasterLink.SetDataSource(&sa); }), "Circular data links are not allowed");
  b.MasterLink.SetDataSource(&sa);  // a is b's master
  c.MasterLink.SetDataSource(&sb);  // b is c's master
  EXPECT_EQ(message([&] { a.MasterLink.SetDataSource(&sc); }), "Circular data links are not allowed");
  EXPECT_EQ(a.MasterLink.GetDataSource(), nullptr);
  EXPECT_TRUE(a.IsLinkedTo(&sc));
  EXPECT_FALSE(c.IsLinkedTo(&sa));
  // A data source cannot show a dataset that it already feeds as master.
  EXPECT_EQ(message([&] { sc.SetDataSet(&a); }), "(none)");
  EXPECT_EQ(message([&] { sb.SetDataSet(&c); }), "Circular data links are not allowed");
}

}  // namespace
}  // namespace tarnex::test
