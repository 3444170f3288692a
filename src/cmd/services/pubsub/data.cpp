// The pub/sub data plane: list and show topics and subscriptions, publish a
// message, pull messages (and optionally acknowledge them).
#include <ostream>
#include <utility>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "cmd/services/pubsub/pubsub.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// The PUBLISHED count sits in the nested stats object rather than at the top level, so it takes a
// function column instead of a field name. The list and the single-topic view both use these
// columns, so they print the same table.
const Columns kTopicColumns = {
    col::plain("NAME", "name"),
    col::yesNo("READY", "ready"),
    col::text("STATE", "state"),
    col::fn("PUBLISHED",
            [](const LooseObject& o) {
              return std::to_string(o.object("stats").integer("published"));
            }),
};

// BACKLOG is read from stats.backlog in the same way. The list and single-subscription views share
// these columns.
const Columns kSubscriptionColumns = {
    col::plain("NAME", "name"),
    col::text("TOPIC", "topic"),
    col::text("TYPE", "type"),
    col::yesNo("READY", "ready"),
    col::fn(
        "BACKLOG",
        [](const LooseObject& o) { return std::to_string(o.object("stats").integer("backlog")); }),
};

// Message data goes through decodePayload, so each message fills one table row even when its
// decoded text holds line breaks.
const Columns kPullColumns = {
    col::text("ACK_ID", "ack_id"),
    col::text("ID", "id"),
    col::text("KEY", "key"),
    col::fn("DATA", [](const LooseObject& o) { return decodePayload(o.str("data")); }),
};

void renderTopicsTable(std::ostream& w, const std::vector<json::Raw>& topics) {
  renderColumns(w, topics, "no topics", kTopicColumns);
}

void renderSubscriptionsTable(std::ostream& w, const std::vector<json::Raw>& subscriptions) {
  renderColumns(w, subscriptions, "no subscriptions", kSubscriptionColumns);
}

// A non-empty error marks a partial publish: the counts are printed first, and any ids that came
// back are still listed. For example, requested 3, published 2 and error "x" print "partial
// publish: 2 of 3 stored (x)" and then the ids.
void renderPublishTable(std::ostream& w, const json::Raw& answer) {
  LooseObject o = decodeSummary(answer);
  std::string error = o.str("error");
  if (!error.empty()) {
    w << strf("partial publish: %lld of %lld stored (%s)\n",
              static_cast<long long>(o.integer("published")),
              static_cast<long long>(o.integer("requested")), error.c_str());
  }
  auto ids = o.strings("message_ids");
  // With no ids, this note replaces the list, and it can follow the partial-publish line.
  if (ids.empty()) {
    w << "no message ids returned\n";
    return;
  }
  for (const auto& id : ids) w << id << '\n';
}

// The rows are the answer's messages array. A missing array gives the "no messages" line.
void renderPullTable(std::ostream& w, const json::Raw& answer) {
  renderColumns(w, decodeSummary(answer).array("messages"), "no messages", kPullColumns);
}

void runTopicsList(Run& r) {
  r.printRows(r.client().TopicsList(r.projectId()), "no topics", kTopicColumns);
}

void runTopicsGet(Run& r) {
  auto raw = r.client().TopicGet(r.projectId(), r.arg(0));
  // The one topic is wrapped in a one-element vector, so it prints with the list's columns.
  r.print(json::Value(raw), [&](std::ostream& w) { renderTopicsTable(w, {raw}); });
}

void runTopicsPublish(Run& r) {
  const std::string& message = r.str("message");
  // An empty --message is refused before any request is made.
  if (message.empty()) {
    throw Error("--message is required (a literal string, @file, or - for stdin)");
  }
  // The message is read before any network activity, block by block
  // straight into the request body: a large one is never held twice.
  const auto& attributeFlags = r.list("attribute");
  size_t after = 16;  // room for the attributes, at their escapes' worst
  for (const auto& a : attributeFlags) after += 6 * a.size() + 8;
  std::string body = api::publishBodyInPieces(
      [&](json::QuotedWriter& text) {
        readMessageArgPieces(
            message, [&](size_t size) { text.expect(size + after); },
            [&](std::string_view piece) { text.append(piece); });
      },
      [&] { return parseAttributes(attributeFlags); });
  // The finished body is moved into the call, not copied.
  auto raw = r.client().TopicPublishBody(r.projectId(), r.arg(0), std::move(body));
  r.print(json::Value(raw), [&](std::ostream& w) { renderPublishTable(w, raw); });
}

