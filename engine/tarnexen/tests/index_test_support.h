// A table for index tests: a data file with an int32, a string and padding
// byte fields (to reach any key size), and its index file; records are
// built in memory only, since the trees never read them.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/btree.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "test_support.h"

namespace tarnex::testing {

// Field numbers of the test table.
constexpr int16_t kIntField = 1;
constexpr int16_t kTextField = 2;
constexpr int16_t kFirstPadField = 3;
constexpr uint16_t kTextLength = 10;
constexpr int kIntTextKeySize = 5 + kTextLength + 2;

// Lengths of padding byte fields that make a key over I, S and the padding
// keySize bytes long.
inline std::vector<uint16_t> PadsForKeySize(int keySize, bool unique) {
  int rest = keySize - kIntTextKeySize - (unique ? 0 : 4);
  std::vector<uint16_t> pads;
  while (rest > 0) {
    int length = std::min(rest - 1, 512);
    if (length < 1) length = 1;
    pads.push_back(static_cast<uint16_t>(length));
    rest -= length + 1;
  }
  return pads;
}

class IndexTable {
 public:
  IndexTable(int32_t pageSize, const std::vector<uint16_t>& pads = {}, int32_t locale = 0) : Pads(pads) {
    Engine.FMaxIndexBufferSize = 4 << 20;
    Data = std::make_unique<TTARNEXDataFile>(&Owner, &Engine, false);
    Data->CreateFile(Dir.Path("t.dat"));
    std::vector<TTARNEXFieldDefinition> fields = {Field("I", TYPE_INT32), Field("S", TYPE_ZSTRING, kTextLength)};
    for (size_t i = 0; i < pads.size(); ++i) fields.push_back(Field("P" + std::to_string(i), TYPE_BYTES, pads[i]));
    Data->AddFields(fields);
    Data->UpdateHeader(locale, 1, 0, 0, DEFAULT_BLOCK_SIZE, pageSize, "", {}, false);
    Index = std::make_unique<TTARNEXIndexFile>(&Owner, &Engine, false);
    Index->SetDataFile(Data.get());
    Index->CreateFile(Dir.Path("t.idx"));
    Record.assign(Data->GetRecordLength(), 0);
  }

  // A definition over I (descending when asked), S and every padding field.
  TTARNEXIndexDefinition Definition(const std::string& name, bool unique, uint8_t compression, bool descending = false,
                                    bool caseInsensitive = false) const {
    TTARNEXIndexDefinition d;
    d.IndexName = name;
    d.KeyUnique = unique;
    d.KeyCompressionType = compression;
    d.KeyCaseInsensitive = caseInsensitive;
    d.KeyFields[0] = kIntField;
    d.KeyDescendingFields[0] = descending;
    d.KeyFields[1] = kTextField;
    int count = 2;
    for (size_t i = 0; i < Pads.size(); ++i) d.KeyFields[count++] = static_cast<int16_t>(kFirstPadField + i);
    d.KeyFieldCount = static_cast<uint8_t>(count);
    return d;
  }

  // Builds the record image; padding bytes are zero but the first, so
  // trailing-byte compression has something to drop.
  const uint8_t* MakeRecord(int32_t i, const std::string& s, int32_t recordID, uint8_t padByte = 0) {
    std::fill(Record.begin(), Record.end(), 0);
    PutInt32(Record.data() + 5, recordID);
    Data->InternalPutField(Record.data(), *Data->GetFieldDefinitionByPos(1), &i, 4);
    Data->InternalPutField(Record.data(), *Data->GetFieldDefinitionByPos(2), s.data(), s.size());
    for (size_t p = 0; p < Pads.size(); ++p) {
      std::vector<uint8_t> pad(Pads[p], 0);
      pad[0] = padByte;
      Data->InternalPutField(Record.data(), *Data->GetFieldDefinitionByPos(static_cast<int>(3 + p)), pad.data(),
                             pad.size());
    }
    return Record.data();
  }

  void Flush() { FlushTableFiles(*Data, Index.get(), nullptr, {}); }

  std::vector<uint16_t> Pads;
  TempDir Dir;
  TTARNEXEngineManager Engine;
  TestOwner Owner;
  TestClient Client;
  std::unique_ptr<TTARNEXDataFile> Data;
  std::unique_ptr<TTARNEXIndexFile> Index;
  std::vector<uint8_t> Record;
};

// Keys and record numbers along the leaf level, left to right.
inline std::vector<std::pair<std::vector<uint8_t>, int32_t>> LeafOrder(TTARNEXBTree& tree) {
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> out;
  TTARNEXPage* page = tree.GetRootPage();
  if (!page) return out;
  while (!page->IsLeaf()) {
    int32_t child = page->GetRecordNumber(1);
    tree.PutPage(page);
    page = tree.GetPage(child);
  }
  for (;;) {
    for (int i = 1; i <= page->GetNumberOfKeys(); ++i)
      out.emplace_back(std::vector<uint8_t>(page->GetKey(i), page->GetKey(i) + tree.GetKeySize()),
                       page->GetRecordNumber(i));
    int32_t next = page->GetRightNumber();
    tree.PutPage(page);
    if (next == 0) break;
    page = tree.GetPage(next);
  }
  return out;
}

}  // namespace tarnex::testing
