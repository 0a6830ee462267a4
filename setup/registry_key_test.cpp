#include "setup/registry_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/registry_sandbox.h"

namespace {

constexpr const char* kTestKey = "SOFTWARE\\MorvaneTests";

class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    for (const char* key : {kTestKey, "SOFTWARE\\Olvarin"}) {
      RegistryKey k(key, "", 0, "");
      int r = k.DeleteTree();
      ASSERT_TRUE(r == 0 || r == 2) << key << " " << r;
    }
  }
  RegistrySandbox sandbox_;
};

TEST_F(RegistryKeyTest, MissingProductValueReadsZeroAndCreatesTheKey) {
  EXPECT_EQ(ReadSourceIdentifier(), 0u);
  RegistryKey product("Olvarin", "Morvane", "1.0", "ExecutableSource", 0, "SOFTWARE\\");
  ASSERT_EQ(product.OpenKey(), 1);
  EXPECT_EQ(product.disposition(), regstore::kOpenedExistingKey);
  ASSERT_EQ(product.WriteDword(0x01020304), 1);
  EXPECT_EQ(product.CloseKey(), 1);
  EXPECT_EQ(ReadSourceIdentifier(), 0x01020304u);
  EXPECT_EQ(ReadProductDword("ExecutableSource", 0), 0x01020304u);
  // A value of another type does not read as a number.
  EXPECT_EQ(WriteProductString("ExecutableSource", "not a number"), 1);
  EXPECT_EQ(ReadSourceIdentifier(), 0u);
}

// Opening an existing key only looks: a missing key stays missing.
TEST_F(RegistryKeyTest, OpenExistingKeyCreatesNothing) {
  RegistryKey looking(kTestKey, "Value", 0, "");
  EXPECT_EQ(looking.OpenExistingKey(), 0);
  EXPECT_EQ(looking.lastResult(), 2);
  EXPECT_FALSE(looking.isOpen());
  {
    RegistryKey creating(kTestKey, "Value", 0, "");
    ASSERT_EQ(creating.OpenKey(), 1);
    EXPECT_EQ(creating.disposition(), regstore::kCreatedNewKey);
    ASSERT_EQ(creating.WriteDword(7), 1);
  }
  ASSERT_EQ(looking.OpenExistingKey(), 1);
  uint32_t value = 0;
  EXPECT_EQ(looking.ReadDword(&value), 1);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(looking.CloseKey(), 1);
}

TEST_F(RegistryKeyTest, StringsAreStoredWithoutTerminator) {
  const char* text = "PROGRAM.EXE\tMVMAIN.DLL\tMORVANEIM.DLL";
  ASSERT_EQ(WriteProductString("RequiredProgramFiles", text), 1);
  RegistryKey key("SOFTWARE\\Olvarin\\Morvane\\1.0", "RequiredProgramFiles", 0, "");
  ASSERT_EQ(key.OpenKey(), 1);
  char raw[128];
  std::memset(raw, 'x', sizeof raw);
  uint32_t type = 0, size = sizeof raw;
  ASSERT_EQ(key.ReadValue(raw, &type, &size), 1);
  EXPECT_EQ(type, regstore::kRegSz);
  // The count passed leaves the terminator out; NT-style registries add one
  // themselves when the byte after the text is zero.
  size_t length = std::strlen(text);
  EXPECT_TRUE(size == length || (size == length + 1 && raw[length] == 0)) << size;
  EXPECT_EQ(std::memcmp(raw, text, length), 0);
  char buffer[5200];
  ASSERT_EQ(key.ReadString(buffer, sizeof buffer - 1), 1);
  EXPECT_STREQ(buffer, text);
  // Too small a buffer fails and keeps the system's result.
  char small[8];
  EXPECT_EQ(key.ReadString(small, sizeof small - 1), 0);
  EXPECT_EQ(key.lastResult(), regstore::kErrMoreData);
  EXPECT_EQ(key.CloseKey(), 1);
  EXPECT_EQ(key.CloseKey(), 0);
  EXPECT_EQ(key.WriteString("closed"), 0);  // not open
}

