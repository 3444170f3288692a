// Agent data: end users, sessions (conversations), source files and the
// embeddable chat widget.
#include "cmd/agents/agent_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"
#include "cli/command.h"
#include "cmd/agents/agents.h"
#include "cmd/frame/prompt.h"
#include "cmd/frame/run.h"
#include "output/output.h"
#include "portforward/tunnel.h"

namespace quorvel::cmd {

std::string agentDataAgentPath(std::string_view name, const std::vector<std::string>& segments) {
  // pathEscape keeps every part one level: "/" becomes %2F, and a "." or ".."
  // (which the HTTP layer would fold into another resource's path) is refused.
  std::string path = "/v1/agents/" + api::pathEscape(std::string(name));
  for (const auto& seg : segments) path += "/" + api::pathEscape(seg);
  return path;
}

std::string agentDataFileRoute(std::string_view name, const std::string& filePath) {
  auto refuse = [&]() {
    return Error("invalid file path " + goQuote(filePath) +
                 ": it must be relative and in clean form, e.g. agent.py or tools/search.py");
  };
  if (filePath.empty() || filePath.size() > 512) throw refuse();
  if (filePath.find('\0') != std::string::npos || filePath.find('\\') != std::string::npos ||
      filePath[0] == '/') {
    throw refuse();
  }
  if (cleanPath(filePath) != filePath) throw refuse();
  std::vector<std::string> escaped;
  for (const auto& part : splitString(filePath, '/')) {
    if (part.empty() || part == "." || part == "..") throw refuse();
    escaped.push_back(api::pathEscape(part));
  }
  return agentDataAgentPath(name, {"files"}) + "/" + joinStrings(escaped, "/");
}

namespace {

// Every session of one end user, page by page until the next-page token is
// empty or comes round again.
std::vector<json::Raw> agentDataListSessions(api::Client& client, std::string_view name,
                                             const std::string& userId) {
  const std::string base =
      agentDataAgentPath(name, {"sessions"}) + "?user_id=" + api::queryEscape(userId);
  std::vector<json::Raw> all;
  // A service that keeps sending a token it sent before, or a fresh one
  // forever, would loop without end: walkPages stops both.
  client.walkPages(
      [&](const std::string& token) {
        return token.empty() ? base : base + "&page_token=" + api::queryEscape(token);
      },
      [&](std::string& body) {
        json::Raw page = json::takeFirstValue(std::move(body));
        std::string token;
        try {
          api::decode::object(page, "agentDataSessionsPage",
                              {{"sessions",
                                [&](const json::Raw& v, const std::string& w) {
                                  for (auto& item : api::decode::toArray(v, w)) {
                                    all.push_back(std::move(item));
                                  }
                                }},
                               {"next_page_token", [&](const json::Raw& v, const std::string& w) {
                                  token = api::decode::toString(v, w);
                                }}});
        } catch (const Error& e) {
          throw wrapError("decoding the sessions list: ", e);
        }
        return token;
      });
  return all;
}

const std::string& agentName(const Run& r) { return r.arg(0); }

// ---- End users and sessions ---------------------------------------------------

void runUsersList(Run& r) {
  auto items = r.client().ListJSON(agentDataAgentPath(agentName(r), {"users"}), "users");
  r.printRows(items, "no users have talked to this agent yet",
              {col::text("USER_ID", "user_id"), col::text("LAST_SEEN", "last_seen"),
               col::integer("SESSIONS", "session_count")});
}

void runSessionsList(Run& r) {
  auto items = agentDataListSessions(r.client(), agentName(r), r.str("user"));
  r.printRows(items, "no sessions for this user",
              {col::text("SESSION_ID", "session_id"), col::text("LAST_UPDATE", "last_update"),
               col::integer("EVENTS", "event_count"), col::fn("PREVIEW", [](const LooseObject& s) {
                 return mcpOneLine(s.str("preview"), 60);
               })});
}

std::string sessionPath(const Run& r) {
  return agentDataAgentPath(agentName(r), {"sessions", r.arg(1)});
}

void runSessionsGet(Run& r) { r.printObject(r.client().GetJSON(sessionPath(r))); }

void runSessionsDelete(Run& r) {
  r.client().Delete(sessionPath(r));
  r.line("deleted session " + r.arg(1) + " from agent " + agentName(r));
}

void runSessionsClone(Run& r) {
  r.printObject(r.client().PostJSON(sessionPath(r) + ":clone", json::MapBuilder().build()));
}

void runSessionsRewind(Run& r) {
  int64_t keep = r.integer("keep-turns");
  if (keep < 0) throw Error("--keep-turns cannot be negative");
  auto body = json::RecordBuilder().always("keep_turns", keep).build();
  r.printObject(r.client().PostJSON(sessionPath(r) + ":rewind", body));
}

// ---- Source files -------------------------------------------------------------

void runFilesList(Run& r) {
  auto items = r.client().ListJSON(agentDataAgentPath(agentName(r), {"files"}), "files");
  r.printRows(
      items, "no files stored for this agent",
      {col::text("PATH", "path"), col::bytes("SIZE", "size"), col::text("UPDATED", "updated_at")});
}

void runFilesGet(Run& r) {
  std::string route = agentDataFileRoute(agentName(r), r.arg(1));
  auto raw = r.client().GetJSON(route);
  r.print(json::Value(raw), [&](std::ostream& w) {
    std::string content;
    try {
      api::decode::object(raw, "agentDataFile",
                          {{"content", [&](const json::Raw& v, const std::string& where) {
                              content = api::decode::toString(v, where);
                            }}});
    } catch (const Error& e) {
      throw wrapError("decoding the file: ", e);
    }
    // As stored, so the output redirected to a file is the file itself.
    w << content;
    if (content.empty() || content.back() != '\n') w << '\n';
  });
}

void runFilesPut(Run& r) {
  std::string route = agentDataFileRoute(agentName(r), r.arg(1));
  const std::string& from = r.str("from");
  std::string content;
  if (from == "-") {
    try {
      content = readAllStdin();
    } catch (const Error& e) {
      throw wrapError("reading the file from stdin: ", e);
    }
  } else {
    try {
      content = readFile(from);
    } catch (const Error& e) {
      throw wrapError("reading --from " + from + ": ", e);
    }
  }
  if (!isValidUtf8(content)) {
    throw Error((from == "-" ? std::string("stdin") : from) +
                " is not valid UTF-8 text: the agent file API carries source as JSON text, so "
                "binary files cannot be stored");
  }
  auto body = json::RecordBuilder().always("content", content).build();
  r.printObject(r.client().PutJSON(route, body));
}

void runFilesDelete(Run& r) {
  std::string route = agentDataFileRoute(agentName(r), r.arg(1));
  r.client().Delete(route);
  r.line("deleted " + r.arg(1) + " from agent " + agentName(r));
}

// Writes straight to a descriptor, unbuffered: the transport hands over
// large chunks, and nothing of the body is held in memory.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}
  int error = 0;  // errno of the first failed write

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return done;
      }
      done += w;
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

// Closes the descriptor on every way out, unless released.
struct OwnedFd {
  int fd;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

Error osError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

// A file that replaces its target only when complete: the bytes go to a new
// temporary file in the target's directory, renamed over the target by
// commit(). Until then the target is untouched, and a temporary file that
// was not committed is removed, by an interrupt too.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& target) : target_(target) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (slash == std::string::npos) dir += "/";
    // The mode a new file gets (0644 less the umask); a target that exists
    // keeps its own permission bits, as it would if it were overwritten.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      mode_ = st.st_mode & 0777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode_ = 0644 & ~mask;
    }
    // Named after the target so a leftover is recognisable, and short
    // enough that a long target name still leaves room for the suffix.
    // mkostemp makes it 0600: what it holds is the agent's source, so it
    // gets its final mode only when complete.
    std::string tmpl = dir + "." + base.substr(0, 200) + ".tmp-XXXXXX";
    int err = 0;
    interrupts_.hold([&] {
      fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
      err = errno;
      return fd_ >= 0 ? tmpl : std::string();
    });
    if (fd_ < 0) throw osError("open", target, err);
    tmp_ = tmpl;
    buf_ = std::make_unique<FdBuf>(fd_);
    stream_ = std::make_unique<std::ostream>(buf_.get());
  }
  ~ReplacingFile() { discard(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  std::ostream& stream() { return *stream_; }

  void commit() {
    if (buf_->error != 0) throw osError("write", target_, buf_->error);
    if (::fchmod(fd_, mode_) != 0) throw osError("chmod", tmp_, errno);
    // On disk before it takes the target's name, so even a crash right after
    // the rename leaves the whole archive or the old file.
    if (::fsync(fd_) != 0) throw osError("sync", target_, errno);
    if (::close(fd_) != 0) {
      fd_ = -1;
      throw osError("close", target_, errno);
    }
    fd_ = -1;
    interrupts_.release([&] {
      int renamed = ::rename(tmp_.c_str(), target_.c_str());
      int err = errno;
      if (renamed != 0) ::unlink(tmp_.c_str());
      tmp_.clear();
      if (renamed != 0) throw osError("rename", target_, err);
    });
  }

 private:
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (tmp_.empty()) return;
    interrupts_.release([&] { ::unlink(tmp_.c_str()); });
    tmp_.clear();
  }

  // First in, last out: watching before the temporary file exists, until
  // after it is renamed or removed.
  portforward::RemoveOnInterrupt interrupts_;
  std::string target_;
  std::string tmp_;
  mode_t mode_ = 0644;
  int fd_ = -1;
  std::unique_ptr<FdBuf> buf_;
  std::unique_ptr<std::ostream> stream_;
};

