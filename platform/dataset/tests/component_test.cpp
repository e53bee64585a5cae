/*
 * Gtest cases for the component base and its neighbours. They cover owner-held components with
 * unique names, remove notifications, destruction order, a component that refuses its owner,
 * stored Connected and Active applied at EndLoading, connection events and clients, typed
 * parameters, index and field definitions, and the memory stream. TProbe writes its frees and the
 * notifications it cares about to the log that gLog points at. Each test points gLog at a local
 * vector before creating probes and sets it back to nullptr at the end, so probes freed later
 * write nothing. TPicky and TFlagConnection each override a few hooks to drive one path under
 * test.
 */
#include <gtest/gtest.h>

#include "platform/dataset/connection.h"
#include "platform/dataset/params.h"
#include "platform/dataset/tests/helpers.h"

namespace tarnex::test {
namespace {

// Shared log for every TProbe; while null, probes record nothing, so a test must reset it before
// its local vector goes away.
std::vector<std::string>* gLog = nullptr;

// Logs its notifications and its destruction.
class TProbe : public TComponent {
 public:
  explicit TProbe(std::string tag) : Tag(std::move(tag)) {}
  // Lets the tests check which components were freed and in what order.
  ~TProbe() override {
    if (gLog) gLog->push_back("free " + Tag);
  }
  std::string Tag;
  // The component this probe tracks; Notification clears it when that component is removed, so a
  // test can see whether the remove reached this probe.
  TComponent* Watched = nullptr;

 protected:
  // Runs the base handling first, then reacts only to the removal of Watched: it clears the
  // pointer and logs "<tag> lost <name>", using "?" for an unnamed component.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove && c == Watched) {
      Watched = nullptr;
      if (gLog) gLog->push_back(Tag + " lost " + (c->GetName().empty() ? "?" : c->GetName()));
    }
  }
  // Logs after the base Loaded, so the log shows where each component's Loaded falls among the
  // connection and dataset events.
  void Loaded() override {
    TComponent::Loaded();
    if (gLog) gLog->push_back("loaded " + Tag);
  }
};

// Names are compared without case: "TGROUPS" finds a, which was renamed "tGroups". Notice of a's
// removal reaches a sibling through the shared owner, and an unowned component only after
// FreeNotification.
TEST(Components, OwnershipNamesAndNotifications) {
  std::vector<std::string> log;
  gLog = &log;
  {
    auto form = std::make_unique<TProbe>("form");
    TProbe* a = TComponent::Create<TProbe>(form.get(), "a");
    TProbe* b = TComponent::Create<TProbe>(form.get(), "b");
    a->SetName("tGroups");
    EXPECT_EQ(form->FindComponent("TGROUPS"), a);
    // Both are refused: the first differs from a's name only in case, and the second starts with a
    // digit.
    EXPECT_THROW(b->SetName("tgroups"), EDatabaseError);
    EXPECT_THROW(b->SetName("1x"), EDatabaseError);
    b->Watched = a;  // a sibling: hears of a through the owner
    TProbe outsider("outsider");
    outsider.Watched = a;
    // outsider has no owner, so only this registration lets it hear that a is being freed; its
    // Watched is cleared by that notice.
    a->FreeNotification(&outsider);
    form->DestroyComponent(a);
    EXPECT_EQ(b->Watched, nullptr);
    EXPECT_EQ(outsider.Watched, nullptr);
    // Only b is left, and the component created next brings the count back to two before the owner
    // is freed.
    EXPECT_EQ(form->GetComponentCount(), 1);
    TComponent::Create<TProbe>(form.get(), "c");
    log.clear();
    form.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"free form", "free c", "free b"}));  // owned ones last first
    log.clear();
  }
  // outsider lives on the stack of the inner block, so it is freed at that block's closing brace,
  // after the clear above.
  EXPECT_EQ(log, (std::vector<std::string>{"free outsider"}));
  gLog = nullptr;
}

// Refuses to join an owner that already holds a TProbe tagged "only".
class TPicky : public TProbe {
 public:
  TPicky() : TProbe("picky") {}

