// The typed agent, log and project calls, and the thin project-scoped service calls.
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "api/client.h"
#include "base/strings.h"

namespace quorvel::api {

namespace {

std::string agentPath(const std::string& name) { return "/v1/agents/" + pathEscape(name); }

/// Reads agent pages on a thread of its own, one at a time, so that the main
/// thread can fetch the next page meanwhile (the HTTP handle stays on the
/// main thread). Between start and wait the body and page belong to it.
class PageDecoder {
 public:
  PageDecoder() : thread_([this] { run(); }) {}
  ~PageDecoder() {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !busy_; });  // never leave it reading freed memory
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  PageDecoder(const PageDecoder&) = delete;
  PageDecoder& operator=(const PageDecoder&) = delete;

  void start(const std::string& body, agentListPage& page) {
    {
      std::lock_guard lock(mu_);
      body_ = &body;
      page_ = &page;
      failure_ = nullptr;
      busy_ = true;
    }
    cv_.notify_all();
  }

  /// Waits for the page started last; throws what reading it threw.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || busy_; });
      if (!busy_) return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        agentListPage::read(*body_, *page_);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failure_ = failure;
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  const std::string* body_ = nullptr;
  agentListPage* page_ = nullptr;
  std::exception_ptr failure_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

/// The typed paging of the agent and project lists.
template <class Page, class Item, class Member>
std::vector<Item> typedPages(Client& c, const Context& ctx, const std::string& path,
                             Member member) {
  std::vector<Item> all;
  c.walkPages(
      ctx,
      [&](const std::string& token) {
        return token.empty() ? path : path + "?page_token=" + queryEscape(token);
      },
      [&](std::string& body) {
        Page page = Page::fromJSON(json::takeFirstValue(std::move(body)));
        auto& items = page.*member;
        all.insert(all.end(), std::make_move_iterator(items.begin()),
                   std::make_move_iterator(items.end()));
        return page.next_page_token;
      });
  return all;
}

}  // namespace

namespace {

// The upload form: name, framework, runtime when there is one, then the archive.
HttpRequest deployForm(const std::string& url, const std::string& name,
                       const std::string& framework, const std::string& runtime, FormPart code) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.form.push_back({"name", name, "", ""});
  req.form.push_back({"framework", framework, "", ""});
  if (!runtime.empty()) req.form.push_back({"runtime", runtime, "", ""});
  code.name = "code";
  code.filename = name + ".tar.gz";
  code.contentType = "application/octet-stream";
  req.form.push_back(std::move(code));
  return req;
}

DeployAccepted decodeAccepted(const HttpResponse& resp) {
  try {
    return DeployAccepted::fromJSON(json::firstValue(resp.body));
  } catch (const Error& e) {
    throw wrapError("decoding deploy response: ", e);
  }
}

}  // namespace

DeployAccepted Client::DeployAgent(const Context& ctx, const std::string& name,
                                   const std::string& framework, const std::string& runtime,
                                   std::istream& archive) {
  FormPart code;
  code.data.assign(std::istreambuf_iterator<char>(archive), std::istreambuf_iterator<char>());
  if (archive.bad()) throw Error("reading the archive failed");
  return decodeAccepted(
      doRequest(ctx, deployForm(url("/v1/agents"), name, framework, runtime, std::move(code))));
}

DeployAccepted Client::DeployAgent(const Context& ctx, const std::string& name,
                                   const std::string& framework, const std::string& runtime,
                                   int archiveFd, uint64_t archiveSize) {
  FormPart code;
  code.fd = archiveFd;
  code.fdSize = archiveSize;
  return decodeAccepted(
      doRequest(ctx, deployForm(url("/v1/agents"), name, framework, runtime, std::move(code))));
}

Agent Client::GetAgent(const Context& ctx, const std::string& name) {
  return Agent::fromJSON(getJSON(ctx, agentPath(name)));
}

