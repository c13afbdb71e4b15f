#pragma once
// The program's own page files, embedded in the executable and served to its windows.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct CspHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string source;  // a quoted source expression, e.g. "'sha256-...'"
  friend bool operator==(const CspHash&, const CspHash&) = default;
};

// Safe to use from any thread: implementations are constant data.
class PageFiles {
 public:
  virtual ~PageFiles() = default;
  virtual void setup() const {}
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  virtual void iterate(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit) const = 0;
  virtual std::vector<CspHash> csp_hashes(std::string_view page_key) const = 0;
};

struct ServedFile {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Resolves a request path of one of the program's own pages to a file, with the fallbacks
// "<path>.html", "<path>/index.html" and "/index.html". None only when all four are missing.
std::optional<ServedFile> serve_page_file(const PageFiles& files, std::string_view request_path);

}  // namespace shell
