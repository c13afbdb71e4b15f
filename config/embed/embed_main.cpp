// Build step: compresses the built page files and decodes the window icon into one C++ source.
//   tidvara_embed --dist <page build directory> --icon <32x32 png> --out <generated .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace fs = std::filesystem;
using shell::Error;
using shell::make_error;
using shell::Result;

namespace detail {

constexpr std::uint32_t ICON_SIZE = 32;
constexpr int BROTLI_QUALITY = 11;

using Bytes = std::vector<std::uint8_t>;

struct Options {
  fs::path dist;
  fs::path icon;
  fs::path out;
};

struct PageFile {
  std::string key;
  Bytes bytes;
  Bytes compressed;
};

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return make_error("missing value after " + std::string(flag));
    const char* value = argv[++i];
    if (flag == "--dist") {
      options.dist = value;
    } else if (flag == "--icon") {
      options.icon = value;
    } else if (flag == "--out") {
      options.out = value;
    } else {
      return make_error("unknown option " + std::string(flag));
    }
  }
  if (options.dist.empty() || options.icon.empty() || options.out.empty())
    return make_error("usage: tidvara_embed --dist <dir> --icon <png> --out <cpp>");
  return options;
}

Result<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read " + path.string());
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + path.string());
  return bytes;
}

// Every file under `dir`, as paths relative to `root`.
Result<void> collect(const fs::path& root, const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code failed;
  std::vector<fs::path> dirs;
  for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
    if (it->is_directory(failed)) {
      dirs.push_back(it->path());
    } else if (it->is_regular_file(failed)) {
      out.push_back(it->path().lexically_relative(root));
    }
  }
  if (failed) return make_error("cannot list " + dir.string() + ": " + failed.message());
  for (const fs::path& sub : dirs) {
    if (Result<void> done = collect(root, sub, out); !done) return done;
  }
  return {};
}

// The stored order is the document, its style sheets, its scripts, then anything else; by name
// within each, so that it never depends on the file system. Not by name alone: the build tool's
// fingerprints in the names would decide whether the style sheet or the script comes first.
int stored_rank(const fs::path& relative) {
  if (relative == "index.html") return 0;
  if (relative.extension() == ".css") return 1;
  if (relative.extension() == ".js") return 2;
  return 3;
}

void put_in_stored_order(std::vector<fs::path>& relative) {
  std::sort(relative.begin(), relative.end(), [](const fs::path& a, const fs::path& b) {
    const int rank_a = stored_rank(a);
    const int rank_b = stored_rank(b);
    return rank_a != rank_b ? rank_a < rank_b : a < b;
  });
}

Result<Bytes> compress(const Bytes& bytes) {
  Bytes out(BrotliEncoderMaxCompressedSize(bytes.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, bytes.size(), bytes.data(),
                             &size, out.data()))
    return make_error("brotli compression failed");
  out.resize(size);
  return out;
}

Result<std::vector<PageFile>> read_page(const fs::path& dist) {
  std::error_code failed;
  if (!fs::is_directory(dist, failed)) return make_error("page build directory not found: " + dist.string());
  std::vector<fs::path> relative;
  if (Result<void> listed = collect(dist, dist, relative); !listed) return listed.error();
  if (relative.empty()) return make_error("page build directory is empty: " + dist.string());
  put_in_stored_order(relative);

  std::vector<PageFile> files;
  for (const fs::path& path : relative) {
    Result<Bytes> bytes = read_file(dist / path);
    if (!bytes) return bytes.error();
    Result<Bytes> compressed = compress(*bytes);
    if (!compressed) return compressed.error();
    files.push_back(PageFile{"/" + path.generic_string(), std::move(*bytes), std::move(*compressed)});
  }
  return files;
}

// The script bundle is the one the document loads; its reference is a root-relative path.
Result<const PageFile*> script_bundle(const std::vector<PageFile>& files) {
  const auto document = std::find_if(files.begin(), files.end(), [](const PageFile& f) { return f.key == "/index.html"; });
  if (document == files.end()) return make_error("the page build has no index.html");
  const std::string_view html(reinterpret_cast<const char*>(document->bytes.data()), document->bytes.size());
  const std::size_t tag = html.find("<script");
  const std::size_t tag_end = html.find('>', tag);
  const std::size_t attr = html.find(" src=\"", tag);
  if (tag == std::string_view::npos || attr == std::string_view::npos || attr > tag_end)
    return make_error("index.html loads no script");
  const std::size_t start = attr + 6;
  const std::string_view src = html.substr(start, html.find('"', start) - start);
  const auto script = std::find_if(files.begin(), files.end(), [&](const PageFile& f) { return f.key == src; });
  if (script == files.end()) return make_error("index.html loads " + std::string(src) + ", which the build lacks");
  return &*script;
}

