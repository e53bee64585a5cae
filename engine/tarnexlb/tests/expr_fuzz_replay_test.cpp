// Replays the seed corpora of the expression fuzz targets through the same
// entry functions that the libFuzzer programs call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/tarnexlb/fuzz/expr_fuzz_targets.h"

namespace tarnex {
namespace {

// Collects the regular files directly inside the named target's corpus folder under
// TARNEX_SOURCE_DIR. Subfolders are skipped, and the file order is whatever directory_iterator
// yields.
std::vector<std::filesystem::path> CorpusFiles(const char* target) {
  std::filesystem::path dir = std::filesystem::path(TARNEX_SOURCE_DIR) / "engine/tarnexlb/fuzz/corpus" / target;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

// Reads the whole file as raw bytes, in binary mode so that no line endings are translated.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ExprFuzzReplay, ParseCorpus) {
  auto files = CorpusFiles("expr_parse_fuzz");
  // An empty corpus would let the loop pass without checking anything, so it fails the test
  // instead.
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    auto bytes = ReadFile(f);
    // Streaming the path names the seed that made the entry function return nonzero.
    EXPECT_EQ(fuzz::FuzzParseExpression(bytes.data(), bytes.size()), 0) << f;
  }
}

TEST(ExprFuzzReplay, UnpackCorpus) {
  auto files = CorpusFiles("expr_unpack_fuzz");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    auto bytes = ReadFile(f);
    EXPECT_EQ(fuzz::FuzzUnpackExpression(bytes.data(), bytes.size()), 0) << f;
  }
}

}  // namespace
}  // namespace tarnex
