/*
 * Presents a dataset's records as a read-only Qt table. A private link object receives the
 * dataset's notifications. Data, activity and layout changes lead to DataChanged, which rereads
 * every record through Reload unless a record is being edited. A scroll only recomputes the
 * current row. Reload walks the dataset once, stores each record's bookmark and display texts in
 * FRows, then either resets the model or reports only the changed span of rows. The shared
 * FLoading flag keeps notifications raised during that walk, or during destruction, from starting
 * another read.
 */
#include "platform/qt/dataset_model.h"

#include <QTableView>
#include <algorithm>

#include "platform/dataset/db_errors.h"

namespace tarnex {

// Forwards the dataset's notifications to the owning model. It holds a raw pointer back to the
// model, and the model owns it through FLink, so it never outlives the model.
class TDataSetTableModel::TLink : public TDataLink {
 public:
  explicit TLink(TDataSetTableModel* model) : FModel(model) {}

 protected:
  void ActiveChanged() override { FModel->DataChanged(); }
  void DataSetChanged() override { FModel->DataChanged(); }
  // A scroll keeps the stored rows and only moves the current row, so it skips the full reread.
  void DataSetScrolled(int) override { FModel->Scrolled(); }
  void LayoutChanged() override { FModel->DataChanged(); }
  // Field changes of a record being edited are shown once it is posted.
  void RecordChanged(TField*) override {}

 private:
  TDataSetTableModel* FModel;
};

TDataSetTableModel::TDataSetTableModel(QObject* parent)
    : QAbstractTableModel(parent), FLink(std::make_unique<TLink>(this)) {}

TDataSetTableModel::~TDataSetTableModel() {
  // Leaving the data source must not read rows for a model that goes.
  FLoading = true;
  FLink->SetDataSource(nullptr);
}

void TDataSetTableModel::SetDataSource(TDataSource* source) {
  FLink->SetDataSource(source);
  DataChanged();
}

TDataSource* TDataSetTableModel::GetDataSource() const { return FLink->GetDataSource(); }

TDataSet* TDataSetTableModel::GetDataSet() const { return FLink->GetDataSet(); }

// ------------------------------------------------------------------ columns

void TDataSetTableModel::AddColumn(const TGridColumn& column) {
  // The first explicit column replaces the columns taken from the dataset's fields, and later ones
  // append. Rows are dropped inside the reset because their texts are laid out per column.
  // DataChanged then rereads them for the new column list.
  beginResetModel();
  if (FDefaultColumns) FColumns.clear();
  FDefaultColumns = false;
  FColumns.push_back(column);
  FRows.clear();
  endResetModel();
  DataChanged();
}

void TDataSetTableModel::ClearColumns() {
  beginResetModel();
  FColumns.clear();
  // From now on each reload takes one column per field of the dataset.
  FDefaultColumns = true;
  FRows.clear();
  endResetModel();
  DataChanged();
}

int TDataSetTableModel::ColumnOfField(const std::string& fieldName) const {
  // Linear search compared with SameText. The first match wins, and -1 means no column names the
  // field.
  for (size_t i = 0; i < FColumns.size(); ++i)
    if (SameText(FColumns[i].FieldName, fieldName)) return static_cast<int>(i);
  return -1;
}

// at() throws std::out_of_range for an index outside the columns.
const TGridColumn& TDataSetTableModel::Column(int column) const { return FColumns.at(static_cast<size_t>(column)); }

bool TDataSetTableModel::IsColumnVisible(int column) const { return Column(column).Visible; }

bool TDataSetTableModel::SetColumnVisible(int column, bool visible) {
  TGridColumn& c = FColumns.at(static_cast<size_t>(column));
  // Returns true when nothing changes, even for a column that cannot be shown. Only going from
  // hidden to shown is refused for a column that is not showable.
  if (c.Visible == visible) return true;
  if (visible && !c.Showable) return false;
  c.Visible = visible;
  // Only the model's flag changes here; the view's columns are untouched until
  // ApplyColumnVisibility runs.
  emit columnVisibilityChanged(column, visible);
  return true;
}

void TDataSetTableModel::ApplyColumnVisibility(QTableView* view) const {
  // Assumes model column i is view column i.
  for (size_t i = 0; i < FColumns.size(); ++i) view->setColumnHidden(static_cast<int>(i), !FColumns[i].Visible);
}

void TDataSetTableModel::UseColumnsOfDataSet() {
  std::vector<TGridColumn> columns;
  // Without an active dataset the list stays empty, and that empty list replaces any existing
  // columns below.
  if (TDataSet* ds = GetDataSet(); ds != nullptr && ds->GetActive()) {
    for (int i = 0; i < ds->GetFieldCount(); ++i) {
      TField* f = ds->GetFields()[i];
      columns.push_back({f->GetFieldName(), QString(), f->GetVisible(), true});
    }
  }
  // Same field names in the same order keep the current columns, so a visibility the user changed
  // survives a reload. Any change of fields takes the new list, with each field's own visibility.
  bool same = columns.size() == FColumns.size() &&
              std::equal(columns.begin(), columns.end(), FColumns.begin(),
                         [](const TGridColumn& a, const TGridColumn& b) { return a.FieldName == b.FieldName; });
  if (!same) FColumns = std::move(columns);
}

// --------------------------------------------------------------------- rows

TBookmark TDataSetTableModel::BookmarkOfRow(int row) const {
  if (row < 0 || row >= static_cast<int>(FRows.size())) return TBookmark();
  return FRows[static_cast<size_t>(row)].Bookmark;
}

int TDataSetTableModel::RowOfBookmark(const TBookmark& bookmark) const {
  if (bookmark.empty()) return -1;
  // Linear scan over the stored rows, so its cost grows with the record count.
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].Bookmark == bookmark) return static_cast<int>(i);
  return -1;
}

