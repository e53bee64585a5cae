// Cursor filters: expression filters (parsed, verified and prepared by the
// expression layer) and callback filters. A filter is never tested record by
// record during navigation: when it is activated, or the table changes under
// the cursor, the set of records that pass is computed into a sparse bitmap,
// through indexes wherever the expression allows, and navigation only skips
// what is not in the cursor's bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexlb/expr_evaluate.h"
#include "engine/tarnexlb/expr_token.h"
#include "engine/tarnexlb/sparse_bitmap.h"

namespace tarnex {

class TTARNEXCursor;
class TTARNEXIndexNavigator;
struct TTARNEXFieldDefinition;
struct TTARNEXKeyDescription;

// Callback filter: (component object, cursor, record size, record number,
// record image) -> keep the record.
using TTARNEXFilterCallback =
    std::function<bool(void* object, TTARNEXCursor* cursor, int32_t recordSize, int32_t recordNumber,
                       const uint8_t* record)>;

// What AddFilter is given: expression text, a ready (prepared) tree, or a
// callback.
struct TTARNEXFilterRequest {
  std::string Expression;
  // A ready tree that stays the caller's (the filter only annotates and may
  // reorder it), or one the filter takes over.
  TTARNEXExprToken* Tokens = nullptr;
  TTARNEXExprTokenPtr OwnedTokens;
  bool NoPartialMatch = false;
  bool CaseInsensitive = false;
  bool CalculateCosts = false;
  // Evaluate only on the records that pass the active filters before it.
  bool UseExisting = false;
  TTARNEXFilterCallback OnFilter;
  void* FilterObject = nullptr;
};

class TTARNEXFilter {
 public:
  explicit TTARNEXFilter(TTARNEXCursor* cursor) : FCursor(cursor) {}
  TTARNEXFilter(const TTARNEXFilter&) = delete;
  TTARNEXFilter& operator=(const TTARNEXFilter&) = delete;

  TTARNEXExprToken* GetTokens() const { return FFilterTokens; }

  TTARNEXCursor* FCursor;
  int32_t FHandle = 0;
  std::string FFilterExpr;
  TTARNEXExprToken* FFilterTokens = nullptr;
  TTARNEXExprTokenPtr FOwnedTokens;  // set when the filter frees its tree
  bool FFreeFilterTokens = false;
  TTARNEXFilterCallback FOnFilter;
  void* FFilterObject = nullptr;
  bool FIsCallbackFilter = false;
  bool FIsActive = false;
  uint8_t FOptimizeLevel = olNone;
  bool FCalculateCosts = false;
  bool FRewritten = false;
  bool FUseExistingBitmaps = false;
  bool FCaseInsensitive = false;
  bool FNoPartialMatch = false;
  TTARNEXSparseBitmap FFilterBitmap;
  bool FBitmapValid = false;
};

// A range of keys of one index, each end inclusive or not; an empty bound
// is the open end.
struct TTARNEXKeyRange {
  std::vector<uint8_t> Low;
  bool LowInclusive = true;
  std::vector<uint8_t> High;
  bool HighInclusive = true;
};

// How one comparison is answered through an index: the records whose keys
// lie in the ranges, or (Complement) every live record but those.
struct TTARNEXLeafPlan {
  int Slot = -1;
  uint8_t Level = olFull;
  bool Complement = false;
  std::vector<TTARNEXKeyRange> Ranges;
};

// Levels, costs, reordering and evaluation of one filter tree on one cursor.
class TTARNEXFilterOptimizer {
 public:
  TTARNEXFilterOptimizer(TTARNEXCursor& cursor, bool calculateCosts);

  // Sets FOptimizeLevel (and with costs FOptimizeCount and FOptimizeCost)
  // of every node; returns the root's level.
  uint8_t GetExpressionOptimizeLevel(TTARNEXExprToken* root);
  // Puts the best conjunct of every AND chain first; true when anything
  // moved. Parent links are renewed.
  bool RewriteExpression(TTARNEXExprToken* root);
  // The records among candidates (nullptr: all live records) for which the
  // tree is true.
  void EvaluateFilter(TTARNEXExprToken* root, const TTARNEXSparseBitmap* candidates, TTARNEXSparseBitmap& result);
  // The records among candidates that the callback keeps.
  void EvaluateCallback(const TTARNEXFilter& filter, const TTARNEXSparseBitmap* candidates,
                        TTARNEXSparseBitmap& result);

  // How a comparison node is answered through an index; false when none
  // fits (the node is then evaluated record by record).
  bool PlanLeaf(const TTARNEXExprToken* token, TTARNEXLeafPlan& plan);

 private:
  struct TCost {
    uint8_t Level = olNone;
    int64_t Count = 0;
    int64_t Cost = 0;
  };
  TCost ComputeLevel(TTARNEXExprToken* token);
  void Store(TTARNEXExprToken* token, const TCost& cost);
  void EstimateLeaf(const TTARNEXLeafPlan& plan, TCost& cost);
  // An AND of two single ranges of one index, as the one range they share.
  bool MergeRanges(const TTARNEXExprToken* andNode, TTARNEXLeafPlan& plan);
  void Evaluate(TTARNEXExprToken* token, const TTARNEXSparseBitmap* candidates, TTARNEXSparseBitmap& result);
  void EvaluateLeaf(const TTARNEXLeafPlan& plan, const TTARNEXSparseBitmap* candidates,
                    TTARNEXSparseBitmap& result);
  // Reads every candidate (or every slot), skipping deleted records, and
  // keeps those for which test is true; the read lock is given up between
  // slices of the work.
  void Scan(const TTARNEXSparseBitmap* candidates, TTARNEXSparseBitmap& result,
            const std::function<bool(const uint8_t* record, int32_t number)>& test);
  // The token's truth for one record; expression errors name the table.
  bool Holds(TTARNEXExprToken* token, const uint8_t* record);
  // Evaluates the token record by record over the candidates.
  void ScanToken(TTARNEXExprToken* token, const TTARNEXSparseBitmap* candidates, TTARNEXSparseBitmap& result);
  void Prepare(TTARNEXSparseBitmap& bitmap) const;
  const TTARNEXSparseBitmap& Live();
  void RewriteChain(TTARNEXExprToken* node, bool& changed);

  TTARNEXCursor& FCursor;
  bool FCalculateCosts;
  int32_t FSlots = 0;
  int32_t FRecordLength = 0;
  TTARNEXExprEvalContext FContext;
  std::vector<uint8_t> FKeyRecord;  // a record image holding a constant, to build keys from
};

}  // namespace tarnex
