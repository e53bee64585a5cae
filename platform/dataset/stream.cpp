/*
 * Implements the helper methods of the stream base class on top of the virtual Read, Write, Seek
 * and SetSize, plus a stream that keeps its bytes in a vector with a read/write position. GetSize,
 * ReadBuffer, WriteBuffer, CopyFrom and the whole-text helpers call only those virtuals, so a
 * derived stream gets them by implementing the primitives. The memory stream supplies the
 * primitives and can load or save its bytes as a binary file.
 */
#include "platform/dataset/stream.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

// Finds the size by seeking to the end, then restores the caller's position.
int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A count of 0 skips the call entirely; a short read is an error here, unlike Read.
  if (count != 0 && Read(buffer, count) != count) throw EStreamError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EStreamError(SWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Count 0 means the whole source: it rewinds the source first and takes its full size.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  // Copies in chunks of at most 64 KiB; if ReadBuffer or WriteBuffer throws mid-way, the earlier
  // chunks stay written.
  char buf[65536];
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min<int64_t>(sizeof buf, count - done);
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    done += n;
  }
  return done;
}

std::string TStream::ReadAllText() {
  SetPosition(0);
  std::string s(static_cast<size_t>(GetSize()), '\0');
  ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
  return s;
}

void TStream::WriteAllText(const std::string& text) {
  SetPosition(0);
  // Truncating first means no bytes of longer old content survive past the new text.
  SetSize(0);
  WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A position at or past the end, for example after seeking beyond it, reads nothing.
  if (count <= 0 || FPosition >= GetSize()) return 0;
  int64_t n = std::min(count, GetSize() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the vector; resize zero-fills any gap between the old end and the
  // position.
  if (FPosition + count > GetSize()) FData.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : GetSize();
  // Positions may lie past the end but never below 0.
  FPosition = std::max<int64_t>(0, base + offset);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  // After shrinking, the position is pulled back so it never lies beyond the data.
  FPosition = std::min(FPosition, GetSize());
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EStreamError(FormatMsg(SFOpenError, {fileName}));
  // Takes every byte of the file unchanged, then rewinds so reading starts at the beginning.
  FData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw EStreamError(FormatMsg(SFCreateError, {fileName}));
  out.write(reinterpret_cast<const char*>(FData.data()), static_cast<std::streamsize>(FData.size()));
  if (!out) throw EStreamError(SWriteError);
}

}  // namespace tarnex
