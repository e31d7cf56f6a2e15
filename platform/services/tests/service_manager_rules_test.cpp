/*
 * Checks the service rules as functions of plain values, with no service started. Control codes,
 * states, access masks, configurations and names go through the control rules, image paths are
 * split into words, status replies are encoded and decoded again, and unit names and unit text are
 * generated. Most tests walk a table whose rows pair an input with the expected result, and print
 * the input so that a failing row can be found. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/win32_error.h"
#include "platform/services/service_control_rules.h"
#include "platform/services/service_image_path.h"
#include "platform/services/service_wire.h"
#include "platform/services/systemd_unit.h"

namespace zeltrano {
namespace {

// By default the status accepts stop and pause/continue, so a row that leaves out the mask tests
// the state alone, or a control that needs some other accept bit. Fields not set here keep the
// defaults of ServiceStatus.
ServiceStatus WithState(uint32_t state, uint32_t accepted = kServiceAcceptStop |
                                                            kServiceAcceptPauseContinue) {
  ServiceStatus status;
  status.serviceType = kServiceWin32OwnProcess;
  status.currentState = state;
  status.controlsAccepted = accepted;
  return status;
}

// The rows sit on both sides of each edge: 4 passes and 5 fails, 10 passes and 11 fails, 127 fails
// and 128 passes, 255 passes and 256 fails.
TEST(ServiceControlRulesTest, ControlCodesThatExist) {
  struct Case {
    uint32_t control;
    uint32_t error;
  } cases[] = {
      {0, kErrorInvalidParameter},   {1, kErrorSuccess},   {4, kErrorSuccess},
      {5, kErrorInvalidParameter},   {6, kErrorSuccess},   {10, kErrorSuccess},
      {11, kErrorInvalidParameter},  {127, kErrorInvalidParameter},
      {128, kErrorSuccess},          {255, kErrorSuccess}, {256, kErrorInvalidParameter},
      {0xFFFFFFFF, kErrorInvalidParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckControlCode(c.control), c.error) << c.control;
}

// The state can refuse a control that the mask accepts: a stop is "not active" when stopped and
// "cannot accept" while starting, though kServiceAcceptStop is set. In the running state the mask
// decides, so a stop without its bit is an invalid control. Interrogate and the user-defined code
// 200 need no bit and pass with a mask of 0, but interrogate still fails when the service is
// stopped or starting.
TEST(ServiceControlRulesTest, ControlsAgainstTheServiceState) {
  struct Case {
    uint32_t control;
    ServiceStatus status;
    uint32_t error;
  } cases[] = {
      {kServiceControlStop, WithState(kServiceRunning), kErrorSuccess},
      {kServiceControlStop, WithState(kServicePaused), kErrorSuccess},
      {kServiceControlPause, WithState(kServicePaused), kErrorSuccess},
      {kServiceControlContinue, WithState(kServicePausePending), kErrorSuccess},
      {kServiceControlStop, WithState(kServiceStopped), kErrorServiceNotActive},
      {kServiceControlInterrogate, WithState(kServiceStopped), kErrorServiceNotActive},
      {kServiceControlStop, WithState(kServiceStartPending), kErrorServiceCannotAcceptCtrl},
      {kServiceControlInterrogate, WithState(kServiceStartPending),
       kErrorServiceCannotAcceptCtrl},
      {kServiceControlPause, WithState(kServiceStopPending), kErrorServiceCannotAcceptCtrl},
      {kServiceControlStop, WithState(kServiceRunning, kServiceAcceptPauseContinue),
       kErrorInvalidServiceControl},
      {kServiceControlPause, WithState(kServiceRunning, kServiceAcceptStop),
       kErrorInvalidServiceControl},
      {kServiceControlParamChange, WithState(kServiceRunning), kErrorInvalidServiceControl},
      {kServiceControlNetBindAdd, WithState(kServiceRunning), kErrorInvalidServiceControl},
      {kServiceControlParamChange, WithState(kServiceRunning, kServiceAcceptParamChange),
       kErrorSuccess},
      {kServiceControlInterrogate, WithState(kServiceRunning, 0), kErrorSuccess},
      {200, WithState(kServiceRunning, 0), kErrorSuccess},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckControlForStatus(c.control, c.status), c.error)
        << "control " << c.control << " in state " << c.status.currentState;
  }
}

TEST(ServiceControlRulesTest, AccessRights) {
  EXPECT_EQ(AccessForControl(kServiceControlStop), kServiceStop);
  EXPECT_EQ(AccessForControl(kServiceControlPause), kServicePauseContinue);
  EXPECT_EQ(AccessForControl(kServiceControlContinue), kServicePauseContinue);
  EXPECT_EQ(AccessForControl(kServiceControlInterrogate), kServiceInterrogate);
  // 200 stands for the codes from 128 to 255, which share one access right.
  EXPECT_EQ(AccessForControl(200), kServiceUserDefinedControl);

  EXPECT_EQ(MapServiceAccess(kServiceAllAccess), kServiceAllAccess);
  // The result is masked before the comparison, so the mapping may set bits outside
  // kServiceAllAccess without failing here, but may not leave out one inside it.
  EXPECT_EQ(MapServiceAccess(kGenericAll) & kServiceAllAccess, kServiceAllAccess);
  EXPECT_NE(MapServiceAccess(kGenericRead) & kServiceQueryStatus, 0u);
  // The two rights are joined so that a single zero proves both absent: read access must grant
  // neither stopping nor deleting.
  EXPECT_EQ(MapServiceAccess(kGenericRead) & (kServiceStop | kAccessDelete), 0u);
  EXPECT_NE(MapServiceAccess(kGenericExecute) & kServiceStart, 0u);
  EXPECT_EQ(MapManagerAccess(kScManagerAllAccess), kScManagerAllAccess);
  EXPECT_NE(MapManagerAccess(kGenericWrite) & kScManagerCreateService, 0u);
  EXPECT_EQ(MapManagerAccess(kGenericRead) & kScManagerCreateService, 0u);
}

// Most refused rows spoil one value of a valid configuration, so the error can be traced to that
// value. Type 0x110 is 0x10 with the 0x100 flag, and the flag alone is refused. Start types 2 to 4
// pass while 0 and 5 fail; error control 3 passes and 4 fails. A null account is accepted, as is
// LocalSystem in lower case with a ".\" prefix; another account gets its own error code.
TEST(ServiceControlRulesTest, ServiceConfigurations) {
  struct Case {
    uint32_t type, start, errorControl;
    const char* binary;
    const char* account;
    uint32_t error;
  } cases[] = {
      {0x110, 2, 1, "\"/bin/z\"", nullptr, kErrorSuccess},
      {0x10, 3, 0, "/bin/z", "LocalSystem", kErrorSuccess},
      {0x20, 4, 3, "/bin/z", ".\\localsystem", kErrorSuccess},
      {0x1, 2, 1, "/bin/z", nullptr, kErrorInvalidParameter},    // a kernel driver
      {0x100, 2, 1, "/bin/z", nullptr, kErrorInvalidParameter},  // interactive alone
      {0x10, 0, 1, "/bin/z", nullptr, kErrorInvalidParameter},   // boot start
      {0x10, 5, 1, "/bin/z", nullptr, kErrorInvalidParameter},
      {0x10, 2, 4, "/bin/z", nullptr, kErrorInvalidParameter},
      {0x10, 2, 1, nullptr, nullptr, kErrorInvalidParameter},
      {0x10, 2, 1, "", nullptr, kErrorInvalidParameter},
      {0x10, 2, 1, "/bin/z", "NT AUTHORITY\\LocalService", kErrorInvalidServiceAccount},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckServiceConfig(c.type, c.start, c.errorControl, c.binary, c.account), c.error)
        << std::hex << c.type << " " << c.start << " " << c.errorControl;
  }
}

TEST(ServiceControlRulesTest, ServiceNames) {
  EXPECT_TRUE(IsValidServiceName("Zeltrano"));
  EXPECT_TRUE(IsValidServiceName("GPS service 2"));
  // The limit of 256 characters is inclusive; the 257 below is the first length refused.
  EXPECT_TRUE(IsValidServiceName(std::string(256, 'a')));
  EXPECT_FALSE(IsValidServiceName(""));
  EXPECT_FALSE(IsValidServiceName(std::string(257, 'a')));
  EXPECT_FALSE(IsValidServiceName("a/b"));
  EXPECT_FALSE(IsValidServiceName("a\\b"));
  EXPECT_FALSE(IsValidServiceName("."));
  EXPECT_FALSE(IsValidServiceName(".."));
  // Only the exact names "." and ".." are refused, not every name made of dots.
  EXPECT_TRUE(IsValidServiceName("..."));
  // The explicit length keeps the NUL inside the string; without it the constructor would stop
  // there and test the valid name "a".
  EXPECT_FALSE(IsValidServiceName(std::string("a\0b", 3)));
}

TEST(ServiceControlRulesTest, StateNames) {
  // Indexed by state. The entries for 0 and 8 lie just outside the valid range of 1 to 7, so the
  // array must stay as long as the loop below runs.
  const char* names[] = {"UNKNOWN", "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING",
                         "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED", "UNKNOWN"};
  for (uint32_t state = 0; state <= 8; ++state) {
    EXPECT_STREQ(ServiceStateName(state), names[state]);
    EXPECT_EQ(IsValidServiceState(state), state >= 1 && state <= 7);
  }
}

// The program and its arguments follow different rules. A quoted program ends at the next quote
// even with no blank after it, or at the end of the text if the quote is never closed, and an
// empty program gives no words at all, whatever follows. In arguments, two backslashes before a
// quote become one and the quote still groups, so a\\"b c" gives a\b c; \" is a literal quote, and
// other backslashes stay. An empty quoted argument is kept as an empty word, and variables are not
// expanded.
TEST(ServiceImagePathTest, SplitsProgramAndArguments) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* imagePath;
    Words words;
  } cases[] = {
      {"\"/opt/zel trano/bin/zeltrano\"", {"/opt/zel trano/bin/zeltrano"}},
      {"  \"/a b/z\" -x  \"two words\" ", {"/a b/z", "-x", "two words"}},
      {"/bin/zeltrano", {"/bin/zeltrano"}},
      // An unquoted path ends at its first blank; no longer name is tried.
      {"/opt/zel trano/z", {"/opt/zel", "trano/z"}},
      {"\"/z\"tail", {"/z", "tail"}},
      {"\"/unclosed path", {"/unclosed path"}},
      {"/z a\\\\\"b c\" \\\"q\\\" back\\slash", {"/z", "a\\b c", "\"q\"", "back\\slash"}},
      {"/z \"\"", {"/z", ""}},
      {"/z %PATH% $HOME", {"/z", "%PATH%", "$HOME"}},
      {"", {}},
      {"   ", {}},
      {"\"\" arg", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitImagePath(c.imagePath), c.words) << c.imagePath;
  EXPECT_EQ(QuotedImagePath("/a b/zeltrano"), "\"/a b/zeltrano\"");
  // Without the quotes the same path would split at its blank into "/a" and "b/zeltrano".
  EXPECT_EQ(SplitImagePath(QuotedImagePath("/a b/zeltrano")), Words{"/a b/zeltrano"});
}

TEST(ServiceWireTest, StatusRepliesRoundTrip) {
  ServiceStatus status{0x10, kServicePaused, 3, 1063, 7, 2, 3000};
  uint32_t error = 0;
  ServiceStatus decoded;
  ASSERT_TRUE(DecodeStatusReply(EncodeStatusReply(kErrorServiceNotActive, status), &error,
                                &decoded));
  EXPECT_EQ(error, kErrorServiceNotActive);
  EXPECT_EQ(decoded, status);
  // The empty field must survive in its place, and the blank in the last one must not split it.
  std::vector<std::string> fields = {"START", "Zeltrano", "272", "", "a b"};
  EXPECT_EQ(DecodeWireMessage(EncodeWireMessage(fields)), fields);
}

TEST(ServiceWireTest, RejectsMalformedMessages) {
  uint32_t error = 0;
  ServiceStatus status;
  std::string good = EncodeStatusReply(0, status);
  // The first four are empty, too short, too long and cut off. The others have the right number of
  // fields but one bad value: a wrong leading word, a negative number, 4294967296, which is one
  // more than 32 bits hold, and a number after a blank.
  const std::string bad[] = {
      "",
      "STATUS",
      good + std::string(1, '\0') + "1",
      good.substr(0, good.size() - 2),
      EncodeWireMessage({"STATE", "0", "0", "0", "0", "0", "0", "0", "0"}),
      EncodeWireMessage({"STATUS", "0", "0", "-1", "0", "0", "0", "0", "0"}),
      EncodeWireMessage({"STATUS", "0", "0", "4294967296", "0", "0", "0", "0", "0"}),
      EncodeWireMessage({"STATUS", "0", "0", " 4", "0", "0", "0", "0", "0"}),
  };
  for (const std::string& packet : bad) {
    EXPECT_FALSE(DecodeStatusReply(packet, &error, &status)) << packet;
  }
  EXPECT_EQ(ParseWireNumber("4294967295"), 4294967295u);
  EXPECT_EQ(ParseWireNumber("0"), 0u);
  EXPECT_FALSE(ParseWireNumber("12a"));
}

// A byte that may not stand in the name becomes \x and two lower-case hex digits, so a blank turns
// into \x20. A dot is escaped only at the start, and "@" is escaped because systemd reads it as
// the mark of a template unit.
TEST(SystemdUnitTest, UnitNames) {
  EXPECT_EQ(SystemdUnitName("Zeltrano"), "Zeltrano.service");
  EXPECT_EQ(SystemdUnitName("GPS service.2"), "GPS\\x20service.2.service");
  EXPECT_EQ(SystemdUnitName(".hidden"), "\\x2ehidden.service");
  EXPECT_EQ(SystemdUnitName("a\xF6@"), "a\\xf6\\x40.service");
}

TEST(SystemdUnitTest, StartsThroughTheLauncherWithEverythingQuoted) {
  SystemdUnitSpec spec;
  spec.serviceName = "Zeltrano";
  // systemd expands % specifiers in unit settings and $ variables in command lines. Both must come
  // out doubled to be taken literally, hence "100%%" and "$$tools" below.
  spec.displayName = "Zeltrano 100% GPS";
  spec.launcherPath = "/opt/my $tools/bin/zeltrano-sc";
  std::string text = SystemdUnitText(spec);
  EXPECT_NE(text.find("Description=Zeltrano 100%% GPS\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"/opt/my $$tools/bin/zeltrano-sc\" start \"Zeltrano\" "
                      "--foreground\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ExecStop=\"/opt/my $$tools/bin/zeltrano-sc\" stop \"Zeltrano\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
  // With no root set there is no Environment line at all; setting one further down adds it.
  EXPECT_EQ(text.find("Environment="), std::string::npos);

  // Inside the quoted word a quote and a backslash each need a backslash before them, or the name
  // would end early and spill into the launcher's other arguments.
  spec.serviceName = "Odd\"Name\\";
  spec.root = "/tmp/root %h";
  text = SystemdUnitText(spec);
  EXPECT_NE(text.find("start \"Odd\\\"Name\\\\\" --foreground"), std::string::npos) << text;
  EXPECT_NE(text.find("Environment=\"ZELTRANO_ROOT=/tmp/root %%h\"\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace zeltrano
