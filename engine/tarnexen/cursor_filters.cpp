// A cursor's filters: adding, activating, dropping and resetting them, the
// cursor bitmap (range AND active filters) with its record count and the
// sorted key list for small results, index-order moves that skip keys not
// in the view, keeping everything current after the cursor's own writes,
// the expression layer's column access, and Locate.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_errors.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/expr_filter.h"

namespace tarnex {

namespace {

using Clock = std::chrono::steady_clock;

// Restarts of a view computation that another opening's writes interrupted;
// after that the result stands and the next operation notices the change.
constexpr int kMaxViewAttempts = 3;

// Results up to this size find their first record in index order from
// their keys instead of walking the index.
constexpr int32_t kLocateKeySortLimit = 1024;

// Sets the flag for the lifetime of the guard and clears it again on every exit, including an
// exception. RebuildFilterBitmap uses it so that it is not entered again while it runs.
struct TFlagGuard {
  bool& Flag;
  explicit TFlagGuard(bool& flag) : Flag(flag) { Flag = true; }
  ~TFlagGuard() { Flag = false; }
};

}  // namespace

// ------------------------------------------------------------ column access

const TTARNEXFieldDefinition* TTARNEXCursor::StoredField(uint16_t number) {
  // With no data file, no field is found.
  TTARNEXDataFile* data = GetDataFile();
  if (!data) return nullptr;
  // Hidden fields are looked up directly and bypass the lookup table.
  if (number >= RECORDHASH_FIELD_NUM) return data->GetFieldDefinitionByNumber(number);
  // The table is built on first use and is indexed by field number. Calculated fields are left
  // null, so only stored fields are found.
  if (FFilterFields.empty()) {
    uint16_t highest = 0;
    for (const TTARNEXFieldDefinition& f : data->GetFieldDefinitions()) highest = std::max(highest, f.FieldNum);
    // Sized highest + 1 so that the highest number is a valid index; for example, a highest number
    // of 7 gives 8 slots, 0 through 7.
    FFilterFields.assign(static_cast<size_t>(highest) + 1, nullptr);
    for (const TTARNEXFieldDefinition& f : data->GetFieldDefinitions())
      if (!f.ExpressionField) FFilterFields[f.FieldNum] = &f;
  }
  // Numbers beyond the table, and unused ones, give null.
  return number < FFilterFields.size() ? FFilterFields[number] : nullptr;
}

const TTARNEXFieldDefinition* TTARNEXCursor::FilterField(uint16_t number) {
  // A stored field takes precedence over a calculated field with the same number.
  if (const TTARNEXFieldDefinition* f = StoredField(number)) return f;
  // Calculated fields exist in the view only.
  if (FHasExpressionFields)
    for (const TTARNEXFieldDefinition& f : FFieldDefinitions)
      if (f.ExpressionField && f.FieldNum == number) return &f;
  return nullptr;
}

bool TTARNEXCursor::LocateField(TTARNEXExprToken& t) {
  TTARNEXDataFile* data = GetDataFile();
  if (!data) return false;
  // Names as the view shows them first: a mapping may rename stored fields
  // and add calculated ones.
  std::string name(TrimBlanks(t.FFieldName));
  // A name from the view is mapped back through its number, so a renamed stored field resolves to
  // the table's definition. Names the view lacks fall back to the table's own names.
  const TTARNEXFieldDefinition* f = GetFieldDefinitionByName(name);
  if (f) f = FilterField(f->FieldNum);
  if (!f) f = StoredField(data->GetFieldNumber(name));
  if (!f) return false;
  SetColumn(t, *f);
  return true;
}

void TTARNEXCursor::SetColumn(TTARNEXExprToken& t, const TTARNEXFieldDefinition& f) {
  t.FFieldNumber = f.FieldNum;
  t.FDataType = f.DataType;
  t.FSubType = f.SubType;
  t.FDataDecimals = f.DataDecimals;
  // Blob columns carry TYPE_BLOB_SIZE rather than the field's record size.
  t.SetDataSize(f.IsBlob() ? TYPE_BLOB_SIZE : f.DataSize);
  t.FSourceAlias.clear();
  // Points the column at this cursor, so that evaluation reads its value through GetFieldData.
  t.FDataSource = this;
}

// Every column names this cursor's table, whatever column is passed.
std::string TTARNEXCursor::SourceTableName(const TTARNEXExprToken& /*column*/) { return GetTableName(); }

void TTARNEXCursor::GetFieldData(const uint8_t* record, TTARNEXExprToken& t) {
  // A number that is neither a stored nor a calculated field reads as null.
  const TTARNEXFieldDefinition* f = FilterField(t.FFieldNumber);
  if (!f) {
    t.SetNull();
    return;
  }
  if (f->ExpressionField) {
    // Computed from the stored fields, so the bare records of a scan have
    // it as well as the cursor's buffers.
    t.CopyValue(CalculateField(*f, record));
    return;
  }
  t.FDataType = f->DataType;
  t.FSubType = f->SubType;
  t.FDataDecimals = f->DataDecimals;
  if (f->FieldNum >= RECORDHASH_FIELD_NUM) {
    // The hidden fields have no flag byte and are never null.
    t.SetDataSize(f->DataSize);
    std::memcpy(t.Data(), record + f->Offset, f->DataSize);
    t.FIsNull = false;
    return;
  }
  // Layout of a stored field in the record: one flag byte (0 means null) followed by DataSize
  // bytes of data.
  const uint8_t* p = record + f->Offset;
  if (!f->IsBlob()) {
    // The value is resized only when its size differs.
    if (t.FDataSize != f->DataSize) t.SetDataSize(f->DataSize);
    std::memcpy(t.Data(), p + 1, f->DataSize);
    // The data is copied even for a null value; only the flag decides.
    if (p[0]) t.FIsNull = false;
    else t.SetNull();
    return;
  }
  // Blobs are read whole from the record's chain.
  bool memo = f->SubType == SUBTYPE_MEMO;
  // A blob slot holds, after the flag byte, a block number at +1 and a signature at +5.
  int32_t block = GetInt32(p + 1);
  int32_t signature = GetInt32(p + 5);
  // A flag of 0 gives null. Block 0 with the flag set gives an empty value that is not null: a
  // memo gets a single terminating zero (size 1), any other blob gets size 0.
  if (p[0] == 0 || block == 0) {
    t.SetDataSize(1);
    if (p[0] == 0) {
      t.SetNull();
    } else {
      t.Data()[0] = 0;
      t.SetDataSize(memo ? 1 : 0);
      t.FIsNull = false;
    }
    return;
  }
  std::vector<uint8_t> read;
  const std::vector<uint8_t>* content = &read;
  // A negative block is the negated handle of an open blob buffer. INT32_MIN is turned away
  // because its negation does not fit in int32.
  if (block < 0) {
    // A blob open in this cursor (a record being edited, whose calculated
    // fields are computed on each change): the content is the open copy.
    const TTARNEXBlobBuffer* open = block == INT32_MIN ? nullptr : FBlobBuffers.Get(-block);
    if (!open || open->GetFieldDefinition().FieldNum != f->FieldNum)
      RaiseError(TARNEX_INVALIDBLOBHANDLE, f->FieldName);
    content = &open->GetContent();
  } else {
    if (!FTableManager->HasBlobFile()) RaiseError(TARNEX_INVALIDBLOBHANDLE, f->FieldName);
    // A Stale result from the blob file is reported as a deleted key or record.
    if (FTableManager->GetBlobFile()->ReadBlob(this, *f, block, signature, read) == TTARNEXBlobReadResult::Stale)
      RaiseError(TARNEX_KEYORRECDELETED);
  }
  // Content beyond MAX_EXPR_VALUE_SIZE - 1 bytes is cut off, leaving room for a memo's terminator.
  // For example, a 10-byte memo gets size 11, with byte 10 set to zero.
  size_t size = std::min<size_t>(content->size(), static_cast<size_t>(MAX_EXPR_VALUE_SIZE - 1));
  t.SetDataSize(static_cast<int32_t>(size + (memo ? 1 : 0)));
  CopyBytes(t.Data(), content->data(), size);
  if (memo) t.Data()[size] = 0;
  t.FIsNull = false;
}

// Must be called from inside a catch handler: the bare throw rethrows the exception being handled.
// That happens for errors that are not expression errors, and whenever the engine's RaiseError
// returns.
void TTARNEXCursor::RaiseExprError(const std::exception& e) const {
  if (const auto* x = dynamic_cast<const ETARNEXExprError*>(&e)) {
    // Turns the expression error into an engine error that carries its column, line and message,
    // plus this table and database.
    GetEngineManager()->RaiseError(x->ErrorCode, {.Column = x->ErrorColumn,
                                                  .Line = x->ErrorLine,
                                                  .Message = x->ErrorMessage,
                                                  .TableName = GetProperTableName(),
                                                  .DatabaseName = FDatabaseManager->GetProperDatabaseName()});
  }
  throw;
}

// ------------------------------------------------------------ filter list

int32_t TTARNEXCursor::AddFilter(const std::string& expression, bool caseInsensitive, bool noPartialMatch) {
  // Builds a request from the three plain settings; every other request field keeps its default.
  TTARNEXFilterRequest request;
  request.Expression = expression;
  request.CaseInsensitive = caseInsensitive;
  request.NoPartialMatch = noPartialMatch;
  return AddFilter(std::move(request));
}

// Takes the first source the request gives, in this order: an expression text, owned tokens,
// borrowed tokens, then a callback. Anything else raises TARNEX_INVALIDFILTER. The new filter
// starts inactive, and its handle is returned.
int32_t TTARNEXCursor::AddFilter(TTARNEXFilterRequest request) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  // The count limit includes inactive filters.
  if (FFilters.size() >= static_cast<size_t>(MAX_NUM_FILTERS)) RaiseError(TARNEX_INTERNALLIMIT);
  TReadBracket bracket(*this);
  auto filter = std::make_unique<TTARNEXFilter>(this);
  filter->FCaseInsensitive = request.CaseInsensitive;
  filter->FNoPartialMatch = request.NoPartialMatch;
  filter->FCalculateCosts = request.CalculateCosts;
  filter->FUseExistingBitmaps = request.UseExisting;
  if (!request.Expression.empty()) {
    TTARNEXFilterSettings settings;
    settings.DatabaseName = FDatabaseManager->GetProperDatabaseName();
    settings.TableName = GetProperTableName();
    settings.LocaleID = FLocaleID;
    settings.CaseInsensitive = request.CaseInsensitive;
    settings.NoPartialMatch = request.NoPartialMatch;
    try {
      // A parse error is reported with its position in the expression.
      filter->FOwnedTokens = PrepareFilter(request.Expression, settings, this, GetEngineManager());
    } catch (const ETARNEXExprError& e) {
      RaiseExprError(e);
    }
    filter->FFilterExpr = request.Expression;
  } else if (request.OwnedTokens) {
    filter->FOwnedTokens = std::move(request.OwnedTokens);
  } else if (request.Tokens) {
    // Borrowed tokens are used as they are; FFreeFilterTokens stays unset for them.
    filter->FFilterTokens = request.Tokens;
  } else if (request.OnFilter || (request.FilterObject && OnFilter)) {
    // A request that names only its object uses the cursor's filter callback.
    filter->FIsCallbackFilter = true;
    filter->FOnFilter = request.OnFilter ? std::move(request.OnFilter) : OnFilter;
    filter->FFilterObject = request.FilterObject;
  } else {
    GetEngineManager()->RaiseError(TARNEX_INVALIDFILTER,
                                   {.Column = 1, .Line = 1, .Message = "invalid filter specified",
                                    .TableName = GetProperTableName(),
                                    .DatabaseName = FDatabaseManager->GetProperDatabaseName()});
  }
  if (filter->FOwnedTokens) {
    // Owned tokens become the tree that is evaluated, and the filter is marked as their owner.
    filter->FFilterTokens = filter->FOwnedTokens.get();
    filter->FFreeFilterTokens = true;
  }
  if (!filter->FIsCallbackFilter) {
    TTARNEXExprToken* root = filter->FFilterTokens;
    // Parent links are set before the optimizer runs, since it reads them (ResetFilter also walks
    // FUpperExpToken).
    SetParentLinks(root);
    TTARNEXFilterOptimizer optimizer(*this, filter->FCalculateCosts);
    filter->FOptimizeLevel = optimizer.GetExpressionOptimizeLevel(root);
    // A rewritten tree may reach a different level, so the level is measured again.
    if (optimizer.RewriteExpression(root)) {
      filter->FRewritten = true;
      filter->FOptimizeLevel = optimizer.GetExpressionOptimizeLevel(root);
    }
  }
  filter->FHandle = FFilterHandles.Add(filter.get());
  auto at = FFilters.end();
  // Filters that do not use existing bitmaps go before the first one that does; use-existing
  // filters go at the end. Because UpdateFilter starts a use-existing filter from the active
  // filters before it, plain filters then always feed it. For example, adding B to [A, U] gives
  // [A, B, U].
  if (!filter->FUseExistingBitmaps) {
    at = std::find_if(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->FUseExistingBitmaps; });
  }
  int32_t handle = filter->FHandle;
  FFilters.insert(at, std::move(filter));
  return handle;
}