void TDataSetTableModel::GotoRow(int row) {
  TDataSet* ds = GetDataSet();
  if (ds == nullptr || !ds->GetActive() || row < 0 || row >= static_cast<int>(FRows.size())) return;
  ds->GotoBookmark(FRows[static_cast<size_t>(row)].Bookmark);
  // Reads the position back from the dataset instead of trusting row.
  SetCurrentRow(FindCurrentRow());
}

QString TDataSetTableModel::Text(int row, const std::string& fieldName) const {
  int column = ColumnOfField(fieldName);
  // Works for hidden columns too, since every column keeps its text. An unknown field or row gives
  // an empty string.
  if (row < 0 || row >= static_cast<int>(FRows.size()) || column < 0) return QString();
  return FRows[static_cast<size_t>(row)].Texts.value(column);
}

int TDataSetTableModel::FindCurrentRow() const {
  TDataSet* ds = GetDataSet();
  // Gives -1 while a record is edited or inserted, when the dataset is empty, or without an active
  // dataset. Otherwise it is the row whose stored bookmark equals the dataset's.
  if (ds == nullptr || !ds->GetActive() || ds->GetState() != dsBrowse || ds->IsEmpty()) return -1;
  return RowOfBookmark(ds->GetBookmark());
}

void TDataSetTableModel::SetCurrentRow(int row) {
  if (row == FCurrentRow) return;
  FCurrentRow = row;
  emit currentRowChanged(row);
}

void TDataSetTableModel::Scrolled() {
  // During Reload's walk the dataset moves record by record. Those scrolls are ignored here, and
  // the current row is set once at the end.
  if (!FLoading) SetCurrentRow(FindCurrentRow());
}

void TDataSetTableModel::DataChanged() {
  // Ignores notifications raised by Reload's own walk and by destruction.
  if (FLoading) return;
  TDataSet* ds = GetDataSet();
  // A record being edited or inserted shows once it is posted.
  if (ds != nullptr && ds->GetActive() && ds->GetState() != dsBrowse) return;
  Reload();
}

