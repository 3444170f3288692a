#pragma once
// The client of one platform service: its address, credential and project
// selection, the request layer every call goes through, and the typed calls.
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/limits.h"
#include "api/types.h"
#include "base/env.h"
#include "base/errors.h"
#include "json/value.h"

namespace quorvel::portforward {
class Session;
}

namespace quorvel::api {

// ---- Errors -----------------------------------------------------------------

/// A service answer with status 400 or more (any status but 200 for Login).
class APIError : public Error {
 public:
  /// `body` is the answer body as received (with the credential hint when doRequest added it).
  APIError(int statusCode, std::string body);
  std::shared_ptr<const Error> clone() const override { return std::make_shared<APIError>(*this); }
  int StatusCode;
  std::string Body;
};

/// The sign-in succeeded, but the account must change its password first.
/// `token` is the session token that came with it; callers decide whether to use it.
class MustChangePasswordError : public Error {
 public:
  explicit MustChangePasswordError(std::string token);
  std::shared_ptr<const Error> clone() const override {
    return std::make_shared<MustChangePasswordError>(*this);
  }
  std::string token;
};

/// The message of MustChangePasswordError.
extern const char* const kErrMustChangePassword;

/// No address from any source.
Error errNoAPIAddress();

struct ServiceEndpoint;
/// No address for a per-service client: names the service and its variable.
Error errNoServiceAddress(const ServiceEndpoint& endpoint);

// ---- Addresses and endpoints ---------------------------------------------------

/// One per-service REST API: its cluster service name, port and address variable.
struct ServiceEndpoint {
  const char* service;
  int port;
  const char* envVar;
};
inline constexpr ServiceEndpoint ServerlessAPI{"serverless-api", 8080, "VYR_SERVERLESS_API"};
inline constexpr ServiceEndpoint PubsubAPI{"pubsub-api", 8080, "VYR_PUBSUB_API"};
inline constexpr ServiceEndpoint MemorystoreAPI{"memorystore-api", 8080, "VYR_MEMORYSTORE_API"};
inline constexpr ServiceEndpoint VectordbAPI{"vectordb-api", 8080, "VYR_VECTORDB_API"};
inline constexpr ServiceEndpoint GatewayAPI{"gateway-api", 8080, "VYR_GATEWAY_API"};
inline constexpr ServiceEndpoint InferenceAPI{"inference-api", 8080, "VYR_INFERENCE_API"};

/// The main service, its tunnel port and namespace.
inline constexpr const char* kMainService = "workload-api";
inline constexpr int kMainPort = 8080;
inline constexpr const char* kSystemNamespace = "vyr-system";

/// The address built into the executable (empty in a plain build).
extern const char* const defaultAPIBase;

/// The first non-blank of --api, VYR_API, the saved address and the built-in
/// one, trimmed; none throws errNoAPIAddress.
std::string resolveAPIBase(const std::string& apiFlag, const EnvLookup& env);

class Client;

/// The client of workload-api for the --api value (may tunnel; see New in
/// client.cpp). It reads `env` (addresses, credentials, CA and proxy
/// settings, state files, PATH); tunnel progress goes to `err`, and so does
/// the slow token-read notice when `errIsTerminal` says someone watches it.
std::unique_ptr<Client> New(const std::string& apiFlag, const EnvLookup& env, std::ostream& err,
                            bool errIsTerminal = false);
/// The client of one per-service API; it never reads --api and carries no project.
std::unique_ptr<Client> NewService(const ServiceEndpoint& endpoint, const EnvLookup& env,
                                   std::ostream& err, bool errIsTerminal = false);

// ---- Credentials ------------------------------------------------------------

/// The operator automation token from the cluster, or "" on any failure
/// (kubectl found on the PATH of `env`). A slow read is explained on `err`
/// when it is a terminal (`errIsTerminal`).
std::string readAutomationToken(const EnvLookup& env, std::ostream& err,
                                bool errIsTerminal = false);

/// The session-token cache, found through the environment it is given.
std::string tokenCachePath(const EnvLookup& env);
/// The cached token, trimmed; throws on a read failure (a missing file reads as "").
std::string readCachedToken(const EnvLookup& env);
void WriteCachedToken(const EnvLookup& env, const std::string& token);
/// A missing file is no error.
void ClearCachedToken(const EnvLookup& env);
/// Whether a JWT-shaped token has expired (30 s margin); other tokens never do.
bool tokenExpired(const std::string& token);

/// Unpadded URL-safe and padded standard base64; nothing on bad input.
std::optional<std::string> decodeBase64URL(std::string_view s);
std::optional<std::string> decodeBase64Std(std::string_view s);

// ---- Paths and escaping -------------------------------------------------------

/// One URL path segment: letters, digits and - . _ ~ $ & + : = @ stay, the
/// rest is %XX. A segment that is empty or exactly "." or ".." throws, since it
/// would address another resource.
std::string pathEscape(const std::string& segment);
/// The refusal pathEscape gives an empty name, for a name that is looked up
/// before it becomes a segment.
void refuseEmptyName(const std::string& name);
/// A query name or value: letters, digits and - . _ ~ stay, space is "+", the rest %XX.
std::string queryEscape(const std::string& s);
/// "/v1/projects/<project>/<segment>..." with every part path-escaped.
std::string ProjectPath(const std::string& project, const std::vector<std::string>& segments = {});
/// The query rewrite of doRequest: `project` set when it has no non-empty first
/// value; returns the URL unchanged otherwise.
std::string withProjectParam(const std::string& url, const std::string& project);

// ---- Client -------------------------------------------------------------------

/// A request body already written as JSON text, sent as it stands.
struct JSONText {
  std::string text;
};

class Client {
 public:
  /// A client of `baseURL` (trailing "/" removed) without credential; New and
  /// NewService are the program's way to make one. It reads `env` (an absent
  /// lookup sets nothing); `timeout` is the per-request limit.
  explicit Client(std::string baseURL, EnvLookup env = {},
                  std::chrono::milliseconds timeout = kRequestTimeout);
  Client(std::string baseURL, std::chrono::milliseconds timeout)
      : Client(std::move(baseURL), EnvLookup{}, timeout) {}
  ~Client();  // stops the tunnel
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string BaseURL;
  /// The environment this client was made in (credentials, state files, PATH).
  EnvLookup env;
  HttpClient HTTP;
  std::string Token;
  std::string Project;
  std::string tokenSource;
  std::shared_ptr<portforward::Session> pf;
  /// The most pages one listing of this client follows.
  size_t maxPages = kMaxPages;

