// Filter optimisation: which parts of a filter an index can answer, what
// they are estimated to cost, the order in which AND chains are evaluated,
// and the evaluation itself into sparse bitmaps: index parts walk key
// ranges, the rest reads only the records the parts before it left.
//
// Index answers must be exactly what the evaluator gives record by record,
// so the NULL rules are kept: a NULL text orders as the empty text (the
// lowest key), while any other NULL fails every ordering comparison.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexlb/expr_errors.h"
#include "engine/tarnexlb/keys.h"

namespace tarnex {

namespace {

using Token = TTARNEXExprToken;

bool IsAnd(const Token* t) { return t && t->FTokenType == etBINARY && t->FTokenOperator == eoAND; }
bool IsOr(const Token* t) { return t && t->FTokenType == etBINARY && t->FTokenOperator == eoOR; }
bool IsNot(const Token* t) { return t && t->FTokenType == etUNARY && t->FTokenOperator == eoNOT; }

bool IsLive(uint8_t status) { return status == RECORD_VALID || status == RECORD_MODIFIED; }

// A column operand: the field, and UPPER or LOWER around it (0 = none).
struct TColumn {
  const TTARNEXFieldDefinition* Field = nullptr;
  uint8_t CaseFunction = 0;
};

// One end of a range of values; Value nullptr stands for NULL.
struct TBound {
  bool Open = true;
  const Token* Value = nullptr;
  bool Inclusive = true;
};

TBound At(const Token* value, bool inclusive) { return {false, value && !value->FIsNull ? value : nullptr, inclusive}; }

}  // namespace

TTARNEXFilterOptimizer::TTARNEXFilterOptimizer(TTARNEXCursor& cursor, bool calculateCosts)
    : FCursor(cursor), FCalculateCosts(calculateCosts) {
  FSlots = cursor.GetDataFile()->GetIOBlocksUsed();
  FRecordLength = cursor.GetDataFile()->GetRecordLength();
  FContext = {cursor.FLocaleID, &cursor, cursor.GetEngineManager()};
}

void TTARNEXFilterOptimizer::Prepare(TTARNEXSparseBitmap& bitmap) const {
  bitmap.ClearBits();
  bitmap.SetBitCount(std::max(FSlots, 1));
}

const TTARNEXSparseBitmap& TTARNEXFilterOptimizer::Live() { return FCursor.LiveBitmap(); }

// ---------------------------------------------------------------- leaves

bool TTARNEXFilterOptimizer::PlanLeaf(const Token* t, TTARNEXLeafPlan& plan) {
  plan = TTARNEXLeafPlan{};
  if (!t) return false;
  const bool compare = t->FTokenType == etCOMPARE;
  const bool binary = t->FTokenType == etBINARY;
  const bool ext = t->FTokenType == etEXTBINARY;
  const uint8_t op = t->FTokenOperator;
  if (!((compare || binary) && IsComparisonOperator(op)) &&
      !(ext && (op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN)))
    return false;

  const Token* operand = ext ? t->GetArgumentExpToken(0) : t->FLeftExpToken.get();
  TColumn column;
  if (!operand) return false;
  if (operand->FTokenType == etFIELD) {
    column.Field = FCursor.FilterField(operand->FFieldNumber);
  } else if (IsCaseInsensitiveField(operand)) {
    column.Field = FCursor.FilterField(operand->GetArgumentExpToken(0)->FFieldNumber);
    column.CaseFunction = operand->FTokenOperator;
  }
  const TTARNEXFieldDefinition* field = column.Field;
  if (!field || field->FieldNum >= RECORDHASH_FIELD_NUM || field->ExpressionField || field->IsBlob() ||
      field->DataType == TYPE_BYTES || field->DataType == TYPE_VARBYTES)
    return false;

  // Which keys answer the comparison: text compared as the node compares it.
  const bool text = field->DataType == TYPE_ZSTRING;
  const bool guid = text && field->SubType == SUBTYPE_GUID;
  bool caseInsensitive = false;
  if (!text) {
    if (column.CaseFunction) return false;
  } else if (guid) {
    // GUID keys are the raw text, never case-mapped.
    if (column.CaseFunction || (compare && t->FCaseInsensitive)) return false;
  } else if (column.CaseFunction == eoLOWER) {
    // Upper-casing what LOWER gave is not always the column upper-cased, so
    // the keys of a case-insensitive index would not give exactly its values.
    return false;
  } else if (compare) {
    caseInsensitive = t->FCaseInsensitive;
    if (column.CaseFunction && !caseInsensitive) return false;
  } else if (column.CaseFunction) {
    // UPPER(column) = UPPER(constant): the constant is upper case already,
    // so a case-insensitive index gives exactly the equal values. Ordering
    // does not map onto upper-cased keys.
    if (!t->FCaseInsensitive ||
        !(op == eoEQ || op == eoNE || op == eoIN || op == eoNOTIN))
      return false;
    caseInsensitive = true;
  }

  // The constants: of the column's type (or NULL), and representable.
  auto fits = [&](const Token* c) {
    if (!c || c->FTokenType != etCONST || c->FInvalidValue) return false;
    if (c->FIsNull) return true;
    if (c->FDataType != field->DataType) return false;
    if (text) {
      std::string_view value = c->GetText();
      // An empty text that is not NULL equals nothing stored but orders as NULL does.
      return !value.empty() && value.size() <= static_cast<size_t>(field->DataSize) - 1;
    }
    return true;
  };
  std::vector<const Token*> constants;
  if (ext) {
    for (size_t i = 1; i < t->ArgumentCount(); ++i) constants.push_back(t->GetArgumentExpToken(i));
    if (constants.empty() || ((op == eoBETWEEN || op == eoNOTBETWEEN) && constants.size() != 2)) return false;
  } else {
    constants.push_back(t->FRightExpToken.get());
  }
  for (const Token* c : constants)
    if (!fits(c)) return false;

  // The index: first key field is the column, matching case for text; the
  // smallest key wins, then the lower slot.
  TTARNEXIndexFile* file = FCursor.GetIndexFile();
  int best = -1;
  int bestSize = 0;
  for (int i = 0; i <= file->GetIndexCount(); ++i) {
    const TTARNEXIndexDefinition& d = file->Definition(i);
    if (d.KeySize == 0 || d.KeyFieldCount == 0 || d.KeyFields[0] != static_cast<int16_t>(field->FieldNum)) continue;
    if (text && !guid && d.KeyCaseInsensitive != caseInsensitive) continue;
    int size = FCursor.Slot(i).GetKeySize();
    if (best < 0 || size < bestSize) {
      best = i;
      bestSize = size;
    }
  }
  if (best < 0) return false;
  plan.Slot = best;

  TTARNEXIndexNavigator& nav = FCursor.Slot(best);
  const TTARNEXKeyDescription& desc = nav.GetKeyDescription();
  const int keySize = desc.KeySize;
  const int fieldLength = GetFieldsCompareLength(desc, 1);
  FKeyRecord.assign(static_cast<size_t>(std::max<int32_t>(FCursor.GetRecordSize(), FRecordLength)), 0);
  // The key of a value (nullptr: NULL) with the fields after it low or high.
  auto valueKey = [&](const Token* value, bool high) {
    std::fill(FKeyRecord.begin(), FKeyRecord.end(), 0);
    uint8_t* p = FKeyRecord.data() + field->Offset;
    if (value && !value->FIsNull) {
      p[0] = 1;
      if (text) {
        std::string_view v = value->GetText();
        std::memcpy(p + 1, v.data(), v.size());
      } else {
        std::memcpy(p + 1, value->Data(), field->DataSize);
      }
    }
    std::vector<uint8_t> key(static_cast<size_t>(keySize));
    GetKeyValues(desc, FKeyRecord.data(), key.data());
    if (high) SetHighBytes(desc, key.data(), fieldLength);
    else SetLowBytes(desc, key.data(), fieldLength);
    return key;
  };
  // A range of values in key order; a descending first field turns it round.
  const bool descending = desc.Fields[0].Descending;
  auto addRange = [&](const TBound& lo, const TBound& hi) {
    const TBound& first = descending ? hi : lo;
    const TBound& second = descending ? lo : hi;
    TTARNEXKeyRange range;
    if (!first.Open) {
      range.Low = valueKey(first.Value, !first.Inclusive);
      range.LowInclusive = first.Inclusive;
    }
    if (!second.Open) {
      range.High = valueKey(second.Value, second.Inclusive);
      range.HighInclusive = second.Inclusive;
    }
    plan.Ranges.push_back(std::move(range));
  };
  auto addEqual = [&](const Token* value) { addRange(At(value, true), At(value, true)); };
  auto isNull = [](const Token* c) { return c->FIsNull; };

  if (ext) {
    if (op == eoIN || op == eoNOTIN) {
      for (const Token* c : constants) addEqual(c);
      plan.Complement = op == eoNOTIN;
    } else {
      const Token* low = constants[0];
      const Token* high = constants[1];
      // Any other NULL fails both tests; a NULL text is the empty text.
      if (text || (!isNull(low) && !isNull(high))) addRange(At(low, true), At(high, true));
      plan.Complement = op == eoNOTBETWEEN;
    }
    return true;
  }

  const Token* value = constants[0];
  if (compare && text && t->FPartialLength > 0 && !isNull(value)) {
    // A prefix: the keys whose text starts with it. Under a collating locale
    // key beginnings match by collation elements at primary strength (sharp s
    // begins with "ss"), while the comparison cuts texts to characters, so
    // there the records are tested one by one.
    if (!guid && FCursor.FLocaleID != LOCALE_ANSI_STD) return false;
    std::fill(FKeyRecord.begin(), FKeyRecord.end(), 0);
    std::string_view v = value->GetText();
    uint8_t* p = FKeyRecord.data() + field->Offset;
    p[0] = 1;
    std::memcpy(p + 1, v.data(), v.size());
    TTARNEXKeyRange range;
    range.Low.resize(static_cast<size_t>(keySize));
    int length = BuildPartialSearchKey(desc, FKeyRecord.data(), 0, t->FPartialLength, range.Low.data());
    range.High = range.Low;
    SetHighBytes(desc, range.High.data(), length);
    plan.Ranges.push_back(std::move(range));
    if (op == eoNE) {
      plan.Complement = true;
      plan.Level = olPartial;
    }
    return true;
  }
  const TBound open;
  switch (op) {
    case eoEQ: addEqual(value); break;
    case eoNE:
      addEqual(value);
      plan.Complement = true;
      break;
    case eoGT:
      if (text || !isNull(value)) addRange(At(value, false), open);
      break;
    case eoGE:
      if (text || !isNull(value)) addRange(At(value, true), open);
      break;
    case eoLT:
      if (!isNull(value)) addRange(text ? open : At(nullptr, false), At(value, false));
      break;
    case eoLE:
      if (text) addRange(open, At(value, true));
      else if (!isNull(value)) addRange(At(nullptr, false), At(value, true));
      break;
    default: return false;
  }
  return true;
}

void TTARNEXFilterOptimizer::EstimateLeaf(const TTARNEXLeafPlan& plan, TCost& cost) {
  TTARNEXIndexNavigator& nav = FCursor.Slot(plan.Slot);
  const TTARNEXKeyDescription& desc = nav.GetKeyDescription();
  int64_t n = 0;
  if (nav.HasKeyStatistics()) {
    std::vector<uint8_t> low(desc.KeySize), high(desc.KeySize);
    for (const TTARNEXKeyRange& r : plan.Ranges) {
      if (r.Low.empty()) FillAllLowBytes(desc, low.data());
      else low = r.Low;
      if (r.High.empty()) FillAllHighBytes(desc, high.data());
      else high = r.High;
      int64_t c = nav.CountRange(low.data(), high.data());
      if (c > 0 && !r.Low.empty() && !r.LowInclusive && nav.SearchIndexKeys(r.Low.data())) --c;
      if (c > 0 && !r.High.empty() && !r.HighInclusive && nav.SearchIndexKeys(r.High.data())) --c;
      n += std::max<int64_t>(c, 0);
    }
    if (plan.Complement) n = std::max<int64_t>(FCursor.GetTotalRecordCount() - n, 0);
  }
  int64_t bytes = n * desc.KeySize;
  bool compressed = FCursor.GetIndexFile()->Definition(plan.Slot).KeyCompressionType != NO_COMPRESS;
  cost.Count = n;
  cost.Cost = bytes + bytes * (compressed ? 3 : 4) / 10;
  if (plan.Level == olPartial) cost.Cost += n * FRecordLength;
}

bool TTARNEXFilterOptimizer::MergeRanges(const Token* t, TTARNEXLeafPlan& plan) {
  if (!IsAnd(t)) return false;
  TTARNEXLeafPlan other;
  if (!PlanLeaf(t->FLeftExpToken.get(), plan) || !PlanLeaf(t->FRightExpToken.get(), other)) return false;
  if (plan.Slot != other.Slot || plan.Complement || other.Complement || plan.Level != olFull ||
      other.Level != olFull || plan.Ranges.size() != 1 || other.Ranges.size() != 1)
    return false;
  // Both bounds of one column ANDed: one walk over their intersection.
  TTARNEXIndexNavigator& nav = FCursor.Slot(plan.Slot);
  const int size = nav.GetKeySize();
  TTARNEXKeyRange& a = plan.Ranges[0];
  const TTARNEXKeyRange& b = other.Ranges[0];
  if (!b.Low.empty()) {
    int c = a.Low.empty() ? -1 : nav.CompareKeys(a.Low.data(), b.Low.data(), size);
    if (c < 0 || (c == 0 && !b.LowInclusive)) {
      a.Low = b.Low;
      a.LowInclusive = b.LowInclusive;
    }
  }
  if (!b.High.empty()) {
    int c = a.High.empty() ? 1 : nav.CompareKeys(a.High.data(), b.High.data(), size);
    if (c > 0 || (c == 0 && !b.HighInclusive)) {
      a.High = b.High;
      a.HighInclusive = b.HighInclusive;
    }
  }
  return true;
}

// ---------------------------------------------------------------- levels

void TTARNEXFilterOptimizer::Store(Token* t, const TCost& c) {
  t->FOptimizeLevel = c.Level;
  if (FCalculateCosts) {
    t->FOptimizeCount = static_cast<int32_t>(std::min<int64_t>(c.Count, INT32_MAX));
    t->FOptimizeCost = c.Cost;
  }
}

TTARNEXFilterOptimizer::TCost TTARNEXFilterOptimizer::ComputeLevel(Token* t) {
  TCost c;
  c.Count = FSlots;
  c.Cost = int64_t(FSlots) * FRecordLength;
  if (!t) return c;
  t->FOptimizeNumber = 0xFFFFFFFFu;
  if (!ContainsFields(t)) {
    c.Level = IsAnd(t->FUpperExpToken) ? olNone : olFull;
  } else if (IsAnd(t) || IsOr(t)) {
    TCost l = ComputeLevel(t->FLeftExpToken.get());
    TCost r = ComputeLevel(t->FRightExpToken.get());
    TTARNEXLeafPlan merged;
    if (MergeRanges(t, merged)) {
      c.Level = olFull;
      t->FOptimizeNumber = static_cast<uint32_t>(merged.Slot);
      if (FCalculateCosts) EstimateLeaf(merged, c);
    } else if (IsAnd(t)) {
      if (FCalculateCosts) {
        // The cheaper side runs through its index; when reading its few
        // candidates costs less than the other side's index walk, the other
        // side is tested record by record instead.
        bool leftCheaper = l.Cost <= r.Cost;
        TCost& cheap = leftCheaper ? l : r;
        TCost& other = leftCheaper ? r : l;
        Token* otherToken = leftCheaper ? t->FRightExpToken.get() : t->FLeftExpToken.get();
        if (other.Level != olNone && cheap.Count * FRecordLength < other.Cost) {
          other.Level = olNone;
          other.Count = cheap.Count;
          other.Cost = cheap.Count * FRecordLength;
          Store(otherToken, other);
        }
        c.Count = std::min(l.Count, r.Count);
        c.Cost = l.Cost == r.Cost ? l.Cost : l.Cost + r.Cost;
      }
      if (l.Level == olFull && r.Level == olFull) c.Level = olFull;
      else if (l.Level == olNone && r.Level == olNone) c.Level = olNone;
      else c.Level = olPartial;
    } else {
      if (l.Level == olFull && r.Level == olFull) c.Level = olFull;
      else if (l.Level != olNone && r.Level != olNone) c.Level = olPartial;
      else c.Level = olNone;
      if (FCalculateCosts && c.Level != olNone) {
        c.Count = l.Count + r.Count;
        c.Cost = l.Cost + r.Cost;
      }
    }
  } else if (IsNot(t)) {
    TCost o = ComputeLevel(t->FLeftExpToken.get());
    c.Level = o.Level != olNone ? olPartial : olNone;
    if (FCalculateCosts) {
      c.Count = o.Count;
      c.Cost = o.Cost;
    }
  } else {
    TTARNEXLeafPlan plan;
    if (PlanLeaf(t, plan)) {
      c.Level = plan.Level;
      t->FOptimizeNumber = static_cast<uint32_t>(plan.Slot);
      if (FCalculateCosts) EstimateLeaf(plan, c);
    }
  }
  Store(t, c);
  return c;
}

uint8_t TTARNEXFilterOptimizer::GetExpressionOptimizeLevel(Token* root) {
  if (!root) return olNone;
  return ComputeLevel(root).Level;
}

// ---------------------------------------------------------------- rewriting

namespace {

void CollectChain(TTARNEXExprTokenPtr& slot, std::vector<TTARNEXExprTokenPtr>& conjuncts,
                  std::vector<TTARNEXExprTokenPtr>& ands) {
  if (IsAnd(slot.get())) {
    ands.push_back(std::move(slot));
    Token* node = ands.back().get();
    CollectChain(node->FLeftExpToken, conjuncts, ands);
    CollectChain(node->FRightExpToken, conjuncts, ands);
  } else {
    conjuncts.push_back(std::move(slot));
  }
}

}  // namespace

void TTARNEXFilterOptimizer::RewriteChain(Token* node, bool& changed) {
  if (!node) return;
  if (!IsAnd(node)) {
    RewriteChain(node->FLeftExpToken.get(), changed);
    RewriteChain(node->FRightExpToken.get(), changed);
    for (auto& a : node->FArgumentExpTokens) RewriteChain(a.get(), changed);
    return;
  }
  std::vector<TTARNEXExprTokenPtr> conjuncts, ands;
  CollectChain(node->FLeftExpToken, conjuncts, ands);
  CollectChain(node->FRightExpToken, conjuncts, ands);
  // The best conjunct first: with costs the cheaper (a part that needs
  // reading records only beats another such part), else the better level;
  // ties keep their order.
  auto better = [&](const Token* a, const Token* b) {
    if (FCalculateCosts) {
      bool aNone = a->FOptimizeLevel == olNone, bNone = b->FOptimizeLevel == olNone;
      if (aNone != bNone) return !aNone;
      if (a->FOptimizeCost != b->FOptimizeCost) return a->FOptimizeCost < b->FOptimizeCost;
    }
    return a->FOptimizeLevel > b->FOptimizeLevel;
  };
  std::vector<size_t> order(conjuncts.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return better(conjuncts[a].get(), conjuncts[b].get()); });
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] != i) changed = true;
  std::vector<TTARNEXExprTokenPtr> sorted;
  for (size_t i : order) sorted.push_back(std::move(conjuncts[i]));
  std::vector<Token*> parts;
  for (auto& p : sorted) parts.push_back(p.get());
  // Left-deep again, so that evaluation runs in the sorted order.
  TTARNEXExprTokenPtr chain = std::move(sorted[0]);
  size_t k = sorted.size();
  for (size_t i = 1; i + 1 < k; ++i) {
    TTARNEXExprTokenPtr n = std::move(ands[i - 1]);
    n->FLeftExpToken = std::move(chain);
    n->FRightExpToken = std::move(sorted[i]);
    chain = std::move(n);
  }
  node->FLeftExpToken = std::move(chain);
  node->FRightExpToken = std::move(sorted[k - 1]);
  for (size_t i = 0; i < parts.size(); ++i) {
    parts[i]->FLevel = static_cast<int32_t>(i + 1);
    RewriteChain(parts[i], changed);
  }
}

