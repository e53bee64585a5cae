// Writes engine/tarnexlb/case_tables.cpp: the Unicode simple (one code point
// to one code point) upper- and lower-case mappings behind locale 0. Run once
// by hand (scripts/gen_case_tables.sh); the output is committed and frozen so
// that keys never change with the ICU installed on a machine.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kBlockBits = 7;
constexpr int kBlockSize = 1 << kBlockBits;

struct Table {
  std::vector<int> Index;                // block number per code point block
  std::vector<std::vector<int>> Blocks;  // deltas; block 0 is all zero
};

Table Build(UChar32 (*map)(UChar32), UChar32 limit) {
  Table t;
  t.Blocks.push_back(std::vector<int>(kBlockSize, 0));
  std::map<std::vector<int>, int> seen{{t.Blocks[0], 0}};
  for (UChar32 base = 0; base < limit; base += kBlockSize) {
    std::vector<int> block(kBlockSize, 0);
    for (int i = 0; i < kBlockSize; ++i) {
      UChar32 c = base + i;
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      block[i] = map(c) - c;
    }
    auto it = seen.find(block);
    if (it == seen.end()) {
      it = seen.emplace(block, static_cast<int>(t.Blocks.size())).first;
      t.Blocks.push_back(block);
    }
    t.Index.push_back(it->second);
  }
  return t;
}

void Write(FILE* f, const char* name, const Table& t) {
  std::fprintf(f, "const uint8_t k%sIndex[%zu] = {", name, t.Index.size());
  for (size_t i = 0; i < t.Index.size(); ++i) std::fprintf(f, "%s%d,", i % 24 ? " " : "\n    ", t.Index[i]);
  std::fprintf(f, "\n};\n\nconst int32_t k%sDelta[%zu] = {", name, t.Blocks.size() * kBlockSize);
  for (size_t b = 0; b < t.Blocks.size(); ++b) {
    std::fprintf(f, "\n    // block %zu", b);
    for (int i = 0; i < kBlockSize; ++i) std::fprintf(f, "%s%d,", i % 16 ? " " : "\n    ", t.Blocks[b][i]);
  }
  std::fprintf(f, "\n};\n\n");
}

}  // namespace

int main() {
  UChar32 limit = 0;
  for (UChar32 c = 0; c < 0x110000; ++c) {
    if (u_toupper(c) != c || u_tolower(c) != c) limit = c + 1;
  }
  limit = (limit + kBlockSize - 1) / kBlockSize * kBlockSize;
  Table upper = Build(u_toupper, limit);
  Table lower = Build(u_tolower, limit);
  if (upper.Blocks.size() > 256 || lower.Blocks.size() > 256) return 1;

  FILE* f = stdout;
  std::fprintf(f,
               "// Generated once by scripts/gen_case_tables.sh from the Unicode %s simple case\n"
               "// mappings. Frozen: do not edit and do not regenerate, since index keys of\n"
               "// locale 0 depend on these exact mappings.\n"
               "#include \"engine/tarnexlb/case_tables.h\"\n\n"
               "namespace tarnex::casetables {\n\n",
               U_UNICODE_VERSION);
  static_assert(kBlockBits == 7, "case_tables.h assumes 128 code points per block");
  std::fprintf(f, "static_assert(kCaseLimit == 0x%X, \"case_tables.h does not match the generated data\");\n\n",
               static_cast<unsigned>(limit));
  Write(f, "Upper", upper);
  Write(f, "Lower", lower);
  std::fprintf(f, "}  // namespace tarnex::casetables\n");
  return 0;
}