AgentList Client::ListAgents(const Context& ctx) {
  AgentList all;
  ListAgentPages(ctx, [&all](AgentList& page) {
    all.insert(all.end(), std::make_move_iterator(page.begin()),
               std::make_move_iterator(page.end()));
  });
  return all;
}

void Client::ListAgentPages(const Context& ctx,
                            const std::function<void(AgentList& page)>& onPage) {
  // The paging of typedPages, with each body read in place into one page.
  // A page's URL comes from the page before it, so where the token can be
  // found cheaply (peekToken) the next page is fetched while this one is
  // read on a helper thread. The read page's own token still decides: if it
  // differs, or the read fails, the early fetch is dropped (GETs of pages
  // are harmless to repeat), so the requests that count, the result and the
  // errors are those of reading each page before fetching the next.
  const std::string path = "/v1/agents";
  PageWalk pages(maxPages, "listing " + path);
  agentListPage page;
  std::string body = getRaw(ctx, path);
  std::string ahead;  // the page fetched early, for the token `guess`
  std::string guess;
  PageDecoder decoder;  // after what it reads, so it is done with them first
  for (;;) {
    // The read starts at once; the skim goes over the same body beside it.
    decoder.start(body, page);
    bool fetched = agentListPage::peekToken(body, guess) && pages.wouldFollow(guess);
    std::exception_ptr fetchFailure;
    if (fetched) {
      try {
        ahead = getRaw(ctx, path + "?page_token=" + queryEscape(guess));
      } catch (...) {
        fetchFailure = std::current_exception();  // it counts only if the page agrees
      }
    }
    decoder.wait();
    onPage(page.agents);
    if (!pages.follow(page.next_page_token)) return;
    if (fetched && page.next_page_token == guess) {
      if (fetchFailure) std::rethrow_exception(fetchFailure);
      body.swap(ahead);
    } else {
      body = getRaw(ctx, path + "?page_token=" + queryEscape(page.next_page_token));
    }
  }
}

std::vector<api::Project> Client::ListProjects(const Context& ctx) {
  return typedPages<projectListPage, api::Project>(*this, ctx, "/v1/projects",
                                                   &projectListPage::projects);
}

InvokeResponse Client::Invoke(const Context& ctx, const std::string& name,
                              const std::string& sessionID, const std::string& message,
                              bool memorize) {
  InvokeRequest body{sessionID, message, memorize};
  json::Value v = body.toValue();
  return InvokeResponse::fromJSON(postJSON(ctx, agentPath(name) + "/invoke", &v, true));
}

std::string Client::Memorize(const Context& ctx, const std::string& name,
                             const std::string& sessionID) {
  HttpRequest req;
  req.method = "POST";
  req.url = url(agentPath(name) + "/sessions/" + pathEscape(sessionID) + "/memorize");
  req.body = std::string();
  return trimSpace(doRequest(ctx, std::move(req)).body);
}

void Client::SetSecrets(const Context& ctx, const std::string& name,
                        const std::map<std::string, std::string>& secrets) {
  std::vector<std::pair<std::string, std::string>> entries(secrets.begin(), secrets.end());
  json::Value body = json::MapBuilder().set("set", json::Value::stringMap(entries)).build();
  bodyJSON(ctx, "PATCH", agentPath(name) + "/secrets", &body, false);
}

std::string Client::Logs(const Context& ctx, const std::string& name) {
  return getRaw(ctx, agentPath(name) + "/logs");
}

void Client::StreamLogs(const Context& ctx, const std::string& name, bool follow,
                        std::ostream& out) {
  HttpRequest req;
  req.url = url(agentPath(name) + "/logs" + (follow ? "?follow=true" : ""));
  if (follow) {
    NoTimeLimit unlimited(HTTP);
    doRequest(ctx, std::move(req), &out);
  } else {
    doRequest(ctx, std::move(req), &out);
  }
}

