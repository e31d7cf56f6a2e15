// zeltrano-reg end to end: the program in the build's bin folder against a
// registry of the test's own.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"
#include "platform/registry/registry.h"
#include "service/settings_store.h"

namespace zeltrano {
namespace {

// The folder comes from a macro that must be defined when this test is compiled.
const std::string kTool = std::string(ZELTRANO_BIN_DIR) + "/zeltrano-reg";
const std::string kParameters = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Zeltrano\\Parameters";

// What one run of the tool left behind; status stays -1 unless the program exited by itself, so a
// crash differs from every exit code.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class RegistryToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing program gives one
    // clear message.
    ASSERT_EQ(access(kTool.c_str(), X_OK), 0) << kTool << " is missing: build zeltrano-reg";
  }

  // Runs the tool, as the unprivileged user "nobody" when `unprivileged`.
  Outcome Run(std::vector<std::string> args, bool unprivileged = false) {
    const std::string out = root_.path() + "/out";
    const std::string err = root_.path() + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      // Opened before the user changes, so the unprivileged tool inherits them and needs no right
      // to create files in the root. Truncating matters because every run uses the same two files.
      int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(outFd, 1);
      dup2(errFd, 2);
      if (unprivileged) {
        const passwd* nobody = getpwnam("nobody");
        uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
        // The group goes first: once the user ID is given up, the process may no longer change its
        // group.
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(120);
      }
      // Fixes the character encoding whatever the caller's locale is; the tests pass and expect
      // UTF-8 text.
      setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
      for (std::string& arg : args) argv.push_back(arg.data());
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      execv(kTool.c_str(), argv.data());
      // Reached only when execv fails, since on success the tool replaces this process.
      _exit(127);
    }
    Outcome outcome;
    int status = 0;
    // The child must have ended before its output files are read, or they could be incomplete.
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    return outcome;
  }

  ServiceSettings Settings() {
    ServiceSettings settings;
    // Reads through the test's own registry object, so changes made by the tool's process must
    // show up here.
    ReadSettings(settings, *registry_);
    return settings;
  }

  TemporaryRoot root_;
  // Declared after root_, whose path it needs; it is also destroyed before root_.
  std::unique_ptr<Registry> registry_ = NewSqliteRegistry(root_.path() + "/registry.db");
};

