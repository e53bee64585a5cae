/*
 * Exercises TTARNEXTable against the fixture's password store: the Groups and Passwords tables
 * from NewTable, records appended through AddGroup and AddPassword, and Column reading one field
 * across all records in the current order. The tests cover index order under edits and deletes,
 * master-detail ranges, Locate, Lookup, key searches and ranges, and filters given as text, as a
 * handler or both. They also cover blob streams, adding and dropping indexes, locks and semaphores
 * across two sessions, and tables named by a folder path. Several tests open two cursors on one
 * table to see when one cursor sees the other's changes.
 */
#include <gtest/gtest.h>

#include "components/tarnextb/tb_consts.h"
#include "components/tarnextb/tests/fixture.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {
namespace {

using testing::EngineErrorOf;
using testing::ErrorOf;
using testing::PasswordStoreTest;

using TableTest = PasswordStoreTest;

TEST_F(TableTest, EditsFollowTheIndexAndAutoIncrementIsReadableAfterPost) {
  TTARNEXTable& groups = NewTable("Groups", "iName");
  groups.Open();
  EXPECT_TRUE(groups.IsEmpty());
  // AddGroup returns the GroupNo the engine assigned, which can be read once Post has finished;
  // here the numbers run 1, 2, 3 in insertion order.
  EXPECT_EQ(AddGroup(groups, "Work"), 1);
  EXPECT_EQ(AddGroup(groups, "home"), 2);
  EXPECT_EQ(AddGroup(groups, "Bank"), 3);
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "Bank") << "the posted record is current";
  // "home" sorts between "Bank" and "Work", so iName compares without case; in byte order a
  // lowercase name would follow "Work".
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Bank", "home", "Work"}));
  EXPECT_EQ(groups.GetRecordCount(), 3);

  ASSERT_TRUE(groups.Locate("GroupName", TVariant("home"), 0));
  groups.Edit();
  groups.FieldByName("GroupName")->SetAsString("Alpha");
  groups.Post();
  // The rename moves the record to the front of iName but it keeps GroupNo 2, and the cursor stays
  // on it.
  EXPECT_EQ(groups.FieldByName("GroupNo")->GetAsInteger(), 2);
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Alpha", "Bank", "Work"}));

  groups.First();
  // The first record is now Alpha; deleting it leaves the cursor on the next record in the index,
  // Bank.
  groups.Delete();
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "Bank");
  EXPECT_EQ(groups.GetRecordCount(), 2);
  groups.Close();
  groups.Open();
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Bank", "Work"}));
  // The primary index orders by the key.
  groups.Close();
  // An empty IndexName goes back to the primary index; it is set on the closed table and takes
  // effect at Open. Key 2 is missing because Alpha was deleted.
  groups.SetIndexName("");
  groups.Open();
  EXPECT_EQ(Column(groups, "GroupNo"), (std::vector<std::string>{"1", "3"}));
}

TEST_F(TableTest, MasterDetailFollowsTheCurrentGroup) {
  TTARNEXTable& groups = NewTable("Groups", "iName");
  TTARNEXTable& pw = NewTable("Passwords");
  groups.Open();
  int bank = AddGroup(groups, "Bank");
  int work = AddGroup(groups, "Work");
  pw.Open();
  AddPassword(pw, work, "VPN");
  AddPassword(pw, bank, "Savings");
  AddPassword(pw, work, "Mail");
  AddPassword(pw, bank, "Card");
  pw.Close();

  TDataSource source;
  source.SetDataSet(&groups);
  // The order on GroupNo and MasterFields GroupNo together keep pw on the passwords whose GroupNo
  // matches the current group record.
  pw.SetIndexFieldNames("GroupNo");
  pw.SetMasterSource(&source);
  pw.SetMasterFields("GroupNo");
  pw.Open();
  groups.First();
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "Bank");
  // Card was added after Savings yet comes first, so order within a group is not insertion order.
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"Card", "Savings"}));
  EXPECT_EQ(pw.GetRecordCount(), 2) << "only the current group's passwords";
  groups.Next();
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"Mail", "VPN"}));

  // A new detail record takes the master's key.
  pw.Append();
  // Appending to the detail fills GroupNo from the current master record, so only the other fields
  // need values.
  EXPECT_EQ(pw.FieldByName("GroupNo")->GetAsInteger(), work);
  pw.FieldByName("Description")->SetAsString("Wiki");
  pw.FieldByName("UserName")->SetAsString("me");
  pw.FieldByName("Password")->SetAsString("pw");
  pw.Post();
  EXPECT_EQ(pw.GetRecordCount(), 3);

  // A group without passwords shows none; closing the master ends the range.
  int empty = AddGroup(groups, "Empty");
  // The new group has no passwords; the Locate keeps the master on it before the detail is
  // checked.
  ASSERT_TRUE(groups.Locate("GroupNo", TVariant(empty), 0));
  EXPECT_TRUE(pw.IsEmpty());
  groups.Close();
  // Closing the master lifts the range, so pw counts all five passwords, Wiki among them.
  EXPECT_EQ(pw.GetRecordCount(), 5);
  EXPECT_FALSE(pw.Ranged());
}

