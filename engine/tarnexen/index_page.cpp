/*
 * Turns index pages between their disk image and a decoded, in-memory array of fixed-stride
 * entries, and edits those entries for the B+-tree code. Read decrypts the raw page when the owner
 * has a cipher, takes the key layout from the page's index definition, then decodes; Write
 * encodes, then encrypts. Every mutator calls BeforeChange first and SetChanged last. Entries are
 * numbered from 1; each holds the key, then a 32-bit record or page number, a 32-bit lower-key
 * count and the dup and trail counts. For compressed leaves, FCompressedSize tracks the encoded
 * size, so PageDataOverflowed can ask for a split before Encode would fail.
 */
#include "engine/tarnexen/index_page.h"

#include <algorithm>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/index_file.h"

namespace tarnex {

// Header layout: type at byte 0, key count at 1, left link at 3, right link at 7, compressed size
// at 11.
void TTARNEXPageHeader::Decode(const uint8_t* b) {
  PageType = b[0];
  NumberOfKeys = GetUInt16(b + 1);
  LeftNumber = GetInt32(b + 3);
  RightNumber = GetInt32(b + 7);
  CompressedSize = GetUInt16(b + 11);
}

void TTARNEXPageHeader::Encode(uint8_t* b) const {
  b[0] = PageType;
  PutUInt16(b + 1, NumberOfKeys);
  PutInt32(b + 3, LeftNumber);
  PutInt32(b + 7, RightNumber);
  PutUInt16(b + 11, CompressedSize);
}

TTARNEXPage::TTARNEXPage(TTARNEXBufferedFile* owner, int32_t pageSize) : TTARNEXBuffer(owner, pageSize) {}

void TTARNEXPage::SetKeyLayout(uint16_t keySize, bool unique, uint8_t compressionType, bool noKeyStatistics) {
  FKeySize = keySize;
  FKeyUnique = unique;
  FKeyCompressionType = compressionType;
  FNoKeyStatistics = noKeyStatistics;
}

namespace {

// A slot outside the index range gets key size 0, unique and no compression. A compression type
// above BOTH_COMPRESS is treated as none, so later size arithmetic only meets the known cases.
void LayoutOfSlot(TTARNEXBufferedFile* file, int slot, TTARNEXPage& page) {
  const TTARNEXIndexFile* index = static_cast<const TTARNEXIndexFile*>(file);
  if (slot < 0 || slot >= MAX_NUM_INDEXES + 1) {
    page.SetKeyLayout(0, true, NO_COMPRESS, false);
    return;
  }
  const TTARNEXIndexDefinition& d = index->Definition(slot);
  page.SetKeyLayout(d.KeySize, d.KeyUnique, d.KeyCompressionType > BOTH_COMPRESS ? NO_COMPRESS : d.KeyCompressionType,
                    d.NoKeyStatistics);
}

}  // namespace

void TTARNEXPage::Initialize(int definitionPos) {
  TTARNEXBuffer::Initialize(definitionPos);
  LayoutOfSlot(FBufferedFile, definitionPos, *this);
  FPageType = ROOT_NODE;
  FNumberOfKeys = 0;
  FLeftNumber = FRightNumber = 0;
  FCompressedSize = 0;
}

// Unlike Initialize, this also zeroes the raw image and rebinds the page to a slot between
// BeforeChange and SetChanged, so the reset is recorded like any other edit.
void TTARNEXPage::InitializeForSlot(int definitionPos) {
  BeforeChange();
  std::memset(FBuffer.data(), 0, FBuffer.size());
  FDefinitionPos = definitionPos;
  LayoutOfSlot(FBufferedFile, definitionPos, *this);
  FPageType = ROOT_NODE;
  FNumberOfKeys = 0;
  FLeftNumber = FRightNumber = 0;
  FCompressedSize = 0;
  SetChanged();
}

void TTARNEXPage::Copy(const TTARNEXBuffer& source) {
  const TTARNEXPage& p = static_cast<const TTARNEXPage&>(source);
  // Key pages live in their decoded entries; only data pages keep their
  // content in the raw image.
  if (p.FPageType == DATA_NODE || FPageType == DATA_NODE) TTARNEXBuffer::Copy(source);
  FDefinitionPos = p.FDefinitionPos;
  SetKeyLayout(p.FKeySize, p.FKeyUnique, p.FKeyCompressionType, p.FNoKeyStatistics);
  FPageType = p.FPageType;
  FNumberOfKeys = p.FNumberOfKeys;
  FLeftNumber = p.FLeftNumber;
  FRightNumber = p.FRightNumber;
  FCompressedSize = p.FCompressedSize;
  // Only the used entries are copied, so spare capacity in the source is not carried over.
  FEntries.assign(p.FEntries.begin(), p.FEntries.begin() + static_cast<std::ptrdiff_t>(size_t(FNumberOfKeys) * Stride()));
}

// Compressed size and dup or trail layout are not compared directly. They are included only
// through the entry bytes, which hold the dup and trail counts.
bool TTARNEXPage::IsEqualTo(const TTARNEXBuffer& other) const {
  const TTARNEXPage& p = static_cast<const TTARNEXPage&>(other);
  if (FPageType == DATA_NODE || p.FPageType == DATA_NODE) return TTARNEXBuffer::IsEqualTo(other);
  return FPageType == p.FPageType && FNumberOfKeys == p.FNumberOfKeys && FLeftNumber == p.FLeftNumber &&
         FRightNumber == p.FRightNumber && FKeySize == p.FKeySize &&
         std::memcmp(FEntries.data(), p.FEntries.data(), size_t(FNumberOfKeys) * Stride()) == 0;
}

// BeforeChange runs even when the type does not change. Only compressed leaves keep a compressed
// size, so a change between leaf and interior recomputes it (interior pages get 0).
void TTARNEXPage::SetPageType(uint8_t type) {
  BeforeChange();
  if (type == FPageType) return;
  bool wasLeaf = IsLeaf();
  FPageType = type;
  if (wasLeaf != IsLeaf()) RecalculateTotalCompressedSize();
  SetChanged();
}

// New entries past the old count are zeroed; a negative count is taken as 0.
void TTARNEXPage::SetNumberOfKeys(int count) {
  BeforeChange();
  count = std::max(count, 0);
  EnsureEntries(count);
  if (count > FNumberOfKeys)
    std::memset(Entry(FNumberOfKeys + 1), 0, size_t(count - FNumberOfKeys) * Stride());
  FNumberOfKeys = count;
  RecalculateTotalCompressedSize();
  SetChanged();
}

void TTARNEXPage::SetLeftNumber(int32_t number) {
  BeforeChange();
  if (FLeftNumber == number) return;
  FLeftNumber = number;
  SetChanged();
}

void TTARNEXPage::SetRightNumber(int32_t number) {
  BeforeChange();
  if (FRightNumber == number) return;
  FRightNumber = number;
  SetChanged();
}

void TTARNEXPage::SetRecordNumber(int entry, int32_t number) {
  BeforeChange();
  PutInt(entry, FKeySize, number);
  SetChanged();
}

// Leaves and indexes without key statistics store no counts, so the call changes nothing there.
void TTARNEXPage::SetLowerKeyCount(int entry, int32_t count) {
  BeforeChange();
  if (IsLeaf() || FNoKeyStatistics) return;
  PutInt(entry, FKeySize + 4, count);
  SetChanged();
}

int64_t TTARNEXPage::GetTotalLowerKeyCount() const {
  if (IsLeaf()) return FNumberOfKeys;
  return GetPageKeyCount(FNumberOfKeys + 1);
}

// Keys below entry: on a leaf, entry - 1; on an interior page, the sum of the counts of entries 1
// to entry-1. With counts 3, 5 and 2, entry 3 gives 8, and the total (entry 4) gives 10.
int64_t TTARNEXPage::GetPageKeyCount(int entry) const {
  if (IsLeaf()) return entry - 1;
  int64_t sum = 0;
  const uint8_t* p = FEntries.data() + FKeySize + 4;
  for (int i = 1; i < entry; ++i, p += Stride()) {
    int32_t v;
    std::memcpy(&v, p, 4);
    sum += v;
  }
  return sum;
}

// Capacity never shrinks.
void TTARNEXPage::EnsureEntries(int count) {
  size_t need = size_t(count) * Stride();
  if (FEntries.size() >= need) return;
  // Grow to what a full page can hold at once, so a page resizes only rarely.
  size_t typical = size_t(GetMaximumKeys() + 2) * Stride();
  FEntries.resize(std::max({need, typical, FEntries.size() * 2}));
}

// The incoming position is the number of entries the new key goes after, clamped to 0..count; on
// return it is the new entry's 1-based number. The following entry's old size is removed before
// anything is recomputed, while its stored counts still match its old predecessor. Its dup count
// then changes, because its predecessor is now the new key.
void TTARNEXPage::InsertKey(const uint8_t* key, int& position) {
  BeforeChange();
  position = std::clamp(position, 0, FNumberOfKeys);
  EnsureEntries(FNumberOfKeys + 1);
  uint8_t* at = Entry(position + 1);
  size_t tail = size_t(FNumberOfKeys - position) * Stride();
  if (tail) std::memmove(at + Stride(), at, tail);
  std::memcpy(at, key, FKeySize);
  std::memset(at + FKeySize, 0, 10);
  ++FNumberOfKeys;
  ++position;
  if (IsCompressedLeaf()) {
    int next = position + 1;
    if (next <= FNumberOfKeys) FCompressedSize -= EntryDiskSize(next);
    ComputeCounts(position);
    FCompressedSize += EntryDiskSize(position);
    if (next <= FNumberOfKeys) {
      ComputeCounts(next);
      FCompressedSize += EntryDiskSize(next);
    }
  }
  SetChanged();
}

// The entry number is not range-checked. The sizes of this entry and the next are removed before
// the key bytes change, then computed again.
void TTARNEXPage::UpdateKey(const uint8_t* key, int entry) {
  BeforeChange();
  bool compressed = IsCompressedLeaf();
  int next = entry + 1;
  if (compressed) {
    FCompressedSize -= EntryDiskSize(entry);
    if (next <= FNumberOfKeys) FCompressedSize -= EntryDiskSize(next);
  }
  std::memcpy(Entry(entry), key, FKeySize);
  if (compressed) {
    ComputeCounts(entry);
    FCompressedSize += EntryDiskSize(entry);
    if (next <= FNumberOfKeys) {
      ComputeCounts(next);
      FCompressedSize += EntryDiskSize(next);
    }
  }
  SetChanged();
}

// Only 1-based numbers within the page are deleted. On return the position points at the entry
// that moved into the gap, or at the last entry, or 0 when the page is empty.
void TTARNEXPage::DeleteKey(int& position) {
  BeforeChange();
  if (position < 1 || position > FNumberOfKeys) return;
  bool compressed = IsCompressedLeaf();
  if (compressed) {
    FCompressedSize -= EntryDiskSize(position);
    if (position < FNumberOfKeys) FCompressedSize -= EntryDiskSize(position + 1);
  }
  uint8_t* at = Entry(position);
  size_t tail = size_t(FNumberOfKeys - position) * Stride();
  if (tail) std::memmove(at, at + Stride(), tail);
  --FNumberOfKeys;
  // The entry now at this position has a new predecessor, so its dup count is computed again.
  if (compressed && position <= FNumberOfKeys) {
    ComputeCounts(position);
    FCompressedSize += EntryDiskSize(position);
  }
  position = std::min(position, FNumberOfKeys);
  SetChanged();
}

// Moves count entries, starting at the 1-based first, to the front or end of target, then closes
// the gap here. Both totals are recomputed in full because dup counts at both seams change.
void TTARNEXPage::MoveEntries(TTARNEXPage& target, int first, int count, bool toFront) {
  BeforeChange();
  target.BeforeChange();
  if (count <= 0) return;
  target.EnsureEntries(target.FNumberOfKeys + count);
  size_t bytes = size_t(count) * Stride();
  if (toFront) {
    if (target.FNumberOfKeys) std::memmove(target.Entry(1) + bytes, target.Entry(1), size_t(target.FNumberOfKeys) * Stride());
    std::memcpy(target.Entry(1), Entry(first), bytes);
  } else {
    std::memcpy(target.FEntries.data() + size_t(target.FNumberOfKeys) * Stride(), Entry(first), bytes);
  }
  target.FNumberOfKeys += count;
  size_t tail = size_t(FNumberOfKeys - (first + count - 1)) * Stride();
  if (tail) std::memmove(Entry(first), Entry(first) + bytes, tail);
  FNumberOfKeys -= count;
  RecalculateTotalCompressedSize();
  target.RecalculateTotalCompressedSize();
  SetChanged();
  target.SetChanged();
}

// With a 1000-byte entry area and a 16-byte key, an interior page with statistics holds 1000/24 =
// 41 entries, and any other page 1000/20 = 50.
int TTARNEXPage::GetMaximumKeys() const {
  int area = FSize - PAGE_HEADER_SIZE;
  if (!IsLeaf() && !FNoKeyStatistics) return area / (FKeySize + 8);
  return area / (FKeySize + 4);
}

// True means the page must be split before it is written.
bool TTARNEXPage::PageDataOverflowed() const {
  if (IsCompressedLeaf()) return FCompressedSize > FSize - PAGE_HEADER_SIZE;
  return FNumberOfKeys > GetMaximumKeys();
}

// Bytes of an entry on disk: the key less the elided bytes, one count byte per compression kind,
// and the 4-byte number; interior entries add 4 more for the count when statistics are kept.
int TTARNEXPage::EntryDiskSize(int entry) const {
  if (!IsLeaf()) return FKeySize + (FNoKeyStatistics ? 4 : 8);
  switch (FKeyCompressionType) {
    case DUPBYTE_COMPRESS: return FKeySize - DupCount(entry) + 5;
    case TRAILBYTE_COMPRESS: return FKeySize - TrailCount(entry) + 5;
    case BOTH_COMPRESS: return FKeySize - DupCount(entry) - TrailCount(entry) + 6;
    default: return FKeySize + 4;
  }
}

// d is the number of leading bytes shared with the previous entry, capped at MAX_COMPRESS_COUNT. t
// is the number of zero bytes just before end, where end excludes the 4-byte record-ID suffix of a
// non-unique key. With BOTH, t never reaches into the shared prefix.
void TTARNEXPage::ComputeCounts(int entry) {
  const uint8_t* key = Entry(entry);
  int d = 0, t = 0;
  uint8_t c = FKeyCompressionType;
  if (entry > 1 && (c == DUPBYTE_COMPRESS || c == BOTH_COMPRESS)) {
    const uint8_t* prev = Entry(entry - 1);
    int limit = std::min<int>(FKeySize, MAX_COMPRESS_COUNT);
    while (d < limit && key[d] == prev[d]) ++d;
  }
  if (c == TRAILBYTE_COMPRESS || c == BOTH_COMPRESS) {
    int end = FKeyUnique ? FKeySize : FKeySize - 4;
    int start = c == BOTH_COMPRESS ? d : 0;
    // Example: non-unique, ks 8, d 4 leaves 4 bytes, all of them suffix, so t stays 0. Decode
    // expects this same case to have t = 0.
    if (c == BOTH_COMPRESS && !FKeyUnique && FKeySize - d < 5) end = start;  // the suffix is kept whole
    while (t < MAX_COMPRESS_COUNT && end - t > start && key[end - t - 1] == 0) ++t;
  }
  DupCount(entry) = static_cast<uint8_t>(d);
  TrailCount(entry) = static_cast<uint8_t>(t);
}

void TTARNEXPage::RecalculateTotalCompressedSize() {
  FCompressedSize = 0;
  if (!IsCompressedLeaf()) return;
  for (int i = 1; i <= FNumberOfKeys; ++i) {
    ComputeCounts(i);
    FCompressedSize += EntryDiskSize(i);
  }
}

// ------------------------------------------------------------- disk image

void TTARNEXPage::Read(uint8_t* raw) {
  if (TTARNEXUnitCipher* cipher = FBufferedFile->GetOwner()->GetCipher()) cipher->DecryptUnit(raw, FSize);
  // The slot's definition may have changed since the page was last held, so the layout is
  // refreshed before decoding.
  LayoutOfSlot(FBufferedFile, FDefinitionPos, *this);
  Decode(raw);
  // Key pages live in their decoded entries; only data pages keep the image.
  if (FPageType == DATA_NODE) std::memcpy(FBuffer.data(), raw, FSize);
  FIsDirty = false;
}

void TTARNEXPage::Write(uint8_t* raw) {
  // Data pages are written from the raw image with only the header fields refreshed.
  if (FPageType == DATA_NODE) {
    TTARNEXPageHeader h;
    h.PageType = FPageType;
    h.NumberOfKeys = static_cast<uint16_t>(FNumberOfKeys);
    h.LeftNumber = FLeftNumber;
    h.RightNumber = FRightNumber;
    h.Encode(FBuffer.data());
    std::memcpy(raw, FBuffer.data(), FSize);
  } else {
    Encode(raw);
  }
  if (TTARNEXUnitCipher* cipher = FBufferedFile->GetOwner()->GetCipher()) cipher->EncryptUnit(raw, FSize);
}

// Rebuilds entries from a disk image and checks every size before reading. A type beyond
// DATA_NODE, a key size out of range or a key count that cannot fit is treated as damage.
void TTARNEXPage::Decode(const uint8_t* raw) {
  TTARNEXPageHeader h;
  h.Decode(raw);
  auto corrupt = [this]() { FBufferedFile->RaiseCorruptError(); };
  if (h.PageType > DATA_NODE) corrupt();
  FPageType = h.PageType;
  FLeftNumber = h.LeftNumber;
  FRightNumber = h.RightNumber;
  FNumberOfKeys = 0;
  FCompressedSize = 0;
  if (FPageType == DATA_NODE) {
    FNumberOfKeys = h.NumberOfKeys;
    return;
  }
  int n = h.NumberOfKeys;
  if (n == 0) return;
  const int area = FSize - PAGE_HEADER_SIZE;
  const int ks = FKeySize;
  if (ks <= 0 || ks > area) corrupt();
  EnsureEntries(n);
  const uint8_t* p = raw + PAGE_HEADER_SIZE;
  const uint8_t* end = raw + FSize;
  if (!IsLeaf() || FKeyCompressionType == NO_COMPRESS) {
    int entrySize = ks + (IsLeaf() || FNoKeyStatistics ? 4 : 8);
    if (int64_t(n) * entrySize > area) corrupt();
    for (int i = 1; i <= n; ++i, p += entrySize) {
      uint8_t* e = Entry(i);
      std::memcpy(e, p, ks);
      // The count field is filled only for interior pages that keep statistics; dup and trail are
      // 0 because nothing is elided.
      PutInt(i, ks, GetInt32(p + ks));
      PutInt(i, ks + 4, entrySize == ks + 8 ? GetInt32(p + ks + 4) : 0);
      e[ks + 8] = e[ks + 9] = 0;
    }
    FNumberOfKeys = n;
    return;
  }
  const uint8_t c = FKeyCompressionType;
  const bool unique = FKeyUnique;
  for (int i = 1; i <= n; ++i) {
    uint8_t* e = Entry(i);
    int d = 0, t = 0;
    if (c == DUPBYTE_COMPRESS || c == BOTH_COMPRESS) {
      if (p >= end) corrupt();
      d = *p++;
    }
    if (c == TRAILBYTE_COMPRESS || c == BOTH_COMPRESS) {
      if (p >= end) corrupt();
      t = *p++;
    }
    // A dup count on the first entry has no previous entry to copy from, so it counts as damage.
    if (d > ks || t > ks || d + t > ks || (i == 1 && d > 0)) corrupt();
    // Where the key bytes and the separately kept record-ID suffix lie.
    bool splitSuffix = !unique && (c == TRAILBYTE_COMPRESS || (c == BOTH_COMPRESS && ks - d >= 5));
    // Example, BOTH, non-unique, ks 8, d 1, t 1: bodyEnd 3, so bytes 1..2 come from disk, byte 3
    // is zeroed and the suffix fills 4..7. On disk this is 2 + 2 + 4 + 4 = 12 bytes, which matches
    // EntryDiskSize.
    if (splitSuffix && d + t > ks - 4) corrupt();
    if (c == BOTH_COMPRESS && !unique && ks - d < 5 && t != 0) corrupt();
    int bodyEnd = splitSuffix ? ks - t - 4 : ks - t;
    int stored = bodyEnd - d + (splitSuffix ? 4 : 0);
    if (p + stored + 4 > end) corrupt();
    if (d) std::memcpy(e, Entry(i - 1), d);
    std::memcpy(e + d, p, bodyEnd - d);
    p += bodyEnd - d;
    std::memset(e + bodyEnd, 0, t);
    if (splitSuffix) {
      std::memcpy(e + ks - 4, p, 4);
      p += 4;
    }
    PutInt(i, ks, GetInt32(p));
    p += 4;
    PutInt(i, ks + 4, 0);
    e[ks + 8] = static_cast<uint8_t>(d);
    e[ks + 9] = static_cast<uint8_t>(t);
  }
  FNumberOfKeys = n;
  // The decoded entry area's length becomes the page's compressed size.
  FCompressedSize = static_cast<int32_t>(p - raw - PAGE_HEADER_SIZE);
}

// The image is zeroed first, so unused bytes at the end are always 0. The header carries a
// compressed size only for compressed leaves.
void TTARNEXPage::Encode(uint8_t* raw) const {
  std::memset(raw, 0, FSize);
  TTARNEXPageHeader h;
  h.PageType = FPageType;
  h.NumberOfKeys = static_cast<uint16_t>(FNumberOfKeys);
  h.LeftNumber = FLeftNumber;
  h.RightNumber = FRightNumber;
  h.CompressedSize = IsCompressedLeaf() ? static_cast<uint16_t>(FCompressedSize) : 0;
  h.Encode(raw);
  uint8_t* p = raw + PAGE_HEADER_SIZE;
  uint8_t* end = raw + FSize;
  const int ks = FKeySize;
  // A page never reaches the disk overflowing (splits come first); one that
  // would is damaged, and cutting it short would lose keys silently.
  if (!IsLeaf() || FKeyCompressionType == NO_COMPRESS) {
    bool counts = !IsLeaf() && !FNoKeyStatistics;
    if (FNumberOfKeys * (ks + 4 + (counts ? 4 : 0)) > FSize - PAGE_HEADER_SIZE) FBufferedFile->RaiseCorruptError();
    for (int i = 1; i <= FNumberOfKeys; ++i) {
      std::memcpy(p, Entry(i), ks);
      PutInt32(p + ks, GetInt(i, ks));
      p += ks + 4;
      if (counts) {
        PutInt32(p, GetInt(i, ks + 4));
        p += 4;
      }
    }
    return;
  }
  const uint8_t c = FKeyCompressionType;
  for (int i = 1; i <= FNumberOfKeys; ++i) {
    const uint8_t* e = Entry(i);
    int d = DupCount(i), t = TrailCount(i);
    bool splitSuffix = !FKeyUnique && (c == TRAILBYTE_COMPRESS || (c == BOTH_COMPRESS && ks - d >= 5));
    int bodyEnd = splitSuffix ? ks - t - 4 : ks - t;
    // Each entry is checked against the remaining space before any of its bytes are written.
    int bytes = (c == BOTH_COMPRESS ? 2 : 1) + (bodyEnd - d) + (splitSuffix ? 4 : 0) + 4;
    if (p + bytes > end) FBufferedFile->RaiseCorruptError();
    if (c == DUPBYTE_COMPRESS || c == BOTH_COMPRESS) *p++ = static_cast<uint8_t>(d);
    if (c == TRAILBYTE_COMPRESS || c == BOTH_COMPRESS) *p++ = static_cast<uint8_t>(t);
    std::memcpy(p, e + d, bodyEnd - d);
    p += bodyEnd - d;
    if (splitSuffix) {
      std::memcpy(p, e + ks - 4, 4);
      p += 4;
    }
    PutInt32(p, GetInt(i, ks));
    p += 4;
  }
}

}  // namespace tarnex
