// The registry of the Windows build on the machine's real registry. Every
// test works below a key of its own, which it removes again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/win32/windows_api.h"
#include "platform/registry/registry.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

// The process id and the test's name form the base key, so that parallel runs and different tests
// do not see each other's keys. The keys lie below the local machine root, where writing normally
// takes administrative rights.
class Win32RegistryTest : public testing::Test {
 protected:
  Win32RegistryTest()
      : base_("SOFTWARE\\ZeltranoTest" + std::to_string(::GetCurrentProcessId()) + "\\" +
              testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // The result is ignored, since a test may end before its key was created. Handles that a test
  // left open do not keep the tree from being deleted.
  ~Win32RegistryTest() override { registry_.DeleteKeyTree(kHKeyLocalMachine, base_); }

  // Creates `path` below the test's key and returns its handle.
  HKey Create(const std::string& path) {
    HKey key = HKey::kNone;
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void. After a failure the caller gets the handle that CreateKey left.
    EXPECT_EQ(registry_.CreateKey(kHKeyLocalMachine, Path(path), &key), kErrorSuccess) << path;
    return key;
  }

  // The base key is returned without a trailing backslash, which the registry would refuse as an
  // invalid path.
  std::string Path(const std::string& path) const { return path.empty() ? base_ : base_ + "\\" + path; }

  // Passes exactly the bytes of the string, so a text that is to be stored with its 0 byte must
  // count it: std::string("3", 2) is the digit and the 0.
  uint32_t SetBytes(HKey key, const std::string& name, uint32_t type, const std::string& bytes) {
    return registry_.SetValue(key, name, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()));
  }

  // The value's type and bytes through the two-step query, or the error.
  uint32_t Query(HKey key, const std::string& name, uint32_t* type, std::string* bytes) {
    uint32_t size = 0;
    uint32_t code = registry_.QueryValue(key, name, type, nullptr, &size);
    if (code != kErrorSuccess) return code;
    bytes->assign(size, '\0');
    code = registry_.QueryValue(key, name, type, reinterpret_cast<uint8_t*>(bytes->data()), &size);
    // The second call reports the size it really wrote, which becomes the length of the result.
    bytes->resize(size);
    return code;
  }

  std::string base_;
  // This object is shared by the whole process; the tests are kept apart by `base_` alone.
  Registry& registry_ = Registry::Default();
};

TEST_F(Win32RegistryTest, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
  HKey services = Create("Services");
  HKey again = HKey::kNone;
  // Differs from the existing key only in case, so it must go into Services instead of creating a
  // second key beside it.
  ASSERT_EQ(registry_.CreateKey(kHKeyLocalMachine, Path("SERVICES\\Zeltrano"), &again), kErrorSuccess);
  HKey opened = HKey::kNone;
  EXPECT_EQ(registry_.OpenKey(services, "zeltRANO", &opened), kErrorSuccess);

  std::vector<std::string> names;
  ASSERT_EQ(registry_.ListSubKeys(services, &names), kErrorSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"Zeltrano"});

  ASSERT_EQ(SetBytes(opened, "COM Port", kRegSz, std::string("3", 2)), kErrorSuccess);
  ASSERT_EQ(SetBytes(again, "com PORT", kRegSz, std::string("16", 3)), kErrorSuccess);
  std::vector<RegistryValue> values;
  ASSERT_EQ(registry_.ListValues(opened, &values), kErrorSuccess);
  // Both writes reached the same value: the name is the one from the first write, the data comes
  // from the second.
  EXPECT_EQ(values, (std::vector<RegistryValue>{{"COM Port", kRegSz, std::string("16", 3)}}));

  for (HKey key : {services, again, opened}) EXPECT_EQ(registry_.CloseKey(key), kErrorSuccess);
}

TEST_F(Win32RegistryTest, ListsAreSortedWithoutRegardToCase) {
  HKey key = Create("K");
  for (const char* name : {"b", "C", "a"}) {
    HKey sub = HKey::kNone;
    ASSERT_EQ(registry_.CreateKey(key, name, &sub), kErrorSuccess);
    registry_.CloseKey(sub);
    ASSERT_EQ(SetBytes(key, name, kRegBinary, name), kErrorSuccess);
  }
  std::vector<std::string> names;
  ASSERT_EQ(registry_.ListSubKeys(key, &names), kErrorSuccess);
  // A plain byte comparison would put "C" first, since capitals come before small letters in
  // ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "C"}));
  std::vector<RegistryValue> values;
  ASSERT_EQ(registry_.ListValues(key, &values), kErrorSuccess);
  EXPECT_EQ(values, (std::vector<RegistryValue>{{"a", kRegBinary, "a"}, {"b", kRegBinary, "b"},
                                                {"C", kRegBinary, "C"}}));
}

