#pragma once
// The frame every command runs in: a command is a declaration (use line,
// help, argument rule, flags, and the client scope it needs) plus a run
// function that receives a Run context. The context holds the invocation,
// the streams and an environment lookup, and builds the declared client on
// first use, so each command keeps its own order of checks: it checks its
// input, then asks for the client. The client is closed on every way out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/frame/columns.h"
#include "cmd/frame/projectscope.h"
#include "json/value.h"
#include "output/output.h"
#include "output/terminal_text.h"

namespace quorvel::api {
class Client;
struct ServiceEndpoint;
}  // namespace quorvel::api

namespace quorvel::cmd {

/// How a command reaches its service.
struct ClientScope {
  enum class Kind {
    None,           ///< no client (config, logout)
    Main,           ///< newClient: the selection travels as the `project` parameter
    Global,         ///< the main client without a project (global resources)
    ProjectPath,    ///< projectScope: the resolved id goes in the path
    Service,        ///< resolveProjectID, then the per-service client (id in the path)
    ServiceGlobal,  ///< the per-service client alone, no project anywhere
  };
  Kind kind = Kind::None;
  const api::ServiceEndpoint* endpoint = nullptr;  // Service and ServiceGlobal
};

namespace scope {
inline ClientScope none() { return {ClientScope::Kind::None, nullptr}; }
inline ClientScope main() { return {ClientScope::Kind::Main, nullptr}; }
inline ClientScope global() { return {ClientScope::Kind::Global, nullptr}; }
inline ClientScope projectPath() { return {ClientScope::Kind::ProjectPath, nullptr}; }
inline ClientScope service(const api::ServiceEndpoint& e) {
  return {ClientScope::Kind::Service, &e};
}
inline ClientScope serviceGlobal(const api::ServiceEndpoint& e) {
  return {ClientScope::Kind::ServiceGlobal, &e};
}
}  // namespace scope

/// What a step shared by several commands writes through: the run's standard
/// output and standard error, the form its results are printed in, the run's
/// environment, and the terminals behind both streams.
struct IOStreams {
  std::ostream& out;
  std::ostream& err;
  output::Form form = output::Form::Table;
  /// The run's environment (TMPDIR for the deploy's archive); none: unset.
  EnvLookup env = {};
  /// Whether each stream is a terminal, and how wide; none: not a terminal.
  output::TerminalFacts outTerminal = {};
  output::TerminalFacts errTerminal = {};
};

/// One command run: its invocation, streams, output form, environment and
/// declared client.
class Run {
 public:
  Run(cli::Invocation& inv, ClientScope scope, EnvLookup env = processEnv());
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // ---- The invocation
  cli::Invocation& invocation() const { return inv_; }
  const std::vector<std::string>& args() const { return inv_.args(); }
  const std::string& arg(size_t i) const { return inv_.args().at(i); }
  const std::string& str(const std::string& flag) const { return inv_.str(flag); }
  bool boolean(const std::string& flag) const { return inv_.boolean(flag); }
  int64_t integer(const std::string& flag) const { return inv_.integer(flag); }
  const std::vector<std::string>& list(const std::string& flag) const { return inv_.list(flag); }
  bool changed(const std::string& flag) const { return inv_.changed(flag); }

  // ---- Streams and environment
  std::ostream& out() const { return inv_.out(); }
  std::ostream& err() const { return inv_.err(); }
  /// The form results are printed in, from this command line's --output and --json.
  output::Form form() const { return form_; }
  /// Both streams, the form, the environment and the streams' terminals, for a shared step.
  IOStreams io() const { return {out(), err(), form_, inputs_.env, outTerminal_, errTerminal_}; }
  /// The variable's value, or "" when unset.
  std::string env(const std::string& name) const;
  /// The environment lookup itself, for the layers a command hands it to.
  const EnvLookup& environment() const { return inputs_.env; }

  // ---- The declared client
  /// The scope this command was declared with (or took from its group).
  const ClientScope& scope() const { return scope_; }
  /// Builds the client of the declared scope on first use (resolving the
  /// project first where the scope needs one) and returns it.
  api::Client& client();
  /// The project id of a ProjectPath or Service scope (builds the client too,
  /// in the scope's order).
  const std::string& projectId();
  /// The project selection as typed (--project, VYR_PROJECT, saved default).
  std::string project() const;

  // ---- Output, on this run's standard output
  void print(const json::Value& v, const output::Renderer& table = nullptr) const;
  /// One raw answer: flattened name/value rows in table mode.
  void printObject(const json::Raw& raw) const;
  /// A list of raw items as a column table, or the empty sentence.
  void printRows(const std::vector<json::Raw>& items, const std::string& emptySentence,
                 const Columns& columns) const;
  /// A fixed line of text and a line feed, in every output mode.
  void line(std::string_view text) const;

 private:
  void build();

  cli::Invocation& inv_;
  ClientScope scope_;
  output::Form form_;
  output::TerminalFacts outTerminal_;
  output::TerminalFacts errTerminal_;
  ProjectInputs inputs_;
  std::unique_ptr<api::Client> client_;
  std::string projectId_;
};

using RunFn = std::function<void(Run&)>;

/// A command as data. Designated initializers keep declarations readable:
///   declare(group, {.use = "delete <agent>", .shortHelp = "...", .args = exactly(1),
///                   .run = runDelete});
/// A declaration that names no scope takes its group's default (see group).
struct CommandDecl {
  std::string use = {};
  std::string shortHelp = {};
  cli::ArgRule args = cli::ArgRule::any();
  std::optional<ClientScope> scope = {};
  RunFn run = {};
  std::string longHelp = {};
  std::string example = {};
  std::vector<std::string> aliases = {};
  std::function<void(cli::FlagSet&)> flags = {};
  bool hidden = false;
};

/// Attaches the command under `parent` and returns it. A runnable command
/// that names no scope takes the default of the nearest group above it that
/// declares one; when none does, this throws std::logic_error, so a forgotten
/// scope fails as the tree is built rather than when the command runs.
cli::Command& declare(cli::Command& parent, CommandDecl d);

/// The group `name` under `parent`, created with these help texts on first
/// use, so that several families can attach to one group in any order.
cli::Command& group(cli::Command& parent, const std::string& use, const std::string& shortHelp,
                    const std::string& longHelp = "");
/// The same, declaring the scope its commands (and those of its subgroups)
/// take when they name none. A group's default is declared where the group
/// is made (a family's helper that returns it, say): asking for an existing
/// group with another default, or with one it was made without, throws
/// std::logic_error.
cli::Command& group(cli::Command& parent, const std::string& use, const std::string& shortHelp,
                    ClientScope defaultScope);
cli::Command& group(cli::Command& parent, const std::string& use, const std::string& shortHelp,
                    const std::string& longHelp, ClientScope defaultScope);

}  // namespace quorvel::cmd