Result<std::string> sha256_source(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr))
    return make_error("SHA-256 failed");
  std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digest_size));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

struct PngImageHolder {
  png_image image{};
  PngImageHolder() { image.version = PNG_IMAGE_VERSION; }
  ~PngImageHolder() { png_image_free(&image); }
  PngImageHolder(const PngImageHolder&) = delete;
  PngImageHolder& operator=(const PngImageHolder&) = delete;
};

Result<Bytes> decode_icon(const fs::path& path) {
  Result<Bytes> file = read_file(path);
  if (!file) return file.error();
  PngImageHolder png;
  if (!png_image_begin_read_from_memory(&png.image, file->data(), file->size()))
    return make_error("not a readable PNG: " + path.string() + ": " + png.image.message);
  if (png.image.width != ICON_SIZE || png.image.height != ICON_SIZE)
    return make_error("the icon must be 32x32, " + path.string() + " is " + std::to_string(png.image.width) + "x" +
                      std::to_string(png.image.height));
  png.image.format = PNG_FORMAT_RGBA;  // 8-bit straight alpha, whatever the file holds
  Bytes rgba(PNG_IMAGE_SIZE(png.image));
  if (!png_image_finish_read(&png.image, nullptr, rgba.data(), 0, nullptr))
    return make_error("cannot decode " + path.string() + ": " + png.image.message);
  return rgba;
}

// Octal escapes: unlike hex ones they end after three digits, whatever follows.
std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_array(std::ostream& out, std::string_view name, const Bytes& bytes) {
  out << "alignas(16) const std::uint8_t " << name << "[" << bytes.size() << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ",";
  }
  out << "\n};\n\n";
}

std::string generate(const std::vector<PageFile>& files, const std::string& script_hash, const Bytes& icon) {
  std::ostringstream out;
  out << "// Generated by tidvara_embed from the built page and the window icon. Do not edit.\n"
         "#include <cstdint>\n\n"
         "#include \"config/asset_table.hpp\"\n"
         "#include \"config/window_icon.hpp\"\n\n"
         "namespace config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << ": " << files[i].bytes.size() << " bytes\n";
    write_array(out, "file_" + std::to_string(i), files[i].compressed);
  }
  out << "constinit const StoredFile files[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << cpp_string(files[i].key) << ", {file_" << i << ", " << files[i].compressed.size() << "}},\n";
  }
  out << "};\n\n"
         "constinit const StoredHash global_hashes[] = {\n"
         "    {shell::CspHash::Kind::Script, " << cpp_string(script_hash) << "},\n"
         "};\n\n";
  write_array(out, "window_icon_rgba", icon);
  out << "}  // namespace\n\n"
         "constinit const StoredTable EMBEDDED_PAGE_FILES{files, global_hashes, {}};\n"
         "constinit const shell::Image DEFAULT_WINDOW_ICON{window_icon_rgba, " << ICON_SIZE << ", " << ICON_SIZE
      << "};\n\n"
         "}  // namespace config\n";
  return out.str();
}

// Written beside the target and renamed over it, so a failed run leaves the old source whole.
Result<void> write_output(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return make_error("cannot write " + temporary.string());
  }
  std::error_code failed;
  fs::rename(temporary, path, failed);
  if (failed) return make_error("cannot write " + path.string() + ": " + failed.message());
  return {};
}

Result<void> run(int argc, char** argv) {
  Result<Options> options = parse_options(argc, argv);
  if (!options) return options.error();
  Result<std::vector<PageFile>> files = read_page(options->dist);
  if (!files) return files.error();
  Result<const PageFile*> script = script_bundle(*files);
  if (!script) return script.error();
  Result<std::string> hash = sha256_source((*script)->bytes);
  if (!hash) return hash.error();
  Result<Bytes> icon = decode_icon(options->icon);
  if (!icon) return icon.error();
  for (const PageFile& file : *files)
    std::cout << "tidvara_embed: " << file.key << " " << file.bytes.size() << " -> " << file.compressed.size()
              << " bytes\n";
  return write_output(options->out, generate(*files, *hash, *icon));
}

}  // namespace detail

int main(int argc, char** argv) {
  const shell::Result<void> done = detail::run(argc, argv);
  if (!done) {
    std::cerr << "tidvara_embed: " << done.error().message << "\n";
    return 1;
  }
  return 0;
}
