/*
 * Tests the command-line layer by building a small command tree whose run functions record what
 * they saw. Argument vectors go through execute, and the tests compare the recorded command path,
 * the arguments and the rendered flag values, or the exact message of the Error thrown. Other
 * tests compare generated help, completion candidates and scripts with fixed text, and check flag
 * registration and the edit distance used for suggestions. Parsed values stay in the flags, so the
 * table-driven tests build a fresh Tree for each row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/errors.h"
#include "cli/command.h"
#include "cli/internal.h"

namespace quorvel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Duration values count kSecond units per second: the 300 * kSecond default renders as "300s", and
// "1m30s" renders as "90s".
constexpr int64_t kSecond = 1000000000;

// What the last run saw.
struct Seen {
  // The full path of the command whose run function fired. It is empty when nothing ran since
  // run() last cleared it.
  std::string path;
  std::vector<std::string> args;
  std::map<std::string, std::string> flags;  // value, "*" appended when given
  // Appended by the root's persistentPreRun. run() never clears it, so within one Tree it collects
  // entries across successive runs.
  std::vector<std::string> preRuns;
};

// Turns any flag into one string so a single map can compare every type. Lists join their values
// with "|" inside brackets, so values that hold commas stay visible: "-e A=1,2 --env=B=3" renders
// "[A=1,2|B=3]".
std::string render(const Flag& f) {
  std::string v;
  switch (f.type) {
    case FlagType::String:
      v = f.stringValue;
      break;
    case FlagType::Bool:
      v = f.boolValue ? "true" : "false";
      break;
    case FlagType::Int:
      v = std::to_string(f.intValue);
      break;
    case FlagType::Float:
      v = std::to_string(f.floatValue);
      break;
    case FlagType::Duration:
      // Integer division drops fractions of a second, so only whole-second values render exactly.
      v = std::to_string(f.durationValue / kSecond) + "s";
      break;
    case FlagType::StringList:
      v = "[";
      for (size_t i = 0; i < f.listValue.size(); ++i) v += (i ? "|" : "") + f.listValue[i];
      v += "]";
      break;
  }
  // The "*" tells a value that was given apart from the same default: "--api=" renders "*" while
  // an untouched --api renders "".
  return f.changed ? v + "*" : v;
}

// A small tree shaped like the real one: persistent globals on the root,
// groups, a command whose local flag shadows a global, list, int and duration
// flags, and every argument rule.
struct Tree {
  // Hooks and recorders capture this, so what they record lands in this object. A copy of a Tree
  // would still write into the original.
  Tree() {
    root.use = "quorvel";
    root.shortHelp = "Deploy and manage agents";
    auto& pf = root.persistentFlags();
    pf.addString("api", 0, "", "platform API base URL");
    pf.addString("project", 0, "", "project to scope requests to");
    pf.addString("output", 'o', "table", "output format: table | json | yaml");
    // Hidden from every help text, yet still parsed: "--json=f" is accepted on deploy.
    pf.addBool("json", 0, false, "print one JSON object").hidden = true;
    // Records the path of the command about to run. The tests use it to see whether the hook fired
    // and whether it fired only after all checks passed.
    root.persistentPreRun = [this](Invocation& inv) {
      seen.preRuns.push_back(inv.command().fullPath());
    };

    Command& config = root.add("config", "View and set persisted CLI configuration");
    // rec lists the flags to render when the command runs. For view these are root globals, so
    // each row checks how globals resolve below the root.
    config.add("view", "Show the configuration", ArgRule::none(), rec({"output", "api"}));
    config.add("set-api <url>", "Save the API address", ArgRule::exactly(1), rec({}));
    config.add("set-project <project>", "Save the default project", ArgRule::exactly(1), rec({}));

    Command& deploy = root.add(
        "deploy <dir>", "Package and deploy an agent directory", ArgRule::exactly(1),
        rec({"name", "project", "output", "timeout", "replicas", "env", "tag", "wait", "json"}));
    deploy.example = "  quorvel deploy ./agent --name demo";
    auto& df = deploy.flags();
    df.addString("name", 'n', "", "agent name");
    df.addString("project", 'p', "", "deploy into this project");  // shadows the global
    // The 300-second default appears in help as "5m0s".
    df.addDuration("timeout", 't', 300 * kSecond, "how long to wait");
    df.addInt("replicas", 0, 1, "number of replicas");
    // Each occurrence adds one value with its commas kept.
    df.addStringList("env", 'e', "KEY=VALUE, repeatable");
    // The final true splits each value at commas: "--tag x,y --tag=z" renders "[x|y|z]".
    df.addStringList("tag", 0, "tags, comma separated", true);
    df.addBool("wait", 'w', false, "wait until ready");
    df.addBool("force", 'f', false, "replace an existing agent");

    root.add("invoke <agent> <message>", "Send a message", ArgRule::exactly(2), rec({}));
    root.add("search <query>", "Find a resource", ArgRule::atLeast(1), rec({}));
    root.add("logs [agent]", "Print logs", ArgRule::atMost(1), rec({}));
    root.add("pick <a> [b]", "Pick one or two", ArgRule::range(1, 2), rec({}));
    // Hidden: it runs when named in full, but it is never listed or suggested ("debu" gets no
    // suggestion).
    root.add("debug", "Internal", ArgRule::any(), rec({})).hidden = true;

    Command& login = root.add("login", "Sign in", ArgRule::none(), rec({"user", "token"}));
    // Missing required flags are reported together, sorted by name.
    login.flags().addString("user", 'u', "", "user name").required = true;
    login.flags().addString("token", 0, "", "token").required = true;

    Command& sa = root.add("service-accounts", "Manage service accounts");
    // "sa" resolves to this command, yet fullPath and help still use the name "service-accounts".
    sa.aliases = {"sa"};
    Command& keys = sa.add("keys", "Manage keys");
    // A persistent flag on a middle command reaches "list", and it is accepted even before the
    // "sa" and "keys" words.
    keys.persistentFlags().addBool("all", 'a', false, "every key");
    keys.add("list", "List keys", ArgRule::none(), rec({"all", "output"}));
  }

  // inv.flag throws std::logic_error for a name the command cannot see, so every name listed here
  // must be a local flag or an inherited persistent flag.
  RunFn rec(std::vector<std::string> names) {
    return [this, names](Invocation& inv) {
      seen.path = inv.command().fullPath();
      seen.args = inv.args();
      for (const auto& n : names) seen.flags[n] = render(inv.flag(n));
    };
  }

  // Runs a command line; returns the error message, or "" on success.
  std::string run(const std::vector<std::string>& argv) {
    out.str("");
    seen.path.clear();
    try {
      execute(root, argv, out, err);
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }

  Command root;
  Seen seen;
  // execute writes help, version text and completion output to out.
  std::ostringstream out, err;
};

// The fixture is itself a Tree, so a test body uses root, run and seen directly and keeps one tree
// across all of its runs.
class CliTest : public ::testing::Test, public Tree {};

struct RunCase {
  std::vector<std::string> argv;
  std::string path;
  std::vector<std::string> args;
  std::map<std::string, std::string> flags;  // only the ones named are checked
};

TEST_F(CliTest, ResolvesCommandArgsAndFlags) {
  // Notable rows: "--api config config view" takes "config" as the value even though it names a
  // command. A deeper command's flag placed before its command word keeps its value. In "-wnnm", n
  // takes the rest of the cluster, so "nm" is its value. After "--", and after the first argument,
  // every word is an argument.
  const std::vector<RunCase> cases = {
      // Globals before, between and after the command words.
      {{"-o", "json", "config", "view"}, "quorvel config view", {}, {{"output", "json*"}}},
      {{"config", "view", "-o", "json"}, "quorvel config view", {}, {{"output", "json*"}}},
      {{"config", "--output=yaml", "view"}, "quorvel config view", {}, {{"output", "yaml*"}}},
      {{"--api", "config", "config", "view"}, "quorvel config view", {}, {{"api", "config*"}}},
      {{"config", "view"}, "quorvel config view", {}, {{"output", "table"}, {"api", ""}}},
      // A deeper command's own flag before its command word keeps its value.
      {{"--name", "x", "deploy", "d"}, "quorvel deploy", {"d"}, {{"name", "x*"}}},
      {{"-n", "x", "deploy", "d"}, "quorvel deploy", {"d"}, {{"name", "x*"}}},
      {{"--wait", "deploy", "d"}, "quorvel deploy", {"d"}, {{"wait", "true*"}}},
      {{"-a", "sa", "keys", "list"}, "quorvel service-accounts keys list", {}, {{"all", "true*"}}},
      // Value forms.
      {{"config", "view", "-ojson"}, "quorvel config view", {}, {{"output", "json*"}}},
      {{"config", "view", "-o=json"}, "quorvel config view", {}, {{"output", "json*"}}},
      {{"config", "view", "--api="}, "quorvel config view", {}, {{"api", "*"}}},
      {{"config", "view", "--api", "-x"}, "quorvel config view", {}, {{"api", "-x*"}}},
      // A local flag shadows the global of the same name.
      {{"--project", "p1", "deploy", "d"}, "quorvel deploy", {"d"}, {{"project", "p1*"}}},
      {{"deploy", "-p", "p2", "d"}, "quorvel deploy", {"d"}, {{"project", "p2*"}}},
      // Defaults stay unchanged; typed flags parse.
      {{"deploy", "d"},
       "quorvel deploy",
       {"d"},
       {{"timeout", "300s"}, {"replicas", "1"}, {"env", "[]"}, {"wait", "false"}}},
      {{"deploy", "--timeout", "1m30s", "--replicas=-3", "d"},
       "quorvel deploy",
       {"d"},
       {{"timeout", "90s*"}, {"replicas", "-3*"}}},
      {{"deploy", "-t90s", "--replicas", "0", "d"},
       "quorvel deploy",
       {"d"},
       {{"timeout", "90s*"}, {"replicas", "0*"}}},
      // Lists: one value per occurrence with commas kept, or split at commas.
      {{"deploy", "d", "-e", "A=1,2", "--env=B=3", "--tag", "x,y", "--tag=z"},
       "quorvel deploy",
       {"d"},
       {{"env", "[A=1,2|B=3]*"}, {"tag", "[x|y|z]*"}}},
      {{"deploy", "d", "--env="}, "quorvel deploy", {"d"}, {{"env", "[]*"}}},
      // Bools.
      {{"deploy", "d", "--wait"}, "quorvel deploy", {"d"}, {{"wait", "true*"}}},
      {{"deploy", "d", "--wait=false"}, "quorvel deploy", {"d"}, {{"wait", "false*"}}},
      {{"deploy", "d", "--wait=0"}, "quorvel deploy", {"d"}, {{"wait", "false*"}}},
      {{"deploy", "d", "--wait=TRUE"}, "quorvel deploy", {"d"}, {{"wait", "true*"}}},
      {{"deploy", "d", "--json=f"}, "quorvel deploy", {"d"}, {{"json", "false*"}}},
      // A bool never takes the next word.
      {{"deploy", "--wait", "d"}, "quorvel deploy", {"d"}, {{"wait", "true*"}}},
      // Shorthand clusters, with a value-taking one last.
      {{"deploy", "-wf", "d"}, "quorvel deploy", {"d"}, {{"wait", "true*"}}},
      {{"deploy", "-wfn", "nm", "d"},
       "quorvel deploy",
       {"d"},
       {{"wait", "true*"}, {"name", "nm*"}}},
      {{"deploy", "-wnnm", "d"}, "quorvel deploy", {"d"}, {{"name", "nm*"}}},
      {{"deploy", "-w=false", "d"}, "quorvel deploy", {"d"}, {{"wait", "false*"}}},
      // "--" ends flags; a lone "-" is an argument.
      {{"deploy", "--", "-n"}, "quorvel deploy", {"-n"}, {{"name", ""}}},
      {{"invoke", "a", "--", "--wait"}, "quorvel invoke", {"a", "--wait"}, {}},
      {{"deploy", "-"}, "quorvel deploy", {"-"}, {}},
      {{"deploy", ""}, "quorvel deploy", {""}, {}},
      // Command words after the first argument are arguments.
      {{"invoke", "config", "view"}, "quorvel invoke", {"config", "view"}, {}},
      // Aliases, persistent flags of a middle command, unicode.
      {{"sa", "keys", "list", "-a"}, "quorvel service-accounts keys list", {}, {{"all", "true*"}}},
      {{"sa", "keys", "-ao", "json", "list"},
       "quorvel service-accounts keys list",
       {},
       {{"all", "true*"}, {"output", "json*"}}},
      {{"search", "héllo wörld", "--project=ß"}, "quorvel search", {"héllo wörld"}, {}},
      {{"pick", "a", "b"}, "quorvel pick", {"a", "b"}, {}},
      {{"logs"}, "quorvel logs", {}, {}},
      {{"debug", "x"}, "quorvel debug", {"x"}, {}},
      {{"login", "-u", "me", "--token="}, "quorvel login", {}, {{"user", "me*"}, {"token", "*"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Tree fresh;  // flags keep parsed values, so every line gets its own tree
    EXPECT_EQ(fresh.run(c.argv), "");
    EXPECT_EQ(fresh.seen.path, c.path);
    EXPECT_EQ(fresh.seen.args, c.args);
    // operator[] yields "" for a name rec never recorded. Rows expecting "" therefore also pass
    // when the flag went unrecorded.
    for (const auto& [name, want] : c.flags) EXPECT_EQ(fresh.seen.flags[name], want) << name;
  }
}

struct ErrCase {
  std::vector<std::string> argv;
  std::string message;
};

TEST_F(CliTest, ReportsErrorsWithExactMessages) {
  // Notable rows: in a cluster only the bad letter is named ("-wx" reports "-x").
  // 9223372036854775808 is one past the int64 maximum, so it is out of range. "config view extra"
  // is reported as an unknown command, not as an argument count. Suggestions list the close names
  // one per line in name order, and a hidden command is never suggested.
  const std::vector<ErrCase> cases = {
      {{"--nosuch", "config", "view"}, "unknown flag: --nosuch"},
      {{"config", "view", "--nosuch"}, "unknown flag: --nosuch"},
      {{"config", "view", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"deploy", "d", "-wx"}, "unknown shorthand flag: 'x' in -x"},
      {{"deploy", "d", "-é"}, "unknown shorthand flag: 'é' in -é"},
      {{"config", "view", "-="}, "unknown shorthand flag: '=' in -="},
      {{"config", "view", "--=x"}, "bad flag syntax: --=x"},
      {{"config", "view", "---x"}, "bad flag syntax: ---x"},
      {{"config", "view", "--output"}, "flag needs an argument: --output"},
      {{"config", "view", "-o"}, "flag needs an argument: 'o' in -o"},
      {{"deploy", "d", "-wn"}, "flag needs an argument: 'n' in -n"},
      // A flag only deeper commands know is unknown on the parent.
      {{"config", "--wait"}, "unknown flag: --wait"},
      {{"config", "view", "--wait"}, "unknown flag: --wait"},
      {{"--version"}, "unknown flag: --version"},  // no version set
      {{"deploy", "d", "--wait=yes"},
       "invalid argument \"yes\" for \"-w, --wait\" flag: want true or false"},
      {{"deploy", "d", "--timeout", "x"},
       "invalid argument \"x\" for \"-t, --timeout\" flag: not a duration (use a form like 90s, 5m "
       "or 1h30m)"},
      {{"deploy", "d", "--replicas", "3x"},
       "invalid argument \"3x\" for \"--replicas\" flag: not a whole number"},
      {{"deploy", "d", "--replicas="},
       "invalid argument \"\" for \"--replicas\" flag: not a whole number"},
      {{"deploy", "d", "--replicas", "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--replicas\" flag: out of range"},
      // Argument rules.
      {{"deploy"}, "accepts 1 arg(s), received 0"},
      {{"invoke", "a", "b", "c"}, "accepts 2 arg(s), received 3"},
      {{"search"}, "requires at least 1 arg(s), only received 0"},
      {{"logs", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"pick", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {{"config", "view", "extra"}, "unknown command \"extra\" for \"quorvel config view\""},
      // Required flags, sorted by name.
      {{"login"}, "required flag(s) \"token\", \"user\" not set"},
      {{"login", "-u", "me"}, "required flag(s) \"token\" not set"},
      // Unknown command words, with suggestions from the root and a nested group.
      {{"nosuch"}, "unknown command \"nosuch\" for \"quorvel\""},
      {{"deplyo", "--name", "x"},
       "unknown command \"deplyo\" for \"quorvel\"\n\nDid you mean this?\n\tdeploy\n"},
      {{"config", "set-projekt"},
       "unknown command \"set-projekt\" for \"quorvel config\"\n\nDid you mean this?\n"
       "\tset-project\n"},
      {{"config", "set"},
       "unknown command \"set\" for \"quorvel config\"\n\nDid you mean this?\n\tset-api\n"
       "\tset-project\n"},
      {{"CONFIG"}, "unknown command \"CONFIG\" for \"quorvel\"\n\nDid you mean this?\n\tconfig\n"},
      {{"debu"}, "unknown command \"debu\" for \"quorvel\""},  // hidden: never suggested
      {{""}, "unknown command \"\" for \"quorvel\""},
      {{"config", "--", "zzz"}, "unknown command \"zzz\" for \"quorvel config\""},
      {{"completion", "powershell"}, "unknown command \"powershell\" for \"quorvel completion\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Tree fresh;
    EXPECT_EQ(fresh.run(c.argv), c.message);
    // Every error must surface before any hook or run function fires, so both records stay empty.
    EXPECT_EQ(fresh.seen.path, "") << "nothing may run after an error";
    EXPECT_TRUE(fresh.seen.preRuns.empty());
  }
}

// The fixture's single tree is reused here, so preRuns accumulates from one run to the next.
TEST_F(CliTest, PreRunComesAfterChecksAndNearestWins) {
  EXPECT_EQ(run({"deploy"}), "accepts 1 arg(s), received 0");
  EXPECT_TRUE(seen.preRuns.empty());
  EXPECT_EQ(run({"config", "view"}), "");
  EXPECT_EQ(seen.preRuns, std::vector<std::string>{"quorvel config view"});

  // A nearer hook replaces the root's, and a failing hook stops the run.
  Command& keys = *root.findChild("sa")->findChild("keys");
  // The keys hook is nearer to "list" than the root's hook, so it replaces the root's. Its Error
  // stops the run before list's run function fires.
  keys.persistentPreRun = [](Invocation&) { throw Error("bad --output"); };
  EXPECT_EQ(run({"sa", "keys", "list"}), "bad --output");
  EXPECT_EQ(seen.path, "");
  // The one entry comes from the earlier "config view" run. Neither the throwing keys hook nor the
  // root hook added anything.
  EXPECT_EQ(seen.preRuns.size(), 1u);
}

TEST_F(CliTest, GroupsAndHelpFlagPrintHelp) {
  // No words, -h, --help, globals alone, or the help command each print the root help and succeed.
  const std::vector<std::vector<std::string>> lines = {
      {}, {"-h"}, {"--help"}, {"-o", "json"}, {"help"}};
  for (const auto& argv : lines) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    EXPECT_EQ(run(argv), "");
    // Compared after run, since run attaches the built-in commands that the help text lists.
    EXPECT_EQ(out.str(), helpText(root));
    EXPECT_THAT(out.str(), HasSubstr("Available Commands:"));
  }
  // A group named without a subcommand prints its own help and counts as success.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"config"}, {"config", "-h"}, {"help", "config"}, {"-h", "config"}}) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    EXPECT_EQ(run(argv), "");
    EXPECT_EQ(out.str(), helpText(*root.findChild("config")));
  }
  // Help wins over missing arguments and required flags; nothing runs.
  EXPECT_EQ(run({"deploy", "--help"}), "");
  EXPECT_EQ(out.str(), helpText(*root.findChild("deploy")));
  EXPECT_EQ(run({"login", "-h"}), "");
  // A help topic path may use an alias ("sa") for a group.
  EXPECT_EQ(run({"help", "sa", "keys", "list"}), "");
  EXPECT_EQ(out.str(), helpText(*root.findChild("sa")->findChild("keys")->findChild("list")));
  EXPECT_EQ(seen.path, "");

  // An unknown topic prints a line naming the words, then the root help, and still succeeds.
  EXPECT_EQ(run({"help", "config", "nosuch"}), "");
  EXPECT_EQ(out.str(), "Unknown help topic [`config` `nosuch`]\n" + helpText(root));
}

TEST_F(CliTest, VersionFlagOnTheRootOnly) {
  // Setting version is what adds --version and -v, and only on the root.
  root.version = "1a2b3c";
  for (const auto& argv : std::vector<std::vector<std::string>>{{"--version"}, {"-v"}}) {
    EXPECT_EQ(run(argv), "");
    EXPECT_EQ(out.str(), "quorvel version 1a2b3c\n");
  }
  // A subcommand does not inherit the version flag.
  EXPECT_EQ(run({"config", "view", "--version"}), "unknown flag: --version");
  EXPECT_THAT(helpText(root), HasSubstr("  -v, --version          version for quorvel\n"));
}

TEST_F(CliTest, HelpLayoutOfAGroup) {
  run({});  // attaches the built-in commands
  // Columns are padded to the longest entry in each block. Global Flags lists the root's
  // persistent flags, with the hidden --json left out, and every command gets its own -h.
  EXPECT_EQ(helpText(*root.findChild("config")),
            "View and set persisted CLI configuration\n"
            "\n"
            "Usage:\n"
            "  quorvel config [command]\n"
            "\n"
            "Available Commands:\n"
            "  set-api       Save the API address\n"
            "  set-project   Save the default project\n"
            "  view          Show the configuration\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for config\n"
            "\n"
            "Global Flags:\n"
            "      --api string       platform API base URL\n"
            "  -o, --output string    output format: table | json | yaml (default \"table\")\n"
            "      --project string   project to scope requests to\n"
            "\n"
            "Use \"quorvel config [command] --help\" for more information about a command.\n");
}

TEST_F(CliTest, HelpLayoutOfACommand) {
  // longHelp replaces shortHelp at the top, and the hidden force flag is left out. --project drops
  // out of Global Flags because deploy's local flag shadows it, and defaults of "" and false are
  // not stated.
  Command& deploy = *root.findChild("deploy");
  deploy.longHelp = "Packages the directory and deploys it.\n";
  deploy.flags().find("force")->hidden = true;
  EXPECT_EQ(helpText(deploy),
            "Packages the directory and deploys it.\n"
            "\n"
            "Usage:\n"
            "  quorvel deploy <dir> [flags]\n"
            "\n"
            "Examples:\n"
            "  quorvel deploy ./agent --name demo\n"
            "\n"
            "Flags:\n"
            "  -e, --env strings        KEY=VALUE, repeatable\n"
            "  -h, --help               help for deploy\n"
            "  -n, --name string        agent name\n"
            "  -p, --project string     deploy into this project\n"
            "      --replicas int       number of replicas (default 1)\n"
            "      --tag strings        tags, comma separated\n"
            "  -t, --timeout duration   how long to wait (default 5m0s)\n"
            "  -w, --wait               wait until ready\n"
            "\n"
            "Global Flags:\n"
            "      --api string      platform API base URL\n"
            "  -o, --output string   output format: table | json | yaml (default \"table\")\n");
}

TEST_F(CliTest, RootHelpListsBuiltinsAliasesAndHidesHidden) {
  // On the root its persistent flags appear under "Flags:", and no Global Flags block exists. The
  // built-in completion and help commands are listed, while the hidden __complete command is not.
  run({});
  std::string h = helpText(root);
  EXPECT_THAT(h, HasSubstr("Usage:\n  quorvel [command]\n"));
  EXPECT_THAT(h, HasSubstr("  completion         Generate the autocompletion script for the "
                           "specified shell\n"));
  EXPECT_THAT(h, HasSubstr("  help               Help about any command\n"));
  EXPECT_THAT(h, HasSubstr("  service-accounts   Manage service accounts\n"));
  EXPECT_THAT(h, Not(HasSubstr("debug")));
  EXPECT_THAT(h, Not(HasSubstr("__complete")));
  EXPECT_THAT(h, Not(HasSubstr("--json")));
  EXPECT_THAT(h, Not(HasSubstr("Global Flags:")));
  EXPECT_THAT(h, HasSubstr("Flags:\n      --api string "));
  EXPECT_THAT(helpText(*root.findChild("sa")), HasSubstr("Aliases:\n  service-accounts, sa\n"));
}

TEST_F(CliTest, CompletionCandidates) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  // The last word is the one being completed. Candidates come in name order with hidden entries
  // left out and a shadowed global listed once. The final line is a colon and a number: 0 in these
  // rows where the last word is a flag value or an argument, and 4 in the others.
  const std::vector<Case> cases = {
      {{},
       "completion\nconfig\ndeploy\nhelp\ninvoke\nlogin\nlogs\npick\nsearch\n"
       "service-accounts\n:4\n"},
      {{"co"}, "completion\nconfig\n:4\n"},
      {{"config", ""}, "set-api\nset-project\nview\n:4\n"},
      {{"-o", "json", "config", "set-"}, "set-api\nset-project\n:4\n"},
      {{"sa", "k"}, "keys\n:4\n"},
      {{"deploy", "--t"}, "--tag\n--timeout\n:4\n"},
      {{"deploy", "--p"}, "--project\n:4\n"},  // shadowed global listed once
      {{"config", "view", "--"}, "--api\n--help\n--output\n--project\n:4\n"},
      {{"deploy", "--name", ""}, ":0\n"},  // a flag value
      {{"deploy", ""}, ":0\n"},            // an argument: files welcome
      {{"config", "view", ""}, ":4\n"},    // takes no arguments
      {{"deploy", "--", "--"}, ":0\n"},
      {{"zzz", ""}, ":4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // The hidden __complete command takes the words of the line being completed.
    std::vector<std::string> argv = {"__complete"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(run(argv), "");
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST_F(CliTest, CompletionScripts) {
  // Each shell's script calls back into "quorvel __complete" and must equal completionScript for
  // that shell.
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    EXPECT_EQ(run({"completion", shell}), "");
    EXPECT_THAT(out.str(), HasSubstr("quorvel __complete"));
    EXPECT_EQ(out.str(), completionScript(root, shell));
  }
  // Without a shell name, completion prints its help, which names bash.
  EXPECT_EQ(run({"completion"}), "");
  EXPECT_THAT(out.str(), HasSubstr("  bash "));
}

TEST_F(CliTest, InvocationFlagLookup) {
  Command* got = nullptr;
  Command& deploy = *root.findChild("deploy");
  // Replaces deploy's recorder to check lookups from inside a run. An unknown name throws
  // std::logic_error, not Error, so the mistake surfaces as a programming error.
  deploy.run = [&](Invocation& inv) {
    got = &inv.command();
    EXPECT_EQ(inv.str("project"), "local");  // the shadowing flag
    EXPECT_EQ(inv.str("output"), "json");
    EXPECT_TRUE(inv.changed("output"));
    EXPECT_FALSE(inv.changed("api"));
    EXPECT_THROW(inv.flag("nosuch"), std::logic_error);
  };
  // "--project local" comes before the command word, yet it still sets deploy's own project flag.
  EXPECT_EQ(run({"--project", "local", "-o", "json", "deploy", "d"}), "");
  EXPECT_EQ(got, &deploy);
}

TEST_F(CliTest, Int32FlagsRefuseValuesOutsideTheirRange) {
  // Adds a command to the fixture's shared tree, so each iteration reuses it.
  Command& c = root.add("serve", "Serve", ArgRule::none(), rec({"port"}));
  c.flags().addInt32("port", 0, 0, "port");
  struct Case {
    std::string value, error, seen;
  };
  for (const auto& k : std::vector<Case>{
           {"2147483647", "", "2147483647*"},
           {"-2147483648", "", "-2147483648*"},
           {"2147483648", "invalid argument \"2147483648\" for \"--port\" flag: out of range", ""},
           {"-2147483649", "invalid argument \"-2147483649\" for \"--port\" flag: out of range",
            ""},
           {"99999999999", "invalid argument \"99999999999\" for \"--port\" flag: out of range",
            ""},
       }) {
    // run() does not clear seen.flags, so a refused value would otherwise leave the previous row's
    // "port" behind.
    seen.flags.clear();
    // 2147483647 and -2147483648 are the int32 limits; one past either side is out of range.
    EXPECT_EQ(run({"serve", "--port", k.value}), k.error) << k.value;
    if (k.error.empty()) {
      EXPECT_EQ(seen.flags["port"], k.seen) << k.value;
    }
  }
}

// Registering a long name or a shorthand letter twice throws std::logic_error at once.
TEST(FlagSetTest, DuplicatesAreProgrammingErrors) {
  FlagSet fs;
  fs.addString("name", 'n', "", "");
  EXPECT_THROW(fs.addBool("name", 0, false, ""), std::logic_error);
  EXPECT_THROW(fs.addBool("other", 'n', false, ""), std::logic_error);
}

TEST(LevenshteinTest, Distances) {
  EXPECT_EQ(detail::levenshtein("", ""), 0u);
  EXPECT_EQ(detail::levenshtein("", "abc"), 3u);
  EXPECT_EQ(detail::levenshtein("kitten", "sitting"), 3u);
  // A swapped pair of letters costs two substitutions, so "deplyo" is 2 from "deploy".
  EXPECT_EQ(detail::levenshtein("deplyo", "deploy"), 2u);
  EXPECT_EQ(detail::levenshtein("set-projekt", "set-project"), 1u);
}

// Results are ignored. Each run must either return or throw Error, since run catches nothing else.
TEST_F(CliTest, NeverCrashesOnOddWords) {
  const std::vector<std::string> odd = {
      "",       "-",    "--",  "=",   "-=",        "--=", "---",  "-\x01",
      "--\xff", "\xff", "-o=", "-oé", "--output=", "é",   "-h=x", "-\xc3"};
  // Every pair of odd words, on the root, a group and a command.
  for (const auto& prefix : std::vector<std::vector<std::string>>{{}, {"config"}, {"deploy"}}) {
    for (const auto& a : odd) {
      for (const auto& b : odd) {
        Tree fresh;
        auto argv = prefix;
        argv.push_back(a);
        argv.push_back(b);
        fresh.run(argv);
        // The same words go through completion as well.
        argv.insert(argv.begin(), "__complete");
        fresh.run(argv);
      }
    }
  }
}

// Floating-point numbers (beside 32-bit integers): the values each accepts, and
// the refusals with their exact messages.
TEST(FlagTypesTest, Int32AndFloat) {
  // Each row builds its own root, since flags keep parsed values.
  struct Case {
    std::vector<std::string> argv;
    std::string error;  // empty: accepted
    int64_t shards = 0;
    double ratio = 0;
  } cases[] = {
      {{"run", "--shards", "2147483647"}, "", 2147483647},
      {{"run", "--shards=-2147483648"}, "", -2147483648LL},
      {{"run", "--shards", "2147483648"},
       "invalid argument \"2147483648\" for \"--shards\" flag: out of range"},
      {{"run", "--shards", "-2147483649"},
       "invalid argument \"-2147483649\" for \"--shards\" flag: out of range"},
      {{"run", "--ratio", "0.25"}, "", 0, 0.25},
      {{"run", "--ratio=-1e-3"}, "", 0, -1e-3},
      {{"run", "--ratio", "+.5"}, "", 0, 0.5},
      {{"run", "--ratio", "x"}, "invalid argument \"x\" for \"--ratio\" flag: not a number"},
      {{"run", "--ratio", "inf"},
       "invalid argument \"inf\" for \"--ratio\" flag: not a number"},
      {{"run", "--ratio", "1.5x"},
       "invalid argument \"1.5x\" for \"--ratio\" flag: not a number"},
      {{"run", "--ratio", "1e999"},
       "invalid argument \"1e999\" for \"--ratio\" flag: out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Command root;
    root.use = "quorvel";
    int64_t shards = 0;
    double ratio = 0;
    auto& run = root.add("run", "run it", ArgRule::none(), [&](Invocation& inv) {
      // An Int32 flag is read back through integer into an int64_t.
      shards = inv.integer("shards");
      ratio = inv.number("ratio");
    });
    run.flags().addInt32("shards", 0, 0, "shards");
    run.flags().addFloat("ratio", 0, 0, "ratio");
    std::ostringstream out, err;
    std::string error;
    try {
      execute(root, c.argv, out, err);
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(shards, c.shards);
      EXPECT_EQ(ratio, c.ratio);
    }
  }
  // A separate tree checks the help text: an Int32 flag shows its type as "int", and a float
  // default shows as 1.5.
  Command root;
  root.use = "quorvel";
  auto& run = root.add("run", "run it", ArgRule::none(), [](Invocation&) {});
  run.flags().addInt32("shards", 0, 0, "shards");
  run.flags().addFloat("ratio", 0, 1.5, "ratio");
  EXPECT_THAT(helpText(run), HasSubstr("--shards int "));
  EXPECT_THAT(helpText(run), HasSubstr("--ratio float"));
  EXPECT_THAT(helpText(run), HasSubstr("ratio (default 1.5)"));
}

}  // namespace
}  // namespace quorvel::cli

namespace quorvel::cli {
namespace {

// The parser names a flag's default unless the usage text already does.
TEST(CliHelp, DefaultIsStatedOnce) {
  // keep and limit already mention a default in their usage text, so nothing is appended to them.
  // wait gets "(default true)", and a string default is quoted.
  Command root;
  root.use = "quorvel";
  auto& run = root.add("run", "run it", ArgRule::none(), [](Invocation&) {});
  run.flags().addBool("keep", 0, true, "keep data (default: true)");
  run.flags().addBool("wait", 0, true, "wait until ready");
  run.flags().addInt32("limit", 0, 20, "items a page (default: the server's, 20)");
  run.flags().addString("mode", 0, "fast", "how to run");
  const std::string h = helpText(run);
  EXPECT_THAT(h, HasSubstr("keep data (default: true)\n"));
  EXPECT_THAT(h, HasSubstr("wait until ready (default true)\n"));
  EXPECT_THAT(h, HasSubstr("items a page (default: the server's, 20)\n"));
  EXPECT_THAT(h, HasSubstr("how to run (default \"fast\")\n"));
}

}  // namespace
}  // namespace quorvel::cli