void runSubscriptionsList(Run& r) {
  // The topic check runs before the request, so a missing --topic never reaches the service.
  pubsubRequireTopic(r);
  r.printRows(r.client().SubscriptionsList(r.projectId(), r.str("topic")), "no subscriptions",
              kSubscriptionColumns);
}

void runSubscriptionsGet(Run& r) {
  pubsubRequireTopic(r);
  auto raw = r.client().SubscriptionGet(r.projectId(), r.str("topic"), r.arg(0));
  r.print(json::Value(raw), [&](std::ostream& w) { renderSubscriptionsTable(w, {raw}); });
}

void runSubscriptionsPull(Run& r) {
  pubsubRequireTopic(r);
  const std::string& topic = r.str("topic");
  const std::string& sub = r.arg(0);
  api::PullRequest req;
  // This is 0 when --max is not given; the flag's help text states the server's default and cap.
  req.max_messages = r.integer("max");
  auto raw = r.client().SubscriptionPull(r.projectId(), topic, sub, req);
  // The acknowledgement happens before anything is printed. If it fails, the error is thrown and
  // the pulled messages are never shown.
  if (r.boolean("ack")) {
    auto ids = pullAckIDs(raw);
    // With no ack ids there is no acknowledgement call and no "acknowledged" line.
    if (!ids.empty()) {
      // Any status below 400 is an acknowledgement, whatever its body (a 204
      // has none): only a transport failure or an error status means the
      // messages will come back.
      try {
        r.client().SubscriptionAck(r.projectId(), topic, sub, ids,
                                   /*decode=*/false);
      } catch (const Error& e) {
        throw wrapError(strf("pulled %zu message(s) but acknowledging them failed (they will "
                             "redeliver): ",
                             ids.size()),
                        e);
      }
      // The count goes to the error stream, so standard output holds only the pull answer, as a
      // table or as structured output.
      r.err() << strf("acknowledged %zu message(s)\n", ids.size());
    }
  }
  r.print(json::Value(raw), [&](std::ostream& w) { renderPullTable(w, raw); });
}

}  // namespace

void pubsubRequireTopic(const Run& r) {
  if (r.str("topic").empty()) {
    throw Error("--topic is required (subscriptions are nested under a topic)");
  }
}

// splitKeyValue gives no result for an entry that is malformed: "=x", "novalue" and "" are all
// refused. Because of the assignment below, {"k=v", "k=w"} ends with k=w. The first bad entry
// throws and stops the parse.
std::map<std::string, std::string> parseAttributes(const std::vector<std::string>& values) {
  std::map<std::string, std::string> attrs;
  for (const auto& v : values) {
    auto kv = splitKeyValue(v);
    if (!kv) throw Error(strf("--attribute %s must be KEY=VALUE", goQuote(v).c_str()));
    attrs[std::move(kv->first)] = std::move(kv->second);
  }
  return attrs;
}

