// Errors that controls and datasets report without throwing (a data-aware
// edit posting on focus loss, a blob stream released, a grid reloading)
// reach the error display once the program has started, over a real store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "common/xprocs/message_service.h"
#include "common/xprocs/tests/error_cases.h"
#include "components/tarnextb/engine_component.h"
#include "keywarden/app/keywarden_app.h"
#include "keywarden/store/component_store.h"
#include "platform/dataset/db_errors.h"
#include "platform/qt/data_edits.h"
#include "platform/qt/dataset_model.h"

namespace keywarden {
namespace {

using namespace tarnex;

// Each test gets a fresh store in a temporary folder holding one group, "Bank", and a data source
// on its groups table. The scripted message service is installed for the fixture's whole lifetime.
class ErrorDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever an earlier test left: the program's start must install it.
    SetApplicationExceptionHandler(nullptr);
    // Needs a QApplication to exist already; the cast result is dereferenced unchecked.
    InitApplication(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    ASSERT_TRUE(FDir.isValid());
    FStore = std::make_unique<TComponentStore>();
    // The temporary folder serves as both the data folder and the private folder.
    FStore->Connect({FDir.path() + "/", FDir.path() + "/", "TkMarblehood#3548"});
    FStore->CreateTables();
    FStore->OpenTables();
    FStore->AddGroup("Bank");
    // Attached only after OpenTables, so the source sees an open table.
    FSource.SetDataSet(&FStore->tGroups());
  }
  void TearDown() override {
    // Detached before the store is freed, because the source points at the store's table.
    FSource.SetDataSet(nullptr);
    FStore.reset();
    // Same order as TKeywardenApp's destructor: the store first, then the components.
    FinalizeComponents();
    SetApplicationExceptionHandler(nullptr);
  }

  QTemporaryDir FDir;
  std::unique_ptr<TComponentStore> FStore;
  TDataSource FSource;
  TScriptedMessageService FMessages;
  // Declared after FMessages, so it is built after the service and destroyed before it.
  TMessageServiceScope FScope{FMessages};
};

// Each route of a silent report, with the failure it is made to meet.
struct TRoute {
  const char* What;
  // Run installs an event handler that calls fail, then drives the control or dataset so that
  // handler fires.
  std::function<void(TComponentStore&, TDataSource&, const std::function<void()>& fail)> Run;
};

// Typing puts the table in edit state; the focus-out event makes the edit post, which validates
// GroupName and so calls fail.
void PostOnFocusLoss(TComponentStore& store, TDataSource& source, const std::function<void()>& fail) {
  TDBLineEdit edit;
  edit.SetDataSource(&source);
  edit.SetFieldName("GroupName");
  TField* name = store.tGroups().FieldByName("GroupName");
  name->OnValidate = [&](TField*) { fail(); };
  QTest::keyClicks(&edit, "x");
  ASSERT_EQ(store.tGroups().GetState(), dsEdit);
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(&edit, &out);
  // The handler is cleared and the edit cancelled so the next case starts from a browsing table.
  name->OnValidate = nullptr;
  store.tGroups().Cancel();
}

// Writing to the Notes blob of an appended row changes the field; the stream is released at the
// end of the inner block.
void ReleaseBlobStream(TComponentStore& store, TDataSource&, const std::function<void()>& fail) {
  TTARNEXTable& pw = store.tPW();
  pw.Append();
  TField* notes = pw.FieldByName("Notes");
  notes->OnChange = [&](TField*) { fail(); };
  {
    std::unique_ptr<TStream> stream = pw.CreateBlobStream(notes, bmWrite);
    stream->Write("note", 4);
  }
  notes->OnChange = nullptr;
  // Cancel drops the appended row, so no password row is left behind between cases.
  pw.Cancel();
}

// Reload moves the table's cursor, which fires AfterScroll and so calls fail.
void ReloadGrid(TComponentStore& store, TDataSource& source, const std::function<void()>& fail) {
  TDataSetTableModel model;
  model.AddColumn({"GroupName", "Groups"});
  model.SetDataSource(&source);
  ASSERT_EQ(model.rowCount(), 1);
  store.tGroups().AfterScroll = [&](TDataSet*) { fail(); };
  model.Reload();
  store.tGroups().AfterScroll = nullptr;
  // Detached before the model is destroyed at the end of the function.
  model.SetDataSource(nullptr);
}

TEST_F(ErrorDisplayTest, ReportedErrorsReachTheDisplayAndAbortIsSilent) {
  const TRoute routes[] = {
      {"data-aware edit losing the focus", PostOnFocusLoss},
      {"blob stream released", ReleaseBlobStream},
      {"grid reloading", ReloadGrid},
  };
  for (const TRoute& route : routes) {
    for (const tarnex::testing::TErrorCase& failure : tarnex::testing::ErrorCases()) {
      SCOPED_TRACE(std::string(route.What) + ", " + failure.What);
      FMessages.Calls.clear();
      int failed = 0;
      // Counting calls proves the route reached its handler. Without the count, a case expecting
      // no shown text would pass even if the handler never ran.
      route.Run(*FStore, FSource, [&] {
        ++failed;
        failure.Throw();
      });
      EXPECT_GE(failed, 1);
      // Each route is tried with every error case, and the texts the service was asked to show
      // must equal the case's expected text.
      EXPECT_EQ(tarnex::testing::ShownTexts(FMessages), failure.Expected.toStdString());
    }
  }
}

}  // namespace
}  // namespace keywarden
