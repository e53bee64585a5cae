// A small in-memory dataset: the framework's hooks over a vector of rows,
// the way a real component answers them over its cursor.
//
// Record image: per field definition one null byte and the native value
// (blobs: an int32 index into an append-only arena of contents). Buffer:
// image, calculated fields, record number (int32), bookmark flag (uint8),
// bookmark (int32 row id).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex::test {

// Each row is kept as its own record image. FCursor indexes Rows, and the framework's record
// buffers are filled from it by GetRecord.
class TMemDataSet : public TDataSet {
 public:
  struct TRow {
    int32_t Id;
    std::vector<uint8_t> Image;
  };

  // Calling Destroying from the derived destructor means any virtual hooks it reaches still
  // dispatch to this class's overrides.
  ~TMemDataSet() override { Destroying(); }

  // The order of Rows is the browse order. TRow::Id never changes and serves as the bookmark, so
  // it stays valid across inserts and deletes.
  std::vector<TRow> Rows;
  // Blob images hold an index into this vector. Entries are only appended, never replaced or
  // removed.
  std::vector<std::string> Blobs;
  // InternalPost raises this many times before it works.
  int FailPosts = 0;
  bool ReadOnly = false;

  // Test access to the framework's protected parts.
  using TDataSet::ActiveBuffer;
  using TDataSet::Resync;

  bool GetCanModify() override { return !ReadOnly; }

  // Changing the filter changes which rows are visible, so an open dataset moves back to its first
  // visible record.
  void SetFiltered(bool value) override {
    TDataSet::SetFiltered(value);
    if (GetActive()) First();
  }

  // With a filter active, each stored image is copied into a zeroed buffer of full record size so
  // RecordFilter can read it. That buffer's calculated and info areas stay zero.
  int GetRecordCount() override {
    CheckActive();
    if (!GetFiltered()) return static_cast<int>(Rows.size());
    std::vector<uint8_t> scratch(GetRecordBufferSize(), 0);
    int n = 0;
    for (const TRow& r : Rows) {
      std::memcpy(scratch.data(), r.Image.data(), r.Image.size());
      if (RecordFilter(scratch.data())) ++n;
    }
    return n;
  }

  // The record number is the one GetRecord stored in the buffer's info area. It is -1 on an empty
  // dataset or outside browse state.
  int GetRecNo() override {
    CheckActive();
    if (IsEmpty() || GetState() != dsBrowse) return -1;
    int32_t n;
    std::memcpy(&n, ActiveBuffer() + InfoOffset(), 4);
    return n;
  }