TEST_F(TableTest, MasterLinkToItselfIsRefused) {
  TTARNEXTable& groups = NewTable("Groups");
  TDataSource source;
  source.SetDataSet(&groups);
  // A table cannot be its own master through a data source; SetMasterSource refuses it at once.
  EXPECT_EQ(ErrorOf([&] { groups.SetMasterSource(&source); }), SCircularDataLink);
}

TEST_F(TableTest, LocateOnOneAndTwoFieldsCaseInsensitiveAndPartial) {
  // pw is ordered on iGroup, so "first in index order" means the lowest group. "BANK" with both
  // options matches Bank Account in group 1, bank card in group 2 and Bankside Office in group 3;
  // group 1 wins. Case-sensitive "bank" matches only bank card.
  TTARNEXTable& pw = NewTable("Passwords", "iGroup");
  pw.Open();
  AddPassword(pw, 1, "Bank Account", "money");
  AddPassword(pw, 2, "bank card", "plastic");
  AddPassword(pw, 2, "Mail", "post");
  AddPassword(pw, 3, "Bankside Office", "work");
  struct Case {
    const char* What;
    std::string Fields;
    std::vector<TVariant> Values;
    TLocateOptions Options;
    const char* Expected;  // Description, or nullptr when not found
  } cases[] = {
      {"exact", "Description", {TVariant("Mail")}, 0, "Mail"},
      {"exact is case-sensitive", "Description", {TVariant("mail")}, 0, nullptr},
      {"case-insensitive", "Description", {TVariant("MAIL")}, loCaseInsensitive, "Mail"},
      {"partial", "Description", {TVariant("bank")}, loPartialKey, "bank card"},
      {"partial case-insensitive, first in index order", "Description", {TVariant("BANK")},
       loCaseInsensitive | loPartialKey, "Bank Account"},
      {"partial does not match the middle", "Description", {TVariant("card")}, loPartialKey, nullptr},
      {"two fields", "GroupNo;Description", {TVariant(3), TVariant("bankside office")}, loCaseInsensitive,
       "Bankside Office"},
      {"two fields partial", "GroupNo;Description", {TVariant(2), TVariant("BA")}, loCaseInsensitive | loPartialKey,
       "bank card"},
      {"two fields, one wrong", "GroupNo;Description", {TVariant(1), TVariant("Mail")}, 0, nullptr},
      {"a number given as text", "GroupNo", {TVariant("3")}, 0, "Bankside Office"},
  };
  for (const Case& c : cases) {
    // Every case starts on the last record, Bankside Office, so a miss can be seen to leave the
    // cursor where it was.
    pw.Last();
    // With a field list, Values holds one value per field in the same order. "3" given as text
    // still matches the integer GroupNo 3.
    bool found = pw.Locate(c.Fields, c.Values, c.Options);
    EXPECT_EQ(found, c.Expected != nullptr) << c.What;
    std::string current = pw.FieldByName("Description")->GetAsString();
    EXPECT_EQ(current, c.Expected ? c.Expected : "Bankside Office") << c.What;
  }
  pw.First();
  // Lookup returns one value per result field in the order listed, GroupNo then KeyWords, so [1]
  // is the KeyWords value "post".
  EXPECT_EQ(pw.Lookup("Description", {TVariant("Mail")}, "GroupNo;KeyWords")[1].AsString(), "post");
  // When no record matches, the returned values are null.
  EXPECT_TRUE(pw.Lookup("Description", {TVariant("none")}, "GroupNo")[0].IsNull());
  // Lookup leaves the dataset where it was, and moving goes on from there.
  EXPECT_EQ(pw.FieldByName("Description")->GetAsString(), "Bank Account");
  // Next moves into group 2. There "Mail" comes before "bank card", since 'M' is below 'b' in byte
  // order.
  pw.Next();
  EXPECT_EQ(pw.FieldByName("Description")->GetAsString(), "Mail") << "group 2 sorts by bytes";
}

TEST_F(TableTest, LocateRefusesBadFieldListsBeforeReading) {
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  std::string many;
  std::vector<TVariant> values;
  // 129 copies of one name with matching values is more than Locate accepts.
  for (int i = 0; i < 129; ++i) {
    many += (i ? ";" : "") + std::string("Description");
    values.emplace_back("x");
  }
  // Each bad list is refused with a message: too many names, an empty list, a blob field, and an
  // unknown field, the last two naming the field.
  EXPECT_EQ(ErrorOf([&] { pw.Locate(many, values, 0); }), STooManyLocateFields);
  EXPECT_EQ(ErrorOf([&] { pw.Locate("", std::vector<TVariant>{}, 0); }), SNoLocateFields);
  EXPECT_EQ(ErrorOf([&] { pw.Locate("Notes", TVariant("x"), 0); }), "Blob field 'Notes' not allowed in locate or lookup");
  EXPECT_EQ(ErrorOf([&] { pw.Locate("Nope", TVariant("x"), 0); }), "Field 'Nope' not found");
}

