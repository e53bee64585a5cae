// tarnexinfo: prints what a table's files hold - header, field definitions,
// record counts, index definitions and blob file facts - as text or, with
// --json, for machines. An encrypted table shows its details only when the
// password is given.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/btree.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/field_values.h"
#include "engine/tarnexlb/locale.h"
#include "tools/tool_support.h"

using namespace tarnex;

namespace {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// dateTimeValue counts days from 1899-12-30.
std::string LastUpdatedText(double dateTimeValue) {
  // A zero or negative value prints as an empty string rather than as a date.
  if (dateTimeValue <= 0) return "";
  // The whole part is the day passed to DateToAnsiStr, and the fraction is the time of day,
  // rounded to the nearest millisecond.
  double days = dateTimeValue + DATE_DELTA;
  int32_t day = static_cast<int32_t>(days);
  int32_t ms = static_cast<int32_t>((days - day) * MSECS_PER_DAY + 0.5);
  // A fraction just below a whole day can round up to MSECS_PER_DAY, which is a full day and not a
  // time of day, so it is held at the last millisecond.
  if (ms >= MSECS_PER_DAY) ms = MSECS_PER_DAY - 1;
  return DateToAnsiStr(day) + " " + TimeToAnsiStr(ms);
}

// LOCALE_ANSI_STD has its own name. Any other id is named by ConvertIDToLocaleConstant, and an id
// that yields no name prints as the number followed by (not supported).
std::string LocaleText(int32_t id) {
  std::string name = id == LOCALE_ANSI_STD ? LOCALE_ANSI_STD_NAME : ConvertIDToLocaleConstant(id);
  return std::to_string(id) + (name.empty() ? " (not supported)" : " (" + name + ")");
}

// One index as found in the index file. Slot 0 is the primary, TEXT_INDEX_POS is the text index
// and the rest are secondaries; KeyCount is counted from the slot's B-tree.
struct IndexInfo {
  int Slot = 0;
  TTARNEXIndexDefinition Definition;
  std::vector<std::string> FieldNames;
  int64_t KeyCount = 0;
};

// Everything the tool reports, gathered by main, ReadIndexFile and ReadBlobFile before either
// printer runs. Header is always filled, from the opened file or from its raw bytes. Fields and
// the index and blob details are filled only when FieldsReadable is set.
struct Info {
  std::string Table;
  std::string Path;
  TTARNEXDataHeader Header;
  bool FieldsReadable = false;
  std::vector<TTARNEXFieldDefinition> Fields;
  // Allocated is NextEndingRecord - 1. Deleted counts the record free chain, or is derived from
  // the header when the table cannot be read.
  int32_t Allocated = 0;
  int32_t Deleted = 0;
  // Index file: absent, unreadable without the password, or read.
  bool HasIndexFile = false;
  bool IndexesRead = false;
  int32_t PageSize = 0;
  int32_t PagesUsed = 0;
  int32_t FreePages = 0;
  std::vector<IndexInfo> Indexes;
  // The collation the text keys were ordered by.
  TTARNEXCollationState Collation = TTARNEXCollationState::Current;
  std::string CollationStampText;
  // Blob file, likewise.
  bool HasBlobFile = false;
  bool BlobRead = false;
  TTARNEXBlobHeader Blob;
  int32_t BlockSize = 0;
  int32_t FreeBlocks = 0;
};

// Turns a key field number into a name. The record-ID and record-hash numbers get their fixed
// names and a positive number gets its field's name. Any number that matches no field, or is not
// positive, prints as # followed by the number, e.g. #9.
std::string KeyFieldName(const TTARNEXDataFile& data, int16_t number) {
  if (number == KEY_FIELD_RECORDID) return RECORDID_FIELD_NAME;
  if (number == KEY_FIELD_RECORDHASH) return RECORDHASH_FIELD_NAME;
  const TTARNEXFieldDefinition* f = number > 0 ? data.GetFieldDefinitionByNumber(static_cast<uint16_t>(number)) : nullptr;
  return f ? f->FieldName : "#" + std::to_string(number);
}

std::string IndexName(const IndexInfo& x) {
  // Slot 0 keyed on the record ID is the automatic primary index; any other slot 0 prints as
  // (primary).
  if (x.Slot == 0) return x.Definition.KeyFields[0] == KEY_FIELD_RECORDID ? "(automatic primary)" : "(primary)";
  return x.Definition.IndexName;
}

std::string IndexAttributes(const IndexInfo& x) {
  const TTARNEXIndexDefinition& d = x.Definition;
  std::string a;
  // A text index shows only that, whatever its other flags. Otherwise each flag adds a word and
  // the final trailing space is dropped.
  if (x.Slot == TEXT_INDEX_POS) return "text index";
  if (d.KeyUnique) a += "unique ";
  if (d.KeyCaseInsensitive) a += "case-insensitive ";
  if (d.KeyDescending) a += "descending ";
  if (d.KeyCompressionType) a += "compression=" + std::to_string(d.KeyCompressionType) + " ";
  if (d.NoKeyStatistics) a += "no-statistics ";
  if (!a.empty()) a.pop_back();
  return a;
}

std::string IndexFields(const IndexInfo& x) {
  std::string f;
  for (size_t i = 0; i < x.FieldNames.size(); ++i) {
    if (i) f += ", ";
    f += x.FieldNames[i];
    // KeyDescendingFields is indexed like FieldNames, by position in the key.
    if (x.Definition.KeyDescendingFields[i]) f += " DESC";
  }
  return f;
}

// Walks a free chain through next, stopping at a loop or a number outside
// the file.
template <typename Next>
int32_t CountChain(int32_t head, int32_t used, Next next) {
  // Counting stops at 0, at a number outside 1 to used, or once count has passed used, so a
  // looping chain still ends. For example, with 10 used blocks a cycle is counted as 11.
  int32_t count = 0;
  for (int32_t n = head; n >= 1 && n <= used && count <= used; n = next(n)) ++count;
  return count;
}

void ReadIndexFile(Info& info, TTARNEXDataFile& data, tools::TToolTableOwner& owner, TTARNEXEngineManager& engine) {
  // The index file sits beside the data file, under the engine's index extension.
  std::string path = ChangeFileExt(info.Path, engine.FIndexExtension);
  TTARNEXIndexFile index(&owner, &engine, false);
  info.HasIndexFile = index.Exists(path);
  // Without readable field definitions only the file's presence is recorded, and the printers show
  // it as encrypted.
  if (!info.HasIndexFile || !info.FieldsReadable) return;
  // The data file is attached before opening, and BuildKeyDescription below reads its field
  // definitions as well.
  index.SetDataFile(&data);
  index.OpenFile(path, false, true);
  info.PageSize = index.GetPageSize();
  info.PagesUsed = index.GetIOBlocksUsed();
  info.Collation = index.GetCollationState();
  info.CollationStampText = index.GetCollatorVersion();
  // Free pages are linked through their right-page numbers; each page is fetched and handed back
  // before the next one.
  info.FreePages = CountChain(index.GetFreeChainHead(), info.PagesUsed, [&](int32_t n) {
    TTARNEXBuffer* buffer = nullptr;
    index.GetBuffer(nullptr, 0, buffer, READ_CURRENT, false, n);
    int32_t next = static_cast<TTARNEXPage*>(buffer)->GetRightNumber();
    index.PutBuffer(buffer);
    return next;
  });
  auto add = [&](int slot) {
    IndexInfo x;
    x.Slot = slot;
    x.Definition = index.GetIndexDefinition(slot);
    // The field count is capped at MAX_NUM_FLDSINKEY, so a larger stored count cannot read past
    // KeyFields.
    for (int i = 0; i < x.Definition.KeyFieldCount && i < MAX_NUM_FLDSINKEY; ++i)
      x.FieldNames.push_back(KeyFieldName(data, x.Definition.KeyFields[i]));
    TTARNEXKeyDescription desc = BuildKeyDescription(x.Definition, data);
    // A B-tree over the slot's key description supplies the key count.
    TTARNEXBTree tree(&index, nullptr, slot, &desc);
    x.KeyCount = tree.GetKeyCount();
    info.Indexes.push_back(std::move(x));
  };
  // Slots run from 0 through GetIndexCount inclusive, covering the primary plus each secondary;
  // e.g. a count of 1 gives slots 0 and 1.
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) add(slot);
  // The text index is listed only when it has key fields.
  if (index.Definition(TEXT_INDEX_POS).KeyFieldCount > 0) add(TEXT_INDEX_POS);
  index.CloseFile();
  // Set only once the file has been closed, so any exception leaves the index section marked
  // unread.
  info.IndexesRead = true;
}

