// `platform limits`: the platform-wide instance sizes, time-outs and embedding width.
#include <limits>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/families.h"
#include "cmd/frame/run.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// One listed instance size. Every field, cpu and memory included, is kept as text for display.
struct PlatformSize {
  std::string name, label, cpu, memory;
};

// The decoded answer. Numbers and the flag start at zero or false before decoding.
struct PlatformLimits {
  std::vector<PlatformSize> sizes;
  std::string defaultSize;
  int64_t defaultSeconds = 0, maxSeconds = 0, idleDefaultSeconds = 0;
  bool idleConfigurable = false;
  int64_t responseStartDefaultSeconds = 0;
  std::string embedModel;
  int32_t embedDimensions = 0;
};

// The decoder is driven by a table that maps each JSON member name to a handler writing into `l`.
// Nested objects (each size, the timeout block) are decoded the same way, under their own type
// names.
PlatformLimits platformDecode(const json::Raw& raw) {
  PlatformLimits l;
  namespace d = api::decode;
  d::object(
      raw, "platformLimits",
      {{"sizes",
        [&](const json::Raw& v, const std::string& where) {
          // Clearing first means that if this handler runs more than once, only the last array
          // decoded is kept.
          l.sizes.clear();
          for (const auto& item : d::toArray(v, where)) {
            PlatformSize s;
            d::object(item, "platformSize",
                      {d::textField("name", s.name), d::textField("label", s.label),
                       d::textField("cpu", s.cpu), d::textField("memory", s.memory)});
            l.sizes.push_back(std::move(s));
          }
        }},
       d::textField("default_size", l.defaultSize),
       {"timeout",
        [&](const json::Raw& v, const std::string&) {
          d::object(v, "platformTimeout",
                    {d::intField("default_seconds", l.defaultSeconds),
                     d::intField("max_seconds", l.maxSeconds),
                     d::intField("idle_default_seconds", l.idleDefaultSeconds),
                     {"idle_configurable",
                      [&](const json::Raw& b, const std::string& where) {
                        // The decoded value is stored with no check against idle_default_seconds.
                        l.idleConfigurable = d::toBool(b, where);
                      }},
                     d::intField("response_start_default_seconds", l.responseStartDefaultSeconds)});
        }},
       d::textField("embed_model", l.embedModel),
       {"embed_dimensions", [&](const json::Raw& v, const std::string& where) {
          int64_t n = d::toInt(v, where);
          // toInt yields 64 bits, but the width is int32. For example, 3000000000 is above
          // 2147483647 and is refused here rather than being truncated.
          if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
            // The message quotes the number's raw text and the location passed in `where`.
            throw Error("json: cannot unmarshal number " + v.bytes + " into " + where +
                        " of type int32");
          }
          l.embedDimensions = static_cast<int32_t>(n);
        }}});
  return l;
}

void platformRender(std::ostream& w, const PlatformLimits& l) {
  {
    // Every cell is closed, the last one too, so each line of the block
    // carries the MEMORY column's padding.
    output::TabWriter tw(w);
    tw.row({"SIZE", "CPU", "MEMORY", ""});
    for (const auto& s : l.sizes) {
      // A size is marked default by exact name equality. If default_size matches no listed name,
      // no row is marked.
      tw.row({s.name == l.defaultSize ? s.name + " (default)" : s.name, output::orDash(s.cpu),
              output::orDash(s.memory), ""});
    }
    tw.flush();
  }
  w << "\n";
  // The int64 values are cast to long long so they match %lld.
  w << strf("Request timeout   %llds default, %llds maximum\n",
            static_cast<long long>(l.defaultSeconds), static_cast<long long>(l.maxSeconds));
  // Zero or a negative value both mean no separate first-byte limit.
  if (l.responseStartDefaultSeconds < 1) {
    w << "First byte        inherits the request timeout\n";
  } else {
    w << strf("First byte within %llds\n", static_cast<long long>(l.responseStartDefaultSeconds));
  }
  if (l.idleConfigurable) {
    w << strf("Idle timeout      %llds default\n", static_cast<long long>(l.idleDefaultSeconds));
  } else {
    w << "Idle timeout      off, and not settable yet: a stream that goes quiet while a model "
         "thinks is indistinguishable from a stalled one\n";
  }
  w << "\n";
  w << "Embedding model   " << output::orDash(l.embedModel) << "\n";
  // Printed as a plain integer, so an omitted width shows as "0 dimensions".
  w << "Embedding width   " << l.embedDimensions << " dimensions\n";
  w << "                  a vector index's width is fixed at creation; match it to the model you "
       "will query with\n";
}

void runPlatformLimits(Run& r) {
  // Errors from GetJSON propagate as they are. Only decoding errors get the "reading platform
  // limits" prefix.
  auto raw = r.client().GetJSON("/v1/platform/limits");
  PlatformLimits limits;
  try {
    limits = platformDecode(raw);
  } catch (const Error& e) {
    throw wrapError("reading platform limits: ", e);
  }
  // JSON mode prints the raw answer, not the decoded struct, so members the decoder does not know
  // are still shown.
  r.print(json::Value(raw), [&](std::ostream& w) { platformRender(w, limits); });
}

}  // namespace

// Registered with main scope, unlike keys and orgs, which use global scope.
void registerPlatform(cli::Command& root) {
  auto& platform = group(root, "platform", "Show the platform's own limits and defaults",
                         "Show the platform's own limits and defaults. They are the same for "
                         "every tenant\nand need no project.",
                         scope::main());
  declare(platform,
          {.use = "limits",
           .shortHelp = "Instance sizes, request timeouts, and the embedding width",
           .args = cli::ArgRule::none(),
           .run = runPlatformLimits,
           .longHelp = "Show the instance sizes, request timeouts and the embedding width.\n"
                       "\n"
                       "A vector index's width is fixed when the index is created: match it to "
                       "the\nembedding model you will query with."});
}

}  // namespace quorvel::cmd
