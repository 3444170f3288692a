// The stand-in platform's model: agents kept in memory, answering the routes
// the demo walks. It sits behind the fake platform's fallback, so it sees
// every request that no scripted route took.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"

namespace quorvel::standin {

class StandIn {
 public:
  /// Serves only requests that carry `token` as their bearer token.
  explicit StandIn(std::string token) : token_(std::move(token)) {}

  /// The answer to one request; nullopt for a route it does not know.
  std::optional<e2e::Answer> handle(const e2e::RecordedRequest& req);

 private:
  struct Agent {
    std::string framework;
    int revision = 1;
    int readsUntilReady = 1;  ///< a fresh deploy reports building once
    std::string storedPolicy = "null";
    std::string preset = "off";
    int policyVersion = 0;
    std::map<std::string, std::vector<std::string>> sessions;  ///< id -> user messages
    std::vector<std::string> memory;                            ///< memorised messages
    std::vector<std::string> verdicts;                          ///< JSON objects, newest last
  };

  e2e::Answer agentAnswer(const std::string& name, Agent& a);
  e2e::Answer policyAnswer(const Agent& a) const;
  e2e::Answer invoke(const std::string& name, Agent& a, const std::string& body);
  void verdict(Agent& a, const std::string& direction, const std::string& decision,
               const std::string& category);

  const std::string token_;
  std::mutex mu_;
  std::map<std::string, Agent> agents_;
  int sessions_ = 0;
  int verdictIds_ = 0;
};

}  // namespace quorvel::standin