void ReadBlobFile(Info& info, tools::TToolTableOwner& owner, TTARNEXEngineManager& engine) {
  std::string path = ChangeFileExt(info.Path, engine.FBlobExtension);
  // The blob block size comes from the data header and is needed before the blob file object is
  // built.
  info.BlockSize = info.Header.BlobBlockSize;
  TTARNEXBlobFile blob(&owner, &engine, false, info.BlockSize);
  // A blob file counts only when the header lists blob fields; otherwise even an existing file is
  // reported as none.
  info.HasBlobFile = info.Header.BlobFieldCount > 0 && blob.Exists(path);
  if (!info.HasBlobFile || !info.FieldsReadable) return;
  blob.OpenFile(path, false, true);
  info.Blob = blob.Header();
  // Free blocks are followed from the header's NextFreeBlock through each block's next number,
  // bounded by the blocks in use.
  info.FreeBlocks = CountChain(info.Blob.NextFreeBlock, blob.GetIOBlocksUsed(), [&](int32_t n) {
    TTARNEXBlock* block = blob.GetBlock(nullptr, n);
    int32_t next = block->GetNextNumber();
    blob.PutBuffer(block);
    return next;
  });
  blob.CloseFile();
  info.BlobRead = true;
}

void PrintFields(const Info& info);