  /// Fills Token and tokenSource from the first source that gives one; the
  /// slow token-read notice goes to `err` when it is a terminal.
  void resolveCredential(std::ostream& err, bool errIsTerminal = false);
  /// "none" without token, else the source, or "unknown".
  std::string TokenSource() const;
  /// Stops the tunnel, if any. Safe to call more than once.
  void Close();

  /// Signs in; throws MustChangePasswordError (carrying the token) when the
  /// account owes a password change.
  std::string Login(const std::string& email, const std::string& password);
  Identity Whoami();
  std::string ServerVersion();

  // ---- Request layer (every request leaves through doRequest) ----

  std::string url(const std::string& path) const;
  /// The one way a request leaves: adds Authorization and the project
  /// parameter, sends, and throws APIError for status 400 and above. With
  /// `stream`, a successful body is copied there as it arrives.
  HttpResponse doRequest(HttpRequest req, std::ostream* stream = nullptr, const Context& ctx = {});

  /// The first JSON value of a GET answer.
  json::Raw GetJSON(const std::string& path, const Context& ctx = {});
  /// The body of a GET answer as received.
  std::string GetBytes(const std::string& path, const Context& ctx = {});
  /// GetBytes that copies a successful body to `out` as it arrives instead of
  /// holding it; returns the number of bytes copied. A transfer cut short
  /// throws after whatever arrived was copied.
  uint64_t GetBytes(const std::string& path, std::ostream& out, const Context& ctx = {});
  /// All items of a paged list under `key`, following next_page_token.
  std::vector<json::Raw> ListJSON(const std::string& path, const std::string& key,
                                  const Context& ctx = {});
  /// The walk of every paged listing: GETs pathFor("") and hands each answer
  /// body to `onPage`, which returns that page's next-page token ("" when the
  /// listing should end); then GETs pathFor(token), until a token is empty or
  /// comes round again. More than maxPages pages fail (errTooManyPages).
  void walkPages(const std::function<std::string(const std::string&)>& pathFor,
                 const std::function<std::string(std::string& body)>& onPage,
                 const Context& ctx = {});

