#pragma once
// The page files compressed into the program at build time, behind the shell's page-file interface.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/page_files.hpp"

namespace config {

// The stored form: constant data written by the embed step (or by a test).
struct StoredFile {
  std::string_view key;                    // "/" + path relative to the page's build directory
  std::span<const std::uint8_t> compressed;  // one brotli stream
};

struct StoredHash {
  shell::CspHash::Kind kind = shell::CspHash::Kind::Script;
  std::string_view source;  // a quoted source expression, "'sha256-...'"
};

struct StoredPageHashes {
  std::string_view key;
  std::span<const StoredHash> hashes;
};

struct StoredTable {
  std::span<const StoredFile> files;  // in stored order
  std::span<const StoredHash> global_hashes;
  std::span<const StoredPageHashes> page_hashes;
};

// The table generated from the built page.
extern const StoredTable EMBEDDED_PAGE_FILES;

class AssetTable final : public shell::PageFiles {
 public:
  AssetTable() : AssetTable(EMBEDDED_PAGE_FILES) {}
  explicit AssetTable(StoredTable table) : m_table(table) {}

  // Decompressed anew on every call; a stream that fails to decompress counts as missing.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  void iterate(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit)
      const override;
  // The global hashes, then the page's own.
  std::vector<shell::CspHash> csp_hashes(std::string_view page_key) const override;

 private:
  StoredTable m_table;
};

}  // namespace config
