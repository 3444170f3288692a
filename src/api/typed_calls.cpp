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
      [&](const std::string& token) {
        return token.empty() ? path : path + "?page_token=" + queryEscape(token);
      },
      [&](std::string& body) {
        Page page = Page::fromJSON(json::takeFirstValue(std::move(body)));
        auto& items = page.*member;
        all.insert(all.end(), std::make_move_iterator(items.begin()),
                   std::make_move_iterator(items.end()));
        return page.next_page_token;
      },
      ctx);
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

DeployAccepted Client::DeployAgent(const std::string& name, const std::string& framework,
                                   const std::string& runtime, std::istream& archive,
                                   const Context& ctx) {
  FormPart code;
  code.data.assign(std::istreambuf_iterator<char>(archive), std::istreambuf_iterator<char>());
  if (archive.bad()) throw Error("reading the archive failed");
  return decodeAccepted(doRequest(
      deployForm(url("/v1/agents"), name, framework, runtime, std::move(code)), nullptr, ctx));
}

DeployAccepted Client::DeployAgent(const std::string& name, const std::string& framework,
                                   const std::string& runtime, int archiveFd, uint64_t archiveSize,
                                   const Context& ctx) {
  FormPart code;
  code.fd = archiveFd;
  code.fdSize = archiveSize;
  return decodeAccepted(doRequest(
      deployForm(url("/v1/agents"), name, framework, runtime, std::move(code)), nullptr, ctx));
}

Agent Client::GetAgent(const std::string& name, const Context& ctx) {
  return Agent::fromJSON(GetJSON(agentPath(name), ctx));
}

AgentList Client::ListAgents(const Context& ctx) {
  AgentList all;
  ListAgentPages(
      [&all](AgentList& page) {
        all.insert(all.end(), std::make_move_iterator(page.begin()),
                   std::make_move_iterator(page.end()));
      },
      ctx);
  return all;
}

void Client::ListAgentPages(const std::function<void(AgentList& page)>& onPage,
                            const Context& ctx) {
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
  std::string body = GetBytes(path, ctx);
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
        ahead = GetBytes(path + "?page_token=" + queryEscape(guess), ctx);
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
      body = GetBytes(path + "?page_token=" + queryEscape(page.next_page_token), ctx);
    }
  }
}

std::vector<api::Project> Client::ListProjects(const Context& ctx) {
  return typedPages<projectListPage, api::Project>(*this, ctx, "/v1/projects",
                                                   &projectListPage::projects);
}

InvokeResponse Client::Invoke(const std::string& name, const std::string& sessionID,
                              const std::string& message, bool memorize, const Context& ctx) {
  InvokeRequest body{sessionID, message, memorize};
  json::Value v = body.toValue();
  return InvokeResponse::fromJSON(PostJSON(agentPath(name) + "/invoke", v, ctx));
}

std::string Client::Memorize(const std::string& name, const std::string& sessionID,
                             const Context& ctx) {
  HttpRequest req;
  req.method = "POST";
  req.url = url(agentPath(name) + "/sessions/" + pathEscape(sessionID) + "/memorize");
  req.body = std::string();
  return trimSpace(doRequest(std::move(req), nullptr, ctx).body);
}

void Client::SetSecrets(const std::string& name, const std::map<std::string, std::string>& secrets,
                        const Context& ctx) {
  std::vector<std::pair<std::string, std::string>> entries(secrets.begin(), secrets.end());
  json::Value body = json::MapBuilder().set("set", json::Value::stringMap(entries)).build();
  bodyJSON("PATCH", agentPath(name) + "/secrets", &body, false, ctx);
}

std::string Client::Logs(const std::string& name, const Context& ctx) {
  return GetBytes(agentPath(name) + "/logs", ctx);
}

void Client::StreamLogs(const std::string& name, bool follow, std::ostream& out,
                        const Context& ctx) {
  HttpRequest req;
  req.url = url(agentPath(name) + "/logs" + (follow ? "?follow=true" : ""));
  if (follow) {
    NoTimeLimit unlimited(HTTP);
    doRequest(std::move(req), &out, ctx);
  } else {
    doRequest(std::move(req), &out, ctx);
  }
}