TEST_F(TableTest, FindKeyOnThePrimaryIndex) {
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  for (int i = 0; i < 20; ++i) AddPassword(pw, i % 3, "P" + std::to_string(i));
  // PasswordNo counts from 1 while descriptions count from P0, so key 7 is P6 and key 20 is P19.
  EXPECT_TRUE(pw.FindKey({TVariant(7)}));
  EXPECT_EQ(pw.FieldByName("Description")->GetAsString(), "P6");
  EXPECT_FALSE(pw.FindKey({TVariant(99)}));
  EXPECT_EQ(pw.FieldByName("Description")->GetAsString(), "P6") << "a miss stays on the record";
  // SetKey and GotoKey do the same through the key buffer.
  pw.SetKey();
  // After SetKey, values set on fields form the search key for GotoKey rather than editing the
  // record.
  pw.FieldByName("PasswordNo")->SetAsInteger(20);
  EXPECT_TRUE(pw.GotoKey());
  EXPECT_EQ(pw.FieldByName("Description")->GetAsString(), "P19");
  // -5 is below every key, so FindNearest lands on the first record, PasswordNo 1.
  pw.FindNearest({TVariant(-5)});
  EXPECT_EQ(pw.FieldByName("PasswordNo")->GetAsInteger(), 1);
  // GotoKey has ended the key state, so GetKeyFieldCount fails with SNotInEditMode.
  EXPECT_EQ(ErrorOf([&] { pw.GetKeyFieldCount(); }), SNotInEditMode);
}

TEST_F(TableTest, RangesAndCancelRange) {
  TTARNEXTable& pw = NewTable("Passwords", "iGroup");
  pw.Open();
  // Groups come from i % 4: group 1 holds P1, P5, P9 and group 2 holds P2, P6, P10.
  for (int i = 0; i < 12; ++i) AddPassword(pw, i % 4, "P" + std::to_string(i));
  pw.SetRange({TVariant(1)}, {TVariant(2)});
  EXPECT_TRUE(pw.Ranged());
  EXPECT_EQ(pw.GetRecordCount(), 6);
  // The range 1 to 2 includes both ends and gives 6 records. Within group 2, "P10" sorts before
  // "P2" by bytes.
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"P1", "P5", "P9", "P10", "P2", "P6"}));
  pw.CancelRange();
  EXPECT_FALSE(pw.Ranged());
  EXPECT_EQ(pw.GetRecordCount(), 12);

  // Without a range in effect nothing is read again: a change made through
  // another cursor stays unseen.
  TTARNEXTable& other = NewTable("Passwords", "iGroup");
  other.Open();
  pw.First();
  other.First();
  other.Edit();
  other.FieldByName("KeyWords")->SetAsString("changed");
  other.Post();
  pw.CancelRange();
  EXPECT_EQ(pw.FieldByName("KeyWords")->GetAsString(), "");
  // Refresh rereads the current record and brings in the edit made through other.
  pw.Refresh();
  EXPECT_EQ(pw.FieldByName("KeyWords")->GetAsString(), "changed");
}

// Each edit moves GroupNo from 5 to 7, which takes the record out of the filter. The loop
// therefore goes back to First instead of calling Next, and the ASSERT stops it if a record never
// leaves.
TEST_F(TableTest, FilteredLoopEditsRecordsUntilNoneIsLeft) {
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  for (int i = 0; i < 9; ++i) AddPassword(pw, i % 3 == 0 ? 5 : 6, "P" + std::to_string(i));
  int wanted = 5;
  pw.OnFilterRecord = [&](TDataSet* ds, bool& accept) { accept = ds->FieldByName("GroupNo")->GetAsInteger() == wanted; };
  pw.SetFiltered(true);
  EXPECT_EQ(pw.GetRecordCount(), 3);
  // Under a filter, record numbers do not count the hidden records, so the table reports itself as
  // not sequenced.
  EXPECT_FALSE(pw.IsSequenced());
  int moved = 0;
  pw.First();
  while (!pw.GetEof()) {
    pw.Edit();
    pw.FieldByName("GroupNo")->SetAsInteger(7);
    pw.Post();
    ++moved;
    pw.First();
    ASSERT_LT(moved, 10);
  }
  EXPECT_EQ(moved, 3);
  EXPECT_TRUE(pw.IsEmpty());
  pw.SetFiltered(false);
  EXPECT_EQ(pw.GetRecordCount(), 9);
  EXPECT_TRUE(pw.IsSequenced());
  // The handler reads wanted by reference each time it runs. Changing wanted and filtering again
  // selects the moved records P0, P3 and P6.
  wanted = 7;
  pw.SetFiltered(true);
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"P0", "P3", "P6"}));
}

// An exception from the filter handler goes to the application exception handler, and that record
// counts as rejected; B is missing while A, C and D remain.
TEST_F(TableTest, ExceptionInFilterHandlerRejectsTheRecordAndIsShown) {
  TTARNEXTable& groups = NewTable("Groups");
  groups.Open();
  for (const char* name : {"A", "B", "C", "D"}) AddGroup(groups, name);
  std::vector<std::string> shown;
  SetApplicationExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      shown.push_back(x.what());
    }
  });
  groups.OnFilterRecord = [](TDataSet* ds, bool&) {
    if (ds->FieldByName("GroupName")->GetAsString() == "B") throw std::runtime_error("handler failed");
  };
  groups.SetFiltered(true);
  std::vector<std::string> names = Column(groups, "GroupName");
  // The handler captures shown by reference, so it is removed before shown goes out of scope.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "D"}));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "handler failed");
}

