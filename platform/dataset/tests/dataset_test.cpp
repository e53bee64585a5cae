/*
 * Dataset tests driven through TMemDataSet from the helpers. They cover state changes, failed
 * opens, the error messages for misuse, event order, refused posts and OnPostError answers,
 * required fields and validation, calculated fields, bookmarks, Locate, Lookup and Find,
 * exceptions in filter handlers, the application exception handler, and blob streams. TKeyedPeople
 * shows how a descendant adds its own key state by overriding Post, Cancel and the active record
 * buffer. The last test replays seeded random operations on the dataset and on a plain vector of
 * IDs. After every step it checks that the current record, the record number and a linked grid's
 * buffer window all agree with the vector.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/dataset/tests/helpers.h"

namespace tarnex::test {
namespace {

// Runs f and returns the what() text of any std::exception it throws, or "(no exception)" when f
// returns normally, so a missing error fails with readable text; exceptions of other types pass
// through.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Fill leaves the dataset in browse mode on its first record, with Bof set.
TEST(DataSetStates, TransitionsThroughOpenEditInsertAndClose) {
  auto ds = MakePeople();
  EXPECT_EQ(ds->GetState(), dsInactive);
  Fill(*ds, 3);
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(ds->GetRecordCount(), 3);
  EXPECT_TRUE(ds->GetBof());
  EXPECT_EQ(CurrentId(*ds), 1);

  ds->Edit();
  EXPECT_EQ(ds->GetState(), dsEdit);
  ds->FieldByName("Name")->SetAsString("Anna");
  EXPECT_TRUE(ds->GetModified());
  ds->Post();
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("Name")->GetAsString(), "Anna");

  ds->Next();
  // The new record goes in before the current one (ID 2) and becomes current, so after posting ID
  // 10, Next reaches 2: the order is 1, 10, 2, 3.
  ds->Insert();
  EXPECT_EQ(ds->GetState(), dsInsert);
  EXPECT_TRUE(ds->FieldByName("ID")->GetIsNull());
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->Post();
  // Inserted before the record that was current, and it stays current.
  EXPECT_EQ(CurrentId(*ds), 10);
  ds->Next();
  EXPECT_EQ(CurrentId(*ds), 2);

  // The cancelled append adds nothing, so the count stays at 4, and the cursor lands on the last
  // record, ID 3.
  ds->Append();
  EXPECT_EQ(ds->GetState(), dsInsert);
  ds->Cancel();
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(ds->GetRecordCount(), 4);
  EXPECT_EQ(CurrentId(*ds), 3);  // cancelling an append lands on the last record

  // CheckBrowseMode posts a modified edit and cancels an unmodified one.
  ds->Edit();
  // Nothing was changed, so the edit is cancelled rather than posted; the next call, after a
  // change, posts "Carl".
  ds->CheckBrowseMode();
  EXPECT_EQ(ds->GetState(), dsBrowse);
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Carl");
  ds->CheckBrowseMode();
  EXPECT_EQ(ds->FieldByName("Name")->GetAsString(), "Carl");

  ds->Close();
  EXPECT_EQ(ds->GetState(), dsInactive);
  EXPECT_EQ(ds->GetFieldCount(), 0);  // default fields go with the cursor
}

// A field def of an unsupported type makes Open throw. The dataset ends inactive with no fields,
// and AfterOpen never fires.
TEST(DataSetStates, FailedOpenLeavesTheDataSetClosed) {
  auto ds = MakePeople();
  ds->GetFieldDefs().Add("Odd", ftADT);
  int afterOpen = 0;
  ds->AfterOpen = [&](TDataSet*) { ++afterOpen; };
  EXPECT_EQ(Message([&] { ds->Open(); }), "Field 'Odd' is of an unknown type");
  EXPECT_EQ(ds->GetState(), dsInactive);
  EXPECT_EQ(ds->GetFieldCount(), 0);
  EXPECT_EQ(afterOpen, 0);
  // A persistent field without a column fails the same way and stays.
  auto ok = MakePeople();
  // A persistent field with no matching field def makes Open fail with "not found". The field
  // stays in the dataset (count 1), and adding the def lets the next Open succeed.
  auto stray = CreateFieldOfType(ftInteger);
  stray->SetFieldName("Stray");
  ok->AddField(std::move(stray));
  EXPECT_EQ(Message([&] { ok->Open(); }), "Field 'Stray' not found");
  EXPECT_FALSE(ok->GetActive());
  EXPECT_EQ(ok->GetFieldCount(), 1);
  ok->GetFieldDefs().Add("Stray", ftInteger);
  ok->Open();
  EXPECT_TRUE(ok->GetActive());
  // RecNo moves like the platform's: SetRecNo scrolls to that record.
  ok->Close();
  Fill(*ok, 5);
  // RecNo counts from 1, so SetRecNo(4) moves to the fourth record, whose "Stray" value is 4.
  ok->SetRecNo(4);
  EXPECT_EQ(ok->FieldByName("Stray")->GetAsInteger(), 4);  // the only field took the first values
  EXPECT_EQ(ok->GetRecNo(), 4);
}

TEST(DataSetStates, MisuseGivesTheFrameworkMessages) {
  auto ds = MakePeople();
  EXPECT_EQ(Message([&] { ds->Edit(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(Message([&] { ds->First(); }), "Cannot perform this operation on a closed dataset");
  Fill(*ds, 2);
  EXPECT_EQ(Message([&] { ds->FieldByName("Name")->SetAsString("x"); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(Message([&] { ds->Post(); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(Message([&] { ds->FieldByName("Nope"); }), "Field 'Nope' not found");
  // Fields can only be added while the dataset is closed.
  EXPECT_EQ(Message([&] { ds->AddField(CreateFieldOfType(ftInteger)); }),
            "Cannot perform this operation on an open dataset");
  // A read-only field still lets the dataset enter edit mode; only assigning to the field fails. A
  // read-only dataset refuses Edit itself.
  ds->FieldByName("Name")->SetReadOnly(true);
  ds->Edit();
  EXPECT_EQ(Message([&] { ds->FieldByName("Name")->SetAsString("x"); }), "Field 'Name' cannot be modified");
  ds->Cancel();
  ds->ReadOnly = true;
  EXPECT_EQ(Message([&] { ds->Edit(); }), "Cannot modify a read-only dataset");
  ds->ReadOnly = false;
  // Two deletes empty the two-record dataset; a third Delete then fails with the empty-dataset
  // message.
  ds->Delete();
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(Message([&] { ds->Delete(); }), "Cannot perform this operation on an empty dataset");
  // Edit on an empty dataset inserts.
  ds->Edit();
  EXPECT_EQ(ds->GetState(), dsInsert);
}

TEST(DataSetEvents, FireInTheFrameworkOrder) {
  auto ds = MakePeople();
  std::vector<std::string> log;
  // rec builds a handler that appends its event name to the log; log is captured by reference and
  // the name pointer by value, so each handler keeps its own name.
  auto rec = [&](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  ds->BeforeOpen = rec("BeforeOpen");
  ds->AfterOpen = rec("AfterOpen");
  ds->BeforeClose = rec("BeforeClose");
  ds->AfterClose = rec("AfterClose");
  ds->BeforeInsert = rec("BeforeInsert");
  ds->AfterInsert = rec("AfterInsert");
  ds->OnNewRecord = rec("OnNewRecord");
  ds->BeforeEdit = rec("BeforeEdit");
  ds->AfterEdit = rec("AfterEdit");
  ds->BeforePost = rec("BeforePost");
  ds->AfterPost = rec("AfterPost");
  ds->BeforeCancel = rec("BeforeCancel");
  ds->AfterCancel = rec("AfterCancel");
  ds->BeforeDelete = rec("BeforeDelete");
  ds->AfterDelete = rec("AfterDelete");
  ds->BeforeScroll = rec("BeforeScroll");
  ds->AfterScroll = rec("AfterScroll");
  ds->BeforeRefresh = rec("BeforeRefresh");
  ds->AfterRefresh = rec("AfterRefresh");

  struct Step {
    const char* What;
    std::function<void()> Do;
    std::vector<std::string> Expected;
  } steps[] = {
      {"open empty", [&] { ds->Open(); }, {"BeforeOpen", "AfterOpen"}},
      {"append",
       [&] { ds->Append(); },
       {"BeforeInsert", "OnNewRecord", "AfterInsert"}},
      {"post insert",
       [&] {
         ds->FieldByName("ID")->SetAsInteger(1);
         ds->Post();
       },
       {"BeforePost", "AfterPost"}},
      {"edit and cancel",
       [&] {
         ds->Edit();
         ds->Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
      {"insert and cancel",
       [&] {
         ds->Insert();
         ds->Cancel();
       },
       {"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforeCancel", "BeforeScroll", "AfterCancel",
        "AfterScroll"}},
      {"next past the end", [&] { ds->Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"next at the end", [&] { ds->Next(); }, {"BeforeScroll"}},
      {"first", [&] { ds->First(); }, {"BeforeScroll", "AfterScroll"}},
      {"refresh", [&] { ds->Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
      {"delete", [&] { ds->Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"close", [&] { ds->Close(); }, {"BeforeClose", "AfterClose"}},
  };
  for (const Step& s : steps) {
    log.clear();
    s.Do();
    EXPECT_EQ(log, s.Expected) << s.What;
  }
  // A dataset with records scrolls to its first one on open.
  log.clear();
  // Unlike the empty open in the first step, opening a dataset that has a record ends with
  // AfterScroll after AfterOpen.
  Fill(*ds, 1);
  log.clear();
  ds->Close();
  ds->Open();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen", "AfterScroll"}));
}

TEST(DataSetEditing, RefusedPostKeepsTheEditAndTheData) {
  auto ds = MakePeople();
  Fill(*ds, 3);
  ds->Next();
  bool refuse = true;
  // While refuse is set, BeforePost throws, which blocks every post, including those started by
  // navigation.
  ds->BeforePost = [&](TDataSet*) {
    if (refuse) throw EDatabaseError("Please enter a name.");
  };
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Bea");
  EXPECT_EQ(Message([&] { ds->Post(); }), "Please enter a name.");
  EXPECT_EQ(ds->GetState(), dsEdit);
  EXPECT_TRUE(ds->GetModified());
  EXPECT_EQ(ds->FieldByName("Name")->GetAsString(), "Bea");
  ds->Edit();  // already editing: nothing happens
  EXPECT_EQ(ds->FieldByName("Name")->GetAsString(), "Bea");
  // Navigation would post: it is refused the same way and the position stays.
  EXPECT_THROW(ds->Next(), EDatabaseError);
  EXPECT_EQ(ds->GetState(), dsEdit);
  EXPECT_EQ(CurrentId(*ds), 2);

  refuse = false;
  ds->Post();
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("Name")->GetAsString(), "Bea");
  EXPECT_EQ(CurrentId(*ds), 2);

  // A refused insert keeps the new record and its values too.
  refuse = true;
  // The refused insert keeps the new record current (ID 7), but Rows still holds 3 entries; Cancel
  // discards the new record and returns to ID 2.
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(7);
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->GetState(), dsInsert);
  EXPECT_EQ(CurrentId(*ds), 7);
  EXPECT_EQ(ds->Rows.size(), 3u);
  ds->Cancel();
  EXPECT_EQ(CurrentId(*ds), 2);
  EXPECT_EQ(ds->Rows.size(), 3u);
}

TEST(DataSetEditing, ErrorEventsRetryAbortOrFail) {
  auto ds = MakePeople();
  Fill(*ds, 1);
  int calls = 0;
  TDataAction answer = daRetry;
  // The handler sees the post failure and decides the outcome through action. With daRetry and
  // FailPosts at 2, it runs twice before the third attempt goes through. daAbort turns the failure
  // into EAbort, and daFail lets the database error through; in both cases the edit stays open.
  ds->OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    EXPECT_STREQ(e.what(), "Record is locked");
    ++calls;
    action = answer;
  };
  ds->FailPosts = 2;
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("R");
  ds->Post();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ds->GetState(), dsBrowse);

  answer = daAbort;
  ds->FailPosts = 1;
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("S");
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->GetState(), dsEdit);

  answer = daFail;
  ds->FailPosts = 1;
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->GetState(), dsEdit);
  // FailPosts was 1 and is used up by the failed attempt, so this post stores "S".
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name")->GetAsString(), "S");
}

TEST(DataSetEditing, RequiredFieldsValidationAndOldValues) {
  auto ds = MakePeople();
  // The def is marked Required before Fill, so the fields built on opening carry the flag, and
  // posting an appended record with no Name fails while staying in insert mode.
  ds->GetFieldDefs().Find("Name")->Required = true;
  Fill(*ds, 1);
  ds->Append();
  EXPECT_EQ(Message([&] { ds->Post(); }), "Field 'Name' must have a value");
  EXPECT_EQ(ds->GetState(), dsInsert);
  ds->Cancel();

  TField* name = ds->FieldByName("Name");
  std::string seen;
  // A throw from OnValidate rejects the assignment, so the field keeps "P1". An accepted value
  // becomes the field's value, while GetOldValue still gives the stored "P1" until the post.
  name->OnValidate = [&](TField* f) {
    seen = f->GetAsString();  // the value being assigned
    if (seen == "bad") throw EDatabaseError("bad name");
  };
  ds->Edit();
  EXPECT_THROW(name->SetAsString("bad"), EDatabaseError);
  EXPECT_EQ(name->GetAsString(), "P1");
  name->SetAsString("good");
  EXPECT_EQ(seen, "good");
  EXPECT_EQ(name->GetAsString(), "good");
  EXPECT_EQ(name->GetOldValue().AsString(), "P1");
  ds->Post();
}

TEST(DataSetCalcFields, ComputedOnFetchAndAfterEachChange) {
  auto ds = MakePeople();
  auto calc = CreateFieldOfType(ftString, 30);
  calc->SetFieldName("Label");
  calc->SetFieldKind(fkCalculated);
  // Label is added before ID and Name, so the field order is Label, ID, Name; this is why
  // AppendRecord below passes a placeholder first. Label is computed and ID and Name come from the
  // columns.
  TField* label = ds->AddField(std::move(calc));
  for (const char* name : {"ID", "Name"}) {
    auto f = CreateFieldOfType(std::string(name) == "ID" ? ftInteger : ftString, std::string(name) == "ID" ? 0 : 20);
    f->SetFieldName(name);
    ds->AddField(std::move(f));
  }
  int runs = 0;
  // Runs in a calculating state, where only calculated fields may be written; the assertion inside
  // checks that writing a data field there throws.
  ds->OnCalcFields = [&](TDataSet* d) {
    ++runs;
    d->FieldByName("Label")->SetAsString(d->FieldByName("Name")->GetAsString() + "#" +
                                         d->FieldByName("ID")->GetAsString());
    EXPECT_THROW(d->FieldByName("Name")->SetAsString("x"), EDatabaseError);
  };
  ds->Open();
  ds->AppendRecord({TVariant("ignored"), TVariant(1), TVariant("Ann")});
  EXPECT_EQ(label->GetAsString(), "Ann#1");
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Bo");
  EXPECT_EQ(label->GetAsString(), "Bo#1");
  ds->Cancel();
  // Cancel brings back the stored Name, and the calculated label is recomputed from it.
  EXPECT_EQ(label->GetAsString(), "Ann#1");
  EXPECT_GT(runs, 0);
  ds->Close();
  EXPECT_EQ(ds->GetFieldCount(), 3);  // persistent fields stay
}

TEST(DataSetBookmarks, ReturnCompareAndValidate) {
  auto ds = MakePeople();
  Fill(*ds, 30);
  // MoveBy(20) from record 1 lands on ID 21.
  ds->MoveBy(20);
  TBookmark b21 = ds->GetBookmark();
  ASSERT_FALSE(b21.empty());
  ds->First();
  TBookmark b1 = ds->GetBookmark();
  ds->GotoBookmark(b21);
  EXPECT_EQ(CurrentId(*ds), 21);
  EXPECT_LT(ds->CompareBookmarks(b1, b21), 0);
  EXPECT_GT(ds->CompareBookmarks(b21, b1), 0);
  EXPECT_EQ(ds->CompareBookmarks(b21, b21), 0);
  // An empty bookmark compares greater than a real one.
  EXPECT_GT(ds->CompareBookmarks(TBookmark(), b1), 0);  // missing orders last
  EXPECT_TRUE(ds->BookmarkValid(b21));
  // Deleting the bookmarked record makes its bookmark invalid and moves to the next record, ID 22,
  // and GotoBookmark on it then fails.
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(b21));
  EXPECT_EQ(CurrentId(*ds), 22);
  EXPECT_EQ(Message([&] { ds->GotoBookmark(b21); }), "Record not found");
  // No bookmark while appending.
  ds->Append();
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->Cancel();
}

TEST(DataSetSearch, LocateLookupAndFind) {
  auto ds = MakePeople();
  Fill(*ds, 10);
  // MoveBy(2) starts the search from ID 3.
  ds->MoveBy(2);
  EXPECT_TRUE(ds->Locate("Name", TVariant("p7"), loCaseInsensitive));
  EXPECT_EQ(CurrentId(*ds), 7);
  EXPECT_FALSE(ds->Locate("Name", TVariant("p7"), 0));
  EXPECT_EQ(CurrentId(*ds), 7);  // a miss leaves the position
  ds->Next();
  EXPECT_EQ(CurrentId(*ds), 8);  // and the cursor follows the buffers again
  // With ten records, both "P1" and "P10" match the partial key, and Locate takes the first, ID 1.
  EXPECT_TRUE(ds->Locate("Name", TVariant("P1"), loPartialKey));
  EXPECT_EQ(CurrentId(*ds), 1);
  // Key values are matched to the fields in order, and the string "4" matches the integer ID 4.
  EXPECT_TRUE(ds->Locate("ID;Name", {TVariant("4"), TVariant("P4")}, 0));
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_FALSE(ds->Locate("ID", TVariant(), 0));

  // Values come back in the order of the result fields named, here Name then ID; a key with no
  // match gives null values.
  std::vector<TVariant> v = ds->Lookup("ID", {TVariant(9)}, "Name;ID");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].AsString(), "P9");
  EXPECT_EQ(v[1].AsInteger(), 9);
  EXPECT_EQ(CurrentId(*ds), 4);  // Lookup does not move
  EXPECT_TRUE(ds->Lookup("ID", {TVariant(99)}, "Name")[0].IsNull());
  EXPECT_EQ(Message([&] { ds->Locate("", TVariant(1), 0); }), "No fields specified for locate");
  EXPECT_EQ(Message([&] { ds->Locate("Nope", TVariant(1), 0); }), "Field 'Nope' not found");

  // Find* apply OnFilterRecord for one step while unfiltered.
  ds->OnFilterRecord = [](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->GetAsInteger() % 3 == 0; };
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(CurrentId(*ds), 3);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(CurrentId(*ds), 6);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(CurrentId(*ds), 9);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_EQ(CurrentId(*ds), 9);
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(CurrentId(*ds), 6);
  EXPECT_FALSE(ds->GetFiltered());
}

TEST(DataSetFilter, ExceptionInFilterHandlerRejectsTheRecordAndIsShown) {
  auto ds = MakePeople();
  Fill(*ds, 6);
  std::vector<std::string> shown;
  // Records each exception passed to the application handler as its text, so the test can check
  // which ones were shown.
  SetApplicationExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      shown.push_back(x.what());
    }
  });
  // Record 4 throws a database error and record 5 calls Abort. Both are rejected, and odd IDs fail
  // the test anyway, so only 2 and 6 are visited. The handler may run more than once for a record,
  // so every shown entry is checked.
  ds->OnFilterRecord = [](TDataSet* d, bool& accept) {
    int id = d->FieldByName("ID")->GetAsInteger();
    if (id == 4) throw EDatabaseError("filter broke");
    if (id == 5) Abort();
    accept = id % 2 == 0;
  };
  ds->SetFiltered(true);
  std::vector<int> ids;
  for (ds->First(); !ds->GetEof(); ds->Next()) ids.push_back(CurrentId(*ds));
  // Removes the handler before the assertions, so a failure below cannot leave it installed for
  // later tests.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(ids, (std::vector<int>{2, 6}));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "filter broke");  // the abort is silent
  for (const std::string& s : shown) EXPECT_EQ(s, "filter broke");
  EXPECT_EQ(ds->GetState(), dsBrowse);
  // A filtered dataset does not report itself as sequenced.
  EXPECT_FALSE(ds->IsSequenced());
}

TEST(ApplicationExceptions, WithoutAHandlerTheyGoToStderrAndAbortStaysSilent) {
  SetApplicationExceptionHandler(nullptr);
  ::testing::internal::CaptureStderr();
  // Without a handler, a std::exception is printed as "Error: " plus its message, EAbort prints
  // nothing, and a thrown value of another type (the int 3) prints a generic message.
  HandleApplicationException(std::make_exception_ptr(EDatabaseError("post failed")));
  HandleApplicationException(std::make_exception_ptr(EAbort()));
  HandleApplicationException(std::make_exception_ptr(3));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: post failed\nError: an unknown error occurred.\n");
}

TEST(DataSetBlobs, StreamsThroughTheDataSet) {
  auto ds = MakePeople();
  Fill(*ds, 2);
  auto* notes = static_cast<TBlobField*>(ds->FieldByName("Notes"));
  EXPECT_TRUE(notes->GetIsNull());
  // An empty memo shows "(Memo)"; once it holds data, the display text becomes "(MEMO)".
  EXPECT_EQ(notes->GetDisplayText(), "(Memo)");
  EXPECT_EQ(Message([&] { notes->SetAsString("x"); }), "Dataset not in edit or insert mode");
  ds->Edit();
  std::string big(100000, 'z');
  notes->SetAsString(big);
  EXPECT_TRUE(ds->GetModified());
  EXPECT_TRUE(notes->GetModified());
  {
    // Opens the blob read-write and overwrites its last byte, so the size stays at 100000. The
    // stream is scoped so it is released before Post.
    auto s = ds->CreateBlobStream(notes, bmReadWrite);
    s->Seek(-1, soEnd);
    s->WriteBuffer("!", 1);
  }
  ds->Post();
  EXPECT_EQ(notes->GetAsString(), big.substr(0, big.size() - 1) + "!");
  EXPECT_EQ(notes->GetBlobSize(), 100000);
  EXPECT_EQ(notes->GetDisplayText(), "(MEMO)");
  EXPECT_EQ(notes->GetText(), notes->GetAsString());
  ds->Next();
  EXPECT_TRUE(notes->GetIsNull());
  ds->Prior();
  ds->Edit();
  // Cancel brings back the posted blob that Clear emptied, so the size is 100000 again.
  notes->Clear();
  ds->Cancel();
  EXPECT_EQ(notes->GetBlobSize(), 100000);  // cancel restores the blob
  TMemoryStream out;
  notes->SaveToStream(out);
  EXPECT_EQ(out.GetSize(), 100000);
}

// Key mode the way a table component builds it on the framework: its own
// key buffer answered for dsSetKey, Post and Cancel extended for it.
class TKeyedPeople : public TMemDataSet {
 public:
  // Settles any pending edit, then starts a zeroed key buffer the size of a record buffer and
  // enters dsSetKey. From here on, GetActiveRecordBuffer hands field reads and writes to that
  // buffer.
  void SetKey() {
    CheckBrowseMode();
    FKey.assign(GetRecordBufferSize(), 0);
    SetState(dsSetKey);
  }
  // CheckBrowseMode leaves key mode through the Post override, which keeps FKey. A brief return to
  // dsSetKey then lets the ID field be read from the key buffer. The previous state is restored
  // before Locate searches the real records.
  bool GotoKey() {
    CheckBrowseMode();
    // Reading the key buffer after the key was posted: a temporary state.
    TDataSetState saved = SetTempState(dsSetKey);
    TVariant key = FieldByName("ID")->GetValue();
    RestoreState(saved);
    return Locate("ID", key, 0);
  }
  // In key mode, a post only signals linked controls to flush pending edits and returns to browse.
  // Nothing is written to the records, and the key buffer stays for GotoKey.
  void Post() override {
    if (GetState() != dsSetKey) return TMemDataSet::Post();
    DataEvent(deCheckBrowseMode, 0);
    SetState(dsBrowse);
  }
  // In key mode, cancelling drops the key buffer and returns to browse.
  void Cancel() override {
    if (GetState() != dsSetKey) return TMemDataSet::Cancel();
    FKey.clear();
    SetState(dsBrowse);
  }

 protected:
  TRecordBuffer GetActiveRecordBuffer() override {
    // While in key mode, fields see the key buffer, or nullptr once Cancel has cleared it.
    if (GetState() == dsSetKey) return FKey.empty() ? nullptr : FKey.data();
    return TMemDataSet::GetActiveRecordBuffer();
  }

 private:
  std::vector<uint8_t> FKey;
};

TEST(DataSetKeyMode, DescendantKeyBuffersFitTheFramework) {
  TKeyedPeople ds;
  ds.GetFieldDefs().Add("ID", ftInteger);
  ds.GetFieldDefs().Add("Name", ftString, 20);
  Fill(ds, 5);
  ds.FieldByName("ID")->SetReadOnly(true);  // key fields can be set even so
  ds.SetKey();
  EXPECT_EQ(ds.GetState(), dsSetKey);
  // The zeroed key buffer reads as a null ID.
  EXPECT_TRUE(ds.FieldByName("ID")->GetIsNull());
  ds.FieldByName("ID")->SetAsInteger(4);
  EXPECT_EQ(ds.FieldByName("ID")->GetAsInteger(), 4);
  EXPECT_TRUE(ds.GotoKey());
  EXPECT_EQ(ds.GetState(), dsBrowse);
  EXPECT_EQ(CurrentId(ds), 4);
  // Navigation leaves key mode through the virtual Post; Delete through Cancel.
  ds.SetKey();
  ds.Next();
  EXPECT_EQ(ds.GetState(), dsBrowse);
  EXPECT_EQ(CurrentId(ds), 5);
  ds.SetKey();
  // Delete in key mode ends in browse state, with all five records still present.
  ds.Delete();
  EXPECT_EQ(ds.GetState(), dsBrowse);
  EXPECT_EQ(ds.GetRecordCount(), 5);
}

// The same random operations on the dataset and on a list of IDs: after
// each step the current record, the bounds and a grid's window must agree
// with the list.
TEST(DataSetModel, RandomOperationsKeepBuffersInStep) {
  // For each of 20 seeds, 400 random steps pick from 14 operations. pos is the model's index of
  // the current record. Steps that cannot run on an empty model are skipped with continue, which
  // also skips that step's checks.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto ds = MakePeople();
    TDataSource source;
    source.SetDataSet(ds.get());
    TRecordingLink grid;
    grid.SetBufferCount(4);
    grid.SetDataSource(&source);
    // Not linked until operation 10 toggles it; while linked, the dataset's ring grows to the
    // larger of the two requests, 7.
    TRecordingLink wide;  // a second link asks for a bigger ring
    wide.SetBufferCount(7);
    ds->Open();
    std::vector<int> model;
    int pos = 0, nextId = 1;
    for (int step = 0; step < 400; ++step) {
      int op = static_cast<int>(rng() % 14);
      int n = static_cast<int>(model.size());
      std::string what;
      switch (op) {
        case 0:
          what = "next";
          ds->Next();
          if (pos < n - 1) ++pos;
          break;
        case 1:
          what = "prior";
          ds->Prior();
          if (pos > 0) --pos;
          break;
        case 2: {
          int d = static_cast<int>(rng() % 13) - 6;
          what = "moveby " + std::to_string(d);
          int moved = ds->MoveBy(d);
          // MoveBy returns the distance actually moved, clamped at the ends: from pos 2 of 5
          // records, d = -6 gives target 0 and a move of -2.
          int target = n == 0 ? 0 : std::clamp(pos + d, 0, n - 1);
          EXPECT_EQ(moved, target - pos) << what;
          pos = target;
          break;
        }
        case 3:
          what = "first";
          ds->First();
          pos = 0;
          break;
        case 4:
          what = "last";
          ds->Last();
          pos = std::max(0, n - 1);
          break;
        case 5:
        case 6:
          what = "insert";
          ds->Insert();
          ds->FieldByName("ID")->SetAsInteger(nextId);
          ds->Post();
          // The new ID goes in before the current record and takes its place, so pos is unchanged;
          // on an empty model it goes first.
          model.insert(model.begin() + (n == 0 ? 0 : pos), nextId++);
          break;
        case 7:
          what = "append";
          ds->Append();
          ds->FieldByName("ID")->SetAsInteger(nextId);
          ds->Post();
          model.push_back(nextId++);
          pos = static_cast<int>(model.size()) - 1;
          break;
        case 8:
          what = "delete";
          if (n == 0) continue;
          ds->Delete();
          model.erase(model.begin() + pos);
          // Deleting the last record moves the current record back one, while any other delete
          // leaves pos on the record that followed.
          if (pos >= static_cast<int>(model.size())) pos = std::max(0, static_cast<int>(model.size()) - 1);
          break;
        case 9:
          what = "insert cancelled";
          // A cancelled insert leaves both the records and the model's position unchanged.
          ds->Insert();
          ds->Cancel();
          break;
        case 10:
          what = "wide link";
          wide.SetDataSource(wide.GetDataSource() ? nullptr : &source);
          break;
        case 11: {
          if (n == 0) continue;
          int target = static_cast<int>(rng() % n);
          what = "locate " + std::to_string(model[target]);
          ASSERT_TRUE(ds->Locate("ID", TVariant(model[target]), 0));
          pos = target;
          break;
        }
        case 12:
          what = "edit and post";
          if (n == 0) continue;
          ds->Edit();
          ds->FieldByName("Name")->SetAsString("E" + std::to_string(step));
          ds->Post();
          break;
        case 13:
          what = "refresh";
          ds->Refresh();
          break;
      }
      // Declared after the operation, so a failed check names the step and the operation that
      // preceded it.
      SCOPED_TRACE("step " + std::to_string(step) + " " + what);
      ASSERT_EQ(ds->GetRecordCount(), static_cast<int>(model.size()));
      ASSERT_EQ(ds->IsEmpty(), model.empty());
      if (model.empty()) continue;
      ASSERT_EQ(CurrentId(*ds), model[pos]);
      // GetRecNo counts from 1, while pos counts from 0.
      ASSERT_EQ(ds->GetRecNo(), pos + 1);
      // The grid shows consecutive records around the current one.
      std::vector<int> window = WindowIds(grid);
      ASSERT_EQ(window.size(), std::min<size_t>(4, model.size()));
      int active = grid.GetActiveRecord();
      ASSERT_GE(active, 0);
      ASSERT_LT(active, static_cast<int>(window.size()));
      // active is the grid's row of the current record, so pos - active is the model index of the
      // window's first row. The window must hold consecutive model IDs from there.
      int start = pos - active;
      ASSERT_GE(start, 0);
      for (size_t i = 0; i < window.size(); ++i) ASSERT_EQ(window[i], model[start + i]) << "row " << i;
      ASSERT_EQ(ds->GetBufferCount(), wide.GetDataSource() ? 7 : 4);
    }
  }
}

}  // namespace
}  // namespace tarnex::test