 protected:
  // When told of its own insertion, it scans the owner's current components and throws if one is a
  // TProbe tagged "only". A "picky" entry in that list does not match. The throw comes before
  // TProbe's handling, so nothing is logged for the refused insertion.
  void Notification(TComponent* c, TOperation op) override {
    if (op == opInsert && c == this) {
      for (int i = 0; i < GetOwner()->GetComponentCount(); ++i) {
        auto* p = dynamic_cast<TProbe*>(GetOwner()->GetComponent(i));
        if (p != nullptr && p->Tag == "only") throw EDatabaseError("refused");
      }
    }
    TProbe::Notification(c, op);
  }
};

TEST(Components, AComponentThatRefusesItsOwnerIsNotKept) {
  std::vector<std::string> log;
  gLog = &log;
  TProbe form("form");
  TProbe* only = TComponent::Create<TProbe>(&form, "only");
  // Create lets the refusal out as an exception. The owner keeps only its earlier child, and the
  // refused component is already freed when the test checks the log.
  EXPECT_THROW(TComponent::Create<TPicky>(&form), EDatabaseError);
  EXPECT_EQ(form.GetComponentCount(), 1);
  EXPECT_EQ(form.GetComponent(0), only);
  EXPECT_EQ(log, (std::vector<std::string>{"free picky"})) << "given up and freed at once";
  log.clear();
  gLog = nullptr;
}

// A connection whose state is a flag.
class TFlagConnection : public TCustomConnection {
 public:
  // Calls Destroying() while the object is still a TFlagConnection; from the base destructor,
  // virtual calls such as GetConnectedState would no longer reach the overrides below.
  ~TFlagConnection() override { Destroying(); }
  bool Flag = false;
  // Counts DoConnect calls, so a test can check that opening an open connection does not connect
  // again.
  int Connects = 0;

 protected:
  void DoConnect() override {
    ++Connects;
    Flag = true;
  }
  void DoDisconnect() override { Flag = false; }
  bool GetConnectedState() override { return Flag; }
};

// While the owner is loading, SetConnected and SetActive are stored rather than applied.
// EndLoading calls Loaded on the owner and then on each owned component in creation order. The
// connection and the dataset apply their stored values inside their own Loaded, which is why
// "connected" and "opened" fall between "loaded form" and "loaded child".
TEST(Components, StoredActiveAndConnectedApplyAfterLoading) {
  std::vector<std::string> log;
  gLog = &log;
  TProbe form("form");
  auto* db = TComponent::Create<TFlagConnection>(&form);
  auto* people = TComponent::Create<TMemDataSet>(&form);
  // Gives the dataset one column, so it can open when its stored Active is applied.
  people->GetFieldDefs().Add("ID", ftInteger);
  TComponent::Create<TProbe>(&form, "child");
  db->AfterConnect = [&](TCustomConnection*) { log.push_back("connected"); };
  people->AfterOpen = [&](TDataSet*) { log.push_back("opened"); };

  form.BeginLoading();
  db->SetConnected(true);
  people->SetActive(true);
  EXPECT_FALSE(db->GetConnected());
  EXPECT_FALSE(people->GetActive());
  form.EndLoading();
  EXPECT_EQ(log, (std::vector<std::string>{"loaded form", "connected", "opened", "loaded child"}));
  EXPECT_TRUE(db->GetConnected());
  EXPECT_TRUE(people->GetActive());
  // EndLoading clears the loading flag on the owned components as well.
  EXPECT_FALSE(people->HasState(csLoading));
  gLog = nullptr;
}

// Two clients are registered, one with a callback, but only the dataset counts toward
// GetDataSetCount. A second Open on a connected connection fires nothing and leaves Connects at 1.
// Close runs the disconnect events in mirror order, with the client callback between the before
// and after events.
TEST(Components, ConnectionEventsAndClients) {
  TFlagConnection db;
  auto ds = MakePeople();
  std::vector<std::string> log;
  db.BeforeConnect = [&](TCustomConnection*) { log.push_back("before connect"); };
  db.AfterConnect = [&](TCustomConnection*) { log.push_back("after connect"); };
  db.BeforeDisconnect = [&](TCustomConnection*) { log.push_back("before disconnect"); };
  db.AfterDisconnect = [&](TCustomConnection*) { log.push_back("after disconnect"); };
  TProbe other("other");
  // The callback gets true when the connection opens and false when it closes.
  db.RegisterClient(ds.get(), [&](bool on) { log.push_back(on ? "client on" : "client off"); });
  db.RegisterClient(&other);
  EXPECT_EQ(db.GetClientCount(), 2);
  EXPECT_EQ(db.GetDataSetCount(), 1);
  EXPECT_EQ(db.GetDataSet(0), ds.get());
  db.Open();
  db.Open();
  db.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"before connect", "client on", "after connect", "before disconnect",
                                           "client off", "after disconnect"}));
  EXPECT_EQ(db.Connects, 1);
  db.UnRegisterClient(ds.get());
  EXPECT_EQ(db.GetDataSetCount(), 0);
  // Freeing a connected connection tells its clients, without the events.
  auto temp = std::make_unique<TFlagConnection>();
  bool told = false;
  // told becomes true only when the callback is called with false, that is, when the client hears
  // of a disconnect.
  temp->RegisterClient(&other, [&](bool on) { told = !on; });
  temp->Open();
  // The handler is set after Open, so it can only fire during the teardown below; the test fails
  // if it does.
  temp->AfterDisconnect = [&](TCustomConnection*) { ADD_FAILURE(); };
  temp.reset();
  EXPECT_TRUE(told);
}