TEST_F(TableTest, RecordCountsAndIsSequencedUnderFilters) {
  TTARNEXTable& groups = NewTable("Groups");
  groups.Open();
  for (const char* name : {"A", "B", "C", "D", "E"}) AddGroup(groups, name);
  groups.OnFilterRecord = [](TDataSet* ds, bool& accept) {
    accept = ds->FieldByName("GroupName")->GetAsString() < "C";
  };
  groups.SetFiltered(true);
  struct Case {
    bool FilterRecordCounts;
    int Count;
  } cases[] = {{true, 2}, {false, 5}};
  for (const Case& c : cases) {
    // FilterRecordCounts true counts only records that pass the filter (A and B, so 2); false
    // reports the table's full 5.
    Engine()->SetFilterRecordCounts(c.FilterRecordCounts);
    EXPECT_EQ(groups.GetRecordCount(), c.Count) << c.FilterRecordCounts;
    // Record numbers are never exact under a filter, whichever count is given.
    EXPECT_FALSE(groups.IsSequenced()) << c.FilterRecordCounts;
  }
  // The setting lives on the engine rather than on this table, so it is put back to true.
  Engine()->SetFilterRecordCounts(true);
  groups.SetFiltered(false);
  EXPECT_TRUE(groups.IsSequenced());
  groups.Last();
  EXPECT_EQ(groups.GetRecNo(), 5);
  // Without a filter, record numbers are exact: RecNo 2 is B, the second record added.
  groups.SetRecNo(2);
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "B");
}

TEST_F(TableTest, FailedPostKeepsTheEditOpen) {
  TTARNEXTable t;
  Bind(t);
  t.SetTableName("Codes");
  t.AddFieldDef("Code", ftString, 10, true);
  t.AddIndexDef("", "Code", ixPrimary);
  t.CreateTable();
  t.Open();
  // AppendRecord takes values in field order, so the single field Code gets "A".
  t.AppendRecord({TVariant("A")});
  t.Append();
  t.FieldByName("Code")->SetAsString("A");
  // A duplicate primary key fails the post. The record stays in dsInsert with its values, so
  // changing Code and posting again succeeds.
  EXPECT_EQ(EngineErrorOf([&] { t.Post(); }), TARNEX_KEYVIOL);
  EXPECT_EQ(t.GetState(), dsInsert);
  t.FieldByName("Code")->SetAsString("B");
  t.Post();
  EXPECT_EQ(t.GetRecordCount(), 2);
}

TEST_F(TableTest, OperationsWithoutTheirEngineSideRaiseClearly) {
  TTARNEXTable& pw = NewTable("Passwords");
  std::string notAvailable = "is not available in this build of the engine";
  struct Case {
    const char* What;
    std::function<void()> Run;
  } closed[] = {
      {"VerifyTable", [&] { pw.VerifyTable(); }},
      {"RepairTable", [&] { pw.RepairTable(true); }},
      {"OptimizeTable", [&] { pw.OptimizeTable(); }},
      {"UpgradeTable", [&] { pw.UpgradeTable(); }},
      {"AlterTable", [&] { pw.AlterTable(); }},
      {"CopyTable", [&] { pw.CopyTable("x", "y"); }},
      {"EmptyTable", [&] { pw.EmptyTable(); }},
      {"Execute", [&] { Database->Execute("SELECT * FROM Passwords"); }},
  };
  // Each operation in the list runs on the closed table and fails with a message containing
  // notAvailable.
  for (const Case& c : closed) EXPECT_NE(ErrorOf(c.Run).find(notAvailable), std::string::npos) << c.What;
  EXPECT_FALSE(pw.GetActive()) << "verify leaves the table closed";

  pw.Open();
  // Once the table is open, VerifyTable fails with SDataSetOpen instead.
  EXPECT_EQ(ErrorOf([&] { pw.VerifyTable(); }), SDataSetOpen);
}