api::LogHistory Client::LogHistory(const Context& ctx, const std::string& name) {
  return api::LogHistory::fromJSON(getJSON(ctx, agentPath(name) + "/logs/history"));
}

void Client::DeleteAgent(const Context& ctx, const std::string& name) {
  bodyJSON(ctx, "DELETE", agentPath(name), nullptr, false);
}

// ---- Project-scoped service calls ------------------------------------------------

std::vector<json::Raw> Client::ServerlessList(const Context& ctx, const std::string& project) {
  return listAll(ctx, projectPath(project, {"services"}), "services");
}
json::Raw Client::ServerlessGet(const Context& ctx, const std::string& project,
                                const std::string& name) {
  return getRawJSON(ctx, projectPath(project, {"services", name}));
}
std::vector<json::Raw> Client::TopicsList(const Context& ctx, const std::string& project) {
  return listAll(ctx, projectPath(project, {"topics"}), "topics");
}
json::Raw Client::TopicGet(const Context& ctx, const std::string& project,
                           const std::string& topic) {
  return getRawJSON(ctx, projectPath(project, {"topics", topic}));
}
std::vector<json::Raw> Client::SubscriptionsList(const Context& ctx, const std::string& project,
                                                 const std::string& topic) {
  return listAll(ctx, projectPath(project, {"topics", topic, "subscriptions"}), "subscriptions");
}
json::Raw Client::SubscriptionGet(const Context& ctx, const std::string& project,
                                  const std::string& topic, const std::string& subscription) {
  return getRawJSON(ctx, projectPath(project, {"topics", topic, "subscriptions", subscription}));
}
json::Raw Client::TopicPublish(const Context& ctx, const std::string& project,
                               const std::string& topic,
                               const std::vector<PublishMessage>& messages) {
  // The body is written once from the messages and handed to the transport
  // as it is: no value tree, no copy of a large message per step.
  return TopicPublishBody(ctx, project, topic, publishRequestBody(messages));
}
json::Raw Client::TopicPublishBody(const Context& ctx, const std::string& project,
                                   const std::string& topic, std::string body) {
  return postJSONText(ctx, projectPath(project, {"topics", topic}) + ":publish", std::move(body));
}
json::Raw Client::SubscriptionPull(const Context& ctx, const std::string& project,
                                   const std::string& topic, const std::string& subscription,
                                   const PullRequest& req) {
  return postRawJSON(
      ctx, projectPath(project, {"topics", topic, "subscriptions", subscription}) + ":pull",
      req.toValue());
}
json::Raw Client::SubscriptionAck(const Context& ctx, const std::string& project,
                                  const std::string& topic, const std::string& subscription,
                                  const std::vector<std::string>& ackIDs, bool decode) {
  json::Value body = AckRequest{ackIDs}.toValue();
  return postJSON(
      ctx, projectPath(project, {"topics", topic, "subscriptions", subscription}) + ":acknowledge",
      &body, decode);
}
std::vector<json::Raw> Client::MemorystoreList(const Context& ctx, const std::string& project) {
  return listAll(ctx, projectPath(project, {"memorystores"}), "memorystores");
}
json::Raw Client::MemorystoreGet(const Context& ctx, const std::string& project,
                                 const std::string& name) {
  return getRawJSON(ctx, projectPath(project, {"memorystores", name}));
}
json::Raw Client::MemorystoreStats(const Context& ctx, const std::string& project,
                                   const std::string& name) {
  return getRawJSON(ctx, projectPath(project, {"memorystores", name, "stats"}));
}
std::vector<json::Raw> Client::VectordbList(const Context& ctx, const std::string& project) {
  return listAll(ctx, projectPath(project, {"indexes"}), "indexes");
}
json::Raw Client::VectordbGet(const Context& ctx, const std::string& project,
                              const std::string& name) {
  return getRawJSON(ctx, projectPath(project, {"indexes", name}));
}

}  // namespace quorvel::api
