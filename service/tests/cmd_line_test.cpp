/*
 * Checks that parsing a command line leaves the expected action, using a table of argument lists,
 * and that the usage text matches character by character. Each table row becomes a test of its own
 * with a fresh parser object, so no action carries over from one row to the next.
 */
#include "service/cmd_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/app_texts.h"

namespace zeltrano {
namespace {

struct CommandLineCase {
  std::vector<const char*> args;
  Action action;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, LastRecognisedWordWins) {
  // The program name fills slot 0, as in a real argv, so the row without arguments still passes a
  // count of 1.
  std::vector<const char*> argv{"zeltrano"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  CCmdLine line;
  line.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.action, GetParam().action);
}

// {"-install", "other"} shows that an unrecognised word leaves an earlier choice standing, while
// {"-edit", "-install"} shows a later recognised word replacing it.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::Values(
    CommandLineCase{{}, ActionRun},
    CommandLineCase{{"-help"}, ActionHelp},
    CommandLineCase{{"/Help"}, ActionHelp},
    CommandLineCase{{"help"}, ActionHelp},
    CommandLineCase{{"HELP"}, ActionHelp},
    CommandLineCase{{"--help"}, ActionRun},
    CommandLineCase{{"-h"}, ActionRun},
    CommandLineCase{{"-edit", "-install"}, ActionInstall},
    CommandLineCase{{"-install", "other"}, ActionInstall},
    CommandLineCase{{"/REMOVE"}, ActionRemove},
    CommandLineCase{{"-eDiT"}, ActionEdit},
    CommandLineCase{{"-installs"}, ActionRun},
    CommandLineCase{{""}, ActionRun}));

TEST(UsageText, EightLinesWithTabsAndNoFinalLineEnd) {
  EXPECT_EQ(UsageText(),
            "Usage: <Action>\n"
            "where Action is...\n"
            "\n"
            "-HELP:\t\tThis command\n"
            "-EDIT:\t\tOpens the Settings Dialog\n"
            "-INSTALL:\tInstalls the Zeltrano Service\n"
            "\t\t(at the current location of the exe file)\n"
            "-REMOVE:\tUninstalls the Zeltrano Service");
}

}  // namespace
}  // namespace zeltrano