TTARNEXFilter* TTARNEXCursor::FindFilter(int32_t handle) const {
  TTARNEXFilter* filter = FFilterHandles.Get(handle);
  if (!filter) RaiseError(TARNEX_NOSUCHFILTER);
  return filter;
}

void TTARNEXCursor::ActivateFilter(int32_t handle) {
  if (!FIsOpen) return;
  TReadBracket bracket(*this);
  // Handle 0 activates every filter. Any other handle is checked first, and an unknown one raises
  // TARNEX_NOSUCHFILTER.
  if (handle != 0) FindFilter(handle);
  std::vector<TTARNEXFilter*> activated;
  for (auto& f : FFilters) {
    if (f->FIsActive || (handle != 0 && f->FHandle != handle)) continue;
    f->FIsActive = true;
    // Only filters this call switched on are recorded, so a failure rolls back just those.
    activated.push_back(f.get());
  }
  Clock::time_point start = Clock::now();
  // The combined view is dropped, then computed again straight away, so that a failing filter
  // surfaces here rather than on a later move.
  InvalidateFilterView(false, true);
  try {
    EnsureFilterBitmap();
  } catch (...) {
    // A filter that cannot be computed (its callback failed, say) is not left
    // active to fail every move after.
    for (TTARNEXFilter* f : activated) {
      f->FIsActive = false;
      f->FBitmapValid = false;
    }
    InvalidateFilterView(false, true);
    throw;
  }
  // Execution time in seconds, covering only the bitmap computation.
  FFilterExecutionTime = std::chrono::duration<double>(Clock::now() - start).count();
  RepositionAfterFilterChange();
}