bool TTARNEXFilterOptimizer::RewriteExpression(Token* root) {
  bool changed = false;
  RewriteChain(root, changed);
  SetParentLinks(root);
  return changed;
}

// ---------------------------------------------------------------- evaluation

void TTARNEXFilterOptimizer::Scan(const TTARNEXSparseBitmap* candidates, TTARNEXSparseBitmap& result,
                                  const std::function<bool(const uint8_t*, int32_t)>& test) {
  Prepare(result);
  TTARNEXDataFile* data = FCursor.GetDataFile();
  const int32_t used = data->GetIOBlocksUsed();
  const int64_t total = candidates ? candidates->TotalBitsSet() : used;
  const int64_t slices = std::max<int16_t>(FCursor.GetEngineManager()->FMaxReadLockCount, 1);
  const int64_t slice = std::max<int64_t>(1, total / slices);
  struct TScanState {
    TTARNEXCursor& Cursor;
    TScanState(TTARNEXCursor& cursor, const TTARNEXSparseBitmap* bitmap) : Cursor(cursor) {
      Cursor.FScanning = true;
      Cursor.FScanBitmap = bitmap;
    }
    ~TScanState() {
      Cursor.FScanning = false;
      Cursor.FScanBitmap = nullptr;
    }
  } state(FCursor, candidates);
  int64_t done = 0;
  auto visit = [&](int32_t n) {
    FCursor.FScanNumber = n;
    TTARNEXRecord* record = data->GetRecord(&FCursor, n, READ_FORWARD, true);
    bool keep = false;
    try {
      if (IsLive(record->GetStatus())) keep = test(record->GetData(), n);
    } catch (const ETARNEXEngineError& e) {
      data->PutBuffer(record);
      // A record that changed under the read is left out; the change is
      // seen by the next operation, which computes the view again.
      if (e.ErrorCode != TARNEX_KEYORRECDELETED) throw;
      record = nullptr;
    } catch (...) {
      data->PutBuffer(record);
      throw;
    }
    if (record) data->PutBuffer(record);
    if (keep) result.SetBit(n);
    if (++done % slice == 0) FCursor.FilterSliceDone();
  };
  if (candidates) {
    for (int32_t n = candidates->NextBitSet(0); n != 0 && n <= used; n = candidates->NextBitSet(n)) visit(n);
  } else {
    for (int32_t n = 1; n <= used; ++n) visit(n);
  }
}