// Parameters: a parameter stays unbound and null until a value is set, names are looked up without
// case, and setting a typed value on an ftUnknown parameter gives it that type ("%pass%" makes
// Desc ftString).
TEST(Parameters, TypedValuesLookupAndConversion) {
  TParams params;
  TParam* gno = params.CreateParam(ftInteger, "GNo");
  TParam* desc = params.CreateParam(ftUnknown, "Desc");
  EXPECT_FALSE(gno->GetBound());
  EXPECT_TRUE(gno->GetIsNull());
  gno->SetAsInteger(3);
  desc->SetAsString("%pass%");
  EXPECT_TRUE(gno->GetBound());
  EXPECT_EQ(params.ParamByName("gno")->GetAsInteger(), 3);
  EXPECT_EQ(desc->GetDataType(), ftString);
  try {
    // ParamByName throws for an unknown name, with the name in the message, while FindParam
    // returns nullptr.
    params.ParamByName("KWords");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'KWords' not found");
  }
  EXPECT_EQ(params.FindParam("KWords"), nullptr);

  // Changing the type converts, or clears what cannot be converted.
  TParam* p = params.CreateParam(ftString, "P");
  p->SetValue(TVariant("12"));
  EXPECT_EQ(p->GetDataType(), ftString);
  // Retyping converts the held value: the string "12" becomes the integer 12. "abc" below has no
  // date form, so retyping to ftDate leaves the parameter null.
  p->SetDataType(ftInteger);
  EXPECT_EQ(p->GetValue().GetType(), varInteger);
  EXPECT_EQ(p->GetAsInteger(), 12);
  p->SetAsString("abc");
  p->SetDataType(ftDate);
  EXPECT_TRUE(p->GetIsNull());
  // A value without a type gives the type.
  TParam* q = params.CreateParam(ftUnknown, "Q");
  // 1 << 40 does not fit in 32 bits, so the untyped parameter becomes ftLargeint. A later
  // SetAsDate retypes it to ftDate, and the string form comes out year-month-day.
  q->SetValue(TVariant(int64_t{1} << 40));
  EXPECT_EQ(q->GetDataType(), ftLargeint);
  q->SetAsDate(EncodeDate(2024, 1, 2));
  EXPECT_EQ(q->GetDataType(), ftDate);
  EXPECT_EQ(q->GetAsString(), "2024-01-02");

  // Values are kept by name across a rebuilt list.
  TParams rebuilt;
  rebuilt.CreateParam(ftUnknown, "desc");
  rebuilt.CreateParam(ftUnknown, "New");
  // Values are matched by name without case. The target keeps its own spelling ("desc"), and
  // "New", which has no match in the source, stays null.
  rebuilt.AssignValues(params);
  EXPECT_EQ(rebuilt.ParamByName("Desc")->GetAsString(), "%pass%");
  EXPECT_EQ(rebuilt.ParamByName("Desc")->GetName(), "desc");
  EXPECT_TRUE(rebuilt.ParamByName("New")->GetIsNull());
  // Names are semicolon-separated and paired with values by position, so "New" gets 5 whatever
  // order the names are read back in.
  rebuilt.SetParamValues("desc;New", {TVariant("a"), TVariant(5)});
  EXPECT_EQ(rebuilt.GetParamValues("New;desc")[0].AsInteger(), 5);

  // A field gives name, type and value.
  auto ds = MakePeople();
  Fill(*ds, 1);
  TParam* f = params.CreateParam(ftUnknown, "");
  // Copies the field's name, type and value from the current record; the first record after Fill
  // holds "P1".
  f->AssignField(ds->FieldByName("Name"));
  EXPECT_EQ(f->GetName(), "Name");
  EXPECT_EQ(f->GetDataType(), ftString);
  EXPECT_EQ(f->GetAsString(), "P1");

  // Blob values from streams.
  TMemoryStream in(std::string("note\0text", 9));
  f->LoadFromStream(in, ftMemo);
  EXPECT_EQ(f->GetAsMemo(), std::string("note\0text", 9));
  TMemoryStream out;
  f->SaveToStream(out);
  EXPECT_EQ(out.ReadAllText(), std::string("note\0text", 9));

  TParams copy;
  // After Assign the two lists compare equal; changing one value (GNo from 3 to 4) makes IsEqual
  // false.
  copy.Assign(params);
  EXPECT_TRUE(copy.IsEqual(params));
  copy.ParamByName("GNo")->SetAsInteger(4);
  EXPECT_FALSE(copy.IsEqual(params));
}