  // The number is 1-based and checked against all rows, whether or not a filter is active; values
  // out of range are ignored silently.
  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (value < 1 || value > static_cast<int>(Rows.size())) return;
    DoBeforeScroll();
    FCursor = value - 1;
    Resync(rmCenter);
    DoAfterScroll();
  }

  // Record numbers count hidden rows too, so a filtered view does not report itself as sequenced.
  bool IsSequenced() override { return !GetFiltered(); }

  // Bookmarks are compared by where their ids sit in Rows, not by the id values, because inserted
  // rows take new ids in any position. An id that is gone gives index -1 and sorts first.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    int ia = IndexOfId(IdOf(a)), ib = IndexOfId(IdOf(b));
    return ia < ib ? -1 : ia > ib ? 1 : 0;
  }

  bool BookmarkValid(const TBookmark& b) override { return b.size() == 4 && IndexOfId(IdOf(b)) >= 0; }

  // Calculated fields are read from the area after the image. A zero null byte gives false. For
  // blobs only presence is reported, and a null buffer just tests for null.
  bool GetFieldData(TField* field, void* buffer) override {
    TRecordBuffer rec = GetActiveRecordBuffer();
    if (rec == nullptr) return false;
    if (field->GetFieldKind() == fkCalculated) return GetCalcFieldData(rec + FRecordSize, field, buffer);
    const uint8_t* p = rec + FOffsets.at(field->GetFieldNo() - 1);
    if (p[0] == 0) return false;
    if (buffer != nullptr && !field->GetIsBlob())
      std::memcpy(buffer, p + 1, static_cast<size_t>(field->GetDataSize()));
    return true;
  }

  // A null buffer marks the field null and zeroes its bytes. For blobs only the flag is set,
  // because their contents arrive through the blob stream.
  void SetFieldData(TField* field, const void* buffer) override {
    TRecordBuffer rec = GetActiveRecordBuffer();
    if (field->GetFieldKind() == fkCalculated) {
      SetCalcFieldData(rec + FRecordSize, field, buffer);
      return;
    }
    uint8_t* p = rec + FOffsets.at(field->GetFieldNo() - 1);
    p[0] = buffer != nullptr ? 1 : 0;
    if (field->GetIsBlob()) return;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field->GetDataSize()));
    else std::memset(p + 1, 0, static_cast<size_t>(field->GetDataSize()));
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

  // Writes a row directly, as another program would.
  void SetRowInt(int row, int fieldIndex, int32_t value) {
    uint8_t* p = Rows.at(row).Image.data() + FOffsets.at(fieldIndex);
    p[0] = 1;
    std::memcpy(p + 1, &value, 4);
  }

 protected:
  // The 5 + 4 info bytes are the int32 record number, the one-byte bookmark flag and the int32 row
  // id.
  size_t GetRecordBufferSize() override { return FRecordSize + GetCalcFieldsSize() + 5 + 4; }

  // FCursor runs from -1 (before first) to n (after last), so gmNext from -1 lands on row 0. Rows
  // the filter rejects are skipped when stepping, but give grError for gmCurrent. Calculated
  // fields are computed only for rows that are kept.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    int n = static_cast<int>(Rows.size());
    for (;;) {
      if (mode == gmNext) {
        if (FCursor < n) ++FCursor;
        if (FCursor >= n) return grEOF;
      } else if (mode == gmPrior) {
        if (FCursor >= 0) --FCursor;
        if (FCursor < 0) return grBOF;
      } else if (FCursor < 0 || FCursor >= n) {
        return grError;
      }
      const TRow& r = Rows[FCursor];
      std::memcpy(buffer, r.Image.data(), r.Image.size());
      int32_t recNo = FCursor + 1;
      std::memcpy(buffer + InfoOffset(), &recNo, 4);
      buffer[InfoOffset() + 4] = bfCurrent;
      std::memcpy(buffer + InfoOffset() + 5, &r.Id, 4);
      if (GetFiltered() && !RecordFilter(buffer)) {
        if (mode == gmCurrent) return grError;
        continue;
      }
      GetCalcFields(buffer);
      return grOK;
    }
  }

  // The null byte plus value size is derived from a probe field of each type. Blobs take a 4-byte
  // arena index, and a type with no field class takes nothing. In AllTypes, S takes 1+6 and FC
  // 1+6, and W takes 1+13, so G starts at offset 28. Existing rows are padded with zeros, which
  // reads as null.
  void InternalOpen() override {
    FOffsets.clear();
    FRecordSize = 0;
    for (int i = 0; i < GetFieldDefs().GetCount(); ++i) {
      TFieldDef* def = GetFieldDefs().GetItem(i);
      FOffsets.push_back(FRecordSize);
      std::unique_ptr<TField> probe = CreateFieldOfType(def->DataType, def->Size);
      FRecordSize += 1 + (IsBlobFieldType(def->DataType) ? 4 : probe ? probe->GetDataSize() : 0);
    }
    for (TRow& r : Rows) r.Image.resize(FRecordSize, 0);
    if (GetDefaultFields()) CreateFields();
    BindFields(true);
    FCursor = -1;
    FOpen = true;
  }

  void InternalClose() override { FOpen = false; }
  bool IsCursorOpen() const override { return FOpen; }
  // Parking the cursor just off either end makes the next gmNext or gmPrior land on the first or
  // last row.
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = static_cast<int>(Rows.size()); }

  void InternalSetToRecord(TRecordBuffer buffer) override {
    TBookmark b(4);
    GetBookmarkData(buffer, b.data());
    InternalGotoBookmark(b);
  }

  // A bookmark whose row has been deleted raises "record not found" and leaves the cursor
  // unchanged.
  void InternalGotoBookmark(const TBookmark& b) override {
    int i = IndexOfId(IdOf(b));
    if (i < 0) DatabaseError(SRecordNotFound);
    FCursor = i;
  }

  int GetBookmarkSize() override { return 4; }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override {
    std::memcpy(data, buffer + InfoOffset() + 5, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(buffer + InfoOffset() + 5, data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[InfoOffset() + 4] = flag;
  }

  // Only the image is zeroed, so every field of a new record starts null.
  void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, FRecordSize); }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + FRecordSize, 0, static_cast<size_t>(GetCalcFieldsSize()));
  }

  // FOld keeps the stored image so old values can be read while editing.
  void InternalEdit() override {
    // Re-read the record: another writer may have changed it.
    const TRow& r = Rows.at(FCursor);
    std::memcpy(ActiveBuffer(), r.Image.data(), r.Image.size());
    FOld = r.Image;
  }

  // The base InternalPost runs first, and only then does the simulated lock fail. An edit
  // overwrites the row at the cursor. An insert goes before the row named in the buffer's
  // bookmark, at the front for bfBOF, or at the end for bfEOF or a vanished row. Each insert takes
  // a new id from FNextId, so ids are not reused.
  void InternalPost() override {
    TDataSet::InternalPost();
    if (FailPosts > 0) {
      --FailPosts;
      DatabaseError("Record is locked");
    }
    // Only the image part is stored, without the calculated fields or the info bytes.
    std::vector<uint8_t> image(ActiveBuffer(), ActiveBuffer() + FRecordSize);
    if (GetState() == dsEdit) {
      Rows.at(FCursor).Image = image;
    } else {
      int pos;
      TRecordBuffer b = ActiveBuffer();
      switch (GetBookmarkFlag(b)) {
        case bfBOF: pos = 0; break;
        case bfEOF: pos = static_cast<int>(Rows.size()); break;
        default: {
          TBookmark bm(4);
          GetBookmarkData(b, bm.data());
          pos = IndexOfId(IdOf(bm));
          if (pos < 0) pos = static_cast<int>(Rows.size());
        }
      }
      Rows.insert(Rows.begin() + pos, TRow{FNextId++, image});
      FCursor = pos;
    }
    FOld.clear();
  }

  void InternalCancel() override { FOld.clear(); }

  // The cursor stays put, so the following row slides into the same index.
  void InternalDelete() override {
    if (FCursor < 0 || FCursor >= static_cast<int>(Rows.size())) DatabaseError(SRecordNotFound);
    Rows.erase(Rows.begin() + FCursor);
  }

  // In old-value state the buffer is the image saved by InternalEdit. Outside an edit it is null,
  // so GetFieldData reports every field as null.
  TRecordBuffer GetActiveRecordBuffer() override {
    if (GetState() == dsOldValue) return FOld.empty() ? nullptr : FOld.data();
    return TDataSet::GetActiveRecordBuffer();
  }

 private:
  friend class TMemBlobStream;

  size_t InfoOffset() { return FRecordSize + GetCalcFieldsSize(); }
  // A bookmark of the wrong size yields 0. Ids start at 1, so 0 matches no row.
  static int32_t IdOf(const TBookmark& b) {
    int32_t id = 0;
    if (b.size() == 4) std::memcpy(&id, b.data(), 4);
    return id;
  }
  int IndexOfId(int32_t id) const {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == id) return static_cast<int>(i);
    return -1;
  }

  std::vector<size_t> FOffsets;
  size_t FRecordSize = 0;
  // Ranges from -1 (before first) to Rows.size() (after last).
  int FCursor = -1;
  int32_t FNextId = 1;
  bool FOpen = false;
  std::vector<uint8_t> FOld;
};