void TTARNEXCursor::DeactivateFilter(int32_t handle) {
  if (!FIsOpen) return;
  TReadBracket bracket(*this);
  auto deactivate = [](TTARNEXFilter& f) {
    f.FIsActive = false;
    // Its set goes stale from here on; a later activation computes it anew.
    f.FBitmapValid = false;
    // Clearing the bits frees the set; FBitmapValid = false already forces a new computation.
    f.FFilterBitmap.ClearBits();
  };
  // Handle 0 deactivates all filters; otherwise an unknown handle raises.
  if (handle == 0) {
    for (auto& f : FFilters) deactivate(*f);
  } else {
    deactivate(*FindFilter(handle));
  }
  InvalidateFilterView(false, true);
  RepositionAfterFilterChange();
}

void TTARNEXCursor::DropFilter(int32_t handle) {
  // On a closed cursor every filter is dropped, whatever the handle.
  if (!FIsOpen) {
    FFilters.clear();
    FFilterHandles.Clear();
    return;
  }
  if (handle == 0) {
    FFilters.clear();
    FFilterHandles.Clear();
  } else {
    TTARNEXFilter* filter = FindFilter(handle);
    // The handle is removed before the erase destroys the filter it points to.
    FFilterHandles.Extract(handle);
    std::erase_if(FFilters, [&](const auto& f) { return f.get() == filter; });
  }
  TReadBracket bracket(*this);
  InvalidateFilterView(false, true);
  RepositionAfterFilterChange();
}

// Evaluates every parameter constant of the filter (a constant token with FParamExpToken) again.
// It uses the given record, or a zero-filled record FRecordSize bytes long (at least 1), and the
// given field access when one is passed. Callback filters and filters without tokens are left
// alone.
void TTARNEXCursor::ResetFilter(int32_t handle, const uint8_t* record, TTARNEXExprFieldAccess* fields) {
  if (!FIsOpen) return;
  TTARNEXFilter* filter = FindFilter(handle);
  if (filter->FIsCallbackFilter || !filter->FFilterTokens) return;
  TReadBracket bracket(*this);
  TTARNEXExprEvalContext context{FLocaleID, fields ? fields : this, GetEngineManager()};
  std::vector<uint8_t> empty;
  if (!record) {
    empty.assign(static_cast<size_t>(std::max(FRecordSize, 1)), 0);
    record = empty.data();
  }
  // Walks the left chain in a loop and recurses into right operands and arguments, so that every
  // token is reached.
  std::function<void(TTARNEXExprToken*)> reset = [&](TTARNEXExprToken* t) {
    for (TTARNEXExprToken* n = t; n; n = n->FLeftExpToken.get()) {
      if (n->FTokenType == etCONST && n->FParamExpToken) {
        TTARNEXExprTokenPtr value = CopyExpressionTokens(n->FParamExpToken);
        try {
          EvaluateExpressionToken(value.get(), record, context);
        } catch (const ETARNEXExprError& e) {
          RaiseExprError(e);
        }
        // Into the compared column's type (the constant's own when it meets
        // no column) when that keeps the value exactly, else as it is
        // (flagged, so that no index is used for it). The column's type, not
        // the constant's, since an earlier value may have changed the latter.
        const TTARNEXExprToken* target = n;
        const TTARNEXExprToken* p = n->FUpperExpToken;
        if (p && (p->FTokenType == etEXTBINARY || ((p->FTokenType == etCOMPARE || p->FTokenType == etBINARY) &&
                                                   IsComparisonOperator(p->FTokenOperator)))) {
          const TTARNEXExprToken* column =
              p->FTokenType == etEXTBINARY ? p->GetArgumentExpToken(0) : p->FLeftExpToken.get();
          // Only a field (or a case-insensitive field) on the left of a comparison sets the target
          // type; a constant compared with another expression keeps its own type.
          if (column && column != n && (column->FTokenType == etFIELD || IsCaseInsensitiveField(column)))
            target = column;
        }
        const uint8_t type = target->FDataType;
        // Equal types, an unknown target type or a null value need no conversion.
        bool exact = type == TYPE_UNKNOWN || type == value->FDataType || value->FIsNull;
        TTARNEXExprToken converted;
        if (!exact) {
          converted.FDataType = type;
          converted.FSubType = target->FSubType;
          converted.FDataDecimals = target->FDataDecimals;
          converted.FDataSize = target->FDataSize;
          // The conversion counts only if it succeeds and compares equal to the original. For
          // example, an integer 5 converted to a float column gives 5.0, which compares equal, so
          // 5.0 is stored; a fractional value converted to an integer column fails the comparison,
          // so the raw value is kept and flagged.
          exact = ConvertExpression(ValueOf(*value), converted) && !converted.FIsNull &&
                  CompareExpressionValues(converted, *value, FLocaleID) == 0;
        }
        n->FInvalidValue = !exact;
        // The converted value is stored only when a conversion actually took place.
        n->CopyValue(exact && !value->FIsNull && type != TYPE_UNKNOWN && type != value->FDataType ? converted
                                                                                                  : *value);
      }
      reset(n->FRightExpToken.get());
      for (auto& a : n->FArgumentExpTokens) reset(a.get());
    }
  };
  reset(filter->FFilterTokens);
  TTARNEXFilterOptimizer optimizer(*this, filter->FCalculateCosts);
  // New constants can change which indexes the optimizer can use, so the level is measured again.
  filter->FOptimizeLevel = optimizer.GetExpressionOptimizeLevel(filter->FFilterTokens);
  filter->FBitmapValid = false;
  // An inactive filter is only marked stale; an active one is recomputed at once and the cursor
  // repositioned.
  if (filter->FIsActive) {
    InvalidateFilterView(false, true);
    EnsureFilterBitmap();
    RepositionAfterFilterChange();
  }
}

