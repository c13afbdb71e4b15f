/*
 * Serves the page files from a table of brotli-compressed entries. get finds a file by exact key
 * with a linear scan and decompresses it on every call, with nothing cached. iterate hands out the
 * stored compressed bytes unchanged. csp_hashes joins the table's global hashes with those listed
 * for one page key.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace config {
namespace {

constexpr std::size_t WORK_BUFFER_SIZE = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// One brotli stream, read through a fixed input window into a fixed output window.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> result;
  result.reserve(stored.size());
  std::array<std::uint8_t, WORK_BUFFER_SIZE> input{};
  std::array<std::uint8_t, WORK_BUFFER_SIZE> output{};
  std::size_t consumed = 0;  // bytes of `stored` copied into the input window so far
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();

  for (;;) {
    // The window is refilled only after the decoder has taken all of the previous chunk.
    if (available_in == 0 && consumed < stored.size()) {
      const std::size_t chunk = std::min(input.size(), stored.size() - consumed);
      std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(consumed), chunk, input.begin());
      consumed += chunk;
      available_in = chunk;
      next_in = input.data();
    }
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    const BrotliDecoderResult status =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output is appended before the status is checked, so bytes from the final call are kept.
    result.insert(result.end(), output.data(), next_out);

    switch (status) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A stored file is exactly one stream: bytes after its end mean it is damaged.
        if (available_in != 0 || consumed != stored.size()) return std::nullopt;
        return result;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder wants more input but every stored byte has been given: the stream is cut
        // short.
        if (available_in == 0 && consumed == stored.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::vector<shell::CspHash> to_hashes(std::span<const StoredHash> stored) {
  std::vector<shell::CspHash> out;
  out.reserve(stored.size());
  for (const StoredHash& hash : stored) out.push_back(shell::CspHash{hash.kind, std::string(hash.source)});
  return out;
}

}  // namespace

// The first file with an equal key wins. nullopt means either no such key or a file that fails to
// decompress.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const auto found =
      std::find_if(m_table.files.begin(), m_table.files.end(), [&](const StoredFile& file) { return file.key == key; });
  if (found == m_table.files.end()) return std::nullopt;
  return decompress(found->compressed);
}

void AssetTable::iterate(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit) const {
  for (const StoredFile& file : m_table.files) visit(file.key, file.compressed);
}

// Global hashes come first, then those of every page entry with this key, in table order. A key
// with no entry gives the global hashes alone.
std::vector<shell::CspHash> AssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<shell::CspHash> hashes = to_hashes(m_table.global_hashes);
  for (const StoredPageHashes& page : m_table.page_hashes) {
    if (page.key != page_key) continue;
    std::vector<shell::CspHash> own = to_hashes(page.hashes);
    hashes.insert(hashes.end(), own.begin(), own.end());
  }
  return hashes;
}

}  // namespace config
