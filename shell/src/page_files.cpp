/*
 * Looks up a page file for an HTTP request path. The path loses one trailing slash, is
 * percent-decoded and has broken UTF-8 replaced. It then defaults to index.html, or loses its
 * leading slash. Four keys are tried in order: the path, the path plus ".html", the path plus
 * "/index.html", and finally "/index.html". The first hit is returned with a content type taken
 * from the extension.
 */
#include "shell/page_files.hpp"

#include <array>
#include <utility>

#include "url/url_text.hpp"

namespace shell {
namespace {

// Each maximal ill-formed subsequence becomes one U+FFFD, as web browsers do.
std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Lead bytes outside these ranges (continuation bytes, 0xC0, 0xC1, 0xF5 and up) leave length
    // at 0 and become one replacement each.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;    // overlong
      if (lead == 0xED) high = 0x9F;   // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;    // overlong
      if (lead == 0xF4) high = 0x8F;   // above U+10FFFF
    }
    if (length == 0) {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i + valid]);
      // Only the second byte has a narrowed range: for E0 80, 0x80 is below 0xA0, so valid stays 1
      // and the lone E0 is replaced; 0x80 is then replaced on its own.
      const unsigned char lo = valid == 1 ? low : 0x80;
      const unsigned char hi = valid == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
      ++valid;
    }
    if (valid == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += replacement;
    }
    // Skipping only the valid prefix keeps the bad byte for the next round. A truncated E2 82 at
    // the end gives one replacement for both bytes.
    i += valid;
  }
  return out;
}

std::string key_of(const std::string& path) { return !path.empty() && path.front() == '/' ? path : "/" + path; }

// The extension of the last path segment, lower-cased; empty when it has none.
std::string extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name such as ".profile" counts as having no extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string content_type(const std::string& extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"woff2", "font/woff2"},
  }};
  for (const auto& [known, type] : types) {
    if (extension == known) return std::string(type);
  }
  // Any extension not in the table, and an empty one, is served as opaque bytes.
  return "application/octet-stream";
}

}  // namespace

std::optional<ServedFile> serve_page_file(const PageFiles& files, std::string_view request_path) {
  // Only one slash goes: "docs/" becomes "docs", which can then match "/docs.html" or
  // "/docs/index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = utf8_lossy(detail::percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::string extension = extension_of(path);
  // The last key does not depend on the request, so any path that matches nothing else is answered
  // by the root index page, if present.
  const std::array<std::string, 4> candidates{key_of(path), key_of(path + ".html"),
                                              key_of(path + "/index.html"), "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::optional<std::vector<std::uint8_t>> bytes = files.get(candidates[i]);
    if (!bytes) continue;
    // A path without an extension that an .html fallback answers is the document it names.
    const bool html_fallback = i > 0 && extension.empty();
    return ServedFile{std::move(*bytes), content_type(html_fallback ? "html" : extension)};
  }
  return std::nullopt;
}

}  // namespace shell