TEST_F(Win32RegistryTest, QueryReportsTheSizeFirstThenCopiesTheData) {
  HKey key = Create("K");
  // The text has 34 characters, and the length of 35 includes its 0 byte.
  const std::string text("Service for GPS position and time.", 35);
  ASSERT_EQ(SetBytes(key, "Description", kRegSz, text), kErrorSuccess);

  uint32_t type = 0;
  uint32_t size = 0;
  ASSERT_EQ(registry_.QueryValue(key, "description", &type, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 35u);

  // One byte less than needed: the call fails, yet it still reports the full size, so a caller can
  // enlarge its buffer and try again.
  std::string buffer(34, 'x');
  size = 34;
  EXPECT_EQ(registry_.QueryValue(key, "Description", &type, reinterpret_cast<uint8_t*>(buffer.data()), &size),
            kErrorMoreData);
  EXPECT_EQ(size, 35u);

  // With room to spare, the size shrinks from 40 to the 35 bytes written. The type pointer may be
  // null when the caller does not need it.
  buffer.assign(40, 'x');
  size = 40;
  ASSERT_EQ(registry_.QueryValue(key, "Description", nullptr, reinterpret_cast<uint8_t*>(buffer.data()), &size),
            kErrorSuccess);
  EXPECT_EQ(size, 35u);
  EXPECT_EQ(buffer.substr(0, 35), text);

  EXPECT_EQ(registry_.QueryValue(key, "Missing", &type, nullptr, &size), kErrorFileNotFound);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(Win32RegistryTest, ValuesKeepTheirTypeAndBytesExactly) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;
  };
  // Covers 0 bytes inside the data, a type number without a name, data of length zero and the
  // empty name, which is the key's default value.
  const Case cases[] = {
      {"text", kRegSz, std::string("9600", 5)},
      {"dword", kRegDword, std::string("\x01\x00\x00\x00", 4)},
      {"binary", kRegBinary, std::string("\x00\xFF\x00\x80", 4)},
      {"other type", 0x1234, "raw"},
      {"empty", kRegBinary, ""},
      {"", kRegSz, std::string("default", 8)},
  };
  HKey key = Create("Types");
  // Everything is written before anything is read back, so a write that disturbed another value
  // would show.
  for (const Case& c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.bytes), kErrorSuccess) << c.name;
  for (const Case& c : cases) {
    uint32_t type = 0;
    std::string bytes;
    ASSERT_EQ(Query(key, c.name, &type, &bytes), kErrorSuccess) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  // One byte above the limit, which SetValue refuses before it calls the system.
  std::string tooLarge(kMaxRegistryValueSize + 1, 'x');
  EXPECT_EQ(SetBytes(key, "too large", kRegBinary, tooLarge), kErrorInvalidParameter);
  EXPECT_EQ(registry_.SetValue(key, "null data", kRegBinary, nullptr, 1), kErrorInvalidParameter);
}

TEST_F(Win32RegistryTest, DeleteValueRemovesOnlyThatValue) {
  HKey key = Create("K");
  // Text with its 0 byte: Windows converts REG_SZ data between code pages
  // and may add the 0 byte to text stored without it.
  ASSERT_EQ(SetBytes(key, "a", kRegSz, std::string("1", 2)), kErrorSuccess);
  ASSERT_EQ(SetBytes(key, "b", kRegSz, std::string("2", 2)), kErrorSuccess);
  EXPECT_EQ(registry_.DeleteValue(key, "A"), kErrorSuccess);
  // The first deletion already removed this value under its other spelling, so nothing is left to
  // find.
  EXPECT_EQ(registry_.DeleteValue(key, "a"), kErrorFileNotFound);
  std::vector<RegistryValue> values;
  ASSERT_EQ(registry_.ListValues(key, &values), kErrorSuccess);
  EXPECT_EQ(values, (std::vector<RegistryValue>{{"b", kRegSz, std::string("2", 2)}}));
}