// Combines the levels of every filter, active or not. No filters gives olNone; all olFull gives
// olFull; all olNone gives olNone; any mix gives olPartial. For example, olFull then olNone gives
// olPartial, and once partial it stays partial.
uint8_t TTARNEXCursor::GetFilterOptimizeLevel() const {
  uint8_t level = olNone;
  bool first = true;
  for (const auto& f : FFilters) {
    if (first) level = f->FOptimizeLevel;
    else if (level == olFull && f->FOptimizeLevel == olFull) level = olFull;
    else if (level == olNone && f->FOptimizeLevel == olNone) level = olNone;
    else level = olPartial;
    first = false;
  }
  return level;
}

bool TTARNEXCursor::HasCallbackFilters() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->FIsActive && f->FIsCallbackFilter; });
}

bool TTARNEXCursor::HasActiveFilters() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->FIsActive; });
}

// The list is filled only when filters are in effect and the result is small enough (see
// RebuildFilterKeys); otherwise 0 is returned.
size_t TTARNEXCursor::GetFilterKeyCount() {
  if (!FIsOpen) return 0;
  TReadBracket bracket(*this);
  if (GetFiltersInEffect()) EnsureFilterBitmap();
  return FFilterKeys.size();
}

void TTARNEXCursor::RepositionAfterFilterChange() {
  // Without a current record there is nothing to reposition.
  if (FBOF || FEOF || FCurRecordNumber <= 0) return;
  RepositionCurrentRecord();
}

// ---------------------------------------------------------------- the view

void TTARNEXCursor::InvalidateFilters() {
  // RebuildFilterBitmap compares the generation before and after its computation to notice an
  // invalidation that happened while it ran.
  ++FFilterGeneration;
  for (auto& f : FFilters) f->FBitmapValid = false;
  FRangeBitmapValid = false;
  FLiveBitmapValid = false;
  FFilterBitmapValid = false;
  FFilterKeys.clear();
}

void TTARNEXCursor::ReoptimizeFilters() {
  InvalidateFilters();
  if (!FIsOpen) return;
  for (auto& f : FFilters) {
    if (f->FIsCallbackFilter || !f->FFilterTokens) continue;
    TTARNEXFilterOptimizer optimizer(*this, f->FCalculateCosts);
    f->FOptimizeLevel = optimizer.GetExpressionOptimizeLevel(f->FFilterTokens);
  }
}

// Changing filters invalidates only use-existing filters, since their start set came from the
// filters before them. Changing the range invalidates every filter and the range set. The combined
// view and the key list are always dropped.
void TTARNEXCursor::InvalidateFilterView(bool rangeChanged, bool filtersChanged) {
  if (filtersChanged) {
    // A use-existing filter started from the filters before it.
    for (auto& f : FFilters)
      if (f->FUseExistingBitmaps) f->FBitmapValid = false;
  }
  if (rangeChanged) {
    // Every filter starts from the range's records.
    for (auto& f : FFilters) f->FBitmapValid = false;
    FRangeBitmapValid = false;
  }
  FFilterBitmapValid = false;
  FFilterKeys.clear();
}

void TTARNEXCursor::RefreshRangeAndFilters() {
  InvalidateFilters();
  // A range in effect is computed again after the invalidation.
  if (FNavigator && FNavigator->GetRangeInEffect()) FNavigator->UpdateRange();
}

const TTARNEXSparseBitmap& TTARNEXCursor::LiveBitmap() {
  // Built lazily, and kept up to date by the write hooks below while it is valid.
  if (!FLiveBitmapValid) RebuildRecordBitmap();
  return FLiveBitmap;
}

void TTARNEXCursor::EnsureFilterBitmap() {
  if (!FFilterBitmapValid) RebuildFilterBitmap();
}

void TTARNEXCursor::RebuildFilterBitmap() {
  // The guard stops a nested call made while the view is being computed.
  if (FRangeFilterUpdating || !FIsOpen) return;
  TFlagGuard guard(FRangeFilterUpdating);
  for (int attempt = 1;; ++attempt) {
    uint64_t generation = FFilterGeneration;
    // The bitmaps span the data file's used I/O blocks, at least one slot.
    int32_t slots = std::max<int32_t>(GetDataFile()->GetIOBlocksUsed(), 1);
    if (!HasActiveFilters()) {
      // With no active filters the view is the live records, and the range does not narrow it
      // here.
      FFilterBitmap.Assign(LiveBitmap());
      FFilterRecordCount = FFilterBitmap.TotalBitsSet();
    } else {
      UpdateAllFilters();
      FFilterBitmap.ClearBits();
      FFilterBitmap.SetBitCount(slots);
      bool first = true;
      // The range narrows the view only in index order.
      bool range = InIndexOrder() && GetRangeInEffect();
      if (range) {
        if (!FRangeBitmapValid) RebuildRangeBitmap();
        FFilterBitmap.Assign(FRangeBitmap);
        first = false;
      }
      for (auto& f : FFilters) {
        if (!f->FIsActive) continue;
        if (first) FFilterBitmap.Assign(f->FFilterBitmap);
        else FFilterBitmap.AndBits(f->FFilterBitmap);
        first = false;
      }
      // The count is set again after the AND steps, so that every view has the file's current
      // size.
      FFilterBitmap.SetBitCount(slots);
      FFilterRecordCount = FFilterBitmap.TotalBitsSet();
      // The count is capped at the table's total record count.
      if (range) FFilterRecordCount = std::min<int64_t>(FFilterRecordCount, GetTotalRecordCount());
    }
    // Starts over while the generation moved, but at most kMaxViewAttempts times.
    if (generation == FFilterGeneration || attempt >= kMaxViewAttempts) break;
  }
  // Marked valid even after the last attempt.
  FFilterBitmapValid = true;
  RebuildFilterKeys();
}