void TDataSetTableModel::Reload() {
  TDataSet* ds = GetDataSet();
  // Copied before the default columns may be rebuilt, to tell whether the header changed. A
  // different field name or caption forces a full reset.
  std::vector<TGridColumn> oldColumns = FColumns;
  if (FDefaultColumns) UseColumnsOfDataSet();
  bool columnsChanged = FColumns.size() != oldColumns.size() ||
                        !std::equal(FColumns.begin(), FColumns.end(), oldColumns.begin(),
                                    [](const TGridColumn& a, const TGridColumn& b) {
                                      return a.FieldName == b.FieldName && a.Caption == b.Caption;
                                    });
  std::vector<TRow> rows;
  // Every column starts left aligned and takes right or centre alignment from its field. A column
  // without a matching field stays left and shows empty texts.
  std::vector<Qt::Alignment> alignments(FColumns.size(), Qt::AlignLeft | Qt::AlignVCenter);
  // In any other state, or without an active dataset, rows stays empty and the model is emptied
  // below.
  if (ds != nullptr && ds->GetActive() && ds->GetState() == dsBrowse) {
    std::vector<TField*> fields;
    for (size_t i = 0; i < FColumns.size(); ++i) {
      TField* f = ds->FindField(FColumns[i].FieldName);
      fields.push_back(f);
      if (f != nullptr && f->GetAlignment() == taRightJustify) alignments[i] = Qt::AlignRight | Qt::AlignVCenter;
      if (f != nullptr && f->GetAlignment() == taCenter) alignments[i] = Qt::AlignHCenter | Qt::AlignVCenter;
    }
    // Set before moving the dataset, so notifications raised by First, Next and the return to the
    // saved position do not start another Reload.
    FLoading = true;
    TBookmark saved = ds->GetBookmark();
    ds->DisableControls();
    try {
      for (ds->First(); !ds->GetEof(); ds->Next()) {
        TRow row;
        row.Bookmark = ds->GetBookmark();
        for (TField* f : fields) {
          QString text;
          try {
            if (f != nullptr) {
              std::string s = f->GetDisplayText();
              // The explicit length means an embedded zero byte does not cut the text short.
              text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
            }
          } catch (const std::exception&) {
            // A value that cannot be shown leaves its cell empty rather than
            // the whole grid.
          }
          row.Texts.push_back(text);
        }
        rows.push_back(std::move(row));
      }
      if (!saved.empty()) {
        try {
          ds->GotoBookmark(saved);
        } catch (const EDatabaseError&) {
          // The record went meanwhile: stay on the first.
          ds->First();
        }
      } else {
        ds->First();
      }
    } catch (...) {
      // Restores controls and the loading flag before reporting the error. It then returns with
      // FRows and FAlignments unchanged, so the view keeps the last rows it read.
      ds->EnableControls();
      FLoading = false;
      // Reading runs inside the dataset's own notifications, which must not
      // fail for a grid: the error goes to the application's display.
      HandleApplicationException(std::current_exception());
      return;
    }
    ds->EnableControls();
    FLoading = false;
  }
  FAlignments = alignments;
  // A new column layout or a different record count needs a full reset. Otherwise rows are
  // compared pairwise by bookmark and texts.
  if (columnsChanged || rows.size() != FRows.size()) {
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
  } else {
    // Only the span from the first to the last changed row is reported, in one signal across all
    // columns. For example, if rows 2 and 5 differ, rows 2 to 5 are reported.
    int first = -1, last = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == FRows[i]) continue;
      FRows[i] = std::move(rows[i]);
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
    }
    if (first >= 0 && !FColumns.empty())
      emit dataChanged(index(first, 0), index(last, static_cast<int>(FColumns.size()) - 1));
  }
  // Runs after the rows are in place, because the current row is looked up by bookmark in FRows.
  SetCurrentRow(FindCurrentRow());
}

// -------------------------------------------------------------------- model

int TDataSetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(FRows.size()) ||
      index.column() >= static_cast<int>(FColumns.size()))
    return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell text. value() gives an empty string for a missing text.
    case Qt::ToolTipRole: return FRows[static_cast<size_t>(index.row())].Texts.value(index.column());
    case Qt::TextAlignmentRole:
      // Falls back to left when FAlignments is shorter than the columns, as between a column
      // change and the next completed read.
      return static_cast<int>(FAlignments.size() > static_cast<size_t>(index.column())
                                  ? FAlignments[static_cast<size_t>(index.column())]
                                  : Qt::AlignLeft | Qt::AlignVCenter);
    default: return QVariant();
  }
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(FColumns.size()))
    return QAbstractTableModel::headerData(section, orientation, role);
  const TGridColumn& c = FColumns[static_cast<size_t>(section)];
  // An explicit caption wins. Otherwise the header shows the field's display label, or the
  // column's field name when the dataset or field is missing.
  if (!c.Caption.isEmpty()) return c.Caption;
  TDataSet* ds = GetDataSet();
  TField* f = ds != nullptr ? ds->FindField(c.FieldName) : nullptr;
  std::string label = f != nullptr ? f->GetDisplayLabel() : c.FieldName;
  return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

Qt::ItemFlags TDataSetTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // There is no ItemIsEditable flag, so views never open an editor.
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

}  // namespace tarnex