// Lowercase state names for JSON. Every state other than the two listed, Current among them, reads
// as current.
const char* CollationStateName(TTARNEXCollationState state) {
  switch (state) {
    case TTARNEXCollationState::Unstamped: return "unstamped";
    case TTARNEXCollationState::Changed: return "changed";
    default: return "current";
  }
}

// A changed collation shows the stamp the keys were built under beside the stamp for the table's
// locale now. A current state with no stamp text prints as byte order.
std::string CollationText(const Info& info) {
  switch (info.Collation) {
    case TTARNEXCollationState::Unstamped:
      return "not recorded (indexes written by another program, used as they are)";
    case TTARNEXCollationState::Changed:
      return "WARNING: text keys ordered by another collation (" + info.CollationStampText + ", now " +
             CollationStamp(info.Header.LocaleID) + "); an exclusive opening or a repair rebuilds the indexes";
    default: return info.CollationStampText.empty() ? "byte order" : info.CollationStampText;
  }
}

void PrintText(const Info& info) {
  const TTARNEXDataHeader& h = info.Header;
  std::cout << "Table:            " << info.Table << "  (" << info.Path << ")\n"
            << "Format version:   " << TTARNEXEngineManager::VersionToStr(h.VersionNum) << " (" << int(h.VersionNum)
            << ")\n"
            << "Description:      " << h.Description << "\n"
            << "Encrypted:        "
            << (!h.Encrypted ? "no" : info.FieldsReadable ? "yes (read with the password given)"
                                                          : "yes (give --password to see fields, indexes and blobs)")
            << "\n"
            << "Locale:           " << LocaleText(h.LocaleID) << "\n"
            << "User version:     " << h.UserMajorVersion << "." << h.UserMinorVersion << "\n"
            << "Last updated:     " << LastUpdatedText(h.LastUpdated + DATE_DELTA) << "\n"
            << "Update stamp:     " << h.UpdateStamp << "\n"
            << "Record length:    " << h.RecordLength << " bytes\n"
            << "Records:          " << h.RecordCount << " live, " << info.Allocated << " allocated, "
            << info.Deleted << " on the free chain (first " << h.NextFreeRecord << ")\n"
            << "Last record ID:   " << h.LastRecordID << "\n"
            << "Last auto-inc:    " << h.LastAutoIncID << "\n"
            << "Blob fields:      " << h.BlobFieldCount << " (block size " << h.BlobBlockSize
            << ", last signature " << h.LastBlobSignature << ")\n"
            << "Index page size:  " << h.IndexPageSize << "\n"
            << "Fields:           " << h.FieldCount << "\n";
  // Without the password only the header is known, so a note replaces the field table.
  if (!info.FieldsReadable) {
    std::cout << "  (field definitions are encrypted)\n";
  } else {
    PrintFields(info);
  }
  std::cout << "Indexes:          ";
  // The index and blob sections each tell apart a missing file, a file hidden by encryption and a
  // file that was read.
  if (!info.HasIndexFile) {
    std::cout << "(no index file)\n";
  } else if (!info.IndexesRead) {
    std::cout << "(encrypted)\n";
  } else {
    std::cout << "page size " << info.PageSize << ", " << info.PagesUsed << " pages used, " << info.FreePages
              << " free\n"
              << "  Collation:      " << CollationText(info) << "\n";
    std::printf("  %4s  %-24s %8s %5s  %-30s %s\n", "Slot", "Name", "Keys", "Size", "Attributes", "Fields");
    // The columns line up with this heading: widths 4, 24, 8, 5 and 30, with Fields left unpadded
    // at the end.
    for (const IndexInfo& x : info.Indexes)
      std::printf("  %4d  %-24s %8lld %5u  %-30s %s\n", x.Slot, IndexName(x).c_str(),
                  static_cast<long long>(x.KeyCount), unsigned(x.Definition.KeySize), IndexAttributes(x).c_str(),
                  IndexFields(x).c_str());
  }
  std::cout << "Blob file:        ";
  if (!info.HasBlobFile) {
    std::cout << "(none)\n";
  } else if (!info.BlobRead) {
    std::cout << "(encrypted)\n";
  } else {
    // Blocks used is NextEndingBlock - 1, as with records.
    std::cout << "version " << int(info.Blob.VersionNum) << ", block size " << info.BlockSize << ", "
              << info.Blob.NextEndingBlock - 1 << " blocks used, " << info.FreeBlocks << " free (first "
              << info.Blob.NextFreeBlock << "), update stamp " << info.Blob.UpdateStamp << "\n";
  }
}