  /// Any method; Content-Type JSON only with a body. Returns the first JSON
  /// value when `decode`, else reads and drops the answer (empty Raw).
  json::Raw bodyJSON(const std::string& method, const std::string& path, const json::Value* body,
                     bool decode, const Context& ctx = {});
  /// The first JSON value of the answer.
  json::Raw PostJSON(const std::string& path, const json::Value& body, const Context& ctx = {}) {
    return bodyJSON("POST", path, &body, true, ctx);
  }
  /// POST with an empty body (Content-Type still JSON).
  json::Raw PostJSON(const std::string& path, const Context& ctx = {});
  /// POST of a body already written as JSON text (moved, never copied: it
  /// may be tens of megabytes).
  json::Raw PostJSON(const std::string& path, JSONText body, const Context& ctx = {});
  json::Raw PutJSON(const std::string& path, const json::Value& body, const Context& ctx = {}) {
    return bodyJSON("PUT", path, &body, true, ctx);
  }
  json::Raw PatchJSON(const std::string& path, const json::Value& body, const Context& ctx = {}) {
    return bodyJSON("PATCH", path, &body, true, ctx);
  }
  json::Raw DeleteJSON(const std::string& path, const Context& ctx = {}) {
    return bodyJSON("DELETE", path, nullptr, true, ctx);
  }
  /// DELETE without body; the answer is dropped.
  void Delete(const std::string& path, const Context& ctx = {}) {
    bodyJSON("DELETE", path, nullptr, false, ctx);
  }

  // ---- Typed calls ----

  DeployAccepted DeployAgent(const std::string& name, const std::string& framework,
                             const std::string& runtime, std::istream& archive,
                             const Context& ctx = {});
  /// The same form with the archive streamed from an open file as it is sent
  /// (its first `archiveSize` bytes): the bytes on the wire are the same.
  DeployAccepted DeployAgent(const std::string& name, const std::string& framework,
                             const std::string& runtime, int archiveFd, uint64_t archiveSize,
                             const Context& ctx = {});
  Agent GetAgent(const std::string& name, const Context& ctx = {});
  /// Every agent over all pages; empty (printed as null by agentsToValue) when none.
  AgentList ListAgents(const Context& ctx = {});
  /// The walk of ListAgents, handing over each page's agents in order as it
  /// arrives. The list is the callback's to read or move from; it is filled
  /// again for the next page, reusing what storage is left in it.
  void ListAgentPages(const std::function<void(AgentList& page)>& onPage, const Context& ctx = {});
  InvokeResponse Invoke(const std::string& name, const std::string& sessionID,
                        const std::string& message, bool memorize, const Context& ctx = {});
  std::string Memorize(const std::string& name, const std::string& sessionID,
                       const Context& ctx = {});
  void SetSecrets(const std::string& name, const std::map<std::string, std::string>& secrets,
                  const Context& ctx = {});
  std::string Logs(const std::string& name, const Context& ctx = {});
  /// Copies the log stream to `out` as it arrives; with `follow`, without time limit.
  void StreamLogs(const std::string& name, bool follow, std::ostream& out, const Context& ctx = {});
  api::LogHistory LogHistory(const std::string& name, const Context& ctx = {});
  std::vector<api::Project> ListProjects(const Context& ctx = {});
  void DeleteAgent(const std::string& name, const Context& ctx = {});

  std::vector<json::Raw> ServerlessList(const std::string& project, const Context& ctx = {});
  json::Raw ServerlessGet(const std::string& project, const std::string& name,
                          const Context& ctx = {});
  std::vector<json::Raw> TopicsList(const std::string& project, const Context& ctx = {});
  json::Raw TopicGet(const std::string& project, const std::string& topic, const Context& ctx = {});
  std::vector<json::Raw> SubscriptionsList(const std::string& project, const std::string& topic,
                                           const Context& ctx = {});
  json::Raw SubscriptionGet(const std::string& project, const std::string& topic,
                            const std::string& subscription, const Context& ctx = {});
  json::Raw TopicPublish(const std::string& project, const std::string& topic,
                         const std::vector<PublishMessage>& messages, const Context& ctx = {});
  /// TopicPublish of a body already written (publishBodyInPieces).
  json::Raw TopicPublishBody(const std::string& project, const std::string& topic, std::string body,
                             const Context& ctx = {});
  json::Raw SubscriptionPull(const std::string& project, const std::string& topic,
                             const std::string& subscription, const PullRequest& req,
                             const Context& ctx = {});
  /// With `decode` false any answer below 400 is taken, whatever its body,
  /// and nothing is returned.
  json::Raw SubscriptionAck(const std::string& project, const std::string& topic,
                            const std::string& subscription, const std::vector<std::string>& ackIDs,
                            bool decode = true, const Context& ctx = {});
  std::vector<json::Raw> MemorystoreList(const std::string& project, const Context& ctx = {});
  json::Raw MemorystoreGet(const std::string& project, const std::string& name,
                           const Context& ctx = {});
  json::Raw MemorystoreStats(const std::string& project, const std::string& name,
                             const Context& ctx = {});
  std::vector<json::Raw> VectordbList(const std::string& project, const Context& ctx = {});
  json::Raw VectordbGet(const std::string& project, const std::string& name,
                        const Context& ctx = {});
};

/// Close for a client that may be absent.
inline void Close(Client* c) {
  if (c != nullptr) c->Close();
}

}  // namespace quorvel::api