void TTARNEXCursor::RebuildRangeBitmap() {
  int32_t slots = std::max<int32_t>(GetDataFile()->GetIOBlocksUsed(), 1);
  FRangeBitmap.ClearBits();
  FRangeBitmap.SetBitCount(slots);
  // Outside index order, or with no range, the range set stays empty but valid.
  if (InIndexOrder() && GetRangeInEffect()) {
    FNavigator->ScanKeyRange(
        FNavigator->GetBeginBuffer(), true, FNavigator->GetEndBuffer(), true,
        [&](int32_t n) {
          // The bitmap grows for record numbers beyond its current size.
          if (n > FRangeBitmap.GetBitCount()) FRangeBitmap.SetBitCount(n);
          FRangeBitmap.SetBit(n);
        },
        [&] { FRangeBitmap.ClearBits(); });
  }
  FRangeBitmapValid = true;
}

void TTARNEXCursor::UpdateAllFilters() {
  for (size_t i = 0; i < FFilters.size(); ++i) {
    // Recomputes only filters that are active and stale.
    if (FFilters[i]->FIsActive && !FFilters[i]->FBitmapValid) UpdateFilter(i);
  }
}

void TTARNEXCursor::UpdateFilter(size_t position) {
  TTARNEXFilter& filter = *FFilters[position];
  int32_t slots = std::max<int32_t>(GetDataFile()->GetIOBlocksUsed(), 1);
  filter.FFilterBitmap.ClearBits();
  filter.FFilterBitmap.SetBitCount(slots);
  // An empty table gives an empty but valid set without evaluating anything.
  if (GetTotalRecordCount() == 0) {
    filter.FBitmapValid = true;
    return;
  }
  // The starting set: the range's records, and for a use-existing filter
  // the records of the active filters before it.
  TTARNEXSparseBitmap start;
  const TTARNEXSparseBitmap* candidates = nullptr;
  if (InIndexOrder() && GetRangeInEffect()) {
    if (!FRangeBitmapValid) RebuildRangeBitmap();
    start.Assign(FRangeBitmap);
    candidates = &start;
  }
  // A fully optimized use-existing filter starts only from the range; other use-existing filters
  // also AND in every active filter before them.
  if (filter.FUseExistingBitmaps && filter.FOptimizeLevel != olFull) {
    for (size_t i = 0; i < position; ++i) {
      TTARNEXFilter& before = *FFilters[i];
      if (!before.FIsActive) continue;
      // Filters that come earlier are brought up to date first, recursively.
      if (!before.FBitmapValid) UpdateFilter(i);
      if (candidates) {
        start.AndBits(before.FFilterBitmap);
      } else {
        start.Assign(before.FFilterBitmap);
        candidates = &start;
      }
    }
  }
  TTARNEXFilterOptimizer optimizer(*this, filter.FCalculateCosts);
  // A null candidates pointer means every record is a candidate.
  if (filter.FIsCallbackFilter) optimizer.EvaluateCallback(filter, candidates, filter.FFilterBitmap);
  else optimizer.EvaluateFilter(filter.FFilterTokens, candidates, filter.FFilterBitmap);
  filter.FBitmapValid = true;
}

void TTARNEXCursor::RebuildFilterKeys() {
  FFilterKeys.clear();
  FFilterKeyIndexPos = -1;
  // A key list is kept only in index order, with active filters, no range and at least one passing
  // record.
  if (!HasActiveFilters() || !InIndexOrder() || GetRangeInEffect() || FFilterRecordCount == 0) return;
  int64_t slots = GetDataFile()->GetIOBlocksUsed();
  // The threshold is a percentage of the used slots. For example, 10000 slots with a threshold of
  // 5 allows a list of at most 500 records.
  if (FFilterRecordCount * 100 > slots * GetEngineManager()->FFilterIndexThreshhold) return;
  TTARNEXDataFile* data = GetDataFile();
  int keySize = FNavigator->GetKeySize();
  std::vector<TFilterKey> keys;
  keys.reserve(static_cast<size_t>(FFilterRecordCount));
  // NextBitSet returns 0 at the end, so record numbers start at 1.
  for (int32_t n = FFilterBitmap.NextBitSet(0); n != 0; n = FFilterBitmap.NextBitSet(n)) {
    TTARNEXRecord* record = data->GetRecord(this, n);
    TFilterKey key;
    // Records that are neither valid nor modified are left out of the list.
    bool live = record->GetStatus() == RECORD_VALID || record->GetStatus() == RECORD_MODIFIED;
    if (live) {
      key.Key.resize(static_cast<size_t>(keySize));
      FNavigator->GetKeyValues(record->GetData(), key.Key.data());
      key.RecordNumber = n;
    }
    // The record buffer is released before the next record is read.
    data->PutBuffer(record);
    if (live) keys.push_back(std::move(key));
  }
  // The keys are sorted in the index's stored key order, so that moves can binary-search them.
  std::sort(keys.begin(), keys.end(), [&](const TFilterKey& a, const TFilterKey& b) {
    return FNavigator->CompareStoredKeys(a.Key.data(), b.Key.data()) < 0;
  });
  FFilterKeys = std::move(keys);
}

// Returns the first entry whose key is not below the given key when inclusive, and the first entry
// above it otherwise. For example, with keys [10, 20, 20, 30] and a key of 20, inclusive gives 1
// and exclusive gives 3.
size_t TTARNEXCursor::SearchFilterKeys(const uint8_t* key, bool inclusive) const {
  auto less = [&](const TFilterKey& entry, const uint8_t* k) {
    int c = FNavigator->CompareStoredKeys(entry.Key.data(), k);
    return inclusive ? c < 0 : c <= 0;
  };
  return static_cast<size_t>(std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), key, less) - FFilterKeys.begin());
}