TEST_F(TableTest, FilterTextOptionsAndHandlerTogether) {
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  const char* names[] = {"Bank", "bank card", "Mail", "Bankside", "Ban*", "Shop"};
  // i % 2 + 1 puts Bank, Mail and Ban* in group 1, and bank card, Bankside and Shop in group 2.
  for (int i = 0; i < 6; ++i) AddPassword(pw, i % 2 + 1, names[i]);
  pw.SetFilter("Description = 'ban*'");
  pw.SetFilterOptions(foCaseInsensitive);
  pw.SetFiltered(true);
  // With partial compares and no case, 'ban*' matches every description that starts with "ban".
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"Bank", "bank card", "Bankside", "Ban*"}));
  EXPECT_EQ(pw.GetRecordCount(), 4);
  // Without partial compares the star is a character like any other.
  pw.SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"Ban*"}));
  // With options 0 the compare is case-sensitive and partial again, so only "bank card" starts
  // with "ban".
  pw.SetFilterOptions(0);
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"bank card"}));

  // A new text on a filtered table replaces the expression; the handler
  // applies on top of it.
  pw.SetFilter("GroupNo = 2");
  // The new text alone selects group 2: bank card, Bankside and Shop.
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"bank card", "Bankside", "Shop"}));
  pw.SetFiltered(false);
  // Size over 4 drops Shop, which has exactly 4 characters; text and handler must both accept a
  // record.
  pw.OnFilterRecord = [](TDataSet* ds, bool& accept) {
    accept = ds->FieldByName("Description")->GetAsString().size() > 4;
  };
  pw.SetFiltered(true);
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"bank card", "Bankside"}));
  EXPECT_FALSE(pw.Locate("Description", TVariant("Shop"), 0)) << "Locate sees only the filtered records";
  EXPECT_TRUE(pw.Locate("Description", TVariant("bankside"), loCaseInsensitive));

  // A text the engine cannot read is refused with its error; the previous
  // filter stays in effect.
  EXPECT_EQ(EngineErrorOf([&] { pw.SetFilter("GroupNo = = 2"); }), TARNEX_INVALIDFILTER);
  EXPECT_EQ(pw.GetFilter(), "GroupNo = 2");
  EXPECT_EQ(pw.GetRecordCount(), 2);
  pw.SetFiltered(false);
  pw.OnFilterRecord = nullptr;
  // SetFilter accepts this text while the table is unfiltered. The error comes only when
  // SetFiltered(true) applies it, and then Filtered stays false with all six records shown.
  pw.SetFilter("Nonsense > 1");
  EXPECT_EQ(EngineErrorOf([&] { pw.SetFiltered(true); }), TARNEX_INVALIDFILTER);
  EXPECT_FALSE(pw.GetFiltered());
  EXPECT_EQ(pw.GetRecordCount(), 6);
}

// FindFirst, FindNext, FindPrior and FindLast apply the filter text for that one move while
// Filtered stays false and all 8 records stay counted. A step that finds nothing leaves the cursor
// in place and sets Found to false. From P0 or P6, which the filter leaves out, the search starts
// at the current position.
TEST_F(TableTest, FindFirstToLastApplyTheFiltersForOneStep) {
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  // Group 2: P1, P4, P7.
  for (int i = 0; i < 8; ++i) AddPassword(pw, i % 3 == 1 ? 2 : 1, "P" + std::to_string(i));
  pw.SetFilter("GroupNo = 2");
  auto current = [&] { return pw.FieldByName("Description")->GetAsString(); };
  struct Step {
    const char* What;
    std::function<bool()> Run;
    bool Found;
    const char* Then;
  } steps[] = {
      {"FindFirst", [&] { return pw.FindFirst(); }, true, "P1"},
      {"FindNext", [&] { return pw.FindNext(); }, true, "P4"},
      {"FindNext again", [&] { return pw.FindNext(); }, true, "P7"},
      {"FindNext past the last", [&] { return pw.FindNext(); }, false, "P7"},
      {"FindPrior", [&] { return pw.FindPrior(); }, true, "P4"},
      {"FindNext from a record the filter leaves out",
       [&] { pw.First(); return pw.FindNext(); }, true, "P1"},
      {"FindPrior from a record the filter leaves out",
       [&] { pw.Locate("Description", TVariant("P6"), 0); return pw.FindPrior(); }, true, "P4"},
      {"FindNext from the middle", [&] { pw.Locate("Description", TVariant("P5"), 0); return pw.FindNext(); },
       true, "P7"},
      {"FindPrior before the first", [&] { pw.First(); return pw.FindPrior(); }, false, "P0"},
      {"FindLast", [&] { return pw.FindLast(); }, true, "P7"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.Run(), s.Found) << s.What;
    EXPECT_EQ(pw.GetFound(), s.Found) << s.What;
    EXPECT_EQ(current(), s.Then) << s.What;
    EXPECT_FALSE(pw.GetFiltered()) << s.What;
    EXPECT_EQ(pw.GetRecordCount(), 8) << s.What;
  }
  // The record handler takes part in the step as well.
  pw.OnFilterRecord = [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("Description")->GetAsString() != "P4"; };
  // The handler rejects P4, so after FindFirst on P1, FindNext goes past P4 to P7.
  EXPECT_TRUE(pw.FindFirst());
  EXPECT_TRUE(pw.FindNext());
  EXPECT_EQ(current(), "P7");
}