// Fetches the archive into an unnamed temporary file and copies it to `out`
// once it has all arrived, so a cut-off fetch writes nothing there. Returns
// the byte count; `out` failing is reported by the caller.
uint64_t downloadSpooled(Run& r, api::Client& client, const std::string& path, std::ostream& out) {
  std::string dir = r.env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  std::string tmpl = dir + "/quorvel-download-XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw osError("open", tmpl, errno);
  ::unlink(tmpl.c_str());
  OwnedFd owned{fd};
  FdBuf buf(fd);
  std::ostream spool(&buf);
  uint64_t n = client.GetBytes(path, spool);
  if (buf.error != 0) throw osError("write", tmpl, buf.error);
  if (::lseek(fd, 0, SEEK_SET) < 0) throw osError("seek", tmpl, errno);
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw osError("read", tmpl, errno);
    }
    if (got == 0) break;
    out.write(chunk.data(), got);
    if (!out) break;
  }
  out.flush();
  return n;
}

// How a target is written. A rename would put a regular file in place of a
// device or FIFO (as root, /dev/null would become a readable copy of the
// archive), so those are written into, as a shell redirection does.
enum class TargetWrite { Replace, Into };

TargetWrite downloadTargetWrite(const std::string& target) {
  struct stat st {};
  // Missing, or not to be looked at: the write itself says why.
  if (::lstat(target.c_str(), &st) != 0) return TargetWrite::Replace;
  // A link is replaced, its target untouched, unless it leads to a device or
  // FIFO (as /dev/stdout does when output goes to a pipe or terminal).
  if (S_ISLNK(st.st_mode)) {
    struct stat to {};
    bool into = ::stat(target.c_str(), &to) == 0 && (S_ISCHR(to.st_mode) || S_ISFIFO(to.st_mode));
    return into ? TargetWrite::Into : TargetWrite::Replace;
  }
  if (S_ISREG(st.st_mode)) return TargetWrite::Replace;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return TargetWrite::Into;
  const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                                            : "not a regular file";
  throw Error("cannot write the archive to " + target + ": it is " + what +
              "; pass -o with a file name, or - for standard output");
}