bool TTARNEXCursor::PositionOnFilterKey(size_t position) {
  if (position >= FFilterKeys.size()) return false;
  // A copy: a change found while searching empties the list.
  std::vector<uint8_t> key = FFilterKeys[position].Key;
  // Moves the navigator onto the key; a failed or past-the-end search reports no position.
  FNavigator->FindIndexKey(key.data(), true);
  if (!FNavigator->IsPositioned() || FNavigator->GetEOF()) return false;
  FFilterKeyIndexPos = static_cast<int64_t>(position);
  return true;
}

bool TTARNEXCursor::FilterScanForward(bool includeCurrent) {
  EnsureFilterBitmap();
  if (FFilterRecordCount == 0) return false;
  if (!FFilterKeys.empty()) {
    // Unpositioned, the search starts at the first entry; excluding the current record skips every
    // entry equal to its key.
    size_t position = FNavigator->IsPositioned() ? SearchFilterKeys(FNavigator->GetCurrentKey(), includeCurrent) : 0;
    if (!PositionOnFilterKey(position)) return false;
    // A key that moved since the list was made: walk on from where it landed.
    if (FFilterBitmap.BitSet(FNavigator->GetCurrentRecordNumber())) return true;
    // The walk goes on from the landing point without counting it again.
    includeCurrent = false;
  }
  if (!FNavigator->IsPositioned()) {
    if (!FNavigator->FirstKey()) return false;
    // Positioned fresh on the first key, that key itself is a candidate.
    includeCurrent = true;
  }
  if (includeCurrent && FFilterBitmap.BitSet(FNavigator->GetCurrentRecordNumber())) return true;
  // Skips forward through the index until a record in the view is found.
  return FNavigator->SkipUntil(true, [&](int32_t n) { return FFilterBitmap.BitSet(n); });
}

bool TTARNEXCursor::FilterScanBackward(bool includeCurrent) {
  EnsureFilterBitmap();
  if (FFilterRecordCount == 0) return false;
  if (!FFilterKeys.empty()) {
    // With the current record included, end is the first entry above its key; otherwise it is the
    // first entry not below it. Either way end - 1 is the entry to land on. For example, with keys
    // [10, 20, 30] and key 20: included gives entry 1, excluded gives entry 0.
    size_t end = FNavigator->IsPositioned() ? SearchFilterKeys(FNavigator->GetCurrentKey(), !includeCurrent)
                                            : FFilterKeys.size();
    if (end == 0 || !PositionOnFilterKey(end - 1)) return false;
    if (FFilterBitmap.BitSet(FNavigator->GetCurrentRecordNumber())) return true;
    includeCurrent = false;
  }
  if (!FNavigator->IsPositioned()) {
    if (!FNavigator->LastKey()) return false;
    includeCurrent = true;
  }
  if (includeCurrent && FFilterBitmap.BitSet(FNavigator->GetCurrentRecordNumber())) return true;
  return FNavigator->SkipUntil(false, [&](int32_t n) { return FFilterBitmap.BitSet(n); });
}

// Between slices of filter work, gives up the read lock this cursor holds, unless a transaction or
// a write lock is under way.
void TTARNEXCursor::FilterSliceDone() {
  if (!FReadLockHeld || !FTableManager) return;
  TTARNEXTableLockManager* locks = FTableManager->GetTableLockManager();
  // A write under way keeps its locks.
  if (FTableManager->InTransaction() || (locks && locks->IsWriteLocked())) return;
  FReadLockHeld = false;
  FTableManager->ReadUnlockTable();
  if (GetSessionManager()->GetStrictChangeDetection() && !TakesNoLocks()) {
    // Strict reads run under the lock: take it again at once.
    bool wasHeld = locks && locks->GetLockStates() != 0;
    bool changed = FTableManager->ReadLockTable();
    // The lock is owned by the cursor again only if no lock was held before the new read lock was
    // taken.
    if (!wasHeld && locks && locks->IsReadLocked()) FReadLockHeld = true;
    // A change seen while relocking invalidates the whole view.
    if (changed) InvalidateFilters();
  }
}

// ------------------------------------------------------ after own writes

bool TTARNEXCursor::RecordInRange(const uint8_t* record) {
  if (!InIndexOrder() || !GetRangeInEffect()) return true;
  std::vector<uint8_t> key(static_cast<size_t>(FNavigator->GetKeySize()));
  FNavigator->GetKeyValues(record, key.data());
  int size = FNavigator->GetKeySize();
  // The begin and end bounds are both included.
  return FNavigator->CompareKeys(key.data(), FNavigator->GetBeginBuffer(), size) >= 0 &&
         FNavigator->CompareKeys(key.data(), FNavigator->GetEndBuffer(), size) <= 0;
}

// Evaluates every active filter without stopping at the first failure, so that each valid filter
// bitmap records this record's result. A use-existing filter also requires all the filters before
// it to pass.
bool TTARNEXCursor::RecordPassesFilters(const uint8_t* record, int32_t number) {
  bool passes = true;
  TTARNEXExprEvalContext context{FLocaleID, this, GetEngineManager()};
  for (auto& f : FFilters) {
    if (!f->FIsActive) continue;
    bool keep;
    if (f->FIsCallbackFilter) {
      // A callback filter without a function rejects the record.
      keep = f->FOnFilter && f->FOnFilter(f->FFilterObject, this, FRecordSize, number, record);
    } else {
      try {
        EvaluateExpressionToken(f->FFilterTokens, record, context);
      } catch (const ETARNEXExprError& e) {
        RaiseExprError(e);
      }
      keep = ExpressionTruth(*f->FFilterTokens);
    }
    if (f->FUseExistingBitmaps) keep = keep && passes;
    if (f->FBitmapValid) {
      if (number > f->FFilterBitmap.GetBitCount()) f->FFilterBitmap.SetBitCount(number);
      if (keep) f->FFilterBitmap.SetBit(number);
      else f->FFilterBitmap.ClearBit(number);
    }
    passes = passes && keep;
  }
  return passes;
}

