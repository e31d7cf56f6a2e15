/*
 * Runs the SQLite registry through its public interface against real files in a temporary folder.
 * Each test gets its own folder and registry object from the fixture, makes keys and values
 * through it, and then checks error codes, data, file modes or the raw bytes of the database.
 * Tests about sharing add a second registry object, a plain SQLite connection or a forked child. A
 * child cannot report through gtest in the parent, so it returns its findings as an exit status,
 * which the parent compares with 0.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"
#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"

namespace zeltrano {
namespace {

// Gives each test a fresh folder and a registry whose database file does not exist until something
// writes to it. The helpers wrap the pointer-and-size calls so that tests can pass strings.
class SqliteRegistryTest : public ::testing::Test {
 protected:
  std::string dbPath() const { return root_.path() + "/registry.db"; }

  // Creates `path` and returns its handle.
  HKey Create(const std::string& path) {
    HKey key = HKey::kNone;
    EXPECT_EQ(registry_->CreateKey(kHKeyLocalMachine, path, &key), kErrorSuccess) << path;
    return key;
  }

  // Passes exactly bytes.size() bytes and adds no terminating 0, so a test that wants one stored
  // has to include it: std::string("3", 2) is '3' and a 0 byte.
  uint32_t SetBytes(HKey key, const std::string& name, uint32_t type, const std::string& bytes) {
    return registry_->SetValue(key, name, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
  }

  // The value's type and bytes through the two-step query, or the error.
  uint32_t Query(HKey key, const std::string& name, uint32_t* type, std::string* bytes) {
    // The first call passes no buffer and only learns the size; the second copies the data. For an
    // empty value data() is still not null, so the second call remains a copy and not another size
    // query.
    uint32_t size = 0;
    uint32_t code = registry_->QueryValue(key, name, type, nullptr, &size);
    if (code != kErrorSuccess) return code;
    bytes->assign(size, '\0');
    code = registry_->QueryValue(key, name, type, reinterpret_cast<uint8_t*>(bytes->data()),
                                 &size);
    bytes->resize(size);
    return code;
  }

  // Must stay declared before registry_, whose initializer calls dbPath() and so reads root_.
  // Members are destroyed in reverse order, so the registry also goes before the folder object.
  TemporaryRoot root_;
  std::unique_ptr<Registry> registry_ = NewSqliteRegistry(dbPath());
};

TEST_F(SqliteRegistryTest, AMissingFileHoldsNoKeyAndReadingDoesNotCreateIt) {
  HKey key = HKey::kNone;
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, "SYSTEM", &key), kErrorFileNotFound);
  EXPECT_EQ(key, HKey::kNone);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // The root can be listed even without a file. The stale entry shows that the list is cleared and
  // not merely left alone.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(registry_->ListSubKeys(kHKeyLocalMachine, &names), kErrorSuccess);
  EXPECT_TRUE(names.empty());
  uint32_t size = 0;
  EXPECT_EQ(registry_->QueryValue(kHKeyLocalMachine, "x", nullptr, nullptr, &size),
            kErrorFileNotFound);
  EXPECT_EQ(registry_->DeleteKeyTree(kHKeyLocalMachine, "SYSTEM"), kErrorFileNotFound);
  // None of the calls above may create the file, not even the failed delete.
  EXPECT_FALSE(PathExists(dbPath()));
}

// Only the registry's owner can open (and so lock) the database; everyone
// reads the copy beside it.
TEST_F(SqliteRegistryTest, CreateKeyKeepsTheDatabaseToItsOwnerAndMakesACopyForEveryone) {
  // With this umask a plain mkdir or open would drop the bits for group and others. The modes 0755
  // and 0644 expected below therefore have to be set regardless of the umask.
  mode_t previous = umask(077);
  auto registry = NewSqliteRegistry(root_.path() + "/state/registry.db");
  HKey key = HKey::kNone;
  EXPECT_EQ(registry->CreateKey(kHKeyLocalMachine, "SYSTEM\\CurrentControlSet", &key),
            kErrorSuccess);
  // The umask belongs to the whole process, so it is put back before the first ASSERT that could
  // leave the test early.
  umask(previous);
  EXPECT_EQ(registry->CloseKey(key), kErrorSuccess);

  struct Case {
    const char* path;
    mode_t mode;
  } cases[] = {{"/state", 0755}, {"/state/registry.db", 0600}, {"/state/registry.db.readers", 0644}};
  for (const Case& c : cases) {
    struct stat info {};
    ASSERT_EQ(stat((root_.path() + c.path).c_str(), &info), 0) << c.path;
    // The mask 07777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
  }
}

// A registry made by an earlier version, readable by everyone, is kept to
// its owner from its next write on.
TEST_F(SqliteRegistryTest, AWriteClosesADatabaseThatEveryoneCouldRead) {
  HKey key = Create("K");
  // Opens the file to everyone and removes the copy, which gives the state the next write has to
  // put right. The write goes through a handle made before the change.
  ASSERT_EQ(chmod(dbPath().c_str(), 0644), 0);
  ASSERT_EQ(unlink((dbPath() + ".readers").c_str()), 0);
  EXPECT_EQ(SetBytes(key, "v", kRegSz, "1"), kErrorSuccess);
  struct stat info {};
  ASSERT_EQ(stat(dbPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(PathExists(dbPath() + ".readers"));
}

TEST_F(SqliteRegistryTest, DefaultRegistryLivesInTheStateFolder) {
  HKey key = HKey::kNone;
  ASSERT_EQ(Registry::Default().CreateKey(kHKeyLocalMachine, "SOFTWARE", &key), kErrorSuccess);
  Registry::Default().CloseKey(key);
  EXPECT_TRUE(PathExists(dbPath()));
  // The fixture's own registry finds the key that the default one wrote, so both work on the same
  // file. The name in lower case also has to match.
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, "software", &key), kErrorSuccess);
}

TEST_F(SqliteRegistryTest, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
  HKey services = Create("SYSTEM\\CurrentControlSet\\Services");
  HKey again = HKey::kNone;
  // Three of the four names exist already and are matched in another case; only the last is new.
  // The handle returned is for that last key.
  EXPECT_EQ(registry_->CreateKey(kHKeyLocalMachine, "system\\CURRENTCONTROLSET\\services\\Gr\xF6\xDF" "e",
                                 &again),
            kErrorSuccess);
  HKey opened = HKey::kNone;
  // Opens relative to a key handle instead of the root, with ö given as Ö, so the comparison has
  // to fold more than ASCII.
  EXPECT_EQ(registry_->OpenKey(services, "GR\xD6\xDF" "E", &opened), kErrorSuccess);

  std::vector<std::string> names;
  ASSERT_EQ(registry_->ListSubKeys(kHKeyLocalMachine, &names), kErrorSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"SYSTEM"});
  ASSERT_EQ(registry_->ListSubKeys(services, &names), kErrorSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"Gr\xF6\xDF" "e"});

  // opened and again are two handles to the same key. The second write replaces the data of "COM
  // Port" but leaves the name as first written.
  ASSERT_EQ(SetBytes(opened, "COM Port", kRegSz, std::string("3", 2)), kErrorSuccess);
  ASSERT_EQ(SetBytes(again, "com PORT", kRegSz, std::string("16", 3)), kErrorSuccess);
  std::vector<RegistryValue> values;
  ASSERT_EQ(registry_->ListValues(opened, &values), kErrorSuccess);
  EXPECT_EQ(values, (std::vector<RegistryValue>{{"COM Port", kRegSz, std::string("16", 3)}}));

  for (HKey key : {services, again, opened}) EXPECT_EQ(registry_->CloseKey(key), kErrorSuccess);
}

TEST_F(SqliteRegistryTest, ListsAreSortedWithoutRegardToCase) {
  HKey key = Create("K");
  // Plain byte order would put "C" (0x43) before "a" (0x61); comparing without regard to case
  // gives a, b, C.
  for (const char* name : {"b", "C", "a"}) {
    HKey sub = HKey::kNone;
    ASSERT_EQ(registry_->CreateKey(key, name, &sub), kErrorSuccess);
    registry_->CloseKey(sub);
    ASSERT_EQ(SetBytes(key, name, kRegBinary, name), kErrorSuccess);
  }
  std::vector<std::string> names;
  ASSERT_EQ(registry_->ListSubKeys(key, &names), kErrorSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "C"}));
  std::vector<RegistryValue> values;
  ASSERT_EQ(registry_->ListValues(key, &values), kErrorSuccess);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[2], (RegistryValue{"C", kRegBinary, "C"}));
}

TEST_F(SqliteRegistryTest, QueryReportsTheSizeFirstThenCopiesTheData) {
  HKey key = Create("K");
  // The text has 34 characters, so a length of 35 takes in the literal's terminating 0 byte.
  const std::string text("Service for GPS position and time.", 35);
  ASSERT_EQ(SetBytes(key, "Description", kRegSz, text), kErrorSuccess);

  uint32_t type = 0;
  uint32_t size = 0;
  ASSERT_EQ(registry_->QueryValue(key, "description", &type, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 35u);

  // One byte too short: the call has to report the 35 bytes needed and leave the buffer untouched,
  // not copy what fits.
  std::string buffer(34, 'x');
  size = 34;
  EXPECT_EQ(registry_->QueryValue(key, "Description", &type,
                                  reinterpret_cast<uint8_t*>(buffer.data()), &size),
            kErrorMoreData);
  EXPECT_EQ(size, 35u);
  EXPECT_EQ(buffer, std::string(34, 'x'));

  // With room to spare, size comes back as the 35 bytes copied and not the 40 offered. The type
  // pointer may be null.
  buffer.assign(40, 'x');
  size = 40;
  ASSERT_EQ(registry_->QueryValue(key, "Description", nullptr,
                                  reinterpret_cast<uint8_t*>(buffer.data()), &size),
            kErrorSuccess);
  EXPECT_EQ(size, 35u);
  EXPECT_EQ(buffer.substr(0, 35), text);

  EXPECT_EQ(registry_->QueryValue(key, "Missing", &type, nullptr, &size), kErrorFileNotFound);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(SqliteRegistryTest, ValuesKeepTheirTypeAndBytesExactly) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;
  };
  // The data is taken as plain bytes: a REG_SZ without its 0 byte gets none added, a type number
  // without a name is kept, and 0 bytes inside the data do not end it. The empty name is a value
  // of its own, and the last case is exactly the largest size allowed.
  const Case cases[] = {
      {"text", kRegSz, std::string("9600", 5)},
      {"text without end", kRegSz, "9600"},
      {"dword", kRegDword, std::string("\x01\x00\x00\x00", 4)},
      {"binary", kRegBinary, std::string("\x00\xFF\x00\x80", 4)},
      {"other type", 0x1234, "raw"},
      {"empty", kRegBinary, ""},
      {"", kRegSz, std::string("default", 8)},
      {"large", kRegBinary, std::string(kMaxRegistryValueSize, '\xA5')},
  };
  HKey key = Create("Types");
  // Writes the whole set before reading any of it, so a value that overwrote another would be
  // noticed.
  for (const Case& c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.bytes), kErrorSuccess);
  for (const Case& c : cases) {
    uint32_t type = 0;
    std::string bytes;
    ASSERT_EQ(Query(key, c.name, &type, &bytes), kErrorSuccess) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  // One byte over the limit. This and the two calls below are refused as bad parameters: a null
  // pointer with a size of 1, and a name with a 0 byte in it.
  std::string tooLarge(kMaxRegistryValueSize + 1, 'x');
  EXPECT_EQ(SetBytes(key, "too large", kRegBinary, tooLarge), kErrorInvalidParameter);
  EXPECT_EQ(registry_->SetValue(key, "null data", kRegBinary, nullptr, 1), kErrorInvalidParameter);
  EXPECT_EQ(SetBytes(key, std::string("a\0b", 3), kRegSz, "x"), kErrorInvalidParameter);
}

TEST_F(SqliteRegistryTest, DeleteValueRemovesOnlyThatValue) {
  HKey key = Create("K");
  ASSERT_EQ(SetBytes(key, "a", kRegSz, "1"), kErrorSuccess);
  ASSERT_EQ(SetBytes(key, "b", kRegSz, "2"), kErrorSuccess);
  // The first delete matches "a" through its other case; the second finds nothing left and says
  // so.
  EXPECT_EQ(registry_->DeleteValue(key, "A"), kErrorSuccess);
  EXPECT_EQ(registry_->DeleteValue(key, "a"), kErrorFileNotFound);
  std::vector<RegistryValue> values;
  ASSERT_EQ(registry_->ListValues(key, &values), kErrorSuccess);
  EXPECT_EQ(values, (std::vector<RegistryValue>{{"b", kRegSz, "2"}}));
}

TEST_F(SqliteRegistryTest, DeleteKeyTreeRemovesSubkeysAndValuesAndInvalidatesHandles) {
  // Two keys inside the tree to be deleted and one beside it, each with a value, so that the
  // delete can be checked for taking too little and too much.
  HKey parent = Create("Services\\Zeltrano");
  HKey child = Create("Services\\Zeltrano\\Parameters");
  HKey sibling = Create("Services\\Other");
  ASSERT_EQ(SetBytes(parent, "Type", kRegDword, std::string("\x10\0\0\0", 4)), kErrorSuccess);
  ASSERT_EQ(SetBytes(child, "COM Port", kRegSz, std::string("1", 2)), kErrorSuccess);
  ASSERT_EQ(SetBytes(sibling, "Type", kRegDword, std::string("\x10\0\0\0", 4)), kErrorSuccess);

  EXPECT_EQ(registry_->DeleteKeyTree(kHKeyLocalMachine, "services\\zeltrano"), kErrorSuccess);

  HKey probe = HKey::kNone;
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, "Services\\Zeltrano", &probe), kErrorFileNotFound);
  std::vector<std::string> names;
  // "Services" stays, because only the tree below the given path goes, and the path itself ends at
  // "Zeltrano".
  ASSERT_EQ(registry_->ListSubKeys(kHKeyLocalMachine, &names), kErrorSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"Services"});
  uint32_t type;
  std::string bytes;
  EXPECT_EQ(Query(sibling, "Type", &type, &bytes), kErrorSuccess);

  // A key made again under the same name is a new key: the old handle stays dead.
  HKey recreated = Create("Services\\Zeltrano\\Parameters");
  // Reading, writing and creating a subkey through a dead handle give kErrorKeyDeleted, which
  // differs from the kErrorFileNotFound of a live key without that value.
  EXPECT_EQ(Query(child, "COM Port", &type, &bytes), kErrorKeyDeleted);
  EXPECT_EQ(SetBytes(child, "COM Port", kRegSz, "2"), kErrorKeyDeleted);
  EXPECT_EQ(registry_->CreateKey(parent, "x", &probe), kErrorKeyDeleted);
  EXPECT_EQ(Query(recreated, "COM Port", &type, &bytes), kErrorFileNotFound);
  // A handle to a deleted key still has to be closed, and closing it succeeds.
  EXPECT_EQ(registry_->CloseKey(child), kErrorSuccess);

  EXPECT_EQ(registry_->DeleteKeyTree(kHKeyLocalMachine, "Services\\Zeltrano\\Missing"),
            kErrorFileNotFound);
  // The empty path stands for the root itself, which cannot be deleted.
  EXPECT_EQ(registry_->DeleteKeyTree(kHKeyLocalMachine, ""), kErrorInvalidParameter);
}

TEST_F(SqliteRegistryTest, HandlesAndPathsAreChecked) {
  HKey key = Create("K");
  EXPECT_EQ(registry_->CloseKey(key), kErrorSuccess);
  // A handle is good for one close; the second is an error. The predefined root is different:
  // closing it succeeds and leaves it usable, as the calls below show.
  EXPECT_EQ(registry_->CloseKey(key), kErrorInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(registry_->CloseKey(kHKeyLocalMachine), kErrorSuccess);

  uint32_t size = 0;
  EXPECT_EQ(registry_->QueryValue(key, "v", nullptr, nullptr, &size), kErrorInvalidHandle);
  EXPECT_EQ(SetBytes(HKey{12345}, "v", kRegSz, "x"), kErrorInvalidHandle);

  HKey opened = HKey::kNone;
  // A leading, a trailing and a doubled '\' each make an empty name. They are bad parameters for
  // opening as well as creating, not keys that were not found.
  for (const char* path : {"\\K", "K\\", "K\\\\L"}) {
    EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, path, &opened), kErrorInvalidParameter) << path;
    EXPECT_EQ(registry_->CreateKey(kHKeyLocalMachine, path, &opened), kErrorInvalidParameter) << path;
  }
  // The empty path opens the base key itself, so "k" can then be found below the new handle.
  ASSERT_EQ(registry_->OpenKey(kHKeyLocalMachine, "", &opened), kErrorSuccess);
  EXPECT_EQ(registry_->OpenKey(opened, "k", &key), kErrorSuccess);
}

// Files at the registry's path that are not a registry: reads find no key,
// writes fail and leave the file exactly as it was.
TEST_F(SqliteRegistryTest, AFileThatIsNotARegistryIsNeitherReadNorOverwritten) {
  std::string foreign;
  {
    std::string path = root_.path() + "/foreign.db";
    sqlite3* db = nullptr;
    // Builds a well-formed SQLite database with a table of its own, so being readable by SQLite is
    // not enough to pass as a registry.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE keys(x); INSERT INTO keys VALUES(1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    foreign = ReadFile(path);
  }
  std::string damaged;
  {
    HKey key = Create("SYSTEM\\CurrentControlSet\\Services\\Zeltrano\\Parameters");
    // 200 values of 100 bytes are about 20,000 bytes of data, which carries the file past the 8192
    // bytes required below and leaves pages to overwrite.
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(SetBytes(key, "value " + std::to_string(i), kRegSz, std::string(100, 'v')),
                kErrorSuccess);
    }
    damaged = ReadFile(dbPath());
    ASSERT_GT(damaged.size(), 8192u);
    // Pages 2 and beyond are overwritten; the header stays a registry's.
    std::memset(damaged.data() + 4096, 0x5A, damaged.size() - 4096);
    // The path has to be free again, as each case below writes its own file there.
    std::remove(dbPath().c_str());
  }
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", "COM Port=3\n"},
      {"garbage", std::string(8192, '\xEE')},
      {"other database", foreign},
      {"damaged registry", damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dbPath(), c.bytes);
    HKey key = HKey::kNone;
    // Reads may fail with whichever error fits the file, but writes have to give kErrorBadDb.
    EXPECT_NE(registry_->OpenKey(kHKeyLocalMachine,
                                 "SYSTEM\\CurrentControlSet\\Services\\Zeltrano\\Parameters", &key),
              kErrorSuccess);
    EXPECT_EQ(key, HKey::kNone);
    EXPECT_EQ(registry_->CreateKey(kHKeyLocalMachine, "SYSTEM\\New", &key), kErrorBadDb);
    std::vector<std::string> names;
    EXPECT_NE(registry_->ListSubKeys(kHKeyLocalMachine, &names), kErrorSuccess);
    EXPECT_EQ(registry_->DeleteKeyTree(kHKeyLocalMachine, "SYSTEM"), kErrorBadDb);
    // Compared after both failed writes, byte for byte, so even a change to the header would show.
    EXPECT_EQ(ReadFile(dbPath()), c.bytes);
  }
}

TEST_F(SqliteRegistryTest, SeesWhatAnotherRegistryObjectChangedOrReplaced) {
  HKey key = Create("K");
  ASSERT_EQ(SetBytes(key, "v", kRegSz, "1"), kErrorSuccess);
  auto other = NewSqliteRegistry(dbPath());
  HKey otherKey = HKey::kNone;
  ASSERT_EQ(other->OpenKey(kHKeyLocalMachine, "k", &otherKey), kErrorSuccess);
  // Written through the second object while key, opened by the first, stays open. The query below
  // must return the new data without reopening anything.
  ASSERT_EQ(other->SetValue(otherKey, "v", kRegSz, reinterpret_cast<const uint8_t*>("2"), 1),
            kErrorSuccess);
  uint32_t type;
  std::string bytes;
  ASSERT_EQ(Query(key, "v", &type, &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "2");

  // Takes the file away under both objects. Neither may go on using the old contents: first no key
  // is found, then the file that other makes anew holds "L" but not "K".
  ASSERT_EQ(std::remove(dbPath().c_str()), 0);
  HKey probe = HKey::kNone;
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, "K", &probe), kErrorFileNotFound);
  ASSERT_EQ(other->CreateKey(kHKeyLocalMachine, "L", &probe), kErrorSuccess);
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, "K", &probe), kErrorFileNotFound);
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, "L", &probe), kErrorSuccess);
}

TEST_F(SqliteRegistryTest, AnEmptyFileIsAnEmptyRegistry) {
  WriteFile(dbPath(), "");
  HKey key = HKey::kNone;
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, "SYSTEM", &key), kErrorFileNotFound);
  // Opening a key must leave the file at zero bytes; only the create that follows turns it into a
  // registry.
  EXPECT_EQ(ReadFile(dbPath()), "");
  ASSERT_EQ(registry_->CreateKey(kHKeyLocalMachine, "SYSTEM", &key), kErrorSuccess);
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, "system", &key), kErrorSuccess);
}

TEST_F(SqliteRegistryTest, AWriterWaitsForAnotherWriterToFinish) {
  HKey key = Create("K");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
  // The second connection now holds the database exclusively, so the write below meets a lock and
  // has to wait for it instead of failing at once.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Commits after 200 ms from another thread, since the main thread is by then blocked in
  // SetBytes.
  std::thread finisher([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(SetBytes(key, "v", kRegSz, "1"), kErrorSuccess);
  // The thread uses the connection, so it has to end before the connection is closed.
  finisher.join();
  sqlite3_close(other);
  uint32_t type;
  std::string bytes;
  EXPECT_EQ(Query(key, "v", &type, &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "1");
}

// Runs `body` in a child process whose exit status is body's result.
template <typename Body>
pid_t Spawn(Body body) {
  pid_t pid = fork();
  // _exit runs no destructors, so the child does not tear down the fixture objects it inherited
  // from the parent. The parent sees only the low 8 bits of the result.
  if (pid == 0) _exit(body());
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  // 255 stands for a failed fork, a failed wait and a child ended by a signal, so none of these
  // looks like the success status 0.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 255;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST_F(SqliteRegistryTest, TwoProcessesWritingTheSameKeyAtOnceLoseNothing) {
  constexpr int kWrites = 100;
  // Only "Shared" exists beforehand. Both children create "Shared\Sub", so they also compete to be
  // the first to make it.
  Create("Shared");
  auto writer = [&](const char* prefix) {
    return Spawn([&] {
      // Each child opens its own registry after the fork, because a SQLite connection must not be
      // carried across one.
      auto registry = NewSqliteRegistry(dbPath());
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        HKey key = HKey::kNone;
        std::string text = std::to_string(i);
        if (registry->CreateKey(kHKeyLocalMachine, "Shared\\Sub", &key) != kErrorSuccess ||
            registry->SetValue(key, prefix + text, kRegSz,
                               reinterpret_cast<const uint8_t*>(text.c_str()),
                               static_cast<uint32_t>(text.size() + 1)) != kErrorSuccess ||
            registry->CloseKey(key) != kErrorSuccess) {
          std::fprintf(stderr, "write %s%d failed: %u\n", prefix, i, GetLastError());
          ++failures;
        }
      }
      // At most 100, which fits an exit status without wrapping round to 0.
      return failures;
    });
  };
  // Both children are started before the first wait; waiting in between would run them one after
  // the other.
  pid_t first = writer("a");
  pid_t second = writer("b");
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(Wait(second), 0);

  HKey key = HKey::kNone;
  ASSERT_EQ(registry_->OpenKey(kHKeyLocalMachine, "shared\\sub", &key), kErrorSuccess);
  std::vector<RegistryValue> values;
  ASSERT_EQ(registry_->ListValues(key, &values), kErrorSuccess);
  // The prefixes keep the names apart, a0 to a99 and b0 to b99, so a lost write leaves fewer than
  // 200.
  EXPECT_EQ(values.size(), 2u * kWrites);
  std::vector<std::string> names;
  ASSERT_EQ(registry_->ListSubKeys(kHKeyLocalMachine, &names), kErrorSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"Shared"});
}

// A child process that runs as user nobody (the test runs as root) and
// answers through a pipe; `body` returns the child's exit status.
template <typename Body>
pid_t SpawnAsNobody(Body body) {
  return Spawn([&] {
    const passwd* nobody = getpwnam("nobody");
    uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    // Groups go first and the user last, since after setuid the process no longer has the right to
    // change its groups. 128 is a bit that the body used with this function leaves free.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 128;
    return body();
  });
}

// Another user who keeps a read transaction open, on every file of the
// registry that user can open, and locks what can be locked: the owner's
// writes go through at once all the same, and the reader sees them.
TEST_F(SqliteRegistryTest, AnotherUsersReaderNeverHoldsUpAWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to read as another user";
  // Lets the other user enter the folder; the modes of the files inside decide what can be read
  // there.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  HKey key = Create("SYSTEM\\Params");
  ASSERT_EQ(SetBytes(key, "COM Port", kRegSz, std::string("3", 2)), kErrorSuccess);

  // Two pipes fix the order: through held the child says that its transaction and lock are in
  // place, through release the parent says that its writes are done.
  int held[2];
  int release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t reader = SpawnAsNobody([&] {
    // Each side closes the ends it does not use. If the other process dies, a blocked read then
    // returns 0 instead of waiting for good.
    close(held[0]);
    close(release[1]);
    // Each check sets its own bit, up to 32, so the exit status tells which ones failed.
    int failed = 0;
    // The database itself stays closed to this user.
    if (open(dbPath().c_str(), O_RDONLY) >= 0) failed |= 1;
    // An open read transaction on the copy, as sqlite3 would keep it ...
    sqlite3* copy = nullptr;
    // BEGIN alone takes no lock in SQLite; the SELECT after it starts the read, and the open
    // transaction keeps it going.
    if (sqlite3_open_v2((dbPath() + ".readers").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(copy, "BEGIN; SELECT count(*) FROM key_values;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      failed |= 2;
    }
    // ... and a read lock on all of the copy.
    int fd = open((dbPath() + ".readers").c_str(), O_RDONLY);
    // l_start and l_len are 0 from the initializer, and a length of 0 reaches to the end of the
    // file however far it grows. fd is left open, because closing it would drop the process's
    // locks on the file.
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0) failed |= 4;
    auto registry = NewSqliteRegistry(dbPath());
    HKey params = HKey::kNone;
    if (registry->OpenKey(kHKeyLocalMachine, "SYSTEM\\Params", &params) != kErrorSuccess) failed |= 8;
    char done = 0;
    // Sends the signal once everything above has been tried, then blocks until the parent has
    // written.
    if (write(held[1], "h", 1) != 1 || read(release[0], &done, 1) != 1) failed |= 16;
    // The owner has written meanwhile: the next read sees it.
    char buffer[8] = {};
    uint32_t size = sizeof buffer;
    // Uses the handle opened before the parent's write, so the value must be read afresh: "4", not
    // "3".
    if (registry->QueryValue(params, "COM Port", nullptr, reinterpret_cast<uint8_t*>(buffer), &size) !=
            kErrorSuccess ||
        std::string(buffer) != "4") {
      failed |= 32;
    }
    sqlite3_close(copy);
    return failed;
  });
  close(held[1]);
  close(release[0]);
  char ready = 0;
  // Without this wait the writes could finish before the child holds anything, and the test would
  // prove nothing.
  ASSERT_EQ(read(held[0], &ready, 1), 1);

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(SetBytes(key, "COM Port", kRegSz, std::string("4", 2)), kErrorSuccess);
  HKey created = HKey::kNone;
  EXPECT_EQ(registry_->CreateKey(kHKeyLocalMachine, "SYSTEM\\Other", &created), kErrorSuccess);
  EXPECT_EQ(registry_->DeleteKeyTree(kHKeyLocalMachine, "SYSTEM\\Other"), kErrorSuccess);
  // The time is only printed. What fails the test is a write that returns an error.
  std::printf("writes while another user reads: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  ASSERT_EQ(write(release[1], "r", 1), 1);
  EXPECT_EQ(Wait(reader), 0);
  close(held[0]);
  close(release[1]);
}

// A process without the right to write: as root, a child that has dropped
// to an unprivileged user; otherwise a child facing read-only files.
TEST_F(SqliteRegistryTest, AProcessWithoutWriteRightsReadsButChangesNothing) {
  HKey key = Create("SYSTEM\\Params");
  ASSERT_EQ(SetBytes(key, "COM Port", kRegSz, std::string("3", 2)), kErrorSuccess);
  registry_->CloseKey(key);
  // The raw bytes to compare with at the end, after the refused writes.
  const std::string before = ReadFile(dbPath());
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  // A folder without a registry, where the child may not create files: in the root case it belongs
  // to root, otherwise its write permission is removed below.
  const std::string otherFolder = root_.path() + "/other";
  ASSERT_EQ(mkdir(otherFolder.c_str(), 0755), 0);
  const bool root = geteuid() == 0;
  if (!root) {
    ASSERT_EQ(chmod(dbPath().c_str(), 0444), 0);
    ASSERT_EQ(chmod(otherFolder.c_str(), 0555), 0);
    // Without write permission on the folder, no new file such as SQLite's journal can be made
    // beside the database.
    ASSERT_EQ(chmod(root_.path().c_str(), 0555), 0);
  }

  // Each failed expectation sets its own bit of the exit status.
  int status = Wait(Spawn([&] {
    // Rights are dropped in the child alone, so the parent can still read and check the files as
    // root. The group is changed before the user, while the process still may.
    if (root) {
      const passwd* nobody = getpwnam("nobody");
      uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
      if (setgid(uid) != 0 || setuid(uid) != 0) return 128;
    }
    auto registry = NewSqliteRegistry(dbPath());
    int failed = 0;
    HKey params = HKey::kNone;
    // Reading has to work although writing does not. As another user the child cannot open the
    // 0600 database and depends on the copy beside it.
    if (registry->OpenKey(kHKeyLocalMachine, "SYSTEM\\Params", &params) != kErrorSuccess) {
      failed |= 1;
    }
    char buffer[8] = {};
    uint32_t size = sizeof buffer;
    if (registry->QueryValue(params, "COM Port", nullptr, reinterpret_cast<uint8_t*>(buffer),
                             &size) != kErrorSuccess ||
        std::string(buffer) != "3") {
      failed |= 2;
    }
    // The array holds '4' and its 0 byte, the 2 bytes passed below.
    const uint8_t text[] = "4";
    if (registry->SetValue(params, "COM Port", kRegSz, text, 2) != kErrorAccessDenied ||
        GetLastError() != kErrorAccessDenied) {
      failed |= 4;
    }
    if (registry->DeleteValue(params, "COM Port") != kErrorAccessDenied) failed |= 8;
    HKey created = HKey::kNone;
    // A refused create must also leave the handle at kNone, the value it had before the call.
    if (registry->CreateKey(kHKeyLocalMachine, "SYSTEM\\New", &created) != kErrorAccessDenied ||
        created != HKey::kNone) {
      failed |= 16;
    }
    if (registry->DeleteKeyTree(kHKeyLocalMachine, "SYSTEM") != kErrorAccessDenied) failed |= 32;
    // Here no database exists yet, so the refusal has to come from creating the file and not from
    // writing to one.
    auto fresh = NewSqliteRegistry(otherFolder + "/registry.db");
    if (fresh->CreateKey(kHKeyLocalMachine, "SYSTEM", &created) != kErrorAccessDenied) {
      failed |= 64;
    }
    return failed;
  }));
  // Makes the folders writable again before the checks, since files in a read-only folder cannot
  // be removed by an ordinary user.
  if (!root) {
    chmod(root_.path().c_str(), 0755);
    chmod(otherFolder.c_str(), 0755);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dbPath()), before);
  EXPECT_FALSE(PathExists(otherFolder + "/registry.db"));
  // SQLite names its rollback journal after the database with "-journal" added; a refused write
  // must not leave one behind.
  EXPECT_FALSE(PathExists(dbPath() + "-journal"));
}

}  // namespace
}  // namespace zeltrano
