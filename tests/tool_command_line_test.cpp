// The tools' command lines: --version, --help and the answer to words they
// do not know.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pipes/tests/named_pipe_test_root.h"
#include "tests/program_runner.h"

namespace zeltrano {
namespace {

// One run and what it must give; bare program names keep the table independent of the build
// folder.
struct Case {
  std::vector<std::string> argv;  // argv[0] the built program's name
  int exitCode;
  std::string out;    // standard output, exactly
  std::string error;  // a part of standard error ("" for none at all)
};

class ToolCommandLineTest : public TemporaryRootTest {};

// Wrong usage ends with 2 in zeltrano-sc, zeltrano-client and zeltrano-replay, but with 1 in
// zeltrano-reg. When --json follows it, zeltrano-client refuses --version as an unknown option.
TEST_F(ToolCommandLineTest, VersionHelpAndUnknownOptions) {
  const Case cases[] = {
      {{"zeltrano-sc", "--version"}, 0, "zeltrano-sc 1.3\n", ""},
      {{"zeltrano-reg", "--version"}, 0, "zeltrano-reg 1.3\n", ""},
      {{"zeltrano-client", "--version"}, 0, "zeltrano-client 1.3\n", ""},
      {{"zeltrano-replay", "--version"}, 0, "zeltrano-replay 1.3\n", ""},

      {{"zeltrano-sc", "--bogus"}, 2, "", "zeltrano-sc: unknown option '--bogus'\nUsage: zeltrano-sc"},
      {{"zeltrano-sc", "-x", "Zeltrano"}, 2, "", "zeltrano-sc: unknown option '-x'\nUsage: zeltrano-sc"},
      {{"zeltrano-sc", "bogus", "Zeltrano"}, 2, "", "Usage: zeltrano-sc"},
      {{"zeltrano-reg", "--bogus"}, 1, "",
       "ERROR: Invalid option --bogus; the first word is query, add or delete.\nUsage:"},
      {{"zeltrano-reg", "query", "HKLM\\SYSTEM", "/bogus"}, 1, "", "ERROR: Invalid switch /bogus.\n"},
      {{"zeltrano-client", "--bogus"}, 2, "",
       "zeltrano-client: unknown option '--bogus'\nUsage: zeltrano-client"},
      {{"zeltrano-client", "stray"}, 2, "", "zeltrano-client: unexpected argument 'stray'\n"},
      {{"zeltrano-client", "--count"}, 2, "", "zeltrano-client: the option --count needs a value\n"},
      {{"zeltrano-client", "--count", "-1"}, 2, "",
       "zeltrano-client: --count takes a whole number of at least 0, not '-1'\n"},
      {{"zeltrano-client", "--version", "--json"}, 2, "",
       "zeltrano-client: unknown option '--version'\n"},
      {{"zeltrano-replay", "--bogus", "x.log"}, 2, "",
       "zeltrano-replay: unknown option '--bogus'\nusage: zeltrano-replay"},
      {{"zeltrano-replay", "--port", "0", "x.log"}, 2, "",
       "zeltrano-replay: --port takes a COM number from 1 to 100, not '0'\n"},
      {{"zeltrano-replay", "--rate", "fast"}, 2, "",
       "zeltrano-replay: --rate takes a number of at least 0, not 'fast'\n"},
      {{"zeltrano-replay", "x.log"}, 2, "", "zeltrano-replay: give either --port or --device\n"},
      {{"zeltrano-replay", "--port", "3"}, 2, "", "zeltrano-replay: give at least one capture file\n"},
  };
  for (const Case& c : cases) {
    // A copy, because the row is const and its short name is still wanted for the trace.
    std::vector<std::string> argv = c.argv;
    argv[0] = BuiltProgram(argv[0]);
    std::string shown;
    for (const std::string& arg : c.argv) shown += arg + " ";
    // All rows fail at the same few lines; the trace, say "zeltrano-sc --bogus ", tells which row
    // it was.
    SCOPED_TRACE(shown);
    ProgramOutcome outcome = RunProgram(argv);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    // Compared whole, so the rows with "" also check that a refused command line leaves standard
    // output empty.
    EXPECT_EQ(outcome.out, c.out);
    // The empty string needs a branch of its own: find("") succeeds at position 0 of any text, so
    // the search below would accept any message.
    if (c.error.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      // A search, so that rows which stop at "Usage:" or the program's name leave the rest of the
      // usage text free to change.
      EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    }
  }
}

// Help that was asked for is a result, with exit code 0 and nothing on standard error, unlike the
// usage text after an unknown option.
TEST_F(ToolCommandLineTest, HelpGoesToStandardOutput) {
  const std::vector<std::string> tools = {"zeltrano-sc", "zeltrano-reg", "zeltrano-client",
                                          "zeltrano-replay"};
  for (const std::string& tool : tools) {
    SCOPED_TRACE(tool);
    ProgramOutcome outcome = RunProgram({BuiltProgram(tool), "--help"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // Only the tool's name and a mention of --version are required, so the help can otherwise be
    // reworded freely.
    EXPECT_NE(outcome.out.find(tool), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("--version"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  }
}

}  // namespace
}  // namespace zeltrano
