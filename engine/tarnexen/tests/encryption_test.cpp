#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexcr/blowfish.h"
#include "engine/tarnexen/cipher.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/password.h"
#include "test_support.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::TestClient;
using testing::TestOwner;

bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// CBC with a zero IV written out by hand over the bare block function.
std::vector<uint8_t> ReferenceCbc(const TMD5Digest& key, std::vector<uint8_t> unit) {
  std::vector<uint8_t> state(BLOWFISH_DATA_SIZE);
  BlowfishInit(state.data(), key.v.data(), key.v.size());
  uint32_t cl = 0, cr = 0;
  for (size_t i = 0; i + 8 <= unit.size(); i += 8) {
    uint8_t* b = unit.data() + i;
    uint32_t l = (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]) ^ cl;
    uint32_t r = (uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7]) ^ cr;
    BlowfishEncipher(state.data(), l, r);
    for (int k = 0; k < 4; ++k) {
      b[k] = uint8_t(l >> (24 - 8 * k));
      b[4 + k] = uint8_t(r >> (24 - 8 * k));
    }
    cl = l;
    cr = r;
  }
  return unit;
}

class EncryptionTest : public ::testing::Test {
 protected:
  TTARNEXEngineManager Engine;
};

TEST_F(EncryptionTest, PasswordHoldsDigestAndBlowfishKeyData) {
  TTARNEXPassword p;
  EXPECT_TRUE(p.IsEmpty());
  p.Initialize(Engine, "Secret");
  EXPECT_EQ(p.GetPassword(), "Secret");
  EXPECT_EQ(p.GetDigest(), MD5String("Secret"));
  EXPECT_EQ(p.GetDataSize(), 4184u);
  // The key data is the Blowfish state keyed with the 16 digest bytes.
  std::vector<uint8_t> expected(BLOWFISH_DATA_SIZE);
  BlowfishInit(expected.data(), p.GetDigest().v.data(), 16);
  EXPECT_EQ(std::memcmp(p.GetKeyData().data(), expected.data(), expected.size()), 0);

  TTARNEXPassword copy;
  copy.Copy(p);
  EXPECT_EQ(copy.GetPassword(), "Secret");
  EXPECT_EQ(copy.GetKeyData().data(), p.GetKeyData().data());  // shared, read-only
  p.Clear();
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(copy.GetDataSize(), 4184u);  // the copy keeps it alive
}

TEST_F(EncryptionTest, CheckValueIsTheDigestEncipheredAsOneUnit) {
  TTARNEXPassword p;
  p.Initialize(Engine, "Keywarden");
  TMD5Digest check = MakeCheckValue(Engine, p);
  std::vector<uint8_t> digest(p.GetDigest().v.begin(), p.GetDigest().v.end());
  std::vector<uint8_t> reference = ReferenceCbc(p.GetDigest(), digest);
  EXPECT_EQ(std::memcmp(check.v.data(), reference.data(), 16), 0);
  // Deciphering it with the right key data gives exactly MD5 of the text.
  TTARNEXKeyData scratch(p.GetKeyData());
  TMD5Digest plain = check;
  CryptoDecrypt(Engine, scratch, plain.v.data(), 16);
  EXPECT_EQ(plain, MD5String("Keywarden"));
  // Making it again gives the same bytes: the password is left as it was.
  EXPECT_EQ(MakeCheckValue(Engine, p), check);
}

TEST_F(EncryptionTest, OnlyTheRightPasswordMatchesACheckValue) {
  TTARNEXPassword right, otherCase, other;
  right.Initialize(Engine, "Secret");
  otherCase.Initialize(Engine, "secret");
  other.Initialize(Engine, "Secret ");
  TMD5Digest check = MakeCheckValue(Engine, right);
  EXPECT_TRUE(VerifyCheckValue(Engine, right, check));
  EXPECT_FALSE(VerifyCheckValue(Engine, otherCase, check));
  EXPECT_FALSE(VerifyCheckValue(Engine, other, check));
  EXPECT_FALSE(VerifyCheckValue(Engine, right, TMD5Digest{}));  // an unencrypted table's zero value
  TTARNEXPassword empty;
  EXPECT_EQ(ErrorCodeOf([&] { VerifyCheckValue(Engine, empty, check); }), TARNEX_INVALIDPASSWORD);
}