api::LogHistory Client::LogHistory(const std::string& name, const Context& ctx) {
  return api::LogHistory::fromJSON(GetJSON(agentPath(name) + "/logs/history", ctx));
}

void Client::DeleteAgent(const std::string& name, const Context& ctx) {
  bodyJSON("DELETE", agentPath(name), nullptr, false, ctx);
}

// ---- Project-scoped service calls ------------------------------------------------

std::vector<json::Raw> Client::ServerlessList(const std::string& project, const Context& ctx) {
  return ListJSON(ProjectPath(project, {"services"}), "services", ctx);
}
json::Raw Client::ServerlessGet(const std::string& project, const std::string& name,
                                const Context& ctx) {
  return GetJSON(ProjectPath(project, {"services", name}), ctx);
}
std::vector<json::Raw> Client::TopicsList(const std::string& project, const Context& ctx) {
  return ListJSON(ProjectPath(project, {"topics"}), "topics", ctx);
}
json::Raw Client::TopicGet(const std::string& project, const std::string& topic,
                           const Context& ctx) {
  return GetJSON(ProjectPath(project, {"topics", topic}), ctx);
}
std::vector<json::Raw> Client::SubscriptionsList(const std::string& project,
                                                 const std::string& topic, const Context& ctx) {
  return ListJSON(ProjectPath(project, {"topics", topic, "subscriptions"}), "subscriptions", ctx);
}
json::Raw Client::SubscriptionGet(const std::string& project, const std::string& topic,
                                  const std::string& subscription, const Context& ctx) {
  return GetJSON(ProjectPath(project, {"topics", topic, "subscriptions", subscription}), ctx);
}
json::Raw Client::TopicPublish(const std::string& project, const std::string& topic,
                               const std::vector<PublishMessage>& messages, const Context& ctx) {
  // The body is written once from the messages and handed to the transport
  // as it is: no value tree, no copy of a large message per step.
  return TopicPublishBody(project, topic, publishRequestBody(messages), ctx);
}
json::Raw Client::TopicPublishBody(const std::string& project, const std::string& topic,
                                   std::string body, const Context& ctx) {
  return PostJSON(ProjectPath(project, {"topics", topic}) + ":publish", JSONText{std::move(body)},
                  ctx);
}
json::Raw Client::SubscriptionPull(const std::string& project, const std::string& topic,
                                   const std::string& subscription, const PullRequest& req,
                                   const Context& ctx) {
  return PostJSON(ProjectPath(project, {"topics", topic, "subscriptions", subscription}) + ":pull",
                  req.toValue(), ctx);
}
json::Raw Client::SubscriptionAck(const std::string& project, const std::string& topic,
                                  const std::string& subscription,
                                  const std::vector<std::string>& ackIDs, bool decode,
                                  const Context& ctx) {
  json::Value body = AckRequest{ackIDs}.toValue();
  return bodyJSON(
      "POST",
      ProjectPath(project, {"topics", topic, "subscriptions", subscription}) + ":acknowledge",
      &body, decode, ctx);
}
std::vector<json::Raw> Client::MemorystoreList(const std::string& project, const Context& ctx) {
  return ListJSON(ProjectPath(project, {"memorystores"}), "memorystores", ctx);
}
json::Raw Client::MemorystoreGet(const std::string& project, const std::string& name,
                                 const Context& ctx) {
  return GetJSON(ProjectPath(project, {"memorystores", name}), ctx);
}
json::Raw Client::MemorystoreStats(const std::string& project, const std::string& name,
                                   const Context& ctx) {
  return GetJSON(ProjectPath(project, {"memorystores", name, "stats"}), ctx);
}
std::vector<json::Raw> Client::VectordbList(const std::string& project, const Context& ctx) {
  return ListJSON(ProjectPath(project, {"indexes"}), "indexes", ctx);
}
json::Raw Client::VectordbGet(const std::string& project, const std::string& name,
                              const Context& ctx) {
  return GetJSON(ProjectPath(project, {"indexes", name}), ctx);
}

}  // namespace quorvel::api
