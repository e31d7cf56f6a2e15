// Service records in the registry, handles, access rights and the boot unit.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/registry/registry.h"
#include "platform/services/posix/control_endpoint.h"
#include "platform/services/service_wire.h"
#include "platform/services/testing/service_manager_fixture.h"

namespace zeltrano {
namespace {

// Drives the service control manager through a shared fixture and compares its answers with what
// it leaves outside itself: registry values, unit files and the state of a running service. Small
// helpers read and write the registry directly, so a record is checked without asking the manager
// that wrote it. Refusals are checked as a pair, the null or false result first and then
// GetLastError, which has to be read before another call can replace it. Tests that need a service
// install it first, and the last one also starts it before forking a child with fewer rights.
const std::string kKey = std::string("SYSTEM\\CurrentControlSet\\Services\\") + kTestServiceName;

struct StoredValue {
  uint32_t type = 0;
  std::string data;
};

// Asks twice: once with a null buffer to learn the size, then again to fill a string of that size.
// A missing key or value gives type 0 and empty data, so the comparison in the caller fails
// instead of the read. Text comes back with its stored terminator, which is why expected strings
// end in '\0'.
StoredValue ReadValue(const std::string& key, const char* name) {
  Registry& registry = Registry::Default();
  HKey handle = HKey::kNone;
  StoredValue value;
  if (registry.OpenKey(kHKeyLocalMachine, key, &handle) != kErrorSuccess) return value;
  uint32_t size = 0;
  if (registry.QueryValue(handle, name, &value.type, nullptr, &size) == kErrorSuccess) {
    value.data.resize(size);
    registry.QueryValue(handle, name, &value.type, reinterpret_cast<uint8_t*>(value.data.data()),
                        &size);
  }
  registry.CloseKey(handle);
  return value;
}

bool KeyExists(const std::string& key) {
  HKey handle = HKey::kNone;
  if (Registry::Default().OpenKey(kHKeyLocalMachine, key, &handle) != kErrorSuccess) return false;
  Registry::Default().CloseKey(handle);
  return true;
}

// Stores text.size() + 1 bytes so the terminator goes into the value, as "3" becomes two bytes. A
// failed ASSERT_EQ returns from this helper only; the calling test carries on.
void WriteText(const std::string& key, const char* name, const std::string& text) {
  HKey handle = HKey::kNone;
  ASSERT_EQ(Registry::Default().CreateKey(kHKeyLocalMachine, key, &handle), kErrorSuccess);
  Registry::Default().SetValue(handle, name, kRegSz,
                               reinterpret_cast<const uint8_t*>(text.c_str()),
                               static_cast<uint32_t>(text.size() + 1));
  Registry::Default().CloseKey(handle);
}

// Lays the value out lowest byte first: 0x110 becomes 10 01 00 00. The braces build the string
// from four separate characters, so zero bytes count and do not end it.
std::string Dword(uint32_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                     static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

using ServiceRecordTest = ServiceManagerTest;

TEST_F(ServiceRecordTest, InstallWritesTheRecordAsWindowsKeepsIt) {
  // The folder name holds a space, so the path is quoted, and the record must keep the quotes as
  // given.
  std::string imagePath = "\"/opt/zel trano/zeltrano\"";
  ASSERT_NE(Install(imagePath, kServiceAutoStart), nullptr);

  struct Expected {
    const char* name;
    uint32_t type;
    std::string data;
  } expected[] = {
      {"Type", kRegDword, Dword(0x110)},
      {"Start", kRegDword, Dword(2)},
      {"ErrorControl", kRegDword, Dword(1)},
      {"ImagePath", kRegExpandSz, imagePath + '\0'},
      {"DisplayName", kRegSz, std::string(kTestServiceName) + '\0'},
      {"ObjectName", kRegSz, std::string("LocalSystem") + '\0'},
  };
  for (const Expected& value : expected) {
    StoredValue stored = ReadValue(kKey, value.name);
    EXPECT_EQ(stored.type, value.type) << value.name;
    EXPECT_EQ(stored.data, value.data) << value.name;
  }
}

TEST_F(ServiceRecordTest, AServiceIsInstalledOnce) {
  // Settings written ahead of the install make a key but no service.
  WriteText(kKey + "\\Parameters", "COM Port", "3");
  // The key already exists here through its subkey, so the install must not take a bare key for an
  // installed service, nor clear what is below it.
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ReadValue(kKey + "\\Parameters", "COM Port").data, std::string("3") + '\0');

  EXPECT_EQ(scm_.CreateService(manager_, "zeltranotest", "x", kServiceAllAccess, 0x10, 3, 1,
                               "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceExists);

  ScHandle other = scm_.OpenService(manager_, "ZELTRANOTEST", kServiceQueryStatus);
  ASSERT_NE(other, nullptr) << "names compare without regard to case";
  EXPECT_TRUE(scm_.CloseServiceHandle(other));
  // A handle is good for one close; the second must fail even though the service itself is still
  // installed.
  EXPECT_FALSE(scm_.CloseServiceHandle(other));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(ServiceRecordTest, RefusesWhatWindowsRefuses) {
  // Each row spoils one argument and keeps the others acceptable, so the error can be traced to
  // that argument. The name of 257 characters is one over the Windows limit of 256.
  struct Case {
    std::string name;
    uint32_t type, start, errorControl;
    const char* binary;
    const char* account;
    uint32_t error;
  } cases[] = {
      {"", 0x10, 3, 1, "/bin/true", nullptr, kErrorInvalidName},
      {"a/b", 0x10, 3, 1, "/bin/true", nullptr, kErrorInvalidName},
      {std::string(257, 'n'), 0x10, 3, 1, "/bin/true", nullptr, kErrorInvalidName},
      {"Fine", 0x1, 3, 1, "/bin/true", nullptr, kErrorInvalidParameter},
      {"Fine", 0x10, 3, 9, "/bin/true", nullptr, kErrorInvalidParameter},
      {"Fine", 0x10, 3, 1, nullptr, nullptr, kErrorInvalidParameter},
      {"Fine", 0x110, 3, 1, "/bin/true", "someone", kErrorInvalidServiceAccount},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scm_.CreateService(manager_, c.name.c_str(), nullptr, kServiceAllAccess, c.type,
                                 c.start, c.errorControl, c.binary, nullptr, nullptr, nullptr,
                                 c.account, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The rows named "Fine" fail on later arguments, so a key of that name would mean the record was
  // written before all arguments were checked.
  EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\Fine"));

  EXPECT_EQ(scm_.OpenService(manager_, "NotInstalled", kServiceAllAccess), nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
  EXPECT_EQ(scm_.OpenSCManager("elsewhere", nullptr, kScManagerAllAccess), nullptr);
  EXPECT_EQ(GetLastError(), kErrorRpcServerUnavailable);
  EXPECT_EQ(scm_.OpenSCManager(nullptr, "Other", kScManagerAllAccess), nullptr);
  EXPECT_EQ(GetLastError(), kErrorDatabaseDoesNotExist);
}

TEST_F(ServiceRecordTest, HandlesAllowWhatTheyWereOpenedFor) {
  ASSERT_NE(Install(TestServiceImagePath("zeltrano")), nullptr);
  ScHandle connectOnly = scm_.OpenSCManager(nullptr, nullptr, kScManagerConnect);
  ASSERT_NE(connectOnly, nullptr);
  handles_.push_back(connectOnly);
  // The arguments are sound and full access is asked for the new service, which leaves the rights
  // of the manager handle as the reason to refuse.
  EXPECT_EQ(scm_.CreateService(connectOnly, "Other", nullptr, kServiceAllAccess, 0x10, 3, 1,
                               "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  ScHandle queryOnly = Open(kServiceQueryStatus);
  ASSERT_NE(queryOnly, nullptr);
  ServiceStatus status;
  EXPECT_TRUE(scm_.QueryServiceStatus(queryOnly, &status));
  EXPECT_EQ(status.currentState, kServiceStopped);
  EXPECT_EQ(status.serviceType, 0x110u);
  EXPECT_FALSE(scm_.StartService(queryOnly, 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // The service is stopped at this point, yet the answer must be access denied: the rights of the
  // handle are judged before the state of the service.
  EXPECT_FALSE(scm_.ControlService(queryOnly, kServiceControlStop, &status));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(scm_.DeleteService(queryOnly));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  // A handle of the wrong kind, or one that was never open.
  EXPECT_FALSE(scm_.QueryServiceStatus(manager_, &status));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(scm_.OpenService(queryOnly, kTestServiceName, kServiceAllAccess), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(scm_.DeleteService(nullptr));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(ServiceRecordTest, DeleteRemovesTheWholeKey) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  WriteText(kKey + "\\Parameters", "COM Port", "3");
  // Opened before the deletion, so that one handle outlives the record it refers to.
  ScHandle second = Open();
  ASSERT_NE(second, nullptr);

  EXPECT_TRUE(scm_.DeleteService(service));
  EXPECT_FALSE(KeyExists(kKey));
  // The old handle is still recognised but reports a service marked for deletion, while opening by
  // name below finds no service at all.
  EXPECT_FALSE(scm_.DeleteService(second));
  EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
  // Neither old handle has been closed by this test, and that must not block the name from being
  // used again.
  EXPECT_NE(Install(TestServiceImagePath("zeltrano")), nullptr) << "installs again";
}

TEST_F(ServiceRecordTest, AutomaticStartGetsABootUnitWhereSystemdRuns) {
  std::string units = root_.path() + "/systemd/system";
  std::string unit = units + "/" + kTestServiceName + ".service";
  std::string wanted = units + "/multi-user.target.wants/" + kTestServiceName + ".service";

  // No systemd: no unit.
  ScHandle service = Install(TestServiceImagePath("zeltrano"), kServiceAutoStart);
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(scm_.DeleteService(service));
  EXPECT_FALSE(std::filesystem::exists(unit));

  // Creating this folder under the test root is the only change between the install that wrote no
  // unit and the ones below, so it is what tells the manager that systemd is there.
  ASSERT_TRUE(MakeFolders(units, 0755));
  // A service started by hand needs none.
  service = Install(TestServiceImagePath("zeltrano"), kServiceDemandStart);
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_TRUE(scm_.DeleteService(service));

  service = Install(TestServiceImagePath("zeltrano"), kServiceAutoStart);
  ASSERT_NE(service, nullptr);
  std::ifstream file(unit);
  std::stringstream text;
  text << file.rdbuf();
  std::string program = GetModuleFileName();
  // The launcher is expected beside the running program: "/opt/b/test" gives "/opt/b/zeltrano-sc".
  std::string launcher = program.substr(0, program.rfind('/')) + "/zeltrano-sc";
  // The newline is part of the search, so an extra argument after --foreground would fail the
  // test.
  EXPECT_NE(text.str().find("ExecStart=\"" + launcher + "\" start \"" + kTestServiceName +
                            "\" --foreground\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("Environment=\"ZELTRANO_ROOT=" + root_.path() + "\""),
            std::string::npos);
  // Resolving both paths shows that the entry in the wants folder leads to this very unit.
  // canonical throws if either is missing, which also fails the test.
  EXPECT_EQ(std::filesystem::canonical(wanted), std::filesystem::canonical(unit));

  EXPECT_TRUE(scm_.DeleteService(service));
  EXPECT_FALSE(std::filesystem::exists(unit));
  // exists() follows links and would report false for a dangling one, so is_symlink is needed to
  // notice a link left behind after its unit is gone.
  EXPECT_FALSE(std::filesystem::is_symlink(wanted));
}

// A user without administrative rights may query a service, as on Windows,
// and nothing more: a child that drops root to nobody (or, for a tester who
// is not root, a state folder it may not write, which leaves the queries).
TEST_F(ServiceRecordTest, WithoutAdministrativeRightsOnlyQueriesAreOpen) {
  ScHandle installed = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(installed, nullptr);
  ASSERT_TRUE(scm_.StartService(installed, 0, nullptr)) << GetLastError();
  ASSERT_EQ(StateOf(installed), kServiceRunning);
  // Read before the fork, because the child gives up its user id and both processes need the
  // original answer.
  bool root = geteuid() == 0;
  // nobody reaches the temporary machine as it would reach /run and /var.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit on every path; returning would run the fixture's cleanup
  // and the remaining tests a second time. Each failing step has its own exit code, which the
  // parent reports.
  if (child == 0) {
    if (root) {
      passwd* nobody = getpwnam("nobody");
      // The group has to change first, since after setuid the process no longer has the right to
      // change it.
      if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
        _exit(10);
      }
    } else if (chmod(StateFolder().c_str(), 0555) != 0) {
      _exit(11);
    }
    ServiceControlManager& scm = ServiceControlManager::Default();
    if (scm.OpenSCManager(nullptr, nullptr, kScManagerAllAccess) != nullptr) _exit(12);
    if (GetLastError() != kErrorAccessDenied) _exit(13);
    ScHandle manager = scm.OpenSCManager(nullptr, nullptr, kScManagerConnect);
    if (manager == nullptr) _exit(14);
    if (scm.OpenService(manager, kTestServiceName, kServiceStop) != nullptr) _exit(15);
    if (GetLastError() != kErrorAccessDenied) _exit(16);
    ScHandle service = scm.OpenService(manager, kTestServiceName, kServiceQueryStatus);
    if (service == nullptr) _exit(17);
    ServiceStatus status{};
    if (!scm.QueryServiceStatus(service, &status) || status.currentState != kServiceRunning) _exit(18);
    // Without root the child still has the same user id as the parent, so it cannot stand in for a
    // foreign user at the endpoint.
    if (!root) _exit(0);
    // A control sent straight to the endpoint goes unanswered.
    std::string reply;
    uint32_t error = 0;
    // Goes around the manager and its handle checks, so the refusal has to come from the endpoint
    // itself. Any answer counts as a failure, even one that carries an error.
    EndpointReply outcome = RequestControlEndpoint(
        kTestServiceName, EncodeWireMessage({"CONTROL", std::to_string(kServiceControlStop)}),
        std::chrono::milliseconds(2000), &reply, &error);
    _exit(outcome == EndpointReply::kAnswered ? 19 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Undoes the 0555 set by a child without root. It waits until the child has ended and comes
  // before the next assertion, which could return early and leave the folder read-only.
  chmod(StateFolder().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A missing reply alone does not prove the stop was ignored, so the parent looks at the state as
  // well.
  EXPECT_EQ(StateOf(installed), kServiceRunning) << "the control of a user stopped the service";
}

}  // namespace
}  // namespace zeltrano
