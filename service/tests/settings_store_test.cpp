/*
 * Tests how the service's settings are read from and written to a registry that lives in a SQLite
 * file below a temporary root. The fixture's helpers come in two kinds: Store and StoredValues
 * handle raw values with their type and bytes, while Read goes through ReadSettings, so each side
 * of the store can be checked without the other. Later tests replace the registry by a failing
 * one, damage its file, or write from a child process without rights.
 */
#include "service/settings_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

// Settings unlike the defaults, so that a field left unchanged shows.
constexpr ServiceSettings kUntouched{11, 1200, 0, 1};

class SettingsStoreTest : public ::testing::Test {
 protected:
  // The initializer of registry_ calls this while the fixture is being built, so it may use root_
  // but nothing declared after it.
  std::string dbPath() const { return root_.path() + "/registry.db"; }

  // Stores one raw value into the settings key.
  void Store(const std::string& name, uint32_t type, const std::string& bytes) {
    HKey key = HKey::kNone;
    // CreateKey makes the key when it is missing, so a test can store into an empty registry. A
    // failed ASSERT here leaves only this helper, and the test goes on with the failure recorded.
    ASSERT_EQ(registry_->CreateKey(kHKeyLocalMachine, SettingsKeyPath(), &key), kErrorSuccess);
    // The bytes go in exactly as given, with no 0 byte added, which lets a case store a text
    // without its terminator.
    ASSERT_EQ(registry_->SetValue(key, name, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size())),
              kErrorSuccess);
    registry_->CloseKey(key);
  }

  // A key that cannot be opened and a key without values both give an empty list.
  std::vector<RegistryValue> StoredValues(const std::string& path) {
    std::vector<RegistryValue> values;
    HKey key = HKey::kNone;
    if (registry_->OpenKey(kHKeyLocalMachine, path, &key) == kErrorSuccess) {
      registry_->ListValues(key, &values);
      registry_->CloseKey(key);
    }
    return values;
  }

  ServiceSettings Read() {
    // Starting from kUntouched instead of the defaults tells a field that was skipped from one
    // that was set to its default.
    ServiceSettings settings = kUntouched;
    ReadSettings(settings, *registry_);
    return settings;
  }

  // Must stay declared before registry_: the database path comes from it, and members are
  // destroyed in reverse order, so the registry goes before its folder does.
  TemporaryRoot root_;
  std::unique_ptr<Registry> registry_ = NewSqliteRegistry(dbPath());
};

TEST_F(SettingsStoreTest, KeysOfTheService) {
  EXPECT_EQ(ServiceKeyPath(), "SYSTEM\\CurrentControlSet\\Services\\Zeltrano");
  EXPECT_EQ(SettingsKeyPath(), "SYSTEM\\CurrentControlSet\\Services\\Zeltrano\\Parameters");
}

TEST_F(SettingsStoreTest, WithoutTheSettingsKeyTheFieldsStayAsTheyAre) {
  EXPECT_EQ(Read(), kUntouched);
  // Two starting points show that ReadSettings fills in no defaults of its own: these come from
  // ServiceSettings itself.
  ServiceSettings defaults;
  ReadSettings(defaults, *registry_);
  EXPECT_EQ(defaults, (ServiceSettings{0, 4800, 0, 0}));
}