// Index lookup: Find is case-insensitive and throws for an unknown name, and adding a name that
// differs only in case throws. GetIndexForFields matches when the requested names are the index's
// leading fields, ignoring case and spaces around separators. "Description" alone is not a leading
// field of iGroup, so nothing matches. With the case-insensitive flag, only an index marked
// ixCaseInsensitive qualifies, so the PasswordNo index does not.
TEST(Definitions, IndexesByNameAndByLeadingFields) {
  TIndexDefs defs;
  defs.Add("", "PasswordNo", ixPrimary | ixUnique);
  defs.Add("iGroup", "GroupNo;Description", 0);
  defs.Add("iName", "GroupName", ixCaseInsensitive);
  EXPECT_EQ(defs.Find("IGROUP")->Fields, "GroupNo;Description");
  EXPECT_THROW(defs.Find("iMissing"), EDatabaseError);
  EXPECT_THROW(defs.Add("iname", "X", 0), EDatabaseError);
  EXPECT_EQ(defs.GetIndexForFields("groupno", false)->Name, "iGroup");
  EXPECT_EQ(defs.GetIndexForFields("GroupNo; Description", false)->Name, "iGroup");
  EXPECT_EQ(defs.GetIndexForFields("Description", false), nullptr);
  EXPECT_EQ(defs.GetIndexForFields("GroupName", true)->Name, "iName");
  EXPECT_EQ(defs.GetIndexForFields("PasswordNo", true), nullptr);
  TFieldDefs fields;
  fields.Add("A", ftString, 10);
  fields.Add("G", ftGuid);
  // A GUID field def gets a size of 38 without one being given, and FieldNo counts from 1 in order
  // of addition, so "G" is 2.
  EXPECT_EQ(fields.Find("g")->Size, 38);
  EXPECT_EQ(fields.Find("G")->FieldNo, 2);
  EXPECT_THROW(fields.Add("a", ftInteger), EDatabaseError);
  // Each name is trimmed, and empty entries between or after separators are dropped.
  EXPECT_EQ(SplitFieldNames(" A; ;B ;"), (std::vector<std::string>{"A", "B"}));
}

// Stepping through the calls: writing 5 bytes leaves the position at 5. Seeking back 2 and writing
// 7 overwrites "lo" and extends to "helLOWORLD". SetSize(3) truncates to "hel".
TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.GetPosition(), 5);
  s.Seek(-2, soCurrent);
  s.WriteBuffer("LOWORLD", 7);
  EXPECT_EQ(s.ReadAllText(), "helLOWORLD");
  s.SetSize(3);
  EXPECT_EQ(s.ReadAllText(), "hel");
  char buf[8];
  s.SetPosition(1);
  // Read returns only the 2 bytes left after position 1. ReadBuffer demands the full count, so at
  // the end it throws.
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_THROW(s.ReadBuffer(buf, 1), EStreamError);
  // Seeking 2 past the end and writing leaves a gap that reads back as two zero bytes, giving 6
  // bytes in all.
  s.Seek(2, soEnd);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.ReadAllText(), std::string("hel\0\0!", 6));
  // Seeking before the start stops at 0, and Seek returns the new position.
  EXPECT_EQ(s.Seek(-100, soCurrent), 0);
}

}  // namespace
}  // namespace tarnex::test
