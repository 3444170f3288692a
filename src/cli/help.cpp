// Generated help: description, usage, aliases, examples, commands and flags,
// laid out the way users of Go command-line tools are used to.
#include <algorithm>

#include "base/strings.h"
#include "cli/command.h"
#include "cli/internal.h"

namespace quorvel::cli {

namespace {

std::string trimRight(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

const char* typeWord(FlagType t) {
  switch (t) {
    case FlagType::String:
      return "string";
    case FlagType::Int:
      return "int";
    case FlagType::Float:
      return "float";
    case FlagType::Duration:
      return "duration";
    case FlagType::StringList:
      return "strings";
    case FlagType::Bool:
      return "";
  }
  return "";
}

// One line per flag, the usage texts aligned in one column three spaces past
// the longest flag; a multi-line usage continues in that column.
std::string flagUsages(const std::vector<const Flag*>& flags) {
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    Line l;
    l.head = f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name
                               : "      --" + f->name;
    std::string tw = typeWord(f->type);
    if (!tw.empty()) l.head += " " + tw;
    l.usage = f->usage;
    // A usage text that states its default already would otherwise say it twice.
    if (!f->defaultText.empty() && f->usage.find("(default") == std::string::npos) {
      l.usage += f->type == FlagType::String ? " (default " + goQuote(f->defaultText) + ")"
                                             : " (default " + f->defaultText + ")";
    }
    width = std::max(width, l.head.size());
    lines.push_back(std::move(l));
  }
  std::string out;
  const std::string indent(width + 3, ' ');
  for (const Line& l : lines) {
    std::string usage;
    for (char c : l.usage) {
      usage += c;
      if (c == '\n') usage += indent;
    }
    out += l.head + std::string(width - l.head.size() + 3, ' ') + usage + "\n";
  }
  return trimRight(out);
}

}  // namespace

std::string helpText(const Command& constCmd) {
  // The scope only reads the tree; it needs a mutable command to hand out flags.
  Command& cmd = const_cast<Command&>(constCmd);
  detail::FlagScope scope(cmd);

  std::vector<const Command*> visible;
  for (const auto& c : cmd.children()) {
    if (!c->hidden) visible.push_back(c.get());
  }
  std::sort(visible.begin(), visible.end(),
            [](const Command* a, const Command* b) { return a->name() < b->name(); });

  std::string out;
  std::string head = trimRight(!cmd.longHelp.empty() ? cmd.longHelp : cmd.shortHelp);
  if (!head.empty()) out += head + "\n\n";

  out += "Usage:";
  if (!cmd.isGroup()) {
    std::string useLine = cmd.parent() ? cmd.parent()->fullPath() + " " + cmd.use : cmd.use;
    if (useLine.find("[flags]") == std::string::npos) useLine += " [flags]";
    out += "\n  " + useLine;
  }
  if (!visible.empty()) out += "\n  " + cmd.fullPath() + " [command]";

  if (!cmd.aliases.empty()) {
    out += "\n\nAliases:\n  " + cmd.name();
    for (const auto& a : cmd.aliases) out += ", " + a;
  }
  if (!cmd.example.empty()) out += "\n\nExamples:\n" + trimRight(cmd.example);

  if (!visible.empty()) {
    size_t width = 0;
    for (const Command* c : visible) width = std::max(width, c->name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : visible) {
      out += "\n  " + c->name() + std::string(width - c->name().size() + 3, ' ') + c->shortHelp;
    }
  }

  auto local = scope.localForHelp();
  if (!local.empty()) out += "\n\nFlags:\n" + flagUsages(local);
  auto inherited = scope.inheritedForHelp();
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + flagUsages(inherited);

  if (!visible.empty()) {
    out += "\n\nUse \"" + cmd.fullPath() + " [command] --help\" for more information about a " +
           "command.";
  }
  return out + "\n";
}

}  // namespace quorvel::cli
