/*
 * Stores answer bodies under keys built from the method name and the request body, all behind one
 * mutex. A caller reads generation() when a question arrives and passes that value to keep().
 * forget() raises the generation and drops everything, so an answer built before a change is not
 * stored.
 */
#include "tray/menu_answers.hpp"

#include <algorithm>

namespace shell::detail {

std::string MenuAnswers::question(const char* member, GVariant* body) {
  std::string out;
  // The body first: GVariant writes its values only at their alignment, which a string's own
  // storage has (8 bytes) at its start.
  if (body) {
    out.resize(g_variant_get_size(body));
    g_variant_store(body, out.data());
  }
  out += '\0';
  out += member;
  return out;
}

unsigned MenuAnswers::generation() const {
  std::lock_guard guard(m_lock);
  return m_generation;
}

void MenuAnswers::forget() {
  std::lock_guard guard(m_lock);
  ++m_generation;
  m_kept.clear();
  m_kept_bytes = 0;
}

GPtr<GVariant> MenuAnswers::find(std::string_view question) const {
  std::lock_guard guard(m_lock);
  for (const auto& [asked, body] : m_kept)
    if (asked == question) return GPtr<GVariant>(g_variant_ref(body.get()));
  return nullptr;
}

void MenuAnswers::keep(std::string question, unsigned generation, GVariant* body) {
  const std::size_t bytes = question.size() + g_variant_get_size(body);
  std::lock_guard guard(m_lock);
  // Drops an answer from a past generation, one too large to fit even alone, and a repeat of an
  // already-kept question.
  if (generation != m_generation || bytes > kMaxKeptBytes) return;
  const auto asked = [&](const auto& kept) { return kept.first == question; };
  if (std::any_of(m_kept.begin(), m_kept.end(), asked)) return;
  // Evicts the oldest entry first until both bounds leave room; for example, with 8 kept, one goes
  // before the ninth enters.
  while (!m_kept.empty() && (m_kept.size() >= kMaxKept || m_kept_bytes + bytes > kMaxKeptBytes)) {
    m_kept_bytes -= m_kept.front().first.size() + g_variant_get_size(m_kept.front().second.get());
    m_kept.erase(m_kept.begin());
  }
  m_kept.emplace_back(std::move(question), GPtr<GVariant>(g_variant_ref(body)));
  m_kept_bytes += bytes;
}

}  // namespace shell::detail