void runFilesDownload(Run& r) {
  std::string target = r.str("output");
  if (target.empty()) target = agentName(r) + "-code.zip";
  const std::string path = agentDataAgentPath(agentName(r), {"code.zip"});
  if (target == "-") {
    downloadSpooled(r, r.client(), path, r.out());
    if (!r.out()) throw Error("writing to standard output failed");
    return;
  }
  // Settled before any request, so a refused target costs no download.
  const TargetWrite how = downloadTargetWrite(target);
  api::Client& client = r.client();
  uint64_t n = 0;
  if (how == TargetWrite::Into) {
    // Opened first: a FIFO waits here for its reader, as a redirection does.
    int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw osError("open", target, errno);
    OwnedFd owned{fd};
    FdBuf buf(fd);
    std::ostream sink(&buf);
    n = downloadSpooled(r, client, path, sink);
    if (buf.error != 0) throw osError("write", target, buf.error);
    if (::close(owned.release()) != 0) throw osError("close", target, errno);
  } else {
    ReplacingFile file(target);
    n = client.GetBytes(path, file.stream());
    file.commit();
  }
  r.line("wrote " + target + " (" + std::to_string(n) + " bytes)");
}

// ---- Chat widget ----------------------------------------------------------------

std::string embedPath(const Run& r) { return agentDataAgentPath(agentName(r), {"embed"}); }

