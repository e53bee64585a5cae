// The grid model and the field-bound edits over a dataset of the framework.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "platform/dataset/tests/helpers.h"
#include "platform/qt/data_edits.h"
#include "platform/qt/dataset_model.h"

namespace tarnex {
namespace {

using test::Fill;
using test::TMemDataSet;

// Types text as key presses that carry it (keyClicks takes only ASCII).
void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// Counts every read of field data, to show that the grid never asks.
class TCountingDataSet : public TMemDataSet {
 public:
  // Destroying() is called from the most derived destructor, so it runs while this class's
  // GetFieldData override is still the one a virtual call reaches.
  ~TCountingDataSet() override { Destroying(); }
  // Public counter that tests read before and after an action; any difference means the dataset
  // was asked for field data in between.
  int Reads = 0;
  bool GetFieldData(TField* field, void* buffer) override {
    ++Reads;
    return TMemDataSet::GetFieldData(field, buffer);
  }
};

// Each test gets a fresh dataset of five records and a source bound to it; the model or edit under
// test is attached to FSource, not to the dataset directly.
class DataSetViewsTest : public ::testing::Test {
 protected:
  // Fields are ID (integer), Name (string of 20 bytes, the limit the edits enforce) and Notes
  // (memo); the tests expect Fill to give IDs 1 to 5 with names P1 to P5.
  void SetUp() override {
    FData.GetFieldDefs().Add("ID", ftInteger);
    FData.GetFieldDefs().Add("Name", ftString, 20);
    FData.GetFieldDefs().Add("Notes", ftMemo);
    Fill(FData, 5);
    FSource.SetDataSet(&FData);
  }
  // The dataset is unbound while both objects still exist, before the members are torn down.
  void TearDown() override { FSource.SetDataSet(nullptr); }

  // Reads the display text of every row in one column through data(), the same path a view uses.
  std::vector<QString> ColumnTexts(const TDataSetTableModel& model, int column) const {
    std::vector<QString> texts;
    for (int row = 0; row < model.rowCount(); ++row) texts.push_back(model.data(model.index(row, column)).toString());
    return texts;
  }