TEST_F(EncryptionTest, NewTablePasswordLength) {
  struct Case {
    std::string Text;
    bool Valid;
  } cases[] = {
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"  " + std::string(128, 'x') + "\t", true},  // blanks around do not count
      {"", false},
      {"   ", false},
      {"a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidNewTablePassword(c.Text), c.Valid) << c.Text.size();
  // A 128-character password works as a key like any other.
  TTARNEXPassword longest;
  longest.Initialize(Engine, std::string(128, 'x'));
  EXPECT_TRUE(VerifyCheckValue(Engine, longest, MakeCheckValue(Engine, longest)));
}

TEST_F(EncryptionTest, EveryUnitStartsAFreshChain) {
  TTARNEXPassword p;
  p.Initialize(Engine, "pw");
  TTARNEXTableCipher cipher(Engine, p);
  std::vector<uint8_t> plain(37);  // four whole blocks and five bytes over
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + 1);
  std::vector<uint8_t> first = plain, second = plain;
  cipher.EncryptUnit(first.data(), first.size());
  cipher.EncryptUnit(second.data(), second.size());
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, ReferenceCbc(p.GetDigest(), plain));
  EXPECT_EQ(std::memcmp(first.data() + 32, plain.data() + 32, 5), 0);  // bytes after the last whole block stay plain
  cipher.DecryptUnit(first.data(), first.size());
  EXPECT_EQ(first, plain);
}

TEST_F(EncryptionTest, HooksReplaceTheCipherPerBlockAndResetPerUnit) {
  int inits = 0, blocks = 0, resets = 0;
  // A toy cipher: the key data is one byte XORed into every block byte plus
  // a running counter as its chaining state.
  Engine.FHooks.OnCryptoInit = [&](std::span<const uint8_t> key, std::vector<uint8_t>& data) {
    ++inits;
    data = {key[0], 0};
  };
  Engine.FHooks.OnEncryptBlock = [&](std::span<uint8_t> data, std::span<uint8_t, 8> block) {
    ++blocks;
    for (uint8_t& b : block) b ^= static_cast<uint8_t>(data[0] + data[1]);
    ++data[1];
  };
  Engine.FHooks.OnDecryptBlock = Engine.FHooks.OnEncryptBlock;
  Engine.FHooks.OnCryptoReset = [&](std::span<uint8_t> data) {
    ++resets;
    data[1] = 0;
  };
  TTARNEXPassword p;
  p.Initialize(Engine, "pw");
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(p.GetDataSize(), 2u);
  TTARNEXTableCipher cipher(Engine, p);
  std::vector<uint8_t> unit(24, 0);
  cipher.EncryptUnit(unit.data(), unit.size());
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(resets, 1);
  uint8_t k = MD5String("pw").v[0];
  EXPECT_EQ(unit[0], k);
  EXPECT_EQ(unit[16], static_cast<uint8_t>(k + 2));
  cipher.DecryptUnit(unit.data(), unit.size());
  EXPECT_EQ(unit, std::vector<uint8_t>(24, 0));
  EXPECT_TRUE(VerifyCheckValue(Engine, p, MakeCheckValue(Engine, p)));

  // A failing block hook still restarts the chain before the error leaves.
  resets = 0;
  Engine.FHooks.OnEncryptBlock = [](std::span<uint8_t>, std::span<uint8_t, 8>) { throw std::runtime_error("no"); };
  EXPECT_THROW(cipher.EncryptUnit(unit.data(), unit.size()), std::runtime_error);
  EXPECT_EQ(resets, 1);

  // Key data of a replaced init cannot go through the built-in block cipher.
  Engine.FHooks.OnEncryptBlock = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { cipher.EncryptUnit(unit.data(), unit.size()); }), TARNEX_INVALIDPASSWORD);
  // An init hook that fails or yields nothing refuses the password.
  Engine.FHooks.OnCryptoInit = [](std::span<const uint8_t>, std::vector<uint8_t>&) {};
  TTARNEXPassword refused;
  EXPECT_EQ(ErrorCodeOf([&] { refused.Initialize(Engine, "x"); }), TARNEX_INVALIDPASSWORD);
  EXPECT_TRUE(refused.IsEmpty());
}

