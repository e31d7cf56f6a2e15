// The unit that starts a service at boot: how systemd runs it, what the
// sandbox leaves the service, and systemd's own check of the unit.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"
#include "platform/files/paths.h"
#include "platform/services/posix/service_boot_unit.h"
#include "platform/services/systemd_unit.h"

namespace zeltrano {
namespace {

SystemdUnitSpec MachineSpec() {
  SystemdUnitSpec spec;
  spec.serviceName = "Zeltrano";
  spec.displayName = "Zeltrano GPS";
  spec.launcherPath = "/usr/bin/zeltrano-sc";
  spec.stateFolder = "/var/lib/zeltrano";
  spec.runtimeFolder = "/run/zeltrano";
  spec.logFolder = "/var/log/zeltrano";
  return spec;
}

TEST(SystemdUnitTest, RunsAsANotifyingServiceInASandbox) {
  std::string text = SystemdUnitText(MachineSpec());
  for (const char* line : {
           "Type=notify\n",
           "NotifyAccess=main\n",
           "Restart=on-failure\n",
           "ProtectSystem=strict\n",
           "ReadWritePaths=\"-/var/lib/zeltrano\" \"-/run/zeltrano\" \"-/var/log/zeltrano\"\n",
           "RuntimeDirectory=\"zeltrano\"\n",
           "RuntimeDirectoryPreserve=yes\n",
           "LogsDirectory=\"zeltrano\"\n",
           "ProtectHome=yes\n",
           "PrivateTmp=yes\n",
           "NoNewPrivileges=yes\n",
           "RestrictAddressFamilies=AF_UNIX\n",
           "DevicePolicy=closed\n",
           "DeviceAllow=char-ttyS rw\n",
           "DeviceAllow=char-ttyUSB rw\n",
           "DeviceAllow=char-ttyACM rw\n",
           "DeviceAllow=char-pts rw\n",
           "CapabilityBoundingSet=CAP_SYS_TIME CAP_SYS_NICE\n",
           "Documentation=man:zeltrano(8) man:zeltrano-sc(8)\n",
           "ExecReload=\"/usr/bin/zeltrano-sc\" pause \"Zeltrano\"\n"
           "ExecReload=\"/usr/bin/zeltrano-sc\" continue \"Zeltrano\"\n",
           "PrivateNetwork=yes\n",
           "SystemCallFilter=@system-service @clock\n",
           "RestrictRealtime=yes\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  EXPECT_EQ(text.find("Type=simple"), std::string::npos);
  // Everything of the service goes into [Service], before [Install].
  EXPECT_LT(text.find("CapabilityBoundingSet="), text.find("[Install]"));
}

TEST(SystemdUnitTest, OnlyARuntimeFolderDirectlyBelowRunIsMadeBySystemd) {
  SystemdUnitSpec spec = MachineSpec();
  for (const char* folder : {"/tmp/root/run", "/run/a/b", "/run/", "/running"}) {
    spec.runtimeFolder = folder;
    std::string text = SystemdUnitText(spec);
    EXPECT_EQ(text.find("RuntimeDirectory"), std::string::npos) << folder;
    EXPECT_NE(text.find("\"-" + std::string(folder) + "\""), std::string::npos) << text;
  }
  spec.stateFolder = "/srv/100% gps";
  spec.runtimeFolder = "";
  std::string text = SystemdUnitText(spec);
  EXPECT_NE(text.find("ReadWritePaths=\"-/srv/100%% gps\" \"-/var/log/zeltrano\"\n"),
            std::string::npos)
      << text;
}

// Root's unit names no account; another account's unit runs as it, by name
// where systemd takes the name, and hands it the two capabilities.
TEST(SystemdUnitTest, RunsAsTheServiceAccount) {
  struct Case {
    uint32_t userId, groupId;
    const char* user;
    const char* group;
    const char* expected;  // the account's lines, or nullptr for none
  };
  const Case cases[] = {
      {0, 0, "root", "root", nullptr},
      {999, 995, "zeltrano", "zeltrano", "User=zeltrano\nGroup=zeltrano\n"},
      {1001, 1002, "gps user", "gps\nExecStart=/bin/sh", "User=1001\nGroup=1002\n"},
  };
  for (const Case& c : cases) {
    SystemdUnitSpec spec = MachineSpec();
    spec.userId = c.userId;
    spec.groupId = c.groupId;
    spec.user = c.user;
    spec.group = c.group;
    std::string text = SystemdUnitText(spec);
    if (c.expected == nullptr) {
      EXPECT_EQ(text.find("User="), std::string::npos) << text;
      EXPECT_EQ(text.find("AmbientCapabilities="), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
      EXPECT_NE(text.find("AmbientCapabilities=CAP_SYS_TIME CAP_SYS_NICE\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("ExecStart=/bin/sh"), std::string::npos) << text;
    }
  }
}

// The exit status and output of a shell command line.
int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t length;
  while ((length = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, length);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemd-analyze verify needs the launcher to exist as a program (the
// manual pages it names are not installed here), and
// checks the unit's every setting against the systemd of this machine.
TEST(SystemdUnitTest, SystemdAcceptsTheUnits) {
  std::string ignored;
  if (RunShell("command -v systemd-analyze", &ignored) != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  TemporaryRoot root;
  std::string bin = root.path() + "/bin";
  std::string units = root.path() + "/systemd/system";
  ASSERT_TRUE(MakeFolders(bin, 0755));
  ASSERT_TRUE(MakeFolders(units, 0755));
  WriteFile(bin + "/zeltrano-sc", "#!/bin/sh\n");
  ASSERT_EQ(chmod((bin + "/zeltrano-sc").c_str(), 0755), 0);
  SetModuleFileNameForTesting(bin + "/zeltrano");
  ASSERT_EQ(InstallBootUnit("Zeltrano", "Zeltrano GPS"), 0u);
  SetModuleFileNameForTesting("");
  std::string relocated = units + "/Zeltrano.service";
  EXPECT_NE(ReadFile(relocated).find("ReadWritePaths=\"-" + root.path() + "\" \"-" +
                                     root.path() + "/run\" \"-" + root.path() + "/log\"\n"),
            std::string::npos)
      << ReadFile(relocated);

  // The unit of the real machine, written where no unit of the machine is.
  std::string machineFolder = root.path() + "/machine";
  ASSERT_TRUE(MakeFolders(machineFolder, 0755));
  SystemdUnitSpec spec = MachineSpec();
  spec.launcherPath = bin + "/zeltrano-sc";
  std::string machine = machineFolder + "/Zeltrano.service";
  WriteFile(machine, SystemdUnitText(spec));
  // And as a system account (systemd refuses nobody).
  std::string accountFolder = root.path() + "/account";
  ASSERT_TRUE(MakeFolders(accountFolder, 0755));
  spec.userId = 1;
  spec.groupId = 1;
  spec.user = "daemon";
  spec.group = "daemon";
  std::string account = accountFolder + "/Zeltrano.service";
  WriteFile(account, SystemdUnitText(spec));

  for (const std::string& unit : {relocated, machine, account}) {
    std::string output;
    int status = RunShell("systemd-analyze verify --man=no '" + unit + "'", &output);
    EXPECT_EQ(status, 0) << unit << ":\n" << output << "\n" << ReadFile(unit);
    EXPECT_EQ(output.find("Zeltrano.service:"), std::string::npos) << output;
  }

  // systemd's own measure of the sandbox: 2.5 or less ("OK").
  for (const std::string& unit : {machine, account}) {
    std::string output;
    ASSERT_EQ(RunShell("systemd-analyze security --offline=true --no-pager '" + unit + "'", &output), 0)
        << output;
    const std::string overall = "Overall exposure level for Zeltrano.service: ";
    size_t at = output.find(overall);
    ASSERT_NE(at, std::string::npos) << output;
    double exposure = std::stod(output.substr(at + overall.size()));
    EXPECT_LE(exposure, 2.5) << unit << ":\n" << output;
  }
}

}  // namespace
}  // namespace zeltrano