void runEmbedGet(Run& r) { r.printObject(r.client().GetJSON(embedPath(r))); }

// The widget fields a write carries, in the order they are sent.
const char* const kEmbedTextFields[] = {"title",        "subtitle",      "greeting",
                                        "accent_color", "launcher_text", "position"};

void runEmbedEnable(Run& r) {
  api::Client& client = r.client();
  const std::string path = embedPath(r);
  json::Raw current = client.GetJSON(path);

  // The service replaces the whole configuration, so what is sent back is
  // what was read. A configuration misread would drop the origin allow-list,
  // and an empty list admits any origin: a reply that cannot be decoded stops
  // the command before anything is written.
  std::vector<std::string> origins;
  std::map<std::string, std::string> texts;
  std::vector<api::decode::Field> fields = {
      {"enabled", [](const json::Raw& v, const std::string& w) { api::decode::toBool(v, w); }},
      {"embed_key", [](const json::Raw& v, const std::string& w) { api::decode::toString(v, w); }},
      {"allowed_origins", [&](const json::Raw& v, const std::string& w) {
         origins.clear();
         for (const auto& o : api::decode::toArray(v, w)) {
           origins.push_back(api::decode::toString(o, w));
         }
       }}};
  for (const char* key : kEmbedTextFields) {
    fields.push_back({key, [&texts, key](const json::Raw& v, const std::string& w) {
                        texts[key] = api::decode::toString(v, w);
                      }});
  }
  try {
    api::decode::object(current, "agentDataEmbedConfig", fields);
  } catch (const Error& e) {
    throw wrapError("decoding the current widget configuration: ", e);
  }

  if (r.changed("allow-origin")) origins = r.list("allow-origin");
  const char* const flags[] = {"title",        "subtitle",      "greeting",
                               "accent-color", "launcher-text", "position"};
  for (size_t i = 0; i < std::size(flags); i++) {
    if (r.changed(flags[i])) texts[kEmbedTextFields[i]] = r.str(flags[i]);
  }

  json::RecordBuilder body;
  body.always("enabled", true);
  body.omitEmpty("allowed_origins", json::Value::strings(origins));
  for (const char* key : kEmbedTextFields) body.omitEmpty(key, texts[key]);
  r.printObject(client.PutJSON(path, body.build()));
}

void runEmbedDisable(Run& r) {
  r.client().Delete(embedPath(r));
  r.line("removed the chat widget from agent " + agentName(r));
}

