// The service's settings on Windows' own registry. The tests remove the
// service's key before and after.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"
#include "service/settings_store.h"

namespace zeltrano {
namespace {

// Runs WriteSettings, ReadSettings and WriteServiceDescription against the machine-wide registry
// and checks what they leave there. The fixture deletes the key tree on both sides of a test, so
// one test's values can't satisfy the next. StoredValues reads the settings key directly, which
// checks the stored form apart from ReadSettings.
class WindowsSettingsStoreTest : public testing::Test {
 protected:
  WindowsSettingsStoreTest() { registry.DeleteKeyTree(kHKeyLocalMachine, ServiceKeyPath()); }
  ~WindowsSettingsStoreTest() override { registry.DeleteKeyTree(kHKeyLocalMachine, ServiceKeyPath()); }

  // An absent key and a key without values both give an empty list.
  std::vector<RegistryValue> StoredValues() {
    std::vector<RegistryValue> values;
    HKey key = HKey::kNone;
    if (registry.OpenKey(kHKeyLocalMachine, SettingsKeyPath(), &key) == kErrorSuccess) {
      registry.ListValues(key, &values);
      registry.CloseKey(key);
    }
    return values;
  }

  Registry& registry = Registry::Default();
};

TEST_F(WindowsSettingsStoreTest, WithoutTheKeyTheFieldsStayAsTheyAre) {
  ServiceSettings settings{11, 1200, 0, 1};
  ReadSettings(settings);
  EXPECT_EQ(settings, (ServiceSettings{11, 1200, 0, 1}));
}

TEST_F(WindowsSettingsStoreTest, WritesFourTextValuesAndReadsThemBack) {
  WriteSettings(7, 9600, 0, 1);
  // The lengths count the terminating zero: "9600" is four characters, stored as five. The
  // comparison depends on order, and the values are expected sorted by name, not in WriteSettings'
  // argument order.
  EXPECT_EQ(StoredValues(), (std::vector<RegistryValue>{{"COM Baud", kRegSz, std::string("9600", 5)},
                                                        {"COM Port", kRegSz, std::string("7", 2)},
                                                        {"Data Log", kRegSz, std::string("1", 2)},
                                                        {"Time Sync", kRegSz, std::string("0", 2)}}));
  ServiceSettings settings;
  ReadSettings(settings);
  EXPECT_EQ(settings, (ServiceSettings{7, 9600, 0, 1}));
}

TEST_F(WindowsSettingsStoreTest, TheDescriptionGoesIntoAnExistingServiceKeyOnly) {
  // The fixture has just removed the service key.
  EXPECT_FALSE(WriteServiceDescription());
  HKey key = HKey::kNone;
  ASSERT_EQ(registry.CreateKey(kHKeyLocalMachine, ServiceKeyPath(), &key), kErrorSuccess);
  registry.CloseKey(key);
  EXPECT_TRUE(WriteServiceDescription());
}

}  // namespace
}  // namespace zeltrano
