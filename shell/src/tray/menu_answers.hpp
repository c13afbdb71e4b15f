#pragma once
// libdbusmenu's own answers to the menu's questions (GetLayout, GetGroupProperties), kept per
// question until the menu changes, so that a host asking again is answered from the bus's worker
// thread without the main loop building the whole menu anew. Thread-safe.
#include <gio/gio.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/glib_holders.hpp"
#include "tray/bus_text.hpp"

namespace shell::detail {

class MenuAnswers {
 public:
  // A host asks two or three questions (the whole layout, every item's properties, a submenu);
  // the largest menu's answer is about kMaxTrayMenuBytes, so this holds a few of them at most.
  static constexpr std::size_t kMaxKept = 8;
  static constexpr std::size_t kMaxKeptBytes = 4 * kMaxTrayMenuBytes;

  // The question as its answer depends on it: the method and its whole body.
  static std::string question(const char* member, GVariant* body);

  // Counts the menu's changes: an answer is kept only when no change came between its question
  // and its going out.
  unsigned generation() const;
  // The menu or its revision changed: no kept answer holds any more.
  void forget();

  // The kept answer's body, or none.
  GPtr<GVariant> find(std::string_view question) const;
  // Keeps `body` as the answer to `question`, asked at `generation`; the oldest answers give way.
  void keep(std::string question, unsigned generation, GVariant* body);

 private:
  mutable std::mutex m_lock;
  unsigned m_generation = 0;
  std::vector<std::pair<std::string, GPtr<GVariant>>> m_kept;
  std::size_t m_kept_bytes = 0;
};

}  // namespace shell::detail
