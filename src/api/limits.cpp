/*
 * Builds the limit errors; PageWalk::follow counts each page, ends on an empty or repeated token,
 * else throws at the limit.
 */
#include "api/limits.h"


namespace quorvel::api {

Error errTooManyPages(size_t limit, const std::string& what) {
  std::string text = "the server sent more than " + std::to_string(limit) + " pages; stopping";
  return Error(what.empty() ? text : what + ": " + text);
}

Error errAnswerTooLarge(size_t cap) {
  constexpr size_t kMiB = size_t{1} << 20;
  std::string size =
      cap % kMiB == 0 ? std::to_string(cap / kMiB) + " MiB" : std::to_string(cap) + " bytes";
  return Error("the answer is larger than " + size + "; stopping");
}

bool PageWalk::follow(const std::string& token) {
  pages_++;
  if (token.empty() || seen_.count(token)) return false;
  // With a limit of 5, the fifth page's fresh token throws, so at most five pages are fetched.
  if (pages_ >= maxPages_) throw errTooManyPages(maxPages_, what_);
  seen_.insert(token);
  return true;
}

}  // namespace quorvel::api