// Each attribute adds a word with a trailing space; a description comes last, in quotes.
void PrintFields(const Info& info) {
  std::printf("  %4s  %-24s %-16s %6s %6s  %s\n", "No", "Name", "Type", "Offset", "Size", "Attributes");
  for (const TTARNEXFieldDefinition& f : info.Fields) {
    std::string attrs;
    if (f.Required) attrs += "required ";
    if (f.CharCase == UPPER_CASE) attrs += "upper ";
    if (f.CharCase == LOWER_CASE) attrs += "lower ";
    if (!f.Default.empty()) attrs += "default=" + f.Default + " ";
    if (!f.Minimum.empty()) attrs += "min=" + f.Minimum + " ";
    if (!f.Maximum.empty()) attrs += "max=" + f.Maximum + " ";
    if (f.IsBlob() && f.Compression) attrs += "compression=" + std::to_string(f.Compression) + " ";
    if (!f.Description.empty()) attrs += "\"" + f.Description + "\"";
    std::printf("  %4u  %-24s %-16s %6u %6u  %s\n", unsigned(f.FieldNum), f.FieldName.c_str(),
                SQLTypeName(f.DataType, f.SubType, f.DataSize, f.DataDecimals).c_str(), unsigned(f.Offset),
                unsigned(f.DataSize), attrs.c_str());
  }
}