void TTARNEXFilterOptimizer::EvaluateLeaf(const TTARNEXLeafPlan& plan, const TTARNEXSparseBitmap* candidates,
                                          TTARNEXSparseBitmap& result) {
  TTARNEXIndexNavigator& nav = FCursor.Slot(plan.Slot);
  TTARNEXSparseBitmap keys;
  Prepare(keys);
  for (const TTARNEXKeyRange& r : plan.Ranges) {
    nav.ScanKeyRange(r.Low.empty() ? nullptr : r.Low.data(), r.LowInclusive, r.High.empty() ? nullptr : r.High.data(),
                     r.HighInclusive, [&](int32_t n) {
                       if (n > keys.GetBitCount()) keys.SetBitCount(n);
                       keys.SetBit(n);
                     });
  }
  if (plan.Complement) {
    // Every live record (of the candidates) but those: deleted slots drop out.
    keys.SetBitCount(std::max(FSlots, 1));
    keys.NotBits();
    result.Assign(candidates ? *candidates : Live());
    result.SetBitCount(std::max(FSlots, 1));
    result.AndBits(keys);
  } else {
    result.Assign(keys);
    result.SetBitCount(std::max(FSlots, 1));
    if (candidates) result.AndBits(*candidates);
  }
}

void TTARNEXFilterOptimizer::Evaluate(Token* t, const TTARNEXSparseBitmap* candidates, TTARNEXSparseBitmap& result) {
  if (!ContainsFields(t)) {
    // A constant keeps the starting set (or every live record) or nothing.
    FKeyRecord.assign(static_cast<size_t>(std::max<int32_t>(FCursor.GetRecordSize(), FRecordLength)), 0);
    if (Holds(t, FKeyRecord.data())) {
      result.Assign(candidates ? *candidates : Live());
      result.SetBitCount(std::max(FSlots, 1));
    } else {
      Prepare(result);
    }
    return;
  }
  if (t->FOptimizeLevel == olNone) {
    ScanToken(t, candidates, result);
    return;
  }
  if (IsAnd(t)) {
    TTARNEXLeafPlan merged;
    if (MergeRanges(t, merged)) {
      EvaluateLeaf(merged, candidates, result);
      return;
    }
    TTARNEXSparseBitmap left;
    Evaluate(t->FLeftExpToken.get(), candidates, left);
    if (left.TotalBitsSet() == 0) {
      Prepare(result);
      return;
    }
    Evaluate(t->FRightExpToken.get(), &left, result);
    return;
  }
  if (IsOr(t)) {
    TTARNEXSparseBitmap left;
    Evaluate(t->FLeftExpToken.get(), candidates, left);
    Evaluate(t->FRightExpToken.get(), candidates, result);
    result.OrBits(left);
    return;
  }
  if (IsNot(t)) {
    TTARNEXSparseBitmap inner;
    Evaluate(t->FLeftExpToken.get(), candidates, inner);
    inner.SetBitCount(std::max(FSlots, 1));
    inner.NotBits();
    result.Assign(candidates ? *candidates : Live());
    result.SetBitCount(std::max(FSlots, 1));
    result.AndBits(inner);
    return;
  }
  TTARNEXLeafPlan plan;
  if (PlanLeaf(t, plan)) {
    EvaluateLeaf(plan, candidates, result);
    return;
  }
  ScanToken(t, candidates, result);
}