// An empty input gives "-". Input that fails standard base64 decoding is returned unchanged.
// Otherwise, for example, "bGluZSBvbmUKbGluZSB0d28=" decodes to "line one\nline two" and is shown
// as "line one line two". The reserve uses the decoded size because dropping and replacing
// characters never makes the output longer.
std::string decodePayload(const std::string& data) {
  if (data.empty()) return "-";
  auto decoded = api::decodeBase64Std(data);
  if (!decoded) return data;
  std::string out;
  out.reserve(decoded->size());
  for (char c : *decoded) {
    if (c == '\n') {
      out += ' ';
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// Each message is decoded on its own. A message without a string ack_id, or with an empty one, is
// skipped. An answer that is not JSON, or whose messages is not an array, yields no ids.
std::vector<std::string> pullAckIDs(const json::Raw& pull) {
  std::vector<std::string> ids;
  for (const auto& m : decodeSummary(pull).array("messages")) {
    std::string id = decodeSummary(m).str("ack_id");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

cli::Command& pubsubGroup(cli::Command& root) {
  // Each family calls this, so group must return the existing pubsub group on later calls. Every
  // family then attaches its commands to the same node, with the service scope set.
  return group(root, "pubsub",
               "Manage pub/sub topics and subscriptions, and move messages through them",
               "Topics, subscriptions and messages, served by the platform's pub/sub service.\n"
               "\n"
               "The service's address is $VYR_PUBSUB_API when set, else $VYR_API, else the\n"
               "saved or built-in address, which serves the public API too. --api only\n"
               "changes where a project given by name or slug is looked up.",
               scope::service(api::PubsubAPI));
}

cli::Command& pubsubTopicsGroup(cli::Command& root) {
  return group(pubsubGroup(root), "topics", "Inspect and publish to topics");
}

cli::Command& pubsubSubscriptionsGroup(cli::Command& root) {
  cli::Command& g =
      group(pubsubGroup(root), "subscriptions", "Inspect and pull from subscriptions");
  // The lookup keeps a second call, such as one from the admin family, from declaring --topic
  // twice. Because the flag is persistent, every command under subscriptions inherits it.
  if (g.persistentFlags().find("topic") == nullptr) {
    g.persistentFlags().addString("topic", 0, "", "topic the subscription belongs to (required)");
  }
  return g;
}

void registerPubsub(cli::Command& root) {
  cli::Command& topics = pubsubTopicsGroup(root);
  declare(topics, {.use = "list",
                   .shortHelp = "List topics in the project",
                   .args = cli::ArgRule::none(),
                   .run = runTopicsList});
  declare(topics, {.use = "get <topic>",
                   .shortHelp = "Show one topic",
                   .args = cli::ArgRule::exactly(1),
                   .run = runTopicsGet});
  declare(
      topics,
      {.use = "publish <topic>",
       .shortHelp = "Publish a message to a topic",
       .args = cli::ArgRule::exactly(1),
       .run = runTopicsPublish,
       .longHelp = "Publish one message to a topic.\n"
                   "\n"
                   "--message takes the message as literal text, @path to read it from a file, or\n"
                   "- to read all of standard input; the content is sent as the message text, as\n"
                   "it is. --attribute KEY=VALUE (repeatable) attaches metadata to the message.",
       .flags = [](cli::FlagSet& f) {
         f.addString("message", 0, "", "message text, @file to read a file, or - for stdin");
         f.addStringList("attribute", 0, "attribute KEY=VALUE (repeatable)");
       }});

  cli::Command& subs = pubsubSubscriptionsGroup(root);
  declare(subs, {.use = "list",
                 .shortHelp = "List subscriptions on a topic",
                 .args = cli::ArgRule::none(),
                 .run = runSubscriptionsList});
  declare(subs, {.use = "get <sub>",
                 .shortHelp = "Show one subscription",
                 .args = cli::ArgRule::exactly(1),
                 .run = runSubscriptionsGet});
  declare(
      subs,
      {.use = "pull <sub>",
       .shortHelp = "Pull messages from a subscription",
       .args = cli::ArgRule::exactly(1),
       .run = runSubscriptionsPull,
       .longHelp = "Pull up to --max messages from a subscription.\n"
                   "\n"
                   "By default the messages stay unacknowledged: the service delivers them again\n"
                   "once the ack deadline passes (use 'pubsub subscriptions ack' with the ids the\n"
                   "table shows). --ack acknowledges them right away, which drains them.",
       .flags = [](cli::FlagSet& f) {
         // The default of 0 is passed as is in the pull request.
         f.addInt("max", 0, 0, "maximum messages to pull (server default 10, cap 100)");
         // When set, runSubscriptionsPull acknowledges the pulled messages before it prints them.
         f.addBool("ack", 0, false, "acknowledge the pulled messages (drains them)");
       }});
}

}  // namespace quorvel::cmd
