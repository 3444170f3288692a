// The `inference` group: the platform's hosted models, called without a
// program. The inference service is shared by every project, so nothing here
// names one.
#include <algorithm>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/strings.h"
#include "cmd/frame/run.h"
#include "cmd/services/services.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

void runModels(Run& r) {
  auto raw = r.client().GetJSON("/v1/models");
  r.print(json::Value(raw), [&](std::ostream& w) {
    renderColumns(w, decodeSummary(raw).array("data"), "no models",
                  {col::plain("MODEL", "id"), col::text("TASK", "task")});
  });
}

// The first values of a vector, at most four, and the dots that say there may be more.
std::string vectorPreview(const std::vector<json::Raw>& values) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < values.size() && i < 4; i++) {
    parts.push_back(strf("%.4f", looseNumber(values[i])));
  }
  if (parts.empty()) return "...";
  return joinStrings(parts, ", ") + " ...";
}

void runEmbed(Run& r) {
  auto& client = r.client();
  json::MapBuilder body;
  body.set("input", json::Value::strings(r.args()));
  if (!r.str("model").empty()) body.set("model", r.str("model"));
  auto raw = client.PostJSON("/v1/embeddings", body.build());
  r.print(json::Value(raw), [&](std::ostream& w) {
    LooseObject answer(raw);
    auto data = answer.array("data");
    if (data.empty()) {
      w << "no vectors returned\n";
      return;
    }
    {
      output::TabWriter tw(w);
      tw.row({"INDEX", "DIMENSIONS", "FIRST VALUES"});
      for (const auto& item : data) {
        LooseObject v(item);
        auto values = v.array("embedding");
        tw.row({std::to_string(v.integer("index")), std::to_string(values.size()),
                vectorPreview(values)});
      }
      tw.flush();
    }
    std::string model = answer.str("model");
    w << strf("\nmodel: %s   total tokens: %lld   (full vectors: -o json)\n", model.c_str(),
              static_cast<long long>(answer.object("usage").integer("total_tokens")));
  });
}

void runRerank(Run& r) {
  auto& client = r.client();
  std::vector<std::string> documents(r.args().begin() + 1, r.args().end());
  json::MapBuilder body;
  body.set("query", r.arg(0));
  body.set("documents", json::Value::strings(documents));
  if (!r.str("model").empty()) body.set("model", r.str("model"));
  if (r.integer("top-n") > 0) body.set("top_n", r.integer("top-n"));
  auto raw = client.PostJSON("/v1/rerank", body.build());
  r.print(json::Value(raw), [&](std::ostream& w) {
    struct Result {
      int64_t index;
      double score;
    };
    std::vector<Result> results;
    for (const auto& item : decodeSummary(raw).array("results")) {
      LooseObject o(item);
      results.push_back({o.integer("index"), o.number("relevance_score")});
    }
    if (results.empty()) {
      w << "no results returned\n";
      return;
    }
    // Best first; the service's order only shows in the JSON forms.
    std::stable_sort(results.begin(), results.end(),
                     [](const Result& a, const Result& b) { return a.score > b.score; });
    output::TabWriter tw(w);
    tw.row({"SCORE", "INDEX", "DOCUMENT"});
    for (const auto& res : results) {
      std::string doc = "-";
      if (res.index >= 0 && static_cast<uint64_t>(res.index) < documents.size()) {
        doc = mcpOneLine(documents[static_cast<size_t>(res.index)], 64);
      }
      tw.row({strf("%.4f", res.score), std::to_string(res.index), doc});
    }
    tw.flush();
  });
}

}  // namespace

void registerInference(cli::Command& root) {
  auto& inference =
      group(root, "inference", "Use the platform's hosted models: embeddings and reranking",
            "Call the platform's hosted models without writing a program: list them, embed\n"
            "texts, and rerank documents against a query.\n"
            "\n"
            "This group is served by inference-api, whose surface is OpenAI-compatible:\n"
            "/v1/models, /v1/embeddings and /v1/rerank answer any OpenAI client pointed at\n"
            "its base address with a platform API key. No project is involved.\n"
            "\n"
            "The address is $VYR_INFERENCE_API, then $VYR_API, else the address saved with\n"
            "'quorvel config set-api' or the built-in one (the public API serves these paths\n"
            "too). A host that the data-plane firewall admits, such as an Orvane VM, can skip\n"
            "the port-forward by setting $VYR_INFERENCE_API to the inference service's\n"
            "data-plane address.",
            scope::serviceGlobal(api::InferenceAPI));
  declare(inference, {.use = "models",
                      .shortHelp = "List the hosted models and what each is for",
                      .args = cli::ArgRule::none(),
                      .run = runModels});
  declare(
      inference,
      {.use = "embed <text> [<text>...]",
       .shortHelp = "Embed one or more texts and show the vectors' shape",
       .args = cli::ArgRule::atLeast(1),
       .run = runEmbed,
       .longHelp = "Embed one or more texts with the hosted embedding model.\n"
                   "\n"
                   "The table answers how many vectors came back, how wide they are and roughly\n"
                   "what values they hold; the full vectors are in -o json.",
       .flags = [](cli::FlagSet& f) {
         f.addString("model", 0, "",
                     "embedding model id (default: the platform's hosted embedding model)");
       }});
  declare(
      inference,
      {.use = "rerank <query> <document> [<document>...]",
       .shortHelp = "Score documents against a query with the hosted reranker",
       .args = cli::ArgRule::atLeast(2),
       .run = runRerank,
       .longHelp = "Score documents against a query with the hosted reranker, best first.\n"
                   "\n"
                   "A reranker reads the query together with each document: slower per pair than\n"
                   "vector search, and sharper. The usual shape is to retrieve a wide candidate\n"
                   "set from a vector index and rerank it.",
       .flags = [](cli::FlagSet& f) {
         f.addString("model", 0, "",
                     "reranking model id (default: the platform's hosted reranker)");
         f.addInt("top-n", 0, 0, "return only the best N documents (default: score all of them)");
       }});
}

}  // namespace quorvel::cmd
