/*
 * Reads a record's ID and its MD5 digest from fixed offsets in the record buffer of the wrapped
 * dataset, and renders the digest as hexadecimal text.
 */
#include "components/tarnextb/record_object.h"

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexcr/md5.h"
#include "engine/tarnexen/data_file.h"

namespace tarnex::tb {

std::string RecordHashText(const uint8_t* record) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < MD5_DIGEST_SIZE; ++i) {
    uint8_t b = record[RECORD_HASH_OFFSET + i];
    // Each byte gives two digits, high nibble first; for example, 0x3A gives "3A".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

int32_t TTARNEXRecord::GetRecordID() const { return GetInt32(FData->GetRecordBuffer() + RECORD_ID_OFFSET); }

std::string TTARNEXRecord::GetRecordHash() const { return RecordHashText(FData->GetRecordBuffer()); }

}  // namespace tarnex::tb