// Reads a blob of the active buffer; written contents go to the arena when
// the stream is freed, and the framework hears of the change then.
class TMemBlobStream : public TMemoryStream {
 public:
  // Existing contents are loaded with Write before MarkReady runs, so loading does not count as a
  // change. Write modes need an editable field and an edit or insert state.
  TMemBlobStream(TMemDataSet* ds, TField* field, TBlobStreamMode mode)
      : FDataSet(ds), FField(field), FMode(mode) {
    FBuffer = ds->GetActiveRecordBuffer();
    if (mode != bmRead) {
      if (field->GetReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field->GetDisplayName()});
      if (ds->GetState() != dsEdit && ds->GetState() != dsInsert) DatabaseError(SNotEditing);
    }
    if (FBuffer != nullptr) {
      const uint8_t* p = FBuffer + ds->FOffsets.at(field->GetFieldNo() - 1);
      if (p[0] != 0) {
        int32_t index;
        std::memcpy(&index, p + 1, 4);
        const std::string& s = ds->Blobs.at(index);
        Write(s.data(), static_cast<int64_t>(s.size()));
        SetPosition(0);
      }
    }
  }

  int64_t Write(const void* buffer, int64_t count) override {
    if (FReady) FWritten = true;
    return TMemoryStream::Write(buffer, count);
  }
  void SetSize(int64_t size) override {
    if (FReady) FWritten = true;
    TMemoryStream::SetSize(size);
  }

  // The new contents are saved only if the stream was written to while a buffer existed. They
  // always go to a new arena entry, and an empty result marks the field null. DataEvent errors are
  // handed to the application handler, because letting them leave a destructor would end the
  // program.
  ~TMemBlobStream() override {
    if (!FWritten || FBuffer == nullptr) return;
    const auto& m = GetMemory();
    uint8_t* p = FBuffer + FDataSet->FOffsets.at(FField->GetFieldNo() - 1);
    p[0] = m.empty() ? 0 : 1;
    int32_t index = static_cast<int32_t>(FDataSet->Blobs.size());
    FDataSet->Blobs.emplace_back(m.begin(), m.end());
    std::memcpy(p + 1, &index, 4);
    static_cast<TBlobField*>(FField)->SetModified(true);
    try {
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
  }

  void MarkReady() { FReady = true; }

 private:
  TMemDataSet* FDataSet;
  TField* FField;
  TBlobStreamMode FMode;
  TRecordBuffer FBuffer = nullptr;
  bool FReady = false;
  bool FWritten = false;
};

// MarkReady is called only after construction, so any later Write or SetSize marks the blob as
// changed.
inline std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto s = std::make_unique<TMemBlobStream>(this, field, mode);
  s->MarkReady();
  return s;
}

}  // namespace tarnex::test
