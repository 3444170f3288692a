// Pub/sub administration: create, change and delete topics and
// subscriptions, and acknowledge messages pulled earlier. Settings are sent
// only when their flags are given; a subscription's delivery and dead-letter
// blocks, which the service replaces whole, are read back and merged first.
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/run.h"
#include "cmd/services/pubsub/pubsub.h"

namespace quorvel::cmd {

namespace {

// Sets key to the text flag's value when the flag was given, even empty.
void textIfGiven(const Run& r, json::MapBuilder& body, const std::string& key,
                 const std::string& flag) {
  // Tests changed rather than emptiness, so an explicitly empty value is still sent. That is how
  // --max-age "" on update removes the age limit.
  if (r.changed(flag)) body.set(key, r.str(flag));
}

// Same rule for integer flags. A flag typed as 0 is sent as 0, while an absent flag leaves the key
// out so the service's default applies.
void numberIfGiven(const Run& r, json::MapBuilder& body, const std::string& key,
                   const std::string& flag) {
  if (r.changed(flag)) body.set(key, r.integer(flag));
}

// The push part of a subscription's deliver block. url is always serialized, and content_mode only
// when non-empty, so an unset content mode is left to the service.
struct PushBlock {
  std::string url;
  std::string contentMode;
  json::Value toValue() const {
    return json::RecordBuilder().always("url", url).omitEmpty("content_mode", contentMode).build();
  }
};

// Builds the deliver object. mode is omitted when empty, and push is added only when present. For
// example, deliverValue("push", nullopt) carries only the mode, and deliverValue("", PushBlock{u,
// ""}) carries only a push block holding url u.
json::Value deliverValue(const std::string& mode, const std::optional<PushBlock>& push) {
  json::RecordBuilder b;
  b.omitEmpty("mode", mode);
  if (push) b.always("push", push->toValue());
  return b.build();
}

// Callers pass 0 for afterAttempts when no count was given, and also when removing the dead-letter
// path.
json::Value deadLetterValue(const std::string& topic, int64_t afterAttempts) {
  return json::RecordBuilder()
      .always("topic", topic)
      .omitEmpty("after_attempts", afterAttempts)
      .build();
}

// A member read back that is an object, or nothing (missing, null or of another type).
std::optional<LooseObject> objectMember(const LooseObject& o, std::string_view key) {
  // Because a non-object yields nullopt, the update merge treats a malformed block like an absent
  // one and starts from empty values.
  const json::Raw* v = o.find(key);
  if (v == nullptr || api::decode::kindOf(*v) != "object") return std::nullopt;
  return LooseObject(*v);
}

// ---- Topics ---------------------------------------------------------------------

json::MapBuilder topicSettings(const Run& r) {
  // Collects only the topic settings given on the command line. create and update share it, and
  // update's empty check relies on that. max_bytes and max_age are sent as text such as "16Mi" or
  // "24h", as the flags are string flags.
  json::MapBuilder body;
  textIfGiven(r, body, "display_name", "display-name");
  textIfGiven(r, body, "max_bytes", "max-bytes");
  textIfGiven(r, body, "max_age", "max-age");
  textIfGiven(r, body, "discard", "discard");
  return body;
}

// P/topics followed by "/<segment>" for each segment: the routes of the
// admin commands, which have no typed call.
std::string topicsPath(Run& r, std::vector<std::string> segments = {}) {
  // segments is taken by value, so putting "topics" in front does not touch the caller's vector.
  // topicsPath(r, {"orders"}) addresses one topic, and the no-argument form addresses the topic
  // collection.
  segments.insert(segments.begin(), "topics");
  return api::ProjectPath(r.projectId(), segments);
}

void runTopicsCreate(Run& r) {
  // The create body holds the name plus only the settings flags that were actually passed.
  json::MapBuilder body = topicSettings(r);
  body.set("name", r.arg(0));
  auto raw = r.client().PostJSON(topicsPath(r), body.build());
  r.printObject(raw);
}

void runTopicsUpdate(Run& r) {
  json::MapBuilder body = topicSettings(r);
  // An update with no settings flags is refused locally instead of sending an empty PATCH.
  if (body.empty()) {
    throw Error("nothing to change: pass --display-name, --max-bytes, --max-age or --discard");
  }
  auto raw = r.client().PatchJSON(topicsPath(r, {r.arg(0)}), body.build());
  r.printObject(raw);
}

void runTopicsDelete(Run& r) {
  // The confirmation is worded as in progress ("deleting"), and nothing from the delete response
  // is printed.
  r.client().Delete(topicsPath(r, {r.arg(0)}));
  r.line(strf("deleting topic %s and its subscriptions", r.arg(0).c_str()));
}

// ---- Subscriptions ------------------------------------------------------------------

const char* const kContentModeAlone =
    "--push-content-mode only means something with --push-url or --delivery push";

// A subscription's route nests under its topic: topics, then --topic, then subscriptions, then
// sub. Every caller runs pubsubRequireTopic first.
std::string subscriptionPath(Run& r, const std::string& sub) {
  return topicsPath(r, {r.str("topic"), "subscriptions", sub});
}

void runSubscriptionsCreate(Run& r) {
  // Checks --topic before anything below reads it to build the route.
  pubsubRequireTopic(r);
  json::MapBuilder body;
  body.set("name", r.arg(0));
  textIfGiven(r, body, "display_name", "display-name");
  textIfGiven(r, body, "type", "type");
  numberIfGiven(r, body, "ack_deadline_seconds", "ack-deadline-seconds");
  numberIfGiven(r, body, "max_deliver", "max-deliver");
  numberIfGiven(r, body, "max_ack_pending", "max-ack-pending");
  textIfGiven(r, body, "start_from", "start-from");

  const std::string& pushURL = r.str("push-url");
  const std::string& contentMode = r.str("push-content-mode");
  // Mode resolution: an explicit --delivery wins, and otherwise a non-empty --push-url implies
  // push. So --push-url alone gives "push", while --delivery pull with a URL stays "pull". A
  // content mode is refused only when there is neither a URL nor push mode.
  std::string mode = r.str("delivery");
  if (mode.empty() && !pushURL.empty()) mode = "push";
  if (r.changed("push-content-mode") && pushURL.empty() && mode != "push") {
    throw Error(kContentModeAlone);
  }
  std::optional<PushBlock> push;
  // A push block is built when either part is non-empty. --delivery push with neither part
  // therefore sends only the mode.
  if (!pushURL.empty() || !contentMode.empty()) push = PushBlock{pushURL, contentMode};
  // An explicit pull with a push URL sends both: the service decides.
  if (!mode.empty() || push) body.set("deliver", deliverValue(mode, push));

  // On create the attempts count defaults to 0 when not given. Giving a count without a topic is
  // an error rather than being silently dropped.
  if (r.changed("dead-letter-topic")) {
    int64_t after =
        r.changed("dead-letter-after-attempts") ? r.integer("dead-letter-after-attempts") : 0;
    body.set("dead_letter", deadLetterValue(r.str("dead-letter-topic"), after));
  } else if (r.changed("dead-letter-after-attempts")) {
    throw Error("--dead-letter-after-attempts only means something with --dead-letter-topic");
  }

  auto raw = r.client().PostJSON(topicsPath(r, {r.str("topic"), "subscriptions"}), body.build());
  r.printObject(raw);
}

// Sends only the flags that were given, split into plain fields and the two blocks the service
// replaces whole. deliveryChange and deadLetterChange record which blocks must be rebuilt. Each
// touched block starts from the stored subscription and is then overlaid with the given flags.
void runSubscriptionsUpdate(Run& r) {
  pubsubRequireTopic(r);
  const std::string& sub = r.arg(0);
  bool deliveryChange =
      r.changed("delivery") || r.changed("push-url") || r.changed("push-content-mode");
  bool deadLetterChange = r.changed("dead-letter-topic") || r.changed("dead-letter-after-attempts");

  json::MapBuilder body;
  textIfGiven(r, body, "display_name", "display-name");
  numberIfGiven(r, body, "ack_deadline_seconds", "ack-deadline-seconds");
  numberIfGiven(r, body, "max_deliver", "max-deliver");
  numberIfGiven(r, body, "max_ack_pending", "max-ack-pending");
  // The empty-change check comes before the read, so a no-op invocation never contacts the
  // service.
  if (!deliveryChange && !deadLetterChange && body.empty()) {
    throw Error(
        "nothing to change: pass --display-name, --ack-deadline-seconds, --max-deliver, "
        "--max-ack-pending, --delivery, --push-url, --push-content-mode, --dead-letter-topic or "
        "--dead-letter-after-attempts");
  }

  const std::string path = subscriptionPath(r, sub);
  // The stored subscription is read at most once, and only when a block must be merged. Plain
  // field changes go straight to the PATCH.
  if (deliveryChange || deadLetterChange) {
    json::Raw current;
    try {
      current = r.client().GetJSON(path);
    } catch (const Error& e) {
      throw wrapError(strf("reading %s to preserve its delivery settings: ", sub.c_str()), e);
    }
    LooseObject cur = decodeSummary(current);

    if (deliveryChange) {
      std::string mode;
      std::optional<PushBlock> push;
      // Seeds mode and push from the stored values. A missing or non-object deliver or push block
      // leaves mode empty and push absent.
      if (auto deliver = objectMember(cur, "deliver")) {
        mode = deliver->str("mode");
        if (auto p = objectMember(*deliver, "push")) {
          push = PushBlock{p->str("url"), p->str("content_mode")};
        }
      }
      // --delivery, even given as "", replaces the stored mode. Otherwise a non-empty --push-url
      // switches to push, and otherwise the stored mode stays. For example, a stored pull plus
      // --push-url u becomes push.
      if (r.changed("delivery")) {
        mode = r.str("delivery");
      } else if (!r.str("push-url").empty()) {
        mode = "push";
      }
      // A content mode given without a URL is accepted only when the resulting mode is push. The
      // message names the subscription because its stored mode is what rules it out.
      if (r.changed("push-content-mode") && !r.changed("push-url") && mode != "push") {
        throw Error(strf("%s (%s does not push today)", kContentModeAlone, sub.c_str()));
      }
      // Only the parts given are overwritten. A stored {url u, content_mode binary} updated with
      // --push-content-mode structured keeps url u.
      if (r.changed("push-url") || r.changed("push-content-mode")) {
        if (!push) push = PushBlock{};
        if (r.changed("push-url")) push->url = r.str("push-url");
        if (r.changed("push-content-mode")) push->contentMode = r.str("push-content-mode");
      }
      // A resulting pull mode drops any push block, the stored one included. On create, by
      // contrast, an explicit pull with a URL sends both.
      if (mode == "pull") push.reset();
      body.set("deliver", deliverValue(mode, push));
    }

    if (deadLetterChange) {
      std::string topic;
      int64_t after = 0;
      // Seeds topic and attempts from the stored dead_letter block. An absent block gives an empty
      // topic and 0.
      if (auto dl = objectMember(cur, "dead_letter")) {
        topic = dl->str("topic");
        after = dl->int32("after_attempts");
      }
      // removing means --dead-letter-topic was given as "". Combining that with a new attempts
      // count is refused below.
      bool removing = r.changed("dead-letter-topic") && r.str("dead-letter-topic").empty();
      if (r.changed("dead-letter-topic")) topic = r.str("dead-letter-topic");
      if (r.changed("dead-letter-after-attempts")) {
        if (removing) {
          throw Error(
              "--dead-letter-topic \"\" removes the dead-letter path outright, so "
              "--dead-letter-after-attempts has nothing left to tune");
        }
        after = r.integer("dead-letter-after-attempts");
      }
      // After the merge, an empty topic without removal can only come from
      // --dead-letter-after-attempts on a subscription with no dead-letter path, so that case is
      // refused.
      if (topic.empty() && !removing) {
        throw Error(
            strf("%s has no dead-letter topic, so there is nothing for "
                 "--dead-letter-after-attempts to tune: pass --dead-letter-topic as well",
                 sub.c_str()));
      }
      // Removal sends the empty topic with 0 attempts. Otherwise the merged topic and count are
      // sent.
      body.set("dead_letter", deadLetterValue(topic, removing ? 0 : after));
    }
  }

  // The PATCH carries only the plain fields given and the blocks rebuilt above.
  auto raw = r.client().PatchJSON(path, body.build());
  r.printObject(raw);
}

void runSubscriptionsDelete(Run& r) {
  pubsubRequireTopic(r);
  r.client().Delete(subscriptionPath(r, r.arg(0)));
  r.line(strf("deleting subscription %s on topic %s", r.arg(0).c_str(), r.str("topic").c_str()));
}

// The first positional argument is the subscription, and every later one is an ack id.
// ArgRule::atLeast(2) guarantees at least one id. This command goes through the typed
// SubscriptionAck call.
void runSubscriptionsAck(Run& r) {
  pubsubRequireTopic(r);
  std::vector<std::string> ids(r.args().begin() + 1, r.args().end());
  auto raw = r.client().SubscriptionAck(r.projectId(), r.str("topic"), r.arg(0), ids);
  r.printObject(raw);
}

// The create and update flag sets are the same flags and differ only in help text. Create's help
// lists the platform defaults, and update's help explains that --max-age "" removes the limit.
void topicFlags(cli::FlagSet& f, bool create) {
  f.addString("display-name", 0, "", "human-readable label for the topic");
  f.addString("max-bytes", 0, "",
              create ? "retained-message budget, e.g. 16Mi or 1Gi (default 16Mi)"
                     : "retained-message budget, e.g. 16Mi or 1Gi");
  f.addString("max-age", 0, "",
              create ? "discard messages older than this, e.g. 24h (default: no age limit)"
                     : "discard messages older than this, e.g. 24h (\"\" removes the limit)");
  f.addString("discard", 0, "",
              create ? "when full, drop \"old\" messages or refuse \"new\" ones (default old)"
                     : "when full, drop \"old\" messages or refuse \"new\" ones");
}

}  // namespace

// Adds the admin commands to the topics and subscriptions groups returned by pubsubTopicsGroup and
// pubsubSubscriptionsGroup.
void registerPubsubAdmin(cli::Command& root) {
  cli::Command& topics = pubsubTopicsGroup(root);
  declare(topics,
          {.use = "create <topic>",
           .shortHelp = "Create a topic",
           .args = cli::ArgRule::exactly(1),
           .run = runTopicsCreate,
           .longHelp =
               "Create a topic. Only the flags you pass are sent; the platform fills in the\n"
               "rest: 16Mi of retained messages, no age limit, and the oldest messages dropped\n"
               "when the topic is full.\n"
               "\n"
               "--max-bytes is the topic's share of the project's storage budget, claimed the\n"
               "moment the topic exists, so creation is refused when the budget cannot cover\n"
               "it ('pubsub quota' shows what is left). --discard old drops the oldest\n"
               "retained messages when full; new refuses the publish instead.\n"
               "\n"
               "Needs the project admin role.",
           .flags = [](cli::FlagSet& f) { topicFlags(f, true); }});
  declare(
      topics,
      {.use = "update <topic>",
       .shortHelp = "Change a topic's retention or display name",
       .args = cli::ArgRule::exactly(1),
       .run = runTopicsUpdate,
       .longHelp = "Change a live topic. Only the flags you pass are sent, and passing none is an\n"
                   "error; a topic's name cannot change.\n"
                   "\n"
                   "Raising --max-bytes checks the project's budget again; lowering it always\n"
                   "succeeds. --max-age \"\" removes the age limit.\n"
                   "\n"
                   "Needs the project admin role.",
       .flags = [](cli::FlagSet& f) { topicFlags(f, false); }});
  declare(topics,
          {.use = "delete <topic>",
           .shortHelp = "Delete a topic and everything subscribed to it",
           .args = cli::ArgRule::exactly(1),
           .run = runTopicsDelete,
           .longHelp = "Delete a topic. Its subscriptions and retained messages go with it, for\n"
                       "good.\n"
                       "\n"
                       "Needs the project admin role."});

  cli::Command& subs = pubsubSubscriptionsGroup(root);
  declare(
      subs,
      {.use = "create <sub>",
       .shortHelp = "Create a subscription on a topic",
       .args = cli::ArgRule::exactly(1),
       .run = runSubscriptionsCreate,
       .longHelp =
           "Create a subscription on the topic named by --topic.\n"
           "\n"
           "--type is the queueing model and its ordering guarantee:\n"
           "  shared      messages go in turn to whichever readers are connected, no\n"
           "              ordering (the default)\n"
           "  key-shared  one reader per key, ordered per key\n"
           "  exclusive   one reader, total ordering\n"
           "  failover    one active reader with standbys\n"
           "\n"
           "--delivery says who moves the messages: pull (the default) means you read them\n"
           "with 'pubsub subscriptions pull'; push means the platform POSTs each message to\n"
           "--push-url, which implies push. exclusive and failover cannot be read through\n"
           "pull, and the service refuses that combination at creation.\n"
           "\n"
           "A push target must be a workload of this project: the url the platform gives it\n"
           "(as 'quorvel status' prints it) plus port and path; it is checked against the\n"
           "project. --dead-letter-topic must exist and differ from the subscription's own\n"
           "topic. --type and --start-from are fixed once the subscription exists.\n"
           "\n"
           "Needs the project admin role.",
       .flags = [](cli::FlagSet& f) {
         f.addString("display-name", 0, "", "human-readable label for the subscription");
         f.addString("type", 0, "",
                     "queueing model: shared, key-shared, exclusive or failover (default shared)");
         // These integer flags default to 0, but numberIfGiven sends a value only when the flag
         // was typed. The service's defaults named in the help apply otherwise.
         f.addInt32("ack-deadline-seconds", 0, 0,
                    "seconds to acknowledge before redelivery, 1-600 (default 30)");
         f.addInt32("max-deliver", 0, 0,
                    "delivery attempts before a message is dead-lettered (default 5)");
         f.addInt32("max-ack-pending", 0, 0,
                    "unacknowledged messages allowed in flight (default 1000)");
         f.addString("start-from", 0, "",
                     "begin at \"all\" retained messages or only \"new\" ones (default all)");
         f.addString("delivery", 0, "", "pull or push (default pull; implied push by --push-url)");
         f.addString("push-url", 0, "", "HTTP endpoint in this project to POST each message to");
         f.addString("push-content-mode", 0, "",
                     "cloudevents-structured or cloudevents-binary (default "
                     "cloudevents-structured)");
         f.addString("dead-letter-topic", 0, "",
                     "existing topic to divert repeatedly-failing messages to");
         f.addInt32("dead-letter-after-attempts", 0, 0,
                    "attempts before diverting to the dead-letter topic (default 5)");
       }});
  declare(
      subs,
      {.use = "update <sub>",
       .shortHelp = "Change a subscription's delivery behaviour",
       .args = cli::ArgRule::exactly(1),
       .run = runSubscriptionsUpdate,
       .longHelp =
           "Change a subscription. Only the flags you pass are sent, and passing none is an\n"
           "error; changes apply from the next message without moving the cursor. The\n"
           "topic, type and start position cannot change: delete and recreate for that.\n"
           "\n"
           "--dead-letter-topic \"\" removes a dead-letter path; --dead-letter-after-attempts\n"
           "alone retunes an existing one.\n"
           "\n"
           "Needs the project admin role.",
       .flags = [](cli::FlagSet& f) {
         // The update flag set has no --type or --start-from, since they are fixed at creation,
         // and runSubscriptionsUpdate never reads them.
         f.addString("display-name", 0, "", "human-readable label for the subscription");
         f.addInt32("ack-deadline-seconds", 0, 0,
                    "seconds to acknowledge before redelivery, 1-600");
         f.addInt32("max-deliver", 0, 0, "delivery attempts before a message is dead-lettered");
         f.addInt32("max-ack-pending", 0, 0, "unacknowledged messages allowed in flight");
         f.addString("delivery", 0, "", "pull or push");
         f.addString("push-url", 0, "", "HTTP endpoint in this project to POST each message to");
         f.addString("push-content-mode", 0, "", "cloudevents-structured or cloudevents-binary");
         f.addString("dead-letter-topic", 0, "",
                     "existing topic to divert repeatedly-failing messages to (\"\" removes it)");
         f.addInt32("dead-letter-after-attempts", 0, 0,
                    "attempts before diverting to the dead-letter topic");
       }});
  declare(
      subs,
      {.use = "delete <sub>",
       .shortHelp = "Delete a subscription",
       .args = cli::ArgRule::exactly(1),
       .run = runSubscriptionsDelete,
       .longHelp = "Delete a subscription. The topic and its retained messages stay; the\n"
                   "subscription's cursor goes, so its unacknowledged messages are not delivered\n"
                   "to a later subscription of the same name unless that one starts from the\n"
                   "beginning.\n"
                   "\n"
                   "Needs the project admin role."});
  declare(subs,
          {.use = "ack <sub> <ack-id>...",
           .shortHelp = "Acknowledge messages pulled earlier",
           .args = cli::ArgRule::atLeast(2),
           .run = runSubscriptionsAck,
           .longHelp =
               "Acknowledge messages by their ack ids, which drains them: the second half of a\n"
               "pull made without --ack, whose table shows the ids. An ack id is good only\n"
               "until the subscription's ack deadline; after that the message is delivered\n"
               "again with a new one."});
}

}  // namespace quorvel::cmd