bool TTARNEXFilterOptimizer::Holds(Token* t, const uint8_t* record) {
  try {
    EvaluateExpressionToken(t, record, FContext);
  } catch (const ETARNEXExprError& e) {
    FCursor.RaiseExprError(e);
  }
  return ExpressionTruth(*t);
}

void TTARNEXFilterOptimizer::ScanToken(Token* t, const TTARNEXSparseBitmap* candidates, TTARNEXSparseBitmap& result) {
  Scan(candidates, result, [&](const uint8_t* record, int32_t) { return Holds(t, record); });
}

void TTARNEXFilterOptimizer::EvaluateFilter(Token* root, const TTARNEXSparseBitmap* candidates,
                                            TTARNEXSparseBitmap& result) {
  if (!root) {
    Prepare(result);
    return;
  }
  Evaluate(root, candidates, result);
  result.SetBitCount(std::max(FSlots, 1));
}

void TTARNEXFilterOptimizer::EvaluateCallback(const TTARNEXFilter& filter, const TTARNEXSparseBitmap* candidates,
                                              TTARNEXSparseBitmap& result) {
  std::vector<uint8_t> copy(static_cast<size_t>(std::max<int32_t>(FCursor.GetRecordSize(), FRecordLength)), 0);
  Scan(candidates, result, [&](const uint8_t* record, int32_t n) {
    if (!filter.FOnFilter) return true;
    std::memcpy(copy.data(), record, static_cast<size_t>(FRecordLength));
    PutInt32(copy.data() + RECORD_NEXTFREE_OFFSET, n);
    FCursor.CalculateFields(copy.data());
    return filter.FOnFilter(filter.FFilterObject, &FCursor, FCursor.GetRecordSize(), n, copy.data());
  });
}

}  // namespace tarnex
