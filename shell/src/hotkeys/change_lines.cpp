#include "hotkeys/change_lines.hpp"

#include <algorithm>
#include <utility>

namespace shell::detail {

ChangeLines::ChangeLines(Settings settings) : m_settings(std::move(settings)) {}

ChangeLines::~ChangeLines() {
  if (m_window_end) g_source_remove(m_window_end);
}

void ChangeLines::show(const std::string& key, std::string line) {
  m_held.erase(key);
  if (std::find(m_keys.begin(), m_keys.end(), key) == m_keys.end()) m_keys.push_back(key);
  m_settings.write(line);
  m_shown[key] = std::move(line);
}

void ChangeLines::change(const std::string& key, std::string line) {
  const auto shown = m_shown.find(key);
  if (shown != m_shown.end() && shown->second == line) {
    // Back to what the user last read: nothing held for it is news any more.
    m_held.erase(key);
    return;
  }
  const gint64 now = g_get_monotonic_time();
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(m_settings.window).count();
  if (!m_window_end && now - m_window_start >= window) {
    m_window_start = now;
    m_written = 0;
    m_noted = false;
  }
  if (m_written < m_settings.lines) return write(key, std::move(line));
  hold(key, std::move(line));
}

void ChangeLines::write(const std::string& key, std::string line) {
  ++m_written;
  show(key, std::move(line));
}

void ChangeLines::hold(const std::string& key, std::string line) {
  if (std::find(m_keys.begin(), m_keys.end(), key) == m_keys.end()) m_keys.push_back(key);
  m_held[key] = std::move(line);
  if (!m_noted) {
    m_noted = true;
    m_settings.write(m_settings.note);
  }
  if (!m_window_end) {
    const auto window = std::chrono::duration_cast<std::chrono::microseconds>(m_settings.window).count();
    const auto left_ms = std::max<gint64>(0, (m_window_start + window - g_get_monotonic_time()) / 1000);
    m_window_end = g_timeout_add(static_cast<guint>(left_ms) + 1, window_end_cb, this);
  }
}

// The latest of what was held, counted in a window of its own; what comes while that fills is
// held for the end of that window in turn.
gboolean ChangeLines::window_end_cb(gpointer data) {
  auto* self = static_cast<ChangeLines*>(data);
  self->m_window_end = 0;
  self->m_window_start = g_get_monotonic_time();
  self->m_written = 0;
  self->m_noted = false;
  auto held = std::exchange(self->m_held, {});
  for (const auto& key : self->m_keys)
    if (const auto found = held.find(key); found != held.end()) self->change(key, std::move(found->second));
  return G_SOURCE_REMOVE;
}

}  // namespace shell::detail