// Updates the views after this cursor wrote a record. The live bitmap always gains the record.
// When evaluate is set, the range, the filters and the combined view are tested again. The key
// list is updated in either case.
void TTARNEXCursor::RefreshRangeAndFilterUpdate(int32_t number, const uint8_t* record, bool evaluate) {
  if (FLiveBitmapValid) {
    if (number > FLiveBitmap.GetBitCount()) FLiveBitmap.SetBitCount(number);
    FLiveBitmap.SetBit(number);
  }
  // A stale combined view is left alone; every set is computed again when next needed.
  if (!FFilterBitmapValid) return;  // computed afresh when next needed
  if (evaluate) {
    try {
      bool passes = true;
      if (InIndexOrder() && GetRangeInEffect()) {
        passes = RecordInRange(record);
        if (FRangeBitmapValid) {
          if (number > FRangeBitmap.GetBitCount()) FRangeBitmap.SetBitCount(number);
          if (passes) FRangeBitmap.SetBit(number);
          else FRangeBitmap.ClearBit(number);
        }
      }
      if (HasActiveFilters()) passes = RecordPassesFilters(record, number) && passes;
      if (number > FFilterBitmap.GetBitCount()) FFilterBitmap.SetBitCount(number);
      bool was = FFilterBitmap.BitSet(number);
      if (passes) FFilterBitmap.SetBit(number);
      else FFilterBitmap.ClearBit(number);
      // The count follows the change. For example, a record that passed before and now fails
      // lowers it by one; one that passes both times leaves it unchanged.
      FFilterRecordCount += (passes ? 1 : 0) - (was ? 1 : 0);
    } catch (...) {
      // The write itself succeeded; the view is computed afresh when next
      // needed, and a filter that fails then reports it.
      InvalidateFilters();
      return;
    }
  }
  // The key list follows the record, or is made anew when the number of
  // passing records crossed the threshold.
  bool listMode = !FFilterKeys.empty();
  bool listed = std::erase_if(FFilterKeys, [&](const TFilterKey& k) { return k.RecordNumber == number; }) > 0;
  // Without a new evaluation the record keeps its list entry only if it had one, under its new
  // key.
  if (listMode && (evaluate ? FFilterBitmap.BitSet(number) : listed)) {
    TFilterKey key;
    key.Key.resize(static_cast<size_t>(FNavigator->GetKeySize()));
    FNavigator->GetKeyValues(record, key.Key.data());
    key.RecordNumber = number;
    // Inserted after every equal key, keeping the list sorted.
    size_t at = SearchFilterKeys(key.Key.data(), true);
    FFilterKeys.insert(FFilterKeys.begin() + static_cast<std::ptrdiff_t>(at), std::move(key));
  }
  if (evaluate && HasActiveFilters() && InIndexOrder() && !GetRangeInEffect()) {
    int64_t slots = GetDataFile()->GetIOBlocksUsed();
    bool wantList =
        FFilterRecordCount > 0 && FFilterRecordCount * 100 <= slots * GetEngineManager()->FFilterIndexThreshhold;
    // The list is rebuilt when the result crosses the threshold either way, or when its length no
    // longer matches the count.
    if (wantList != listMode || (wantList && static_cast<int64_t>(FFilterKeys.size()) != FFilterRecordCount))
      RebuildFilterKeys();
  }
}

void TTARNEXCursor::RefreshRangeAndFilterDelete(int32_t number) {
  // A deleted record leaves every valid set, and leaves the count only if it was in the view.
  if (FLiveBitmapValid) FLiveBitmap.ClearBit(number);
  if (FRangeBitmapValid) FRangeBitmap.ClearBit(number);
  for (auto& f : FFilters)
    if (f->FBitmapValid) f->FFilterBitmap.ClearBit(number);
  if (FFilterBitmapValid && FFilterBitmap.BitSet(number)) {
    FFilterBitmap.ClearBit(number);
    --FFilterRecordCount;
  }
  bool listMode = !FFilterKeys.empty();
  std::erase_if(FFilterKeys, [&](const TFilterKey& k) { return k.RecordNumber == number; });
  // A list emptied by this delete also resets the remembered list position.
  if (listMode && FFilterKeys.empty()) FFilterKeyIndexPos = -1;
}

// ------------------------------------------------------------------ Locate

bool TTARNEXCursor::Locate(int fieldCount, const int16_t* fieldNumbers, const uint8_t* record, int partialLength,
                           bool caseInsensitive, uint8_t* result) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  // Bad input only returns false; a closed cursor raises.
  if (fieldCount < 1 || !fieldNumbers || !record) return false;
  for (int i = 0; i < fieldCount; ++i) {
    // A calculated field has no value of its own that a search record
    // could carry.
    const TTARNEXFieldDefinition* f = fieldNumbers[i] > 0 ? StoredField(static_cast<uint16_t>(fieldNumbers[i])) : nullptr;
    if (!f) RaiseError(TARNEX_OUTOFRANGE, std::to_string(fieldNumbers[i]));
  }
  TReadBracket bracket(*this);
  int32_t found = 0;
  int slot = -1;
  bool ok;
  // An index is used when one covers the fields, it is not the text index, and there is either no
  // range or the index is the cursor's own range index; in every other case the search runs as a
  // filter.
  if (fieldCount <= MAX_NUM_FLDSINKEY &&
      IndexAvailableForFields(*GetIndexFile(), fieldCount, fieldNumbers, slot, false, caseInsensitive) &&
      slot != TEXT_INDEX_POS && (!GetRangeInEffect() || slot == FIndexPos)) {
    ok = LocateThroughIndex(slot, fieldCount, record, partialLength, found);
  } else {
    ok = LocateThroughFilter(fieldCount, fieldNumbers, record, partialLength, caseInsensitive, found);
  }
  if (!ok) return false;
  GotoPhysicalRecordNumber(found);
  // Finding a record is not enough: the move must land on it, or false is returned.
  if (FBOF || FEOF || FCurRecordNumber != found) return false;
  // Copies the current record into result only when a buffer is given.
  if (result) ReturnCurrent(result);
  return true;
}

