// `list`: every deployed agent and function, across all pages.
//
// A listing can hold a hundred thousand agents, so each page is turned into
// what the chosen form prints as soon as it arrives, and its records are
// reused for the next page: the table keeps its three cells per agent, the
// JSON forms their text. Nothing is printed before the last page is in, so a
// failure on any page prints no partial list.
#include <condition_variable>
#include <deque>
#include <exception>
#include <ostream>
#include <mutex>
#include <thread>

#include "api/client.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"
#include "json/value.h"
#include "output/aligned_rows.h"
#include "output/output.h"
#include "output/text_blocks.h"

namespace quorvel::cmd {

namespace {

// Turns pages of agents into what the chosen form prints. The work runs on a
// thread of its own, beside the fetching and decoding of the next page; the
// two sides hand record lists back and forth, so each keeps its storage.
class AgentPrinter {
 public:
  explicit AgentPrinter(output::Form form) : form_(form), worker_([this] { work(); }) {}

  ~AgentPrinter() { stop(true); }

  /// Takes the page's records for the worker, leaving in `page` a list it
  /// is done with (or none), to be filled again.
  void add(api::AgentList& page) {
    std::unique_lock lock(mu_);
    // A few pages ahead at most: the records of a slow consumer's backlog
    // would otherwise pile up.
    cv_.wait(lock, [&] { return queue_.size() < kAhead; });
    queue_.push_back(std::move(page));
    page.clear();
    if (!spare_.empty()) {
      page = std::move(spare_.back());
      spare_.pop_back();
    }
    cv_.notify_all();
  }

  /// Waits for the worker, then prints everything on `out`.
  void print(std::ostream& out) {
    stop(false);
    if (failure_) std::rethrow_exception(failure_);
    auto table = [&](std::ostream& w) {
      if (count_ == 0) {
        w << "no agents deployed\n";
        return;
      }
      rows_.write(w);
    };
    if (count_ == 0 || form_ == output::Form::Table) {
      // No agents is null in the JSON forms, as for the typed list; the
      // table needs no JSON form at all.
      output::output(out, api::agentsToValue({}), table, form_);
      return;
    }
    switch (form_) {
      case output::Form::JSON:
        text_.forEachPiece([&](std::string_view piece) { out << piece; });
        out << "\n]\n";
        break;
      case output::Form::JSONLine:
        text_.forEachPiece([&](std::string_view piece) { out << piece; });
        out << "]\n";
        break;
      default: {
        std::string all;
        all.reserve(text_.size() + 1);
        text_.forEachPiece([&](std::string_view piece) { all += piece; });
        all += ']';
        output::output(out, json::Value(json::Raw{std::move(all)}), table, form_);
      }
    }
  }

 private:
  static constexpr size_t kAhead = 4;

  // Ends the worker once it has rendered what is queued, or at once when
  // `abandon` (a failed listing prints nothing).
  void stop(bool abandon) {
    {
      std::lock_guard lock(mu_);
      done_ = true;
      if (abandon) queue_.clear();
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      api::AgentList page = std::move(queue_.front());
      queue_.pop_front();
      cv_.notify_all();
      lock.unlock();
      try {
        if (!failure_) render(page);
      } catch (...) {
        failure_ = std::current_exception();
      }
      lock.lock();
      spare_.push_back(std::move(page));
    }
  }

  void render(const api::AgentList& page) {
    // Each page is made in one reused text, whose memory stays at hand, and
    // then added to the whole.
    std::string& text = page_;
    text.clear();
    for (const auto& a : page) {
      if (form_ == output::Form::Table) {
        // The URL is DisplayURL.
        rows_.add({a.name, a.state,
                   a.external_url.empty() ? std::string_view("private") : a.external_url});
      } else if (form_ == output::Form::JSON) {
        // The array as writeIndented lays it out: one record per item at depth 1.
        text += count_ == 0 ? "[\n  " : ",\n  ";
        json::RecordWriter w(text, 1);
        a.writeMembers(w);
        w.finish();
      } else {
        text += count_ == 0 ? '[' : ',';
        json::RecordWriter w(text, -1);
        a.writeMembers(w);
        w.finish();
      }
      count_++;
    }
    if (form_ != output::Form::Table) text_.append(text);
  }

  const output::Form form_;
  // The worker's alone until it has ended.
  size_t count_ = 0;
  std::string page_;
  output::TextBlocks text_;                             // the JSON forms
  output::AlignedRows rows_{{"NAME", "STATE", "URL"}};  // the table
  std::exception_ptr failure_;
  // Shared, under mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<api::AgentList> queue_;
  std::vector<api::AgentList> spare_;
  bool done_ = false;
  std::thread worker_;  // last: it starts once everything above is made
};

void runList(Run& r) {
  api::Client& client = r.client();
  AgentPrinter printer(r.form());
  client.ListAgentPages([&](api::AgentList& page) { printer.add(page); });
  printer.print(r.out());
}

}  // namespace

void registerList(cli::Command& root) {
  declare(root, {.use = "list",
                 .shortHelp = "List deployed agents and functions",
                 .args = cli::ArgRule::none(),
                 .scope = scope::main(),
                 .run = runList});
}

}  // namespace quorvel::cmd