  // FData is declared before FSource, so FSource is destroyed first.
  TCountingDataSet FData;
  TDataSource FSource;
};

TEST_F(DataSetViewsTest, GridModelShowsTheRowsAndFollowsInsertsEditsAndDeletes) {
  TDataSetTableModel model;
  model.AddColumn({"ID", "Number"});
  model.AddColumn({"Name"});
  // The third and fourth values are visible and showable, as HiddenColumnsAreShownOnlyWhenShowable
  // shows: this Notes column starts hidden but may be shown.
  model.AddColumn({"Notes", "", false, true});
  model.SetDataSource(&FSource);
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Number");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(ColumnTexts(model, 1), (std::vector<QString>{"P1", "P2", "P3", "P4", "P5"}));

  // The spies start after the initial load, so they count only signals caused by the changes
  // below.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  // The appended record becomes row 5 (rows count from 0), raising the count from 5 to 6.
  FData.AppendRecord({TVariant(6), TVariant("P6")});
  EXPECT_EQ(model.rowCount(), 6);
  EXPECT_EQ(model.Text(5, "Name"), "P6");

  // ID 2 sits in row 1; the grid keeps the old text until Post, then shows "Two".
  ASSERT_TRUE(FData.Locate("ID", TVariant(2), 0));
  FData.Edit();
  FData.FieldByName("Name")->SetAsString("Two");
  EXPECT_EQ(model.Text(1, "Name"), "P2") << "shown once posted";
  FData.Post();
  EXPECT_EQ(model.Text(1, "Name"), "Two");
  // Taken after the edit: an edit reports dataChanged, while the delete below must add at least
  // one reset.
  int resetsBefore = static_cast<int>(resets.count());
  EXPECT_GE(changes.count(), 1) << "an edit changes the row in place";

  // Deleting ID 1 shifts every row up, so column 0 reads 2 to 6 and the count drops back to 5.
  FData.First();
  FData.Delete();
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(ColumnTexts(model, 0), (std::vector<QString>{"2", "3", "4", "5", "6"}));
  EXPECT_GT(resets.count(), resetsBefore);
  FData.Close();
  EXPECT_EQ(model.rowCount(), 0);
}

// With no AddColumn call, the model makes one column per field, three here.
TEST_F(DataSetViewsTest, GridModelReadsRowsOnceAndMapsThemToBookmarks) {
  TDataSetTableModel model;
  model.SetDataSource(&FSource);
  ASSERT_EQ(model.columnCount(), 3) << "every field without columns of its own";
  // Snapshot after SetDataSource has loaded the rows; three passes over all 15 cells must leave
  // Reads unchanged.
  int reads = FData.Reads;
  for (int pass = 0; pass < 3; ++pass)
    for (int row = 0; row < model.rowCount(); ++row)
      for (int column = 0; column < model.columnCount(); ++column) model.data(model.index(row, column));
  EXPECT_EQ(FData.Reads, reads) << "painting never goes back to the dataset";

  // The model's current row follows the dataset cursor; one Next gives exactly one signal.
  QSignalSpy current(&model, &TDataSetTableModel::currentRowChanged);
  EXPECT_EQ(model.CurrentRow(), 0);
  FData.Next();
  EXPECT_EQ(model.CurrentRow(), 1);
  EXPECT_EQ(current.count(), 1);
  // GotoRow moves the dataset itself: row 3 is the fourth record, so ID reads 4.
  model.GotoRow(3);
  EXPECT_EQ(FData.FieldByName("ID")->GetAsInteger(), 4);
  EXPECT_EQ(model.CurrentRow(), 3);
  EXPECT_EQ(model.RowOfBookmark(FData.GetBookmark()), 3);
  EXPECT_EQ(model.RowOfBookmark(model.BookmarkOfRow(2)), 2);
  // A row past the end gives an empty bookmark rather than failing.
  EXPECT_TRUE(model.BookmarkOfRow(99).empty());
}

TEST_F(DataSetViewsTest, HiddenColumnsAreShownOnlyWhenShowable) {
  TDataSetTableModel model;
  model.AddColumn({"Name", "Name"});
  model.AddColumn({"Notes", "Notes", false, true});
  // Hidden and not showable: SetColumnVisible refuses it below.
  model.AddColumn({"ID", "", false, false});
  model.SetDataSource(&FSource);
  QTableView view;
  view.setModel(&model);
  model.ApplyColumnVisibility(&view);
  EXPECT_FALSE(view.isColumnHidden(0));
  EXPECT_TRUE(view.isColumnHidden(1));
  EXPECT_TRUE(view.isColumnHidden(2));
  EXPECT_TRUE(model.SetColumnVisible(1, true));
  EXPECT_FALSE(model.SetColumnVisible(2, true)) << "a key column cannot be shown";
  // The view is updated only when visibility is applied again after SetColumnVisible.
  model.ApplyColumnVisibility(&view);
  EXPECT_FALSE(view.isColumnHidden(1));
  EXPECT_TRUE(view.isColumnHidden(2));
  EXPECT_EQ(model.Text(0, "ID"), "1") << "hidden columns still carry their values";
}

TEST_F(DataSetViewsTest, LineEditStartsEditingOnTypingAndPostsTheText) {
  TDBLineEdit edit;
  edit.SetDataSource(&FSource);
  edit.SetFieldName("Name");
  EXPECT_EQ(edit.text(), "P1");
  EXPECT_FALSE(edit.isReadOnly());
  edit.setFocus();
  // Cursor after "P1", so the typed "x" is appended, and the first keystroke puts the dataset into
  // dsEdit.
  edit.setCursorPosition(2);
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(FData.GetState(), dsEdit);
  EXPECT_EQ(edit.text(), "P1x");
  FData.Post();
  EXPECT_EQ(FData.FieldByName("Name")->GetAsString(), "P1x");
  // Moving shows the next record; Escape drops what was typed.
  FData.Next();
  EXPECT_EQ(edit.text(), "P2");
  QTest::keyClicks(&edit, "yz");
  // Escape restores the edit to the record's text; the dataset is still in dsEdit until Cancel.
  QTest::keyClick(&edit, Qt::Key_Escape);
  EXPECT_EQ(edit.text(), "P2");
  FData.Cancel();
  EXPECT_EQ(FData.FieldByName("Name")->GetAsString(), "P2");
}

TEST_F(DataSetViewsTest, TextLongerThanTheFieldIsRefused) {
  TDBLineEdit edit;
  edit.SetDataSource(&FSource);
  edit.SetFieldName("Name");
  // The limit comes from the Name field's size of 20 bytes.
  EXPECT_EQ(edit.GetMaxLength(), 20);
  QSignalSpy refused(&edit, &TDBLineEdit::textRefused);
  edit.setCursorPosition(2);
  // Two bytes each: nine fit beside "P1", the tenth does not.
  Type(&edit, QString::fromUtf8("ééééééééé"));
  EXPECT_EQ(refused.count(), 0);
  Type(&edit, QString::fromUtf8("é"));
  EXPECT_EQ(refused.count(), 1);
  ASSERT_FALSE(refused.isEmpty());
  // The signal's first argument is the message shown for the refusal.
  EXPECT_TRUE(refused.takeFirst().at(0).toString().contains("at most 20 bytes"));
  FData.Post();
  std::string stored = FData.FieldByName("Name")->GetAsString();
  EXPECT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored, std::string("P1") + "ééééééééé");
}

TEST_F(DataSetViewsTest, ReadOnlyDataSetRefusesTyping) {
  // Set before binding, so the edit opens read-only and keystrokes neither change the text nor
  // start editing.
  FData.ReadOnly = true;
  TDBLineEdit edit;
  edit.SetDataSource(&FSource);
  edit.SetFieldName("Name");
  EXPECT_TRUE(edit.isReadOnly());
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(FData.GetState(), dsBrowse);
  EXPECT_EQ(edit.text(), "P1");
}

TEST_F(DataSetViewsTest, TextEditStartsEditingOnTypingAndPostsTheText) {
  TDBTextEdit edit;
  edit.SetDataSource(&FSource);
  edit.SetFieldName("Name");
  EXPECT_EQ(edit.toPlainText(), "P1");
  edit.moveCursor(QTextCursor::End);
  // "P1 more" is 7 bytes; adding " and much more" (14 bytes) would make 21, over the 20-byte
  // limit, so at least one keystroke is refused.
  QTest::keyClicks(&edit, " more");
  EXPECT_EQ(FData.GetState(), dsEdit);
  QSignalSpy refused(&edit, &TDBTextEdit::textRefused);
  QTest::keyClicks(&edit, " and much more");
  EXPECT_GE(refused.count(), 1);
  EXPECT_LE(edit.toPlainText().toUtf8().size(), 20);
  FData.Post();
  EXPECT_EQ(FData.FieldByName("Name")->GetAsString(), edit.toPlainText().toStdString());
  // Whatever part of the second burst fit, the posted text begins with the first burst intact.
  EXPECT_EQ(FData.FieldByName("Name")->GetAsString().substr(0, 7), "P1 more");
}

}  // namespace
}  // namespace tarnex
