// A stream over one blob field of a dataset's current record buffer,
// reading and writing through the cursor's blob operations. The blob is
// held open while the stream lives; a written blob is stored when the
// record is posted and dropped when it is cancelled.
#pragma once

#include <cstdint>

#include "components/tarnextb/base_dataset.h"
#include "platform/dataset/stream.h"

namespace tarnex {

class TTARNEXBlobStream : public TStream {
 public:
  // Writing needs a field that can be modified and a dataset in edit or
  // insert mode.
  TTARNEXBlobStream(TTARNEXBaseDataSet* dataSet, TField* field, TBlobStreamMode mode);
  ~TTARNEXBlobStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // In write mode, writing at position 0 empties the blob first.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  // Enlarging fills with zero bytes, shrinking truncates.
  void SetSize(int64_t size) override;

 private:
  TTARNEXBaseDataSet* FDataSet;
  TField* FField;
  TBlobStreamMode FMode;
  TTARNEXCursor* FCursor;
  uint8_t* FRecord;
  int FFieldNumber;
  int64_t FPosition = 0;
  bool FOpened = false;
  bool FModified = false;
};

}  // namespace tarnex