// Builds the whole object in a string stream and writes it at once. Unlike the text form, fields,
// indexFile and blobFile are each null when not read, so a missing file and an encrypted one look
// the same.
void PrintJson(const Info& info) {
  const TTARNEXDataHeader& h = info.Header;
  std::ostringstream o;
  o << "{\n  \"table\": " << JsonString(info.Table) << ",\n  \"path\": " << JsonString(info.Path)
    << ",\n  \"version\": " << int(h.VersionNum) << ",\n  \"versionName\": "
    << JsonString(TTARNEXEngineManager::VersionToStr(h.VersionNum)) << ",\n  \"description\": "
    << JsonString(h.Description) << ",\n  \"encrypted\": " << (h.Encrypted ? "true" : "false")
    << ",\n  \"localeId\": " << h.LocaleID << ",\n  \"userMajorVersion\": " << h.UserMajorVersion
    << ",\n  \"userMinorVersion\": " << h.UserMinorVersion << ",\n  \"lastUpdated\": "
    << JsonString(LastUpdatedText(h.LastUpdated + DATE_DELTA)) << ",\n  \"updateStamp\": " << h.UpdateStamp
    << ",\n  \"recordLength\": " << h.RecordLength << ",\n  \"recordCount\": " << h.RecordCount
    << ",\n  \"allocatedRecords\": " << info.Allocated << ",\n  \"freeRecords\": " << info.Deleted
    << ",\n  \"nextFreeRecord\": " << h.NextFreeRecord << ",\n  \"lastRecordId\": " << h.LastRecordID
    << ",\n  \"lastAutoIncId\": " << h.LastAutoIncID << ",\n  \"blobFieldCount\": " << h.BlobFieldCount
    << ",\n  \"blobBlockSize\": " << h.BlobBlockSize << ",\n  \"lastBlobSignature\": " << h.LastBlobSignature
    << ",\n  \"indexPageSize\": " << h.IndexPageSize << ",\n  \"fieldCount\": " << h.FieldCount
    << ",\n  \"fields\": ";
  if (!info.FieldsReadable) {
    o << "null";
  } else {
    o << "[";
    for (size_t i = 0; i < info.Fields.size(); ++i) {
      const TTARNEXFieldDefinition& f = info.Fields[i];
      o << (i ? ",\n" : "\n") << "    {\"number\": " << f.FieldNum << ", \"name\": " << JsonString(f.FieldName)
        << ", \"type\": " << JsonString(SQLTypeName(f.DataType, f.SubType, f.DataSize, f.DataDecimals))
        << ", \"dataType\": " << int(f.DataType) << ", \"subType\": " << int(f.SubType)
        << ", \"length\": " << f.Length << ", \"decimals\": " << int(f.Decimals) << ", \"dataSize\": " << f.DataSize
        << ", \"offset\": " << f.Offset << ", \"required\": " << (f.Required ? "true" : "false")
        << ", \"charCase\": " << int(f.CharCase) << ", \"default\": " << JsonString(f.Default)
        << ", \"minimum\": " << JsonString(f.Minimum) << ", \"maximum\": " << JsonString(f.Maximum)
        << ", \"compression\": " << int(f.Compression) << ", \"description\": " << JsonString(f.Description)
        << "}";
    }
    o << "\n  ]";
  }
  o << ",\n  \"indexFile\": ";
  if (!info.IndexesRead) {
    o << "null";
  } else {
    o << "{\"pageSize\": " << info.PageSize << ", \"pagesUsed\": " << info.PagesUsed
      << ", \"freePages\": " << info.FreePages << ", \"collation\": " << JsonString(CollationStateName(info.Collation))
      << ", \"collationStamp\": " << JsonString(info.CollationStampText)
      << ", \"collationWarning\": " << (info.Collation == TTARNEXCollationState::Changed ? "true" : "false")
      << ", \"indexes\": [";
    for (size_t i = 0; i < info.Indexes.size(); ++i) {
      const IndexInfo& x = info.Indexes[i];
      const TTARNEXIndexDefinition& d = x.Definition;
      // automatic uses the same test as IndexName: slot 0 keyed on the record ID.
      o << (i ? ",\n" : "\n") << "    {\"slot\": " << x.Slot << ", \"name\": " << JsonString(d.IndexName)
        << ", \"automatic\": " << (x.Slot == 0 && d.KeyFields[0] == KEY_FIELD_RECORDID ? "true" : "false")
        << ", \"unique\": " << (d.KeyUnique ? "true" : "false")
        << ", \"caseInsensitive\": " << (d.KeyCaseInsensitive ? "true" : "false")
        << ", \"descending\": " << (d.KeyDescending ? "true" : "false")
        << ", \"compression\": " << int(d.KeyCompressionType)
        << ", \"keyStatistics\": " << (d.NoKeyStatistics ? "false" : "true") << ", \"keySize\": " << d.KeySize
        << ", \"keyCount\": " << x.KeyCount << ", \"fields\": [";
      for (size_t k = 0; k < x.FieldNames.size(); ++k)
        o << (k ? ", " : "") << "{\"name\": " << JsonString(x.FieldNames[k])
          << ", \"descending\": " << (d.KeyDescendingFields[k] ? "true" : "false") << "}";
      o << "]}";
    }
    o << "\n  ]}";
  }
  o << ",\n  \"blobFile\": ";
  if (!info.BlobRead) {
    o << "null";
  } else {
    o << "{\"version\": " << int(info.Blob.VersionNum) << ", \"blockSize\": " << info.BlockSize
      << ", \"blocksUsed\": " << info.Blob.NextEndingBlock - 1 << ", \"freeBlocks\": " << info.FreeBlocks
      << ", \"nextFreeBlock\": " << info.Blob.NextFreeBlock << ", \"updateStamp\": " << info.Blob.UpdateStamp
      << "}";
  }
  o << "\n}\n";
  std::cout << o.str();
}