TEST_F(Win32RegistryTest, DeleteKeyTreeRemovesSubkeysAndValuesAndInvalidatesHandles) {
  HKey parent = Create("Services\\Zeltrano");
  HKey child = Create("Services\\Zeltrano\\Parameters");
  HKey sibling = Create("Services\\Other");
  ASSERT_EQ(SetBytes(parent, "Type", kRegDword, std::string("\x10\0\0\0", 4)), kErrorSuccess);
  ASSERT_EQ(SetBytes(child, "COM Port", kRegSz, std::string("1", 2)), kErrorSuccess);
  ASSERT_EQ(SetBytes(sibling, "Type", kRegDword, std::string("\x10\0\0\0", 4)), kErrorSuccess);

  EXPECT_EQ(registry_.DeleteKeyTree(kHKeyLocalMachine, Path("services\\zeltrano")), kErrorSuccess);

  HKey probe = HKey::kNone;
  EXPECT_EQ(registry_.OpenKey(kHKeyLocalMachine, Path("Services\\Zeltrano"), &probe), kErrorFileNotFound);
  // Create also opens a key that exists, which gives a handle to the surviving parent.
  HKey services = Create("Services");
  std::vector<std::string> names;
  ASSERT_EQ(registry_.ListSubKeys(services, &names), kErrorSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"Other"});
  uint32_t type;
  std::string bytes;
  EXPECT_EQ(Query(sibling, "Type", &type, &bytes), kErrorSuccess);
  // The handle is still known to the registry object, so the answer comes from the system and says
  // that the key was deleted, not that the handle is invalid.
  EXPECT_EQ(Query(child, "COM Port", &type, &bytes), kErrorKeyDeleted);
  EXPECT_EQ(SetBytes(child, "COM Port", kRegSz, "2"), kErrorKeyDeleted);
  // A handle outlives its key and still has to be closed.
  EXPECT_EQ(registry_.CloseKey(child), kErrorSuccess);

  EXPECT_EQ(registry_.DeleteKeyTree(kHKeyLocalMachine, Path("Services\\Zeltrano\\Missing")),
            kErrorFileNotFound);
  // An empty path would mean the root itself, so it is refused before any system call.
  EXPECT_EQ(registry_.DeleteKeyTree(kHKeyLocalMachine, ""), kErrorInvalidParameter);
}

TEST_F(Win32RegistryTest, HandlesAndPathsAreChecked) {
  HKey key = Create("K");
  EXPECT_EQ(registry_.CloseKey(key), kErrorSuccess);
  EXPECT_EQ(registry_.CloseKey(key), kErrorInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  // Closing the predefined root succeeds without any effect, and the root stays usable in the
  // calls below.
  EXPECT_EQ(registry_.CloseKey(kHKeyLocalMachine), kErrorSuccess);

  uint32_t size = 0;
  EXPECT_EQ(registry_.QueryValue(key, "v", nullptr, nullptr, &size), kErrorInvalidHandle);
  EXPECT_EQ(SetBytes(HKey{12345}, "v", kRegSz, "x"), kErrorInvalidHandle);

  HKey opened = HKey::kNone;
  // A leading, a trailing and a doubled backslash each leave an empty component in the path.
  for (const std::string& path : {"\\" + base_, base_ + "\\", base_ + "\\\\L"}) {
    EXPECT_EQ(registry_.OpenKey(kHKeyLocalMachine, path, &opened), kErrorInvalidParameter) << path;
    EXPECT_EQ(registry_.CreateKey(kHKeyLocalMachine, path, &opened), kErrorInvalidParameter) << path;
  }
  EXPECT_EQ(registry_.OpenKey(kHKeyLocalMachine, Path("Missing"), &opened), kErrorFileNotFound);
  // A failed open resets the result, so no handle from an earlier call stays in it.
  EXPECT_EQ(opened, HKey::kNone);
  // An empty path opens the parent again under a new handle, here the root. The next call resolves
  // a full path against it and finds "K", because closing the handle did not remove the key.
  ASSERT_EQ(registry_.OpenKey(kHKeyLocalMachine, "", &opened), kErrorSuccess);
  EXPECT_EQ(registry_.OpenKey(opened, Path("k"), &key), kErrorSuccess);
}

}  // namespace
}  // namespace zeltrano