// One stored value and what it makes of its field.
TEST_F(SettingsStoreTest, ReadsEachTextValueWithThePercentIRule) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;
    ServiceSettings expected;
  };
  // The explicit length is needed because the constructor without it would stop at the first 0
  // byte and leave one byte of the four.
  const std::string dword1("\x01\x00\x00\x00", 4);
  const std::string dword55("\x37\x00\x00\x00", 4);  // the bytes of the text "7"
  // The expected numbers stand in the order port, baud, time sync, data log. A length one above
  // the text's takes in the literal's 0 byte, so ("", 1) is a lone 0 byte while "" is no data at
  // all. 4294967296 is 2 to the 32nd and would wrap to port 0 if it were not refused. The flags
  // become 0 or 1, so "2" and "-1" both give 1, but "abc" leaves the flag alone.
  const Case cases[] = {
      {"COM Port", kRegSz, std::string("0x10", 5), {16, 1200, 0, 1}},
      {"COM Port", kRegSz, std::string("010", 4), {8, 1200, 0, 1}},
      {"COM Port", kRegSz, std::string(" 7", 3), {7, 1200, 0, 1}},
      {"COM Port", kRegSz, std::string("7abc", 5), {7, 1200, 0, 1}},
      {"COM Port", kRegSz, std::string("abc", 4), kUntouched},
      {"COM Port", kRegSz, std::string("", 1), kUntouched},
      {"COM Port", kRegSz, "", kUntouched},
      {"COM Port", kRegSz, "12", {12, 1200, 0, 1}},  // stored without its 0 byte
      {"COM Port", kRegSz, std::string("5\0" "9", 3), {5, 1200, 0, 1}},
      {"COM Port", kRegSz, std::string("-3", 3), {-3, 1200, 0, 1}},
      {"COM Port", kRegSz, std::string("4294967296", 11), kUntouched},
      {"com port", kRegSz, std::string("4", 2), {4, 1200, 0, 1}},
      {"COM Port", kRegDword, dword1, kUntouched},
      {"COM Port", kRegDword, dword55, kUntouched},
      {"COM Port", kRegExpandSz, std::string("5", 2), kUntouched},
      {"COM Port", kRegBinary, std::string(kMaxRegistryValueSize - 1, ' ') + "9", kUntouched},
      {"COM Baud", kRegSz, std::string("9600", 5), {11, 9600, 0, 1}},
      {"Time Sync", kRegSz, std::string("2", 2), {11, 1200, 1, 1}},
      {"Time Sync", kRegSz, std::string("-1", 3), {11, 1200, 1, 1}},
      {"Time Sync", kRegSz, std::string("abc", 4), kUntouched},
      {"Data Log", kRegSz, std::string("0", 2), {11, 1200, 0, 0}},
      {"Data Log", kRegSz, std::string("0x0", 4), {11, 1200, 0, 0}},
      {"Data Log", kRegDword, dword1, kUntouched},
  };
  for (const Case& c : cases) {
    // Cut to 20 bytes because one case holds a value of kMaxRegistryValueSize bytes, which would
    // swamp the message.
    SCOPED_TRACE(std::string(c.name) + " = \"" + c.bytes.substr(0, 20) + "\"");
    // Each case must find its own value only: the port 16 of the first case would otherwise still
    // be there when the "COM Baud" case expects 11. The result is not checked, as there is no tree
    // yet on the first pass.
    registry_->DeleteKeyTree(kHKeyLocalMachine, "SYSTEM");
    Store(c.name, c.type, c.bytes);
    EXPECT_EQ(Read(), c.expected);
  }
}

// A value of another type than REG_SZ is never read as text (the DWORD 53
// would read as the text "5"); the notes name it with its type, in the
// order of the values, and say nothing of REG_SZ values.
TEST_F(SettingsStoreTest, ValuesOfAnotherTypeAreNamedInTheNotesAndIgnored) {
  Store("COM Port", kRegDword, std::string("\x35\x00\x00\x00", 4));
  Store("COM Baud", kRegSz, std::string("9600", 5));
  Store("Data Log", kRegBinary, std::string("1", 2));
  // 0x31 is the character "1", which would switch the checksum option on if these bytes were read
  // as text.
  Store("NMEA Checksum", kRegDword, std::string("\x31\x00\x00\x00", 4));
  ServiceSettings settings = kUntouched;
  std::vector<std::string> notes;
  ReadSettings(settings, *registry_, &notes);
  EXPECT_EQ(settings, (ServiceSettings{11, 9600, 0, 1}));
  // The same notes go into both readers, so the second has to append to what the first left there.
  EXPECT_EQ(ReadReceiverOptions(*registry_, &notes), ReceiverOptions{});
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Einstellung \"COM Port\" ignoriert: Typ REG_DWORD statt REG_SZ.",
                       "Einstellung \"Data Log\" ignoriert: Typ REG_BINARY statt REG_SZ.",
                       "Einstellung \"NMEA Checksum\" ignoriert: Typ REG_DWORD statt REG_SZ.",
                   }));
}

