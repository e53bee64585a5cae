// Byte-range locks held on a file by open file descriptions, as the kernel
// lists them in /proc/locks: what another process would run into.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnex::testing {

struct HeldLock {
  bool Write;
  int64_t Start, End;  // End is the last locked byte
  bool operator==(const HeldLock&) const = default;
  bool operator<(const HeldLock& o) const { return Start < o.Start; }
};

inline std::vector<HeldLock> LocksOn(const std::string& path) {
  struct stat st;
  std::vector<HeldLock> locks;
  if (stat(path.c_str(), &st) != 0) return locks;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string id, kind, mode, type, pid, dev, start, end;
    s >> id >> kind;
    if (kind == "->") s >> kind;
    s >> mode >> type >> pid >> dev >> start >> end;
    if (kind != "OFDLCK") continue;
    size_t colon = dev.rfind(':');
    if (colon == std::string::npos || std::stoull(dev.substr(colon + 1)) != st.st_ino) continue;
    locks.push_back({type == "WRITE", std::stoll(start), end == "EOF" ? INT64_MAX : std::stoll(end)});
  }
  std::sort(locks.begin(), locks.end());
  return locks;
}

}  // namespace tarnex::testing
