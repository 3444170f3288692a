// Making a Client: its address (or tunnel), credential, sign-in and identity calls.
#include "api/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "api/config.h"
#include "api/decode.h"
#include "base/env.h"
#include "base/strings.h"
#include "portforward/tunnel.h"

#ifndef QUORVEL_DEFAULT_API
// With no address built in, this empty value trims to nothing, so resolveAPIBase passes over it
// and throws errNoAPIAddress.
#define QUORVEL_DEFAULT_API ""
#endif

namespace quorvel::api {

const char* const defaultAPIBase = QUORVEL_DEFAULT_API;

const char* const kErrMustChangePassword =
    "this account must change its password before using the platform (run `quorvel "
    "change-password` to set one)";

// The token is kept on the error so that resolveCredential can still use the session while Login
// reports the required password change.
MustChangePasswordError::MustChangePasswordError(std::string t)
    : Error(kErrMustChangePassword), token(std::move(t)) {}

Error errNoAPIAddress() {
  return Error(
      "no API address: pass --api <url>, set VYR_API, or save one with: quorvel config set-api "
      "https://api.<your-platform-domain>");
}

Error errNoServiceAddress(const ServiceEndpoint& ep) {
  // The per-service chain skips --api on purpose, so a user who passed it
  // must learn that it did not reach this service.
  return Error(std::string("no address for ") + ep.service + ": set " + ep.envVar +
               " (or VYR_API), or save one with: quorvel config set-api <url>; --api sets the "
               "main service's address only");
}

namespace {

// An address equal to this word, after trimming, asks for a kubectl tunnel instead of a URL. New
// and NewService compare it exactly, so any other spelling is taken as a URL.
constexpr const char* kPortForward = "port-forward";

/// A tunnelled client of svc/<service>: the progress lines on standard error,
/// the tunnel (its watcher in place before kubectl starts), then the credential.
std::unique_ptr<Client> tunnelled(const std::string& service, int port,
                                  const std::string& failurePrefix, const EnvLookup& env,
                                  std::ostream& err, bool errIsTerminal) {
  err << "port-forwarding " << service << " in " << kSystemNamespace
      << " (requested explicitly)...\n"
      << std::flush;
  std::shared_ptr<portforward::Session> s;
  try {
    // A failure to start the tunnel is rethrown with failurePrefix, which tells the user how to
    // avoid port-forwarding for this service.
    s = portforward::Start(kSystemNamespace, service, port, env, /*watch=*/true);
  } catch (const Error& e) {
    throw wrapError(failurePrefix, e);
  }
  err << strf("forwarding localhost:%d -> %s in %s, port %d\n", s->LocalPort, service.c_str(),
              kSystemNamespace, port)
      << std::flush;
  // The order matters. The client targets the tunnel's local URL, HTTP is told the tunnel port,
  // and the session moves into pf so that Close and the destructor stop it. Only then is the
  // credential resolved, because its sign-in attempt travels through this tunnel.
  auto c = std::make_unique<Client>(s->BaseURL(), env);
  c->HTTP.useTunnel(s->LocalPort);
  c->pf = std::move(s);
  c->resolveCredential(err, errIsTerminal);
  return c;
}

}  // namespace

std::string resolveAPIBase(const std::string& apiFlag, const EnvLookup& env) {
  for (const std::string& candidate :
       {apiFlag, envOr(env, "VYR_API"), SavedAPI(env), std::string(defaultAPIBase)}) {
    std::string v = trimSpace(candidate);
    if (!v.empty()) return v;
  }
  throw errNoAPIAddress();
}

std::unique_ptr<Client> New(const std::string& apiFlag, const EnvLookup& env, std::ostream& err,
                            bool errIsTerminal) {
  std::string base = resolveAPIBase(apiFlag, env);
  if (base == kPortForward) {
    return tunnelled(kMainService, kMainPort,
                     "port-forward failed (pass --api <url> or set VYR_API to a URL instead): ",
                     env, err, errIsTerminal);
  }
  auto c = std::make_unique<Client>(base, env);
  c->resolveCredential(err, errIsTerminal);
  return c;
}

std::unique_ptr<Client> NewService(const ServiceEndpoint& ep, const EnvLookup& env,
                                   std::ostream& err, bool errIsTerminal) {
  // The service's own variable comes first. When it is blank, the shared chain runs with an empty
  // flag so --api never applies, and a failure there becomes an error that names this service's
  // variable.
  std::string base = trimSpace(envOr(env, ep.envVar));
  if (base.empty()) {
    try {
      base = resolveAPIBase("", env);
    } catch (const Error&) {
      throw errNoServiceAddress(ep);
    }
  }
  // VYR_API set to port-forward therefore tunnels to this service's own name and port, not to the
  // main service.
  if (base == kPortForward) {
    return tunnelled(ep.service, ep.port,
                     std::string("port-forward failed (set ") + ep.envVar +
                         " to a URL instead, or unset it to use the public API): ",
                     env, err, errIsTerminal);
  }
  auto c = std::make_unique<Client>(base, env);
  c->resolveCredential(err, errIsTerminal);
  return c;
}

// ---- Client -------------------------------------------------------------------

Client::Client(std::string baseURL, EnvLookup environment, std::chrono::milliseconds timeout)
    : BaseURL(std::move(baseURL)), env(std::move(environment)), HTTP(timeout, env) {
  while (!BaseURL.empty() && BaseURL.back() == '/') BaseURL.pop_back();
}

Client::~Client() { Close(); }

void Client::Close() {
  if (pf) pf->Stop();
}

std::string Client::TokenSource() const {
  // Without a token the answer is "none", whatever tokenSource holds.
  if (Token.empty()) return "none";
  return tokenSource.empty() ? "unknown" : tokenSource;
}

// Sources are tried in a fixed order: VYR_TOKEN, an unexpired cached token, a sign-in with
// VYR_USER and VYR_PASSWORD, then the cluster's automation token. When none yields a token, Token
// and tokenSource are left as they were, and no failure from these steps reaches the caller.
void Client::resolveCredential(std::ostream& err, bool errIsTerminal) {
  if (std::string t = trimSpace(envOr(env, "VYR_TOKEN")); !t.empty()) {
    Token = t;
    tokenSource = "$VYR_TOKEN";
    return;
  }
  try {
    std::string cached = readCachedToken(env);
    if (!cached.empty() && !tokenExpired(cached)) {
      Token = cached;
      tokenSource = "cached login (" + tokenCachePath(env) + ")";
      return;
    }
  } catch (const Error&) {
    // An unreadable cache is no credential; go on to the next source.
  }
  std::string user = envOr(env, "VYR_USER"), password = envOr(env, "VYR_PASSWORD");
  if (!user.empty() && !password.empty()) {
    std::string t;
    try {
      // A failed sign-in is silent and falls through to the automation token. A required password
      // change still yields a usable session token.
      t = Login(user, password);
    } catch (const MustChangePasswordError& e) {
      t = e.token;
    } catch (const Error&) {
    }
    if (!t.empty()) {
      Token = t;
      tokenSource = "$VYR_USER/$VYR_PASSWORD";
      return;
    }
  }
  if (std::string t = readAutomationToken(env, err, errIsTerminal); !t.empty()) {
    Token = t;
    tokenSource = "automation token from secret/vyr-automation-token";
  }
}

// A cluster secret holds at most 1 MiB, so its base64 text stays well below this.
constexpr size_t kMaxAutomationOutput = 4 << 20;

constexpr std::chrono::seconds kAutomationNoticeAfter{2};
constexpr const char* kAutomationNotice =
    "waiting for kubectl to read the automation token from the cluster (up to 15s); set "
    "VYR_TOKEN or run 'quorvel login' to skip this wait\n";

std::string readAutomationToken(const EnvLookup& env, std::ostream& err, bool errIsTerminal) {
  int fds[2];
  // O_CLOEXEC keeps other children from inheriting either end. If the pipe cannot be made, there
  // is no automation token.
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  pid_t pid;
  try {
    pid = portforward::spawn({"kubectl", "-n", "vyr-agents", "get", "secret",
                              "vyr-automation-token", "-o", "jsonpath={.data.token}"},
                             fds[1], true, env);
  } catch (const Error&) {
    close(fds[0]);
    close(fds[1]);
    return "";
  }
  // The parent's write end must be closed here; otherwise read would never see end of file when
  // kubectl exits, and every call would wait out the full 15 s.
  close(fds[1]);
  // One 15 s deadline covers both reading the output and waiting for kubectl to exit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  auto msLeft = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
  };
  // A cluster that does not answer holds every command without a credential
  // for up to 15 s; someone at a terminal is told why, and how to skip it.
  // Pipes and files get no such line.
  bool noticeDue = errIsTerminal;
  const auto noticeAt = std::chrono::steady_clock::now() + kAutomationNoticeAfter;
  std::string out;
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    long left = msLeft();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    // The poll is cut short at the notice moment. At the start, left is 15000 and untilNotice is
    // 2000, so poll waits 2000 ms and times out. The loop then goes round, prints the notice, and
    // waits the roughly 13000 ms that remain.
    if (noticeDue) {
      auto untilNotice = std::chrono::duration_cast<std::chrono::milliseconds>(
                             noticeAt - std::chrono::steady_clock::now())
                             .count();
      if (untilNotice <= 0) {
        noticeDue = false;
        err << kAutomationNotice << std::flush;
      } else {
        left = std::min(left, static_cast<long>(untilNotice));
      }
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A timeout caused by the shortened wait is not the deadline. The next pass prints the notice,
    // or sets timedOut if the deadline has also passed.
    if (r == 0 && noticeDue) continue;  // the notice is due; the read goes on
    if (r <= 0) {
      timedOut = r == 0;
      break;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error stops reading with timedOut still false, so the child is then
    // waited for normally.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Output past 4 MiB is treated like the deadline, which leads to the child being killed and no
    // token being returned.
    if (out.size() > kMaxAutomationOutput) {
      timedOut = true;  // no token is this long: stop reading and kill the child
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  bool reaped = false;
  while (!timedOut) {
    // The child is checked without blocking every 10 ms, so the wait still respects the shared
    // deadline.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (msLeft() <= 0) {
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped) {
    // A child that was not reaped, whether late, too verbose or not waitable, is killed and then
    // waited for, retrying on EINTR, so it is not left behind. The result is empty.
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return "";
  }
  // A nonzero exit, such as a missing secret or an unreachable cluster, gives no token even if
  // output arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  // The jsonpath output is the secret's base64 field. Invalid base64 gives "", and the decoded
  // token is trimmed.
  auto decoded = decodeBase64Std(trimSpace(out));
  if (!decoded) return "";
  return trimSpace(*decoded);
}

std::string Client::Login(const std::string& email, const std::string& password) {
  HttpRequest req;
  req.method = "POST";
  // Login sends with HTTP.send directly rather than doRequest, so no Authorization header or
  // project parameter is added, and any status other than 200 throws APIError with the body.
  req.url = url("/v1/auth/login");
  req.headers.push_back("Content-Type: application/json");
  req.body = json::writeCompact(
      json::RecordBuilder().always("email", email).always("password", password).build());
  // The answer body is limited to 1 MiB.
  req.maxBody = 1 << 20;
  HttpResponse resp = HTTP.send(req);
  if (resp.status != 200) throw APIError(static_cast<int>(resp.status), resp.body);
  std::string token;
  bool mustChange = false;
  try {
    decode::object(json::firstValue(resp.body), "loginResponse",
                   {{"token", [&](const json::Raw& v,
                                  const std::string& w) { token = decode::toString(v, w); }},
                    {"must_change_password", [&](const json::Raw& v, const std::string& w) {
                       mustChange = decode::toBool(v, w);
                     }}});
  } catch (const Error&) {
    // A malformed answer is treated like one without a token, so the caller sees the single
    // generic message below.
    token.clear();
  }
  if (token.empty()) throw Error("unexpected login response from workload-api");
  // The empty-token check comes first, so a password-change flag without a token is reported as an
  // unexpected answer.
  if (mustChange) throw MustChangePasswordError(token);
  return token;
}

// Unlike Login, this goes through GetJSON, so the resolved Token is sent.
Identity Client::Whoami() { return Identity::fromJSON(GetJSON("/v1/auth/me")); }

std::string Client::ServerVersion() {
  std::string version;
  decode::object(GetJSON("/healthz"), "versionInfo",
                 {{"version", [&](const json::Raw& v, const std::string& w) {
                     version = decode::toString(v, w);
                   }}});
  // A missing version field leaves version empty, and that case is reported as an error rather
  // than returned as an empty string.
  if (version.empty()) {
    throw Error("the server did not report a version (build predates version stamping)");
  }
  return version;
}

}  // namespace quorvel::api