// The values beyond the four: absent, each gives its default; present,
// they never touch the four settings.
TEST_F(SettingsStoreTest, ReceiverOptionsComeFromTheirOwnValues) {
  EXPECT_EQ(ReadReceiverOptions(*registry_), ReceiverOptions{});  // no key
  Store("COM Port", kRegSz, std::string("3", 2));
  EXPECT_EQ(ReadReceiverOptions(*registry_), ReceiverOptions{});  // key without them

  struct Case {
    const char* name;
    std::string bytes;
    ReceiverOptions expected;
  };
  // The expected fields are the talkers, the checksum flag and the socket path. An empty talker
  // list falls back to GP, and a checksum text that is no number, such as "yes", counts as off.
  const Case cases[] = {
      {"NMEA Talkers", std::string("GP GN GL", 9), {{"GP", "GN", "GL"}, false, ""}},
      {"NMEA Talkers", std::string("GN", 3), {{"GN"}, false, ""}},
      {"NMEA Talkers", std::string("", 1), {{"GP"}, false, ""}},
      {"NMEA Checksum", std::string("1", 2), {{"GP"}, true, ""}},
      {"NMEA Checksum", std::string("0", 2), {{"GP"}, false, ""}},
      {"NMEA Checksum", std::string("yes", 4), {{"GP"}, false, ""}},
      {"Chrony Socket", std::string("/run/chrony.zeltrano.sock", 26),
       {{"GP"}, false, "/run/chrony.zeltrano.sock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = \"" + c.bytes + "\"");
    registry_->DeleteKeyTree(kHKeyLocalMachine, "SYSTEM");
    Store(c.name, kRegSz, c.bytes);
    EXPECT_EQ(ReadReceiverOptions(*registry_), c.expected);
    EXPECT_EQ(Read(), kUntouched);
  }
}

TEST_F(SettingsStoreTest, WritesFourTextValuesWithTheirZeroByte) {
  WriteSettings(3, 9600, 1, 1, *registry_);
  // The list is expected in the order of the value names, so COM Baud comes before COM Port
  // although the port is the first argument.
  EXPECT_EQ(StoredValues(SettingsKeyPath()),
            (std::vector<RegistryValue>{{"COM Baud", kRegSz, std::string("9600", 5)},
                                        {"COM Port", kRegSz, std::string("3", 2)},
                                        {"Data Log", kRegSz, std::string("1", 2)},
                                        {"Time Sync", kRegSz, std::string("1", 2)}}));
  ServiceSettings settings;
  ReadSettings(settings, *registry_);
  EXPECT_EQ(settings, (ServiceSettings{3, 9600, 1, 1}));
}

TEST_F(SettingsStoreTest, WriteThenReadGivesTheSameNumbersAndFlagsAsZeroOrOne) {
  struct Case {
    ServiceSettings written;
    ServiceSettings read;
  };
  // The port and baud numbers must survive up to the limits of int32_t, while a flag other than 0
  // comes back as 1, even for negative values such as INT32_MIN.
  const Case cases[] = {
      {{0, 4800, 0, 0}, {0, 4800, 0, 0}},
      {{16, 115200, 1, 0}, {16, 115200, 1, 0}},
      {{-1, INT32_MIN, 2, -1}, {-1, INT32_MIN, 1, 1}},
      {{INT32_MAX, 0, INT32_MIN, 7}, {INT32_MAX, 0, 1, 1}},
  };
  // No clearing is needed between the cases, since each write replaces all four values of the one
  // before.
  for (const Case& c : cases) {
    WriteSettings(c.written.comPort, c.written.comBaud, c.written.timeSync, c.written.dataLog,
                  *registry_);
    EXPECT_EQ(Read(), c.read);
  }
}

// Fails the setting of one value name; everything else goes to the registry.
class FailingOneValue : public Registry {
 public:
  // Keeps only a reference to the inner registry, which must therefore outlive this object.
  FailingOneValue(Registry& inner, std::string failing) : inner_(inner), failing_(failing) {}
  uint32_t OpenKey(HKey p, std::string_view s, HKey* r) override { return inner_.OpenKey(p, s, r); }
  uint32_t CreateKey(HKey p, std::string_view s, HKey* r) override {
    return inner_.CreateKey(p, s, r);
  }
  uint32_t CloseKey(HKey k) override { return inner_.CloseKey(k); }
  uint32_t QueryValue(HKey k, std::string_view n, uint32_t* t, uint8_t* d, uint32_t* s) override {
    return inner_.QueryValue(k, n, t, d, s);
  }
  uint32_t SetValue(HKey k, std::string_view n, uint32_t t, const uint8_t* d, uint32_t s) override {
    // The name is compared exactly, unlike in the registry below, which finds "COM Port" by "com
    // port" too. The failing name must be spelled as the writer spells it. The refused call never
    // reaches the inner registry, so nothing is stored for it.
    return n == failing_ ? kErrorAccessDenied : inner_.SetValue(k, n, t, d, s);
  }
  uint32_t DeleteValue(HKey k, std::string_view n) override { return inner_.DeleteValue(k, n); }
  uint32_t DeleteKeyTree(HKey p, std::string_view s) override { return inner_.DeleteKeyTree(p, s); }
  uint32_t ListSubKeys(HKey k, std::vector<std::string>* n) override {
    return inner_.ListSubKeys(k, n);
  }
  uint32_t ListValues(HKey k, std::vector<RegistryValue>* v) override {
    return inner_.ListValues(k, v);
  }

 private:
  Registry& inner_;
  std::string failing_;
};

TEST_F(SettingsStoreTest, AValueThatCannotBeSetLeavesTheOthersWritten) {
  FailingOneValue registry(*registry_, "COM Baud");
  WriteSettings(5, 19200, 0, 1, registry);
  // The baud rate 1200 is the one from kUntouched: the refused value is absent, and the port
  // written with it and both flags still arrive.
  EXPECT_EQ(Read(), (ServiceSettings{5, 1200, 0, 1}));
  EXPECT_EQ(StoredValues(SettingsKeyPath()).size(), 3u);
}

TEST_F(SettingsStoreTest, ADamagedRegistryLeavesTheDefaultsAndIsNotOverwritten) {
  // A short text, a block of zeros and a longer run of one byte; none of them begins with the
  // header of a SQLite database.
  const std::string contents[] = {"COM Port=3\n", std::string(4096, '\0'),
                                  std::string(10000, '\xEE')};
  for (const std::string& bytes : contents) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the registry looks at it.
    std::ofstream(dbPath(), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(Read(), kUntouched);
    WriteSettings(3, 9600, 1, 1, *registry_);
    EXPECT_EQ(ReadFile(dbPath()), bytes);
  }
}

TEST_F(SettingsStoreTest, AWriterWithoutRightsChangesNothingAndSaysNothing) {
  WriteSettings(3, 9600, 1, 1, *registry_);
  const std::string before = ReadFile(dbPath());
  // The child may run as another user, who must be able to enter the folder and read the file but
  // not write there.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const bool root = geteuid() == 0;
  // Without root, taking away the write permissions is enough. The folder loses its own as well,
  // because SQLite creates its journal beside the database.
  if (!root) {
    ASSERT_EQ(chmod(dbPath().c_str(), 0444), 0);
    ASSERT_EQ(chmod(root_.path().c_str(), 0555), 0);
  }
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(output[1], 1);
    dup2(output[1], 2);
    // Permission bits do not stop root, so the child has to become an ordinary user instead.
    if (root) {
      const passwd* nobody = getpwnam("nobody");
      uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
      // The group goes first, because after setuid the process no longer has the right to change
      // it. Status 2 keeps a failed change of user apart from a description that was written,
      // which gives 1.
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    }
    // A SQLite connection must not be carried across fork, so the child opens its own instead of
    // using registry_.
    auto registry = NewSqliteRegistry(dbPath());
    WriteSettings(4, 4800, 0, 0, *registry);
    // _exit runs neither the destructors nor the exit handlers that the child copied from the test
    // process.
    _exit(WriteServiceDescription(*registry) ? 1 : 0);
  }
  // The loop below ends only when every write end is closed, and this process holds one of them.
  close(output[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Entries of a folder can be removed only while it is writable, so the permission comes back
  // before the test ends.
  if (!root) chmod(root_.path().c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said, "");
  EXPECT_EQ(ReadFile(dbPath()), before);
  EXPECT_EQ(Read(), (ServiceSettings{3, 9600, 1, 1}));
}

TEST_F(SettingsStoreTest, TheDescriptionGoesIntoAnExistingServiceKeyOnly) {
  EXPECT_FALSE(WriteServiceDescription(*registry_));
  HKey key = HKey::kNone;
  // The refused description must not have created the service key on its way.
  EXPECT_EQ(registry_->OpenKey(kHKeyLocalMachine, ServiceKeyPath(), &key), kErrorFileNotFound);

  ASSERT_EQ(registry_->CreateKey(kHKeyLocalMachine, ServiceKeyPath(), &key), kErrorSuccess);
  registry_->CloseKey(key);
  EXPECT_TRUE(WriteServiceDescription(*registry_));
  // The length 35 is the 34 characters of the text and its 0 byte.
  EXPECT_EQ(StoredValues(ServiceKeyPath()),
            (std::vector<RegistryValue>{
                {"Description", kRegSz, std::string("Service for GPS position and time.", 35)}}));
}

TEST_F(SettingsStoreTest, RegistryKeyHoldsAtMostOneKeyAndClosesIt) {
  RegistryKey key(*registry_);
  std::string text = "unchanged";
  EXPECT_FALSE(key.QueryText("COM Port", &text));
  EXPECT_FALSE(key.SetText("COM Port", "1"));
  EXPECT_FALSE(key.Open(kHKeyLocalMachine, SettingsKeyPath()));
  // Asked directly after the failed Open, before another call can set a different error.
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(key.IsOpen());

  ASSERT_TRUE(key.Create(kHKeyLocalMachine, SettingsKeyPath()));
  // All 5 bytes are handed over, but reading stops at the first 0 byte and gives "ab". The query
  // below also spells the name in lower case.
  EXPECT_TRUE(key.SetText("Name", std::string("ab\0cd", 5)));
  EXPECT_TRUE(key.QueryText("name", &text));
  EXPECT_EQ(text, "ab");
  EXPECT_FALSE(key.QueryText("Missing", &text));
  // A failed query leaves the caller's text as it was, here still the result of the query before.
  EXPECT_EQ(text, "ab");
  // This opens while the settings key is still held. The service key exists because creating the
  // settings key made its parent too.
  ASSERT_TRUE(key.Open(kHKeyLocalMachine, ServiceKeyPath()));
  key.Close();
  key.Close();
  EXPECT_FALSE(key.IsOpen());
}

}  // namespace
}  // namespace zeltrano
