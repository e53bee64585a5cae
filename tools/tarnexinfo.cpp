// tarnexinfo: prints what a table's data file holds - header, field
// definitions and record counts - as text or, with --json, for machines.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"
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
  if (dateTimeValue <= 0) return "";
  double days = dateTimeValue + DATE_DELTA;
  int32_t day = static_cast<int32_t>(days);
  int32_t ms = static_cast<int32_t>((days - day) * MSECS_PER_DAY + 0.5);
  if (ms >= MSECS_PER_DAY) ms = MSECS_PER_DAY - 1;
  return DateToAnsiStr(day) + " " + TimeToAnsiStr(ms);
}

std::string LocaleText(int32_t id) {
  std::string name = id == LOCALE_ANSI_STD ? LOCALE_ANSI_STD_NAME : ConvertIDToLocaleConstant(id);
  return std::to_string(id) + (name.empty() ? " (not supported)" : " (" + name + ")");
}

struct Info {
  std::string Table;
  std::string Path;
  TTARNEXDataHeader Header;
  bool FieldsReadable = false;
  std::vector<TTARNEXFieldDefinition> Fields;
  int32_t Allocated = 0;
  int32_t Deleted = 0;
};

void PrintText(const Info& info) {
  const TTARNEXDataHeader& h = info.Header;
  std::cout << "Table:            " << info.Table << "  (" << info.Path << ")\n"
            << "Format version:   " << TTARNEXEngineManager::VersionToStr(h.VersionNum) << " (" << int(h.VersionNum)
            << ")\n"
            << "Description:      " << h.Description << "\n"
            << "Encrypted:        " << (h.Encrypted ? "yes" : "no") << "\n"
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
  if (!info.FieldsReadable) {
    std::cout << "  (field definitions are encrypted)\n";
    return;
  }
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
    o << "null\n}\n";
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
    o << "\n  ]\n}\n";
  }
  std::cout << o.str();
}

int Usage() {
  std::cerr << "usage: tarnexinfo [--json] <folder> <table>\n"
               "       tarnexinfo [--json] <path/to/table.dat>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") json = true;
    else if (a == "-h" || a == "--help") return Usage(), 0;
    else args.push_back(a);
  }
  if (args.empty() || args.size() > 2) return Usage();
  Info info;
  info.Path = tools::DataFilePath(args[0], args.size() > 1 ? args[1] : "");
  info.Table = ChangeFileExt(ExtractFileName(info.Path), "");
  TTARNEXEngineManager& engine = GetEngineManager();
  tools::TToolTableOwner owner(info.Table, ExtractFilePath(info.Path), false);
  TTARNEXDataFile file(&owner, &engine, false);
  try {
    try {
      file.OpenFile(info.Path, false, true);
      info.Header = file.GetHeader();
      info.Fields = file.GetFieldDefinitions();
      info.FieldsReadable = true;
    } catch (const ETARNEXEngineError& e) {
      if (e.ErrorCode != TARNEX_NOTSUFFTABLERIGHTS) throw;
      // Encrypted: the header is plain, the definitions are not.
      TTARNEXEngineFile raw(&engine, false);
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
        TTARNEXRecord* r = file.GetRecord(nullptr, n);
        n = r->GetNextFreeNumber();
        file.PutBuffer(r);
      }
      file.CloseFile();
    } else {
      info.Deleted = info.Allocated - info.Header.RecordCount;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  if (json) PrintJson(info);
  else PrintText(info);
  return 0;
}