TEST_F(TableTest, MemosAreWrittenWithTheRecordAndDroppedWithACancel) {
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  AddPassword(pw, 1, "Bank");
  TField* notes = pw.FieldByName("Notes");
  EXPECT_TRUE(notes->GetIsNull());
  EXPECT_EQ(notes->GetAsString(), "");
  // Setting a memo outside edit or insert mode is refused.
  EXPECT_EQ(ErrorOf([&] { notes->SetAsString("x"); }), "Dataset is not in edit or insert mode");
  pw.Edit();
  std::string text = "PIN: 1234\nGrüße " + std::string(3000, 'n');
  notes->SetAsString(text);
  EXPECT_FALSE(notes->GetIsNull());
  EXPECT_TRUE(static_cast<TBlobField*>(notes)->GetModified());
  pw.Post();
  pw.Edit();
  notes->SetAsString("abandoned");
  // Cancel drops the unposted memo text, and the field shows the posted text again.
  pw.Cancel();
  EXPECT_EQ(notes->GetAsString(), text);
  pw.Append();
  pw.FieldByName("Description")->SetAsString("Mail");
  pw.FieldByName("UserName")->SetAsString("me");
  pw.FieldByName("Password")->SetAsString("pw");
  notes->SetAsString("new memo");
  pw.Post();
  pw.Close();
  pw.Open();
  // After reopening, both memos come back from the stored records in order.
  EXPECT_EQ(Column(pw, "Notes"), (std::vector<std::string>{text, "new memo"}));
  pw.First();
  // Reopening made new default fields.
  notes = pw.FieldByName("Notes");
  std::unique_ptr<TStream> s = pw.CreateBlobStream(notes, bmRead);
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(text.size()));
  char head[4] = {};
  // Offset 5 skips "PIN: ", so the three bytes read are the start of "1234".
  s->Seek(5, soBeginning);
  EXPECT_EQ(s->Read(head, 3), 3);
  EXPECT_EQ(std::string(head, 3), "123");
  s.reset();
  pw.Delete();
  // Deleting the record with the memo leaves only Mail.
  EXPECT_EQ(pw.GetRecordCount(), 1);
}

TEST_F(TableTest, BlobStreamsWriteTruncateAndResize) {
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  AddPassword(pw, 1, "Bank");
  TField* notes = pw.FieldByName("Notes");
  auto contents = [&] { return notes->GetAsString(); };
  auto write = [&](TBlobStreamMode mode, int64_t at, const std::string& text) {
    std::unique_ptr<TStream> s = pw.CreateBlobStream(notes, mode);
    s->Seek(at, soBeginning);
    EXPECT_EQ(s->Write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
  };
  // A read-write stream needs edit mode. A string field cannot be opened as a blob at all.
  EXPECT_EQ(ErrorOf([&] { pw.CreateBlobStream(notes, bmReadWrite); }), SNotInEditMode);
  EXPECT_EQ(ErrorOf([&] { pw.CreateBlobStream(pw.FieldByName("Description"), bmRead); }),
            "Cannot access field 'Description' as type Blob");
  pw.Edit();
  int changes = 0;
  notes->OnChange = [&](TField*) { ++changes; };
  write(bmReadWrite, 0, "hello world");
  EXPECT_EQ(contents(), "hello world");
  EXPECT_EQ(changes, 1) << "freeing a written stream notifies the field";
  // The write at offset 6 overwrites "world" and extends the blob: "hello " plus "there, all"
  // makes 16 characters.
  write(bmReadWrite, 6, "there, all");
  EXPECT_EQ(contents(), "hello there, all");
  write(bmWrite, 0, "new");
  EXPECT_EQ(contents(), "new") << "writing from the start in write mode empties the blob first";
  {
    std::unique_ptr<TStream> s = pw.CreateBlobStream(notes, bmReadWrite);
    // Growing from 3 to 5 adds zero bytes; shrinking to 2 then cuts the blob to "ne".
    s->SetSize(5);
    char grown[5] = {1, 1, 1, 1, 1};
    s->Seek(0, soBeginning);
    EXPECT_EQ(s->Read(grown, 5), 5);
    EXPECT_EQ(std::string(grown, 5), std::string("new\0\0", 5)) << "enlarging fills with zero bytes";
    s->SetSize(2);
    EXPECT_EQ(s->GetSize(), 2);
  }
  // The size change stays after the stream is freed at the end of the block, and it survives Post.
  EXPECT_EQ(contents(), "ne");
  pw.Post();
  EXPECT_EQ(contents(), "ne");
  // On a read-only field Edit still works, but a write stream is refused.
  notes->SetReadOnly(true);
  pw.Edit();
  EXPECT_EQ(ErrorOf([&] { pw.CreateBlobStream(notes, bmWrite); }), "Field 'Notes' cannot be modified");
  pw.Cancel();
}

TEST_F(TableTest, IndexesAreAddedAndDroppedOnClosedAndExclusiveTables) {
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  for (const char* d : {"Mail", "Bank", "Card"}) AddPassword(pw, 1, d);
  // On a shared open table AddIndex needs exclusive access; the closed table below and the
  // exclusive open table later both accept it.
  EXPECT_EQ(EngineErrorOf([&] { pw.AddIndex("iDesc", "Description", 0); }), TARNEX_NEEDEXCLACCESS);
  pw.Close();
  int progress = 0;
  pw.OnIndexProgress = [&](TTARNEXDataSet*, int percent) { progress = percent; };
  pw.AddIndex("iDesc", "Description", ixCaseInsensitive);
  EXPECT_EQ(progress, 100);
  std::vector<std::string> names;
  pw.GetIndexNames(names);
  // The new index is listed after the existing iGroup.
  EXPECT_EQ(names, (std::vector<std::string>{"iGroup", "iDesc"}));
  pw.SetExclusive(true);
  pw.SetIndexName("iDesc");
  pw.Open();
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"Bank", "Card", "Mail"}));
  pw.AddIndex("iUser", "UserName;Description", ixUnique);
  // Four definitions: the primary, iGroup, iDesc and iUser.
  EXPECT_EQ(pw.GetIndexDefs().GetCount(), 4);
  EXPECT_EQ(pw.GetIndexName(), "iDesc") << "the chosen index stays";
  pw.DeleteIndex("iDesc");
  // Deleting the index in use clears IndexName. The table falls back to the primary order, which
  // is insertion order: Mail, Bank, Card.
  EXPECT_EQ(pw.GetIndexName(), "");
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"Mail", "Bank", "Card"}));
  // DeleteAllIndexes removes every named index, leaving no names, and keeps all three records.
  pw.DeleteAllIndexes();
  pw.GetIndexNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(pw.GetRecordCount(), 3);
  pw.Close();
  pw.SetExclusive(false);
}