TEST_F(RegistryKeyTest, BinaryValuesAndKeyNamesWithoutRegardToCase) {
  RegistryKey key(kTestKey, "Blob", 1, "");
  ASSERT_EQ(key.OpenKey(), 1);
  EXPECT_EQ(key.disposition(), regstore::kCreatedNewKey);
  const uint8_t bytes[] = {0, 1, 2, 0xFF, 0};
  ASSERT_EQ(key.WriteBinary(bytes, sizeof bytes), 1);
  key.CloseKey();
  RegistryKey again("software\\morvanetests", "BLOB", 1, "");
  ASSERT_EQ(again.OpenKey(), 1);
  EXPECT_EQ(again.disposition(), regstore::kOpenedExistingKey);
  uint8_t read[16];
  uint32_t type = 0, size = sizeof read;
  ASSERT_EQ(again.ReadValue(read, &type, &size), 1);
  EXPECT_EQ(type, regstore::kRegBinary);
  ASSERT_EQ(size, sizeof bytes);
  EXPECT_EQ(std::memcmp(read, bytes, sizeof bytes), 0);
  again.CloseKey();
  RegistryKey machine(kTestKey, "", 1, "");
  EXPECT_EQ(machine.DeleteTree(), 0);
}

TEST_F(RegistryKeyTest, DeleteTreeRemovesNestedKeysDepthFirst) {
  for (const char* path : {"\\a\\b\\c", "\\a\\b\\d", "\\a\\e", "\\f"}) {
    RegistryKey k(path, "v", 0, kTestKey);
    ASSERT_EQ(k.OpenKey(), 1) << path;
    ASSERT_EQ(k.WriteDword(7), 1);
  }
  RegistryKey a("\\a", "", 0, kTestKey);
  EXPECT_EQ(a.DeleteKey(), 5);  // a key with subkeys is not deleted by DeleteKey
  EXPECT_EQ(a.DeleteTree(), 0);
  for (const char* path : {"\\a\\b\\c", "\\a\\b", "\\a"}) {
    RegistryKey gone(path, "", 0, kTestKey);
    EXPECT_EQ(gone.DeleteKey(), 2) << path;
  }
  RegistryKey sibling("\\f", "", 0, kTestKey);
  EXPECT_EQ(sibling.DeleteKey(), 0);
}

// The mutex per key and value: a second opener waits for the first to close,
// and gives up after 10 seconds.
TEST_F(RegistryKeyTest, SecondOpenOfTheSameValueWaitsForTheFirst) {
  RegistryKey first(kTestKey, "Shared", 0, "");
  ASSERT_EQ(first.OpenKey(), 1);
  // The second opener gets the value only after the first has closed it:
  // what it sees of `closing` when its open returns tells.
  std::atomic<int> result{-1};
  std::atomic<bool> starting{false}, closing{false}, openedAfterClose{false};
  std::thread waiter([&] {
    RegistryKey second(kTestKey, "Shared", 0, "");
    starting = true;
    result = second.OpenKey();
    openedAfterClose = closing.load();
  });
  while (!starting) std::this_thread::yield();
  // Another value of the same key is not held up.
  RegistryKey other(kTestKey, "Other", 0, "");
  EXPECT_EQ(other.OpenKey(), 1);
  other.CloseKey();
  EXPECT_EQ(result.load(), -1) << "opened while the first held it";
  closing = true;
  first.CloseKey();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(openedAfterClose) << "opened while the first held it";

  ASSERT_EQ(first.OpenKey(), 1);
  auto start = std::chrono::steady_clock::now();
  std::thread timedOut([&] {
    RegistryKey second(kTestKey, "Shared", 0, "");
    result = second.OpenKey();
  });
  timedOut.join();
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(result.load(), 0);
  EXPECT_GE(waited.count(), 9900);
  first.CloseKey();
}

}  // namespace