// Prints to standard error and returns 2; main returns 0 instead for -h and --help.
int Usage() {
  std::cerr << "usage: tarnexinfo [--json] [--password <text>] <folder> <table>\n"
               "       tarnexinfo [--json] [--password <text>] <path/to/table.dat>\n";
  return 2;
}

}  // namespace

// Options may appear anywhere among the arguments. What remains is either a folder and a table, or
// one path to the data file.
int main(int argc, char** argv) {
  bool json = false;
  bool withPassword = false;
  std::string password;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--password") {
      // --password as the last argument has no value, so it is a usage error.
      if (++i >= argc) return Usage();
      withPassword = true;
      password = argv[i];
    } else if (a == "-h" || a == "--help") {
      return Usage(), 0;
    } else {
      args.push_back(a);
    }
  }
  // Only one or two positional arguments are accepted; the second is passed as the table name, or
  // an empty string when it is absent.
  if (args.empty() || args.size() > 2) return Usage();
  Info info;
  info.Path = tools::DataFilePath(args[0], args.size() > 1 ? args[1] : "");
  // The table name is the file name without its extension, e.g. Notes for Notes.dat.
  info.Table = ChangeFileExt(ExtractFileName(info.Path), "");
  TTARNEXEngineManager& engine = GetEngineManager();
  tools::TToolTableOwner owner(info.Table, ExtractFilePath(info.Path), false);
  TTARNEXDataFile file(&owner, &engine, false);
  try {
    // The password is set on the owner before any file is opened, so every opening below can use
    // it.
    if (withPassword) owner.SetPassword(engine, password);
    try {
      file.OpenFile(info.Path, false, true);
      info.Header = file.GetHeader();
      info.Fields = file.GetFieldDefinitions();
      info.FieldsReadable = true;
    } catch (const ETARNEXEngineError& e) {
      // A wrong password is an error; no password only hides the details.
      if (e.ErrorCode != TARNEX_NOTSUFFTABLERIGHTS || withPassword) throw;
      // Encrypted: the header is plain, the definitions are not.
      TTARNEXEngineFile raw(&engine, false);
      // Reads the first DATA_HEADER_SIZE bytes as plain bytes and decodes only the header from
      // them.
      raw.OpenFile(info.Path, false, true);
      uint8_t bytes[DATA_HEADER_SIZE];
      raw.ReadAt(bytes, DATA_HEADER_SIZE, 0);
      raw.CloseFile();
      info.Header.Decode(bytes);
    }
    info.Allocated = info.Header.NextEndingRecord - 1;
    if (info.FieldsReadable) {
      // Walk the free chain, guarding against loops in a damaged file.
      for (int32_t n = info.Header.NextFreeRecord; n != 0 && info.Deleted <= info.Allocated; ++info.Deleted) {
        // Each free record names the next one, and its buffer is handed back before moving on. The
        // Deleted <= Allocated guard ends a loop after at most Allocated + 1 steps.
        TTARNEXRecord* r = file.GetRecord(nullptr, n);
        n = r->GetNextFreeNumber();
        file.PutBuffer(r);
      }
      // The index and blob files are read while the data file is still open, since ReadIndexFile
      // attaches it.
      ReadIndexFile(info, file, owner, engine);
      ReadBlobFile(info, owner, engine);
      file.CloseFile();
    } else {
      // Encrypted and without a password, the chain cannot be walked, so the count is derived;
      // e.g. 10 allocated with 7 live gives 3.
      info.Deleted = info.Allocated - info.Header.RecordCount;
      // Still called so the printers can report whether the index and blob files exist. Both
      // return before opening them, and the data file was never opened on this path, so it is not
      // closed.
      ReadIndexFile(info, file, owner, engine);
      ReadBlobFile(info, owner, engine);
    }
  } catch (const std::exception& e) {
    // Any failure that reaches here prints only its message and exits with 1; no partial report is
    // written.
    std::cerr << e.what() << "\n";
    return 1;
  }
  if (json) PrintJson(info);
  else PrintText(info);
  return 0;
}