// A table owner that matches passwords against the check value the way the
// table manager does: the first candidate whose check value matches wins,
// and the table gets a cipher of its own for it.
class PasswordOwner : public TestOwner {
 public:
  TTARNEXEngineManager* Engine = nullptr;
  std::vector<const TTARNEXPassword*> Candidates;
  TTARNEXPassword DataPassword;
  std::unique_ptr<TTARNEXTableCipher> TableCipher;

  bool VerifyPassword(const TMD5Digest& checkValue) override {
    ++PasswordChecks;
    for (const TTARNEXPassword* p : Candidates) {
      if (!VerifyCheckValue(*Engine, *p, checkValue)) continue;
      DataPassword.Copy(*p);
      TableCipher = std::make_unique<TTARNEXTableCipher>(*Engine, DataPassword);
      Cipher = TableCipher.get();
      return true;
    }
    return false;
  }
};

TEST_F(EncryptionTest, EncryptedDataFileKeepsOnlyItsHeaderPlain) {
  TempDir dir;
  TestClient client;
  TTARNEXPassword right, wrong;
  right.Initialize(Engine, "Open sesame");
  wrong.Initialize(Engine, "open sesame");
  const std::string secretText = "VERYSECRETVALUE";
  {
    PasswordOwner owner;
    owner.Engine = &Engine;
    owner.DataPassword.Copy(right);
    owner.TableCipher = std::make_unique<TTARNEXTableCipher>(Engine, owner.DataPassword);
    owner.Cipher = owner.TableCipher.get();
    TTARNEXDataFile file(&owner, &Engine, false);
    file.CreateFile(dir.Path("e.dat"));
    file.UpdateHeader(0, 1, 0, 0, DEFAULT_BLOCK_SIZE, DEFAULT_PAGE_SIZE, "Described table",
                      MakeCheckValue(Engine, right), true);
    file.AddFields({Field("SecretFieldName", TYPE_ZSTRING, 40)});
    for (int i = 0; i < 3; ++i) {
      TTARNEXRecord* r = file.GetNextFreeRecord(&client);
      std::string value = secretText + std::to_string(i);
      file.InternalPutField(r->GetData(), *file.GetFieldDefinitionByPos(1), value.data(), value.size());
      r->SetStatus(RECORD_VALID);
      file.PutBuffer(r);
    }
    FlushTableFiles(file, nullptr, nullptr, {});
    file.CloseFile();
  }
  std::vector<uint8_t> bytes = ReadWholeFile(dir.Path("e.dat"));
  EXPECT_TRUE(Contains(bytes, "Described table"));  // the header is plain
  EXPECT_EQ(bytes[data_header::Encrypted], 1);
  TMD5Digest check = MakeCheckValue(Engine, right);
  EXPECT_EQ(std::memcmp(bytes.data() + data_header::Digest, check.v.data(), 16), 0);
  EXPECT_FALSE(Contains(bytes, "SecretFieldName"));
  EXPECT_FALSE(Contains(bytes, secretText));

  // Without a matching password the table does not open.
  PasswordOwner refused;
  refused.Engine = &Engine;
  refused.Candidates = {&wrong};
  TTARNEXDataFile closed(&refused, &Engine, false);
  EXPECT_EQ(ErrorCodeOf([&] { closed.OpenFile(dir.Path("e.dat"), true, false); }), TARNEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(refused.PasswordChecks, 1);

  // With it among the candidates, definitions and records read back.
  PasswordOwner owner;
  owner.Engine = &Engine;
  owner.Candidates = {&wrong, &right};
  TTARNEXDataFile file(&owner, &Engine, false);
  file.OpenFile(dir.Path("e.dat"), true, false);
  EXPECT_EQ(owner.DataPassword.GetPassword(), "Open sesame");
  EXPECT_EQ(file.GetFieldDefinitionByPos(1)->FieldName, "SecretFieldName");
  TTARNEXRecord* r = file.GetRecord(&client, 2);
  std::vector<char> value(41);
  file.InternalGetField(r->GetData(), *file.GetFieldDefinitionByPos(1), value.data());
  EXPECT_EQ(std::string(value.data()), secretText + "1");
  file.PutBuffer(r);
  file.CloseFile();
}

}  // namespace
}  // namespace tarnex