void runEmbedRotateKey(Run& r) {
  auto raw = r.client().PostJSON(embedPath(r) + "/rotate-key");
  r.print(json::Value(raw), [&](std::ostream& w) {
    w << "new embed key: " << decodeSummary(raw).str("embed_key") << "\n";
    w << "update the widget snippet on every page that embeds " << agentName(r)
      << " - the previous key no longer works\n";
  });
}

// ---- Registration -----------------------------------------------------------------

void registerUsers(cli::Command& agents) {
  auto& users =
      group(agents, "users", "List the end users who have talked to an agent",
            "List the end users who have talked to an agent, most recently active first.\n"
            "An end-user id is whatever the caller passed when invoking the agent; the\n"
            "session count is the number of conversations the platform still holds\n"
            "(transcripts expire).");
  declare(users, {.use = "list <name>",
                  .shortHelp = "List an agent's end users, most recently active first",
                  .args = cli::ArgRule::exactly(1),
                  .run = runUsersList});
}

void registerSessions(cli::Command& agents) {
  auto& sessions =
      group(agents, "sessions", "Browse and delete an agent's conversations",
            "Browse and delete an agent's conversations (sessions). Sessions are indexed\n"
            "per end user, so they are listed one user at a time, newest first; a\n"
            "transcript can hold customer data.\n"
            "\n"
            "A clone belongs to a debug identity: it does not appear in the source\n"
            "conversation's user list, and it can be invoked, rewound and deleted without\n"
            "touching the conversation it was copied from. Only a clone can be rewound.");
  declare(sessions, {.use = "list <name>",
                     .shortHelp = "List one user's conversations with an agent",
                     .args = cli::ArgRule::exactly(1),
                     .run = runSessionsList,
                     .longHelp = "List one end user's conversations with an agent, newest first.\n"
                                 "'agents users list <name>' lists the users.",
                     .flags = [](cli::FlagSet& f) {
                       f.addString(
                            "user", 0, "",
                            "the end user whose sessions to list (required; 'agents users list "
                            "<name>' lists them)")
                           .required = true;
                     }});
  declare(sessions, {.use = "get <name> <session-id>",
                     .shortHelp = "Show one conversation's full transcript",
                     .args = cli::ArgRule::exactly(2),
                     .run = runSessionsGet});
  declare(sessions, {.use = "delete <name> <session-id>",
                     .shortHelp = "Delete one conversation and its transcript",
                     .args = cli::ArgRule::exactly(2),
                     .run = runSessionsDelete,
                     .longHelp = "Delete one conversation and its transcript; it is also removed\n"
                                 "from its user's index."});
  declare(sessions,
          {.use = "clone <name> <session-id>",
           .shortHelp = "Copy a conversation into a throwaway session you can safely break",
           .args = cli::ArgRule::exactly(2),
           .run = runSessionsClone,
           .longHelp = "Copy a conversation into a new session owned by a debug identity. The\n"
                       "clone can be invoked, rewound and deleted without touching the original."});
  declare(sessions,
          {.use = "rewind <name> <session-id>",
           .shortHelp = "Cut a cloned conversation back to a chosen turn",
           .args = cli::ArgRule::exactly(2),
           .run = runSessionsRewind,
           .longHelp = "Cut a cloned conversation back to its first N user turns; 0 empties it\n"
                       "but keeps the session. The reply carries the prompt of the first dropped\n"
                       "turn as next_prompt. Only a clone can be rewound.",
           .flags = [](cli::FlagSet& f) {
             f.addInt("keep-turns", 0, 0,
                      "how many user turns to keep; everything after them is deleted");
           }});
}