bool TTARNEXCursor::LocateThroughIndex(int slot, int fieldCount, const uint8_t* record, int partialLength,
                                       int32_t& found) {
  TTARNEXIndexNavigator& nav = Slot(slot);
  const TTARNEXKeyDescription& desc = nav.GetKeyDescription();
  std::vector<uint8_t> key(desc.KeySize), fresh(desc.KeySize);
  // With a partial length, the last field contributes only a prefix of that many bytes, and length
  // tells how many key bytes must match.
  int searchFields = partialLength > 0 ? fieldCount - 1 : fieldCount;
  int length = BuildPartialSearchKey(desc, record, searchFields, std::max(partialLength, 0), key.data());
  bool filtered = GetFiltersInEffect();
  bool ranged = GetRangeInEffect();
  if (filtered) EnsureFilterBitmap();
  TTARNEXDataFile* data = GetDataFile();
  nav.FindIndexKey(key.data(), true);
  // Walks forward while the key's leading length bytes still match the search key.
  while (nav.IsPositioned() && !nav.GetEOF() && nav.CompareKeys(nav.GetCurrentKey(), key.data(), length) == 0) {
    int32_t n = nav.GetCurrentRecordNumber();
    bool inView = filtered ? FFilterBitmap.BitSet(n) : true;
    // Without filters the range is checked against this key, compared with the bounds of the
    // cursor's own navigator.
    if (inView && ranged && !filtered) {
      // The range is on this same index.
      int size = desc.KeySize;
      inView = nav.CompareKeys(nav.GetCurrentKey(), FNavigator->GetBeginBuffer(), size) >= 0 &&
               nav.CompareKeys(nav.GetCurrentKey(), FNavigator->GetEndBuffer(), size) <= 0;
    }
    if (inView) {
      // The record as stored now must still carry the values.
      TTARNEXRecord* r = data->GetRecord(this, n);
      bool live = r->GetStatus() == RECORD_VALID || r->GetStatus() == RECORD_MODIFIED;
      if (live) nav.GetKeyValues(r->GetData(), fresh.data());
      data->PutBuffer(r);
      // An index entry whose record was deleted, or whose values changed, is skipped.
      if (live && nav.CompareKeys(fresh.data(), key.data(), length) == 0) {
        found = n;
        return true;
      }
    }
    // Stops when the index cannot move on.
    if (nav.SkipIndexKeys(1) != 1) break;
  }
  return false;
}

// Builds ((f1 = v1) AND f2 = v2) AND … from the search record, evaluates it over the view's
// candidates, then picks the match that comes first in the cursor's order.
bool TTARNEXCursor::LocateThroughFilter(int fieldCount, const int16_t* fieldNumbers, const uint8_t* record,
                                        int partialLength, bool caseInsensitive, int32_t& found) {
  // An AND chain of equality compares, one per field.
  TTARNEXExprTokenPtr root;
  for (int i = 0; i < fieldCount; ++i) {
    const TTARNEXFieldDefinition* f = StoredField(static_cast<uint16_t>(fieldNumbers[i]));
    auto column = std::make_unique<TTARNEXExprToken>(etFIELD, eoFIELD, f->FieldName);
    column->FFieldName = f->FieldName;
    // By number: a view may show another field under this name.
    SetColumn(*column, *f);
    auto value = std::make_unique<TTARNEXExprToken>(etCONST, eoCONST);
    // The field number is set only while GetFieldData reads the value from the search record, then
    // cleared so that the token stays a constant.
    value->FFieldNumber = f->FieldNum;
    GetFieldData(record, *value);
    value->FFieldNumber = 0;
    auto compare = std::make_unique<TTARNEXExprToken>(etCOMPARE, eoEQ, "=");
    compare->FDataType = TYPE_BOOL;
    compare->SetDataSize(TYPE_BOOL_SIZE);
    compare->FCaseInsensitive = caseInsensitive;
    // Only a string last field with a partial length gets a prefix compare, capped at the text's
    // length.
    if (i == fieldCount - 1 && partialLength > 0 && f->DataType == TYPE_ZSTRING && !value->FIsNull) {
      std::string_view text = value->GetText();
      compare->FPartialLength = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(partialLength), text.size()));
    }
    compare->FLeftExpToken = std::move(column);
    compare->FRightExpToken = std::move(value);
    // Each new compare is ANDed onto the chain built so far, so the tree grows to the left.
    if (!root) {
      root = std::move(compare);
    } else {
      auto both = std::make_unique<TTARNEXExprToken>(etBINARY, eoAND, "AND");
      both->FDataType = TYPE_BOOL;
      both->SetDataSize(TYPE_BOOL_SIZE);
      both->FLeftExpToken = std::move(root);
      both->FRightExpToken = std::move(compare);
      root = std::move(both);
    }
  }
  SetParentLinks(root.get());
  TTARNEXFilterOptimizer optimizer(*this, true);
  optimizer.GetExpressionOptimizeLevel(root.get());
  if (optimizer.RewriteExpression(root.get())) optimizer.GetExpressionOptimizeLevel(root.get());
  // Only the records in the view are candidates.
  const TTARNEXSparseBitmap* candidates = nullptr;
  // Filters in effect give the combined view as candidates; otherwise a range gives its own set;
  // otherwise every record is a candidate.
  if (GetFiltersInEffect()) {
    EnsureFilterBitmap();
    candidates = &FFilterBitmap;
  } else if (GetRangeInEffect()) {
    if (!FRangeBitmapValid) RebuildRangeBitmap();
    candidates = &FRangeBitmap;
  }
  TTARNEXSparseBitmap matches;
  optimizer.EvaluateFilter(root.get(), candidates, matches);
  int32_t count = matches.TotalBitsSet();
  if (count == 0) return false;
  if (!InIndexOrder()) {
    // In record order the lowest matching record number comes first.
    found = matches.NextBitSet(0);
    return true;
  }
  TTARNEXIndexNavigator& nav = Slot(FIndexPos);
  // Up to kLocateKeySortLimit matches, the match with the smallest key is found by reading each
  // record; larger results walk the index from its first key.
  if (count <= kLocateKeySortLimit) {
    // The smallest key among the matches.
    TTARNEXDataFile* data = GetDataFile();
    std::vector<uint8_t> best(static_cast<size_t>(nav.GetKeySize())), key(best.size());
    found = 0;
    for (int32_t n = matches.NextBitSet(0); n != 0; n = matches.NextBitSet(n)) {
      TTARNEXRecord* r = data->GetRecord(this, n);
      bool live = r->GetStatus() == RECORD_VALID || r->GetStatus() == RECORD_MODIFIED;
      if (live) nav.GetKeyValues(r->GetData(), key.data());
      data->PutBuffer(r);
      // Records that are no longer live cannot win.
      if (live && (found == 0 || nav.CompareStoredKeys(key.data(), best.data()) < 0)) {
        best = key;
        found = n;
      }
    }
    return found != 0;
  }
  if (!nav.FirstKey()) return false;
  do {
    if (matches.BitSet(nav.GetCurrentRecordNumber())) {
      found = nav.GetCurrentRecordNumber();
      return true;
    }
  } while (nav.SkipIndexKeys(1) == 1);
  return false;
}

}  // namespace tarnex
