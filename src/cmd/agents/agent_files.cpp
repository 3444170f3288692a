// `agents files`: the source files the platform builds an agent from, and
// the download of them all as one archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>

#include "api/client.h"
#include "api/decode.h"
#include "base/atomic_file.h"
#include "base/env.h"
#include "base/errors.h"
#include "base/fd_stream.h"
#include "base/spool.h"
#include "base/strings.h"
#include "base/write_trust.h"
#include "cli/command.h"
#include "cmd/agents/agent_data.h"
#include "cmd/agents/agent_data_groups.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "output/terminal_text.h"
#include "portforward/tunnel.h"

namespace quorvel::cmd {

namespace {

using agent_data::agentName;

void runFilesList(Run& r) {
  auto items =
      r.client().ListJSON(agentDataAgentPath(agentName(r), {"files"}), "files");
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
  std::string content = from == "-" ? readStdinArg("reading the file from stdin: ")
                                     : readFileArg(from, "reading --from " + from + ": ");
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

// Fetches the archive into an unnamed temporary file and copies it to `out`
// once it has all arrived, so a cut-off fetch writes nothing there. Returns
// the byte count; `out` failing is reported by the caller.
uint64_t downloadSpooled(Run& r, api::Client& client, const std::string& path, std::ostream& out) {
  return spoolThenCopy(
      tempDirectory(r.environment()) + "/quorvel-download-XXXXXX",
      [&](std::ostream& spool) { return client.GetBytes(path, spool); }, out);
}

// How a target is written. A rename would put a regular file in place of a
// device or FIFO (as root, /dev/null would become a readable copy of the
// archive), so those are written into, as a shell redirection does.
enum class TargetWrite { Replace, Into };

std::string ownerName(uid_t uid) {
  std::string name = userNameOf(uid);
  return name.empty() ? "uid " + std::to_string(uid) : name;
}

// What is written into a FIFO or a device goes to whoever reads it, so only
// the caller's own or root's (/dev/null, /dev/tty) is written into: another
// user's FIFO planted under the target's name in a shared directory such as
// /tmp would hand them the agent's source. Judged by the node itself, so a
// link to /dev/stdout or to a FIFO of the caller's works.
void checkWritableInto(const std::string& target, const struct stat& st) {
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    throw Error("cannot write the archive to " + target +
                ": it was replaced while it was opened; pass -o with another file name, or - "
                "for standard output");
  }
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return;
  throw Error("cannot write the archive to " + target + ": it is " +
              (S_ISFIFO(st.st_mode) ? "a FIFO" : "a character device") + " owned by " +
              ownerName(st.st_uid) +
              ", not by you; pass -o with another file name, or - for standard output");
}

TargetWrite downloadTargetWrite(const std::string& target) {
  struct stat st {};
  // Missing, or not to be looked at: the write itself says why.
  if (::lstat(target.c_str(), &st) != 0) return TargetWrite::Replace;
  // A link is replaced, its target untouched, unless it leads to a device or
  // FIFO (as /dev/stdout does when output goes to a pipe or terminal).
  if (S_ISLNK(st.st_mode)) {
    struct stat to {};
    if (::stat(target.c_str(), &to) != 0 || (!S_ISCHR(to.st_mode) && !S_ISFIFO(to.st_mode))) {
      return TargetWrite::Replace;
    }
    checkWritableInto(target, to);
    return TargetWrite::Into;
  }
  if (S_ISREG(st.st_mode)) return TargetWrite::Replace;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    checkWritableInto(target, st);
    return TargetWrite::Into;
  }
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
    // The name may have been pointed elsewhere since it was looked at: what
    // was opened is what counts.
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw osError("stat", target, errno);
    checkWritableInto(target, st);
    FdBuf buf(fd);
    if (output::isTerminal(fd)) {
      // A terminal, whatever its name (/dev/tty, /dev/stdout, /dev/pts/N),
      // gets the server's bytes escaped as -o - does, not raw.
      output::EscapingBuf escaping(&buf);
      std::ostream sink(&escaping);
      n = downloadSpooled(r, client, path, sink);
      escaping.finish();
    } else {
      std::ostream sink(&buf);
      n = downloadSpooled(r, client, path, sink);
    }
    if (buf.error != 0) throw osError("write", target, buf.error);
    if (::close(owned.release()) != 0) throw osError("close", target, errno);
  } else {
    // First in, last out: watching before the temporary file exists, until
    // after it is renamed or removed. The temporary file is 0600 until
    // complete: what it holds is the agent's source.
    portforward::RemoveOnInterrupt watch;
    AtomicFile file(replacingOptions(target, &watch));
    n = client.GetBytes(path, file.stream());
    file.commit();
  }
  r.line("wrote " + target + " (" + std::to_string(n) + " bytes)");
}

}  // namespace

void agent_data::registerFiles(cli::Command& agents) {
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

}  // namespace quorvel::cmd