void registerFiles(cli::Command& agents) {
  auto& files =
      group(agents, "files", "Read and edit an agent's source files",
            "Read and edit the source files the platform builds an agent from. Only the\n"
            "latest version of each file is kept, and a write is saved but not live until\n"
            "the agent is redeployed ('quorvel agents redeploy <name>'). An agent deployed\n"
            "before source storage existed has nothing stored.");
  declare(files, {.use = "list <name>",
                  .shortHelp = "List an agent's source files",
                  .args = cli::ArgRule::exactly(1),
                  .run = runFilesList});
  declare(files, {.use = "get <name> <path>",
                  .shortHelp = "Print one source file",
                  .args = cli::ArgRule::exactly(2),
                  .run = runFilesGet});
  declare(files, {.use = "put <name> <path> --from <localfile>",
                  .shortHelp = "Write one source file",
                  .args = cli::ArgRule::exactly(2),
                  .run = runFilesPut,
                  .flags = [](cli::FlagSet& f) {
                    f.addString("from", 0, "",
                                "local file to upload, or - to read stdin (required)")
                        .required = true;
                  }});
  declare(files, {.use = "delete <name> <path>",
                  .shortHelp = "Delete one source file",
                  .args = cli::ArgRule::exactly(2),
                  .run = runFilesDelete});
  declare(files,
          {.use = "download <name>",
           .shortHelp = "Download the whole stored source as a zip",
           .args = cli::ArgRule::exactly(1),
           .run = runFilesDownload,
           .longHelp = "Download the whole stored source as a zip, every file under a top\n"
                       "directory named after the agent. The file is replaced only once the\n"
                       "whole archive has arrived.",
           .flags = [](cli::FlagSet& f) {
             // Shadows the global output format for this command only.
             f.addString("output", 'o', "",
                         "file to write (default <name>-code.zip; \"-\" for stdout)");
           }});
}

void registerEmbed(cli::Command& agents) {
  auto& embed =
      group(agents, "embed", "Manage the agent's embeddable chat widget",
            "Manage the agent's embeddable chat widget. Enabling it mints a public embed\n"
            "key (an identifier, not a secret). The origin allowlist is the widget's access\n"
            "control: an empty list means any origin. Every write replaces the whole\n"
            "configuration; disabling removes it, key included, so enabling again mints a\n"
            "new key.");
  declare(embed, {.use = "get <name>",
                  .shortHelp = "Show the agent's widget configuration",
                  .args = cli::ArgRule::exactly(1),
                  .run = runEmbedGet});
  declare(embed,
          {.use = "enable <name>",
           .shortHelp = "Turn the widget on and set how it looks",
           .args = cli::ArgRule::exactly(1),
           .run = runEmbedEnable,
           .longHelp = "Turn the widget on and set how it looks. The current configuration is\n"
                       "read first and sent back with only the named settings changed; an empty\n"
                       "value removes that setting.",
           .flags = [](cli::FlagSet& f) {
             f.addStringList("allow-origin", 0,
                             "origin allowed to embed the widget, e.g. https://shop.example.com "
                             "(repeatable; empty means any origin)");
             f.addString("title", 0, "", "heading shown at the top of the chat window");
             f.addString("subtitle", 0, "", "line under the heading");
             f.addString("greeting", 0, "",
                         "first message the widget shows before the visitor types");
             f.addString("accent-color", 0, "",
                         "widget accent colour as a 6-digit hex value, e.g. #f9743a");
             f.addString("launcher-text", 0, "", "label on the button that opens the widget");
             f.addString("position", 0, "", "corner the widget sits in: right (default) or left");
           }});
  declare(embed, {.use = "disable <name>",
                  .shortHelp = "Remove the widget and stop serving it",
                  .args = cli::ArgRule::exactly(1),
                  .run = runEmbedDisable});
  declare(embed,
          {.use = "rotate-key <name>",
           .shortHelp = "Mint a new embed key for the widget",
           .args = cli::ArgRule::exactly(1),
           .run = runEmbedRotateKey,
           .longHelp = "Mint a new embed key for an existing widget; the previous key stops\n"
                       "working at once."});
}

}  // namespace

void registerAgentData(cli::Command& root) {
  auto& agents = agentsGroup(root);
  registerUsers(agents);
  registerSessions(agents);
  registerFiles(agents);
  registerEmbed(agents);
}

}  // namespace quorvel::cmd
