// Windows' own reg.exe, run as a child process, and the registry of the
// service: the service's settings written with reg.exe are what the
// service reads, and what the service writes reg.exe shows. Each run works
// on a service key of its own, which reg.exe deletes.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"
#include "service/scan_integer.h"
#include "service/settings_store.h"
#include "tests/windows/child_process.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

struct RegRun {
  std::optional<unsigned long> exitCode;
  std::string output;
};

class RegExeTest : public ::testing::Test {
 protected:
  RegExeTest()
      : serviceKey("SYSTEM\\CurrentControlSet\\Services\\ZeltranoRegTest" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())),
        settingsKey(serviceKey + "\\Parameters") {}
  ~RegExeTest() override { registry.DeleteKeyTree(kHKeyLocalMachine, serviceKey); }

  // reg.exe with `arguments`, after it has ended.
  RegRun Reg(const std::string& arguments) {
    ChildProcess child("reg.exe " + arguments);
    EXPECT_TRUE(child.started()) << arguments;
    RegRun run;
    run.exitCode = child.Wait(30s);
    run.output = child.Output();
    return run;
  }

  // reg add of one value of the settings key.
  void Add(const std::string& name, const std::string& type, const std::string& data) {
    RegRun run = Reg("add HKLM\\" + settingsKey + " /v \"" + name + "\" /t " + type + " /d " + data + " /f");
    EXPECT_EQ(run.exitCode, 0u) << name << run.output;
  }

  std::vector<RegistryValue> StoredValues() {
    std::vector<RegistryValue> values;
    HKey key = HKey::kNone;
    EXPECT_EQ(registry.OpenKey(kHKeyLocalMachine, settingsKey, &key), kErrorSuccess);
    registry.ListValues(key, &values);
    registry.CloseKey(key);
    return values;
  }

  Registry& registry = Registry::Default();
  const std::string serviceKey;
  const std::string settingsKey;
};

// The service stores each setting as the text of its number (REG_SZ, with
// its 0 byte) and reads it with the "%i" rule: reg.exe's REG_SZ is the same.
TEST_F(RegExeTest, TextValuesAreStoredAsTheServiceStoresThemAndReadAsNumbers) {
  const struct {
    const char* name;
    const char* number;
  } settings[] = {{"COM Port", "7"}, {"COM Baud", "9600"}, {"Data Log", "1"}, {"Time Sync", "0"}};
  for (const auto& setting : settings) Add(setting.name, "REG_SZ", setting.number);

  EXPECT_EQ(StoredValues(), (std::vector<RegistryValue>{{"COM Baud", kRegSz, std::string("9600", 5)},
                                                        {"COM Port", kRegSz, std::string("7", 2)},
                                                        {"Data Log", kRegSz, std::string("1", 2)},
                                                        {"Time Sync", kRegSz, std::string("0", 2)}}));
  RegistryKey key(registry);
  ASSERT_TRUE(key.Open(kHKeyLocalMachine, settingsKey));
  for (const auto& setting : settings) {
    std::string text;
    ASSERT_TRUE(key.QueryText(setting.name, &text)) << setting.name;
    EXPECT_EQ(ScanInteger(text), std::stoi(setting.number)) << setting.name;
  }
}

// A REG_DWORD reaches the service with its type, so that the service never
// reads it as text (the DWORD 53 would read as "5"); the package's README
// says REG_SZ for that reason.
TEST_F(RegExeTest, ADwordComesWithItsTypeAndIsNeverReadAsText) {
  Add("COM Port", "REG_DWORD", "53");
  EXPECT_EQ(StoredValues(), (std::vector<RegistryValue>{{"COM Port", kRegDword, std::string("\x35\0\0\0", 4)}}));
  RegistryKey key(registry);
  ASSERT_TRUE(key.Open(kHKeyLocalMachine, settingsKey));
  std::string text;
  uint32_t type = kRegNone;
  ASSERT_TRUE(key.QueryText("COM Port", &text, &type));
  EXPECT_EQ(type, static_cast<uint32_t>(kRegDword));
  EXPECT_EQ(SettingTypeNote("COM Port", type), "Einstellung \"COM Port\" ignoriert: Typ REG_DWORD statt REG_SZ.");
}

TEST_F(RegExeTest, RegQueryShowsWhatTheServiceWroteAndRegDeleteRemovesTheKey) {
  {
    RegistryKey key(registry);
    ASSERT_TRUE(key.Create(kHKeyLocalMachine, settingsKey));
    ASSERT_TRUE(key.SetText("COM Baud", "4800"));
  }
  RegRun query = Reg("query HKLM\\" + settingsKey + " /v \"COM Baud\"");
  EXPECT_EQ(query.exitCode, 0u) << query.output;
  EXPECT_NE(query.output.find("COM Baud    REG_SZ    4800"), std::string::npos) << query.output;

  RegRun removal = Reg("delete HKLM\\" + serviceKey + " /f");
  EXPECT_EQ(removal.exitCode, 0u) << removal.output;
  HKey key = HKey::kNone;
  EXPECT_EQ(registry.OpenKey(kHKeyLocalMachine, serviceKey, &key), kErrorFileNotFound);
}

}  // namespace
}  // namespace zeltrano
