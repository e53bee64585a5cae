// A read-only table model over a dataset for grids. The rows are read from
// the dataset in one pass whenever its data changes (open, post, cancel,
// delete, refresh, a new position from a search) and kept with their
// bookmarks, so that painting and scrolling never go back to the dataset.
// Moving within the rows only reports the new current row.
//
// Columns name fields; a column may be hidden, and a hidden column may be
// one the user can show (a column chooser) or one kept for the program's
// own use (keys), which cannot be shown. The view hides what the model
// reports as hidden (see ApplyColumnVisibility).
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"

class QTableView;

namespace tarnex {

struct TGridColumn {
  TGridColumn(std::string fieldName, QString caption = QString(), bool visible = true, bool showable = true)
      : FieldName(std::move(fieldName)), Caption(std::move(caption)), Visible(visible), Showable(showable) {}

  std::string FieldName;
  // Empty: the field's display label.
  QString Caption;
  bool Visible = true;
  // Whether the user may show the column while it is hidden.
  bool Showable = true;
};

class TDataSetTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDataSetTableModel(QObject* parent = nullptr);
  ~TDataSetTableModel() override;

  // The data source whose dataset is shown; null shows nothing.
  void SetDataSource(TDataSource* source);
  TDataSource* GetDataSource() const;
  TDataSet* GetDataSet() const;

  // Columns in order. Without any, every field of the dataset is a column.
  void AddColumn(const TGridColumn& column);
  void ClearColumns();
  int ColumnOfField(const std::string& fieldName) const;
  const TGridColumn& Column(int column) const;
  bool IsColumnVisible(int column) const;
  // Showing a column that is not showable is refused (returns false).
  bool SetColumnVisible(int column, bool visible);
  void ApplyColumnVisibility(QTableView* view) const;

  // Rows and their bookmarks.
  int CurrentRow() const { return FCurrentRow; }
  TBookmark BookmarkOfRow(int row) const;
  int RowOfBookmark(const TBookmark& bookmark) const;
  // Makes the row's record the dataset's current one.
  void GotoRow(int row);
  // The text shown for a field in a row (hidden columns included).
  QString Text(int row, const std::string& fieldName) const;
  // Reads the rows again now.
  void Reload();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void currentRowChanged(int row);
  void columnVisibilityChanged(int column, bool visible);

 private:
  class TLink;
  friend class TLink;

  struct TRow {
    TBookmark Bookmark;
    QVector<QString> Texts;
    bool operator==(const TRow& other) const = default;
  };

  void DataChanged();
  void Scrolled();
  void UseColumnsOfDataSet();
  int FindCurrentRow() const;
  void SetCurrentRow(int row);

  std::unique_ptr<TLink> FLink;
  std::vector<TGridColumn> FColumns;
  bool FDefaultColumns = true;
  std::vector<TRow> FRows;
  std::vector<Qt::Alignment> FAlignments;
  int FCurrentRow = -1;
  bool FLoading = false;
};

}  // namespace tarnex
