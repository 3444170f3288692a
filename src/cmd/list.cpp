// `list`: every deployed agent and function, across all pages.
//
// A listing can hold a hundred thousand agents, so each page is turned into
// what the chosen form prints as soon as it arrives, and its records are
// reused for the next page: the table keeps its three cells per agent, the
// JSON forms their text. Nothing is printed before the last page is in, so a
// failure on any page prints no partial list.
#include <iostream>

#include "api/client.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

class AgentPrinter {
 public:
  explicit AgentPrinter(output::Form form) : form_(form) {}

  void add(const api::AgentList& page) {
    // A piece of text per page, with room for it made at once: one growing
    // text would be copied at each doubling of its size.
    std::string& text_ = chunks_.emplace_back();
    text_.reserve(estimate(page));
    for (const auto& a : page) {
      if (form_ == output::Form::Table) {
        // One line of tab-separated cells, as TabWriter::row writes it.
        text_ += a.name;
        text_ += '\t';
        text_ += a.state;
        text_ += '\t';
        text_ +=
            a.external_url.empty() ? std::string_view("private") : a.external_url;  // DisplayURL
        text_ += '\n';
      } else if (form_ == output::Form::JSON) {
        // The array as writeIndented lays it out: one record per item at depth 1.
        text_ += count_ == 0 ? "[\n  " : ",\n  ";
        json::RecordWriter w(text_, 1);
        a.writeMembers(w);
        w.finish();
      } else {
        text_ += count_ == 0 ? '[' : ',';
        json::RecordWriter w(text_, -1);
        a.writeMembers(w);
        w.finish();
      }
      count_++;
    }
  }

  void print() {
    auto table = [&] {
      if (count_ == 0) {
        std::cout << "no agents deployed\n";
        return;
      }
      output::TabWriter tw(std::cout);
      tw.row({"NAME", "STATE", "URL"});
      for (const auto& c : chunks_) tw.write(c);
      tw.flush();
    };
    if (count_ == 0 || form_ == output::Form::Table) {
      // No agents is null in the JSON forms, as for the typed list; the
      // table needs no JSON form at all.
      output::output(api::agentsToValue({}), table);
      return;
    }
    switch (form_) {
      case output::Form::JSON:
        for (const auto& c : chunks_) std::cout << c;
        std::cout << "\n]\n";
        break;
      case output::Form::JSONLine:
        for (const auto& c : chunks_) std::cout << c;
        std::cout << "]\n";
        break;
      default: {
        std::string all;
        for (const auto& c : chunks_) all += c;
        all += ']';
        chunks_.clear();
        output::output(json::Value(json::Raw{std::move(all)}), table);
      }
    }
  }

 private:
  // Room for a page's text: its texts, plus the keys, quotes and layout.
  size_t estimate(const api::AgentList& page) const {
    size_t n = 0;
    for (const auto& a : page) {
      n += a.name.size() + a.state.size() + a.external_url.size() + 16;
      if (form_ != output::Form::Table) {
        n += a.framework.size() + a.url.size() + a.public_url.size() + a.image.size() +
             a.message.size() + a.created_at.size() + a.updated_at.size() + a.kind.size() +
             a.runtime.size() + 256;
      }
    }
    return n;
  }

  output::Form form_;
  size_t count_ = 0;
  std::vector<std::string> chunks_;
};

void runList(cli::Invocation&) {
  auto client = newClient();
  AgentPrinter printer(output::form());
  client->ListAgentPages(api::Context{}, [&](api::AgentList& page) { printer.add(page); });
  printer.print();
}

}  // namespace

void registerList(cli::Command& root) {
  root.add("list", "List deployed agents and functions", cli::ArgRule::none(), runList);
}

}  // namespace quorvel::cmd