// A table name with a folder is split: the folder becomes DatabaseName and the file name stays
// TableName. Opening makes a temporary database for that folder. With KeepConnections false, that
// database is dropped when its last table closes.
TEST_F(TableTest, TableNameWithAFolderOpensThroughATemporaryDatabase) {
  Session->SetKeepConnections(false);
  TTARNEXTable t;
  t.SetSessionName("pwSession");
  t.SetTableName(Folder.Path() + "/Groups.dat");
  EXPECT_EQ(t.GetDatabaseName(), Folder.Path());
  EXPECT_EQ(t.GetTableName(), "Groups.dat");
  t.Open();
  EXPECT_TRUE(t.GetDatabase()->GetTemporary());
  // The full table name keeps the folder but drops the ".dat" extension.
  EXPECT_EQ(t.GetFullTableName(), Folder.Path() + "/Groups");
  t.Close();
  EXPECT_EQ(Session->FindDatabase(Folder.Path()), nullptr) << "the temporary database went with its last user";
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

using testing::EngineErrorOf;
using testing::PasswordStoreTest;

using TableMoreTest = PasswordStoreTest;

TEST_F(TableMoreTest, SwitchingTheIndexOnAnOpenTableKeepsTheRecord) {
  TTARNEXTable& groups = NewTable("Groups");
  groups.Open();
  for (const char* name : {"Zulu", "Alpha", "Mike"}) AddGroup(groups, name);
  ASSERT_TRUE(groups.Locate("GroupName", TVariant("Mike"), 0));
  // Switching the index on the open table reorders the records but keeps the cursor on Mike.
  groups.SetIndexName("iName");
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "Mike");
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Alpha", "Mike", "Zulu"}));
  // Naming the field GroupNo selects the primary index, so IndexName becomes empty and the order
  // returns to insertion order.
  groups.SetIndexFieldNames("GroupNo");
  EXPECT_EQ(groups.GetIndexName(), "");
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Zulu", "Alpha", "Mike"}));
  // A field list with no matching index is refused, and the previous field names stay in effect.
  EXPECT_EQ(ErrorOf([&] { groups.SetIndexFieldNames("Nothing"); }), "No index for fields 'Nothing'");
  EXPECT_EQ(groups.GetIndexFieldNames(), "GroupNo");
}

TEST_F(TableMoreTest, FilteredViewsFollowOtherCursorsAndTheMasterRange) {
  TTARNEXTable& groups = NewTable("Groups", "iName");
  TTARNEXTable& other = NewTable("Groups");
  groups.Open();
  other.Open();
  for (const char* name : {"Zulu", "Alpha", "Mike"}) AddGroup(other, name);
  groups.SetFilter("GroupName > 'L'");
  groups.SetFiltered(true);
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Mike", "Zulu"}));
  // Through the other cursor, Oscar is added (it passes "> 'L'") and Mike becomes Bravo (it
  // fails). After Refresh the filtered view shows Oscar and Zulu.
  AddGroup(other, "Oscar");
  ASSERT_TRUE(other.Locate("GroupName", TVariant("Mike"), 0));
  other.Edit();
  other.FieldByName("GroupName")->SetAsString("Bravo");
  other.Post();
  groups.Refresh();
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Oscar", "Zulu"}));
  EXPECT_EQ(groups.GetRecordCount(), 2);

  // Filters and the master range together: the count is the current
  // group's passwords that pass.
  groups.SetFiltered(false);
  TTARNEXTable& pw = NewTable("Passwords");
  pw.Open();
  ASSERT_TRUE(groups.Locate("GroupName", TVariant("Zulu"), 0));
  int zulu = groups.FieldByName("GroupNo")->GetAsInteger();
  for (const char* d : {"a1", "b1", "a2"}) AddPassword(pw, zulu, d);
  ASSERT_TRUE(groups.Locate("GroupName", TVariant("Alpha"), 0));
  int alpha = groups.FieldByName("GroupNo")->GetAsInteger();
  AddPassword(pw, alpha, "b3");
  AddPassword(pw, alpha, "a3");
  ASSERT_TRUE(groups.Locate("GroupName", TVariant("Zulu"), 0));
  pw.Close();
  TDataSource source;
  source.SetDataSet(&groups);
  pw.SetIndexName("iGroup");
  pw.SetMasterSource(&source);
  pw.SetMasterFields("GroupNo");
  pw.SetFilter("Description = 'a*'");
  pw.SetFiltered(true);
  pw.Open();
  // Zulu holds a1, b1 and a2, and the 'a*' filter keeps a1 and a2. Alpha holds b3 and a3, so
  // moving the master shows only a3. Oscar has no passwords.
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(pw.GetRecordCount(), 2);
  ASSERT_TRUE(groups.Locate("GroupName", TVariant("Alpha"), 0));
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"a3"}));
  ASSERT_TRUE(groups.Locate("GroupName", TVariant("Oscar"), 0));
  EXPECT_TRUE(pw.IsEmpty());
  pw.Close();
}

