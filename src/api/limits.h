#pragma once
// Limits against a hostile or broken server: a listing whose next-page token
// never ends would keep a command running without end, and an answer that
// never stops would grow the program's memory until it dies. Streams (logs,
// downloads) are copied as they arrive and have neither limit.
#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include "base/errors.h"

namespace quorvel::api {

/// The most pages one listing follows. No real listing comes near it.
inline constexpr size_t kMaxPages = 100'000;

/// The largest answer read whole (decoded as JSON or held as text).
inline constexpr size_t kMaxAnswerBytes = size_t{256} << 20;

/// "the server sent more than <limit> pages; stopping", after `what` and ": " when given.
Error errTooManyPages(size_t limit, const std::string& what = "");

/// "the answer is larger than <cap>; stopping", the cap in MiB when it is a whole number of them.
Error errAnswerTooLarge(size_t cap);

/// Counts the pages of one listing and remembers their next-page tokens, so that a
/// token that comes round again ends the listing and a listing past the limit fails.
class PageWalk {
 public:
  /// `what` names the listing in the error (its path, say).
  explicit PageWalk(size_t maxPages = kMaxPages, std::string what = "")
      : maxPages_(maxPages), what_(std::move(what)) {}

  /// Called once per page received, with that page's next-page token: whether
  /// to fetch the page it names. Not when it is empty or was seen before in
  /// this walk; one more page than the limit allows throws errTooManyPages.
  bool follow(const std::string& token);

  /// Whether follow(token), called for the next page received, would fetch
  /// another page; it counts nothing and never throws.
  bool wouldFollow(const std::string& token) const {
    return !token.empty() && pages_ + 1 < maxPages_ && !seen_.count(token);
  }

 private:
  size_t maxPages_;
  std::string what_;
  size_t pages_ = 0;  // pages received so far
  std::set<std::string> seen_;
};

}  // namespace quorvel::api