TEST_F(RegistryToolTest, AnAdministratorChangesTheSettings) {
  EXPECT_EQ(Run({"add", kParameters, "/v", "COM Port", "/d", "3"}).out,
            "The operation completed successfully.\n");
  // Command, switches and type name are taken in either case, and a switch may start with "-" as
  // well as "/".
  EXPECT_EQ(Run({"ADD", kParameters, "-V", "COM Baud", "-T", "reg_sz", "-D", "9600"}).status, 0);
  EXPECT_EQ(Settings(), (ServiceSettings{3, 9600, 0, 0}));

  // Value names ignore case, so "com port" meets the existing "COM Port" and is refused without
  // /f.
  Outcome refused = Run({"add", kParameters, "/v", "com port", "/d", "4"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ERROR: The value com port exists already; add /f to overwrite it.\n");
  EXPECT_EQ(Settings().comPort, 3);
  EXPECT_EQ(Run({"add", kParameters, "/v", "com port", "/d", "4", "/f"}).status, 0);
  EXPECT_EQ(Settings().comPort, 4);

  EXPECT_EQ(Run({"delete", kParameters, "/v", "COM Port", "/f"}).status, 0);
  // A deleted value reads as 0, while the baud rate next to it is kept.
  EXPECT_EQ(Settings(), (ServiceSettings{0, 9600, 0, 0}));
}

TEST_F(RegistryToolTest, QueryListsValuesThenSubkeys) {
  ASSERT_EQ(Run({"add", kParameters, "/v", "COM Port", "/d", "3"}).status, 0);
  ASSERT_EQ(Run({"add", kParameters, "/v", "Flags", "/t", "REG_DWORD", "/d", "0x10"}).status, 0);
  ASSERT_EQ(Run({"add", kParameters, "/v", "Raw", "/t", "REG_BINARY", "/d", "00ff"}).status, 0);
  // The C++ literal "\\0" hands the tool a backslash and a zero, its separator between texts, not
  // a NUL that would end the argument.
  ASSERT_EQ(Run({"add", kParameters, "/v", "Texts", "/t", "REG_MULTI_SZ", "/d", "a=1\\0b=2"}).status, 0);
  // /ve addresses the value without a name. It is added last here, yet the query below lists it
  // first.
  ASSERT_EQ(Run({"add", kParameters, "/ve", "/d", "Gr\xC3\xBCn"}).status, 0);  // UTF-8 "Grün"
  ASSERT_EQ(Run({"add", kParameters + "\\Sub"}).status, 0);

  Outcome all = Run({"query", kParameters});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "\n"
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Zeltrano\\Parameters\n"
            "    (Default)    REG_SZ    Gr\xC3\xBCn\n"
            "    COM Port    REG_SZ    3\n"
            "    Flags    REG_DWORD    0x10\n"
            "    Raw    REG_BINARY    00FF\n"
            "    Texts    REG_MULTI_SZ    a=1\\0b=2\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Zeltrano\\Parameters\\Sub\n"
            "\n");

  // Asked for as "flags", the value is printed in its stored spelling, "Flags".
  Outcome one = Run({"query", kParameters, "/v", "flags"});
  EXPECT_EQ(one.out,
            "\n"
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Zeltrano\\Parameters\n"
            "    Flags    REG_DWORD    0x10\n"
            "\n");

  // Stored as CP1252 inside the registry.
  RegistryKey key(*registry_);
  // Looks past the tool, whose output is UTF-8 again and would not show the stored bytes: the two
  // bytes C3 BC must have become the single byte FC.
  ASSERT_TRUE(key.Open(kHKeyLocalMachine, SettingsKeyPath()));
  std::string text;
  ASSERT_TRUE(key.QueryText("", &text));
  EXPECT_EQ(text, "Gr\xFCn");
}

TEST_F(RegistryToolTest, RefusesWhatItCannotDoWithAMessageAndStatusOne) {
  ASSERT_EQ(Run({"add", kParameters, "/v", "COM Port", "/d", "3"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The rejected data are near misses: "12x" starts as a number but does not end as one, and "abc"
  // has an odd number of hexadecimal digits, so its last byte is incomplete.
  const Case cases[] = {
      {{"query", "HKLM\\SYSTEM\\Missing"},
       "ERROR: The system was unable to find the specified registry key or value."},
      {{"query", kParameters, "/v", "Missing"},
       "ERROR: The system was unable to find the specified registry key or value."},
      {{"delete", "HKLM\\SYSTEM\\Missing", "/f"},
       "ERROR: The system was unable to find the specified registry key or value."},
      {{"query", "HKCU\\Software"}, "ERROR: Invalid key name HKCU\\Software"},
      {{"add", kParameters, "/v", "X", "/t", "REG_QWORD", "/d", "1"}, "ERROR: Invalid type REG_QWORD"},
      {{"add", kParameters, "/v", "X", "/t", "REG_DWORD", "/d", "12x"},
       "ERROR: Invalid data 12x for REG_DWORD."},
      {{"add", kParameters, "/v", "X", "/t", "REG_BINARY", "/d", "abc"},
       "ERROR: Invalid data abc for REG_BINARY."},
      {{"add", kParameters, "/v"}, "ERROR: The switch /v needs a value."},
      {{"delete", kParameters}, "ERROR: Deleting needs /f."},
      {{"query", kParameters, "/f"}, "ERROR: Invalid switch /f."},
      {{"copy", kParameters}, "ERROR: Invalid command copy."},
      {{"query"}, "ERROR: Invalid syntax."},
  };
  // Taken after the preparing add, so the comparison at the end covers the refused commands alone.
  const std::string before = ReadFile(root_.path() + "/registry.db");
  for (const Case& c : cases) {
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.message;
    // rfind with start 0 can match at the very beginning only, so this tests a prefix; more text
    // may follow the message.
    EXPECT_EQ(outcome.err.rfind(c.message, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.message;
  }
  EXPECT_EQ(ReadFile(root_.path() + "/registry.db"), before);
}

TEST_F(RegistryToolTest, WithoutTheRightToWriteOnlyQueriesWork) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  ASSERT_EQ(Run({"add", kParameters, "/v", "COM Port", "/d", "3"}).status, 0);
  // Lets the other user enter and read the folder but not write there, so the query can work while
  // changes fail.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const std::string before = ReadFile(root_.path() + "/registry.db");

  // With /f the existing value is no reason to refuse, which leaves the missing right as the
  // cause.
  Outcome denied = Run({"add", kParameters, "/v", "COM Port", "/d", "4", "/f"}, true);
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err.rfind("ERROR: Access is denied.", 0), 0u) << denied.err;
  EXPECT_EQ(Run({"delete", kParameters, "/f"}, true).status, 1);
  EXPECT_EQ(ReadFile(root_.path() + "/registry.db"), before);

  Outcome query = Run({"query", kParameters, "/v", "COM Port"}, true);
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("COM Port    REG_SZ    3"), std::string::npos);
}

}  // namespace
}  // namespace zeltrano