TEST_F(TableMoreTest, LocksAndSemaphoresHoldAgainstOtherSessions) {
  // A retry count of 0 on both sessions makes lock failures return at once instead of retrying.
  Session->SetLockRetryCount(0);
  TTARNEXSession second;
  second.SetSessionName("second");
  second.SetLockRetryCount(0);
  second.SetLockWaitTime(1);
  TTARNEXDatabase db;
  db.SetSessionName("second");
  db.SetDatabaseName("db2");
  db.SetDirectory(Folder.Path());
  TTARNEXTable mine, theirs;
  Bind(mine);
  mine.SetTableName("Groups");
  theirs.SetSessionName("second");
  theirs.SetDatabaseName("db2");
  theirs.SetTableName("Groups");
  mine.Open();
  AddGroup(mine, "Bank");
  theirs.Open();

  // Semaphore numbers are separate locks. 5, held by mine, is refused to theirs while 6 is free,
  // and after mine unlocks 5, theirs can take it.
  EXPECT_TRUE(mine.LockSemaphore(5));
  EXPECT_FALSE(theirs.LockSemaphore(5));
  EXPECT_TRUE(theirs.LockSemaphore(6));
  EXPECT_TRUE(mine.UnlockSemaphore(5));
  EXPECT_TRUE(theirs.LockSemaphore(5));

  // Edit locks the record, so theirs cannot edit it until mine cancels.
  mine.Edit();
  EXPECT_TRUE(mine.RecordIsLocked());
  EXPECT_EQ(EngineErrorOf([&] { theirs.Edit(); }), TARNEX_RECLOCKFAILED);
  mine.Cancel();
  theirs.Edit();
  theirs.Cancel();

  // While mine holds the table lock, Edit on theirs fails with some nonzero engine error, and it
  // works again after UnlockTable.
  mine.LockTable();
  EXPECT_TRUE(mine.TableIsLocked());
  EXPECT_NE(EngineErrorOf([&] { theirs.Edit(); }), 0);
  mine.UnlockTable();
  EXPECT_FALSE(mine.TableIsLocked());
  theirs.Edit();
  theirs.Cancel();
}

TEST_F(TableMoreTest, GotoCurrentCopyOnAppendAndRecordIdentity) {
  TTARNEXTable& a = NewTable("Groups", "iName");
  TTARNEXTable& b = NewTable("Groups");
  TTARNEXTable& other = NewTable("Passwords");
  a.Open();
  for (const char* name : {"Bank", "Home", "Work"}) AddGroup(a, name);
  b.Open();
  ASSERT_TRUE(a.Locate("GroupName", TVariant("Home"), 0));
  // GotoCurrent moves b to the record a is on. A cursor on a different table is refused with
  // SIncompatibleTables.
  b.GotoCurrent(&a);
  EXPECT_EQ(b.FieldByName("GroupName")->GetAsString(), "Home");
  other.Open();
  EXPECT_EQ(ErrorOf([&] { other.GotoCurrent(&a); }), SIncompatibleTables);

  // Home was the second group added, so its RecordID is 2. Its hash is 32 uppercase hex digits.
  EXPECT_EQ(a.GetRecordID(), 2);
  EXPECT_EQ(a.GetRecordHash().size(), 32u);
  EXPECT_EQ(a.GetRecordHash().find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // With CopyOnAppend, Append starts from the current record's values except GroupNo, which the
  // engine fills on post; "Home 2" becomes group 4.
  a.SetCopyOnAppend(true);
  a.Append();
  EXPECT_EQ(a.FieldByName("GroupName")->GetAsString(), "Home");
  EXPECT_TRUE(a.FieldByName("GroupNo")->GetIsNull()) << "the engine assigns the key";
  a.FieldByName("GroupName")->SetAsString("Home 2");
  a.Post();
  EXPECT_EQ(a.FieldByName("GroupNo")->GetAsInteger(), 4);
  EXPECT_EQ(a.GetFieldCount(), 2);
  std::vector<TVariant> found = a.Lookup("GroupNo", {TVariant(1)}, "GroupName");
  EXPECT_EQ(found[0].AsString(), "Bank");
  EXPECT_EQ(a.FieldByName("GroupName")->GetAsString(), "Home 2") << "Lookup does not move";
}

}  // namespace
}  // namespace tarnex
