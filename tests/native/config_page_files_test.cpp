// The embedded page files against the built page, the asset table's decoding, the serving of
// request paths, and the window icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "config/window_icon.hpp"
#include "shell/page_files.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each char becomes one byte, unchanged, and text_of below reverses it.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Binary mode keeps the bytes as stored; the iterator pair reads up to the end of the stream.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of the page build, by "/" + its path below the build directory.
std::map<std::string, Bytes> built_files() {
  // The build directory comes from a compile definition; for root/assets/x.js the key is
  // "/assets/x.js", with '/' separators on every platform through generic_string.
  const fs::path root = TIDVARA_DIST_DIR;
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files["/" + entry.path().lexically_relative(root).generic_string()] = read_file(entry);
  }
  return files;
}

// Keys are collected in the order iterate visits them, and the stored bytes are ignored.
std::vector<std::string> stored_keys(const shell::PageFiles& files) {
  std::vector<std::string> keys;
  files.iterate([&](std::string_view key, std::span<const std::uint8_t>) { keys.emplace_back(key); });
  return keys;
}

// The value of `attribute` in each `<tag ...>` of the document, in document order.
std::vector<std::string> attribute_values(const std::string& html, const std::string& tag, const std::string& attribute) {
  std::vector<std::string> values;
  // Each "<tag" occurrence is cut up to its first '>'; the attribute is searched with a leading
  // space and the opening `="`, and start skips those 3 characters plus the name, e.g. for src it
  // is the match position plus 6.
  for (std::size_t at = html.find("<" + tag); at != std::string::npos; at = html.find("<" + tag, at + 1)) {
    const std::string element = html.substr(at, html.find('>', at) - at);
    const std::size_t name = element.find(" " + attribute + "=\"");
    if (name == std::string::npos) continue;
    const std::size_t start = name + attribute.size() + 3;
    values.push_back(element.substr(start, element.find('"', start) - start));
  }
  return values;
}

// ---------------------------------------------------------------------------------------------
// The table embedded in this build, compared with the page build it was made from.

class EmbeddedPageFiles : public ::testing::Test {
 protected:
  // Default-constructed, this is the table that the tests below treat as the one embedded in the
  // build.
  config::AssetTable m_table;
  // The built files are read again for each test, straight from the page build directory.
  std::map<std::string, Bytes> m_built = built_files();
};

// The key set must equal the built files exactly, and equal counts rule out a key stored twice.
TEST_F(EmbeddedPageFiles, KeysAreTheBuiltFilesWithTheDocumentFirst) {
  const std::vector<std::string> keys = stored_keys(m_table);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "/index.html");
  ASSERT_GE(keys.size(), 3u);
  // After the document, the stylesheet is expected second and the script third.
  EXPECT_TRUE(keys[1].ends_with(".css")) << keys[1];
  EXPECT_TRUE(keys[2].ends_with(".js")) << keys[2];
  std::set<std::string> built;
  for (const auto& [key, bytes] : m_built) built.insert(key);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), built);
  EXPECT_EQ(keys.size(), built.size());
}

// The embed step run on a small page build of its own: the order of the stored files must not
// follow the fingerprints that the page's build tool writes into their names.
struct EmbedOrderCase {
  // Used as the generated test name.
  const char* name;
  // Written to disk in this order; the order of references in the document follows it.
  std::vector<std::string> files;  // paths below the build directory
  // The keys expected in the generated table, in the order they must appear.
  std::vector<std::string> stored;
};

class EmbedStep : public ::testing::TestWithParam<EmbedOrderCase> {};

// The keys of the generated source's file table, in its order.
std::vector<std::string> generated_keys(const std::string& source) {
  // Each key is the text between `{"` and the next quote, taken only between the table's
  // declaration and the first `};` after it.
  std::vector<std::string> keys;
  const std::size_t table = source.find("const StoredFile files[] = {");
  const std::size_t end = source.find("};", table);
  for (std::size_t at = source.find("{\"", table); at < end; at = source.find("{\"", at + 1))
    keys.push_back(source.substr(at + 2, source.find('"', at + 2) - at - 2));
  return keys;
}

TEST_P(EmbedStep, StoresTheDocumentThenTheStyleSheetThenTheScript) {
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's path.
  char pattern[] = "/tmp/embed-order-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path dist = root / "dist";
  // The minimal document refers to each script and stylesheet by an absolute path, so the
  // references match the keys the embed step stores.
  std::string document = "<!doctype html><html><head>";
  for (const std::string& file : GetParam().files) {
    if (file.ends_with(".js")) document += "<script type=\"module\" src=\"/" + file + "\"></script>";
    if (file.ends_with(".css")) document += "<link rel=\"stylesheet\" href=\"/" + file + "\">";
  }
  document += "</head><body></body></html>";
  for (const std::string& file : GetParam().files) {
    fs::create_directories((dist / file).parent_path());
    // Every file other than the document gets a comment holding its own name, so no two files have
    // the same contents.
    std::ofstream(dist / file) << (file == "index.html" ? document : "/* " + file + " */");
  }
  const fs::path out = root / "embedded.cpp";
  // The embed tool runs with its page directory, icon and output path, and its output is
  // discarded; a non-zero exit fails the test and shows the command.
  const std::string command = std::string(TIDVARA_EMBED) + " --dist " + dist.string() + " --icon " +
                              TIDVARA_SOURCE_DIR "/icons/32x32.png --out " + out.string() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(generated_keys(text_of(read_file(out))), GetParam().stored);
  fs::remove_all(root);
}

// The fingerprints are chosen so that sorting by name would put the wrong file first: Aa1 sorts
// before Zz9 whichever of the two is the script.
INSTANTIATE_TEST_SUITE_P(
    Fingerprints, EmbedStep,
    ::testing::Values(
        EmbedOrderCase{"ScriptNameSortsFirst",
                       {"assets/index-Aa1.js", "assets/index-Zz9.css", "index.html"},
                       {"/index.html", "/assets/index-Zz9.css", "/assets/index-Aa1.js"}},
        EmbedOrderCase{"StyleSheetNameSortsFirst",
                       {"assets/index-Zz9.js", "assets/index-Aa1.css", "index.html"},
                       {"/index.html", "/assets/index-Aa1.css", "/assets/index-Zz9.js"}},
        EmbedOrderCase{"OtherFilesLast",
                       {"favicon.svg", "assets/index-B.js", "assets/index-C.css", "index.html"},
                       {"/index.html", "/assets/index-C.css", "/assets/index-B.js", "/favicon.svg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmbeddedPageFiles, EveryFileDecompressesToTheBuiltBytes) {
  m_table.iterate([&](std::string_view key, std::span<const std::uint8_t> stored) {
    SCOPED_TRACE(std::string(key));
    const std::optional<Bytes> bytes = m_table.get(key);
    ASSERT_TRUE(bytes.has_value());
    const Bytes& built = m_built.at(std::string(key));
    EXPECT_EQ(bytes->size(), built.size());
    EXPECT_TRUE(*bytes == built);
    EXPECT_LT(stored.size(), built.size());
  });
}

// The document, its one script and its root-relative links together must be exactly the stored
// keys, so nothing unreferenced is embedded.
TEST_F(EmbeddedPageFiles, DocumentReferencesAreTheKeys) {
  const std::string document = text_of(m_built.at("/index.html"));
  const std::vector<std::string> scripts = attribute_values(document, "script", "src");
  const std::vector<std::string> links = attribute_values(document, "link", "href");
  ASSERT_EQ(scripts.size(), 1u) << document;
  ASSERT_FALSE(links.empty()) << document;

  std::set<std::string> referenced{"/index.html"};
  referenced.insert(scripts.begin(), scripts.end());
  for (const std::string& link : links) {
    if (link.starts_with("/")) referenced.insert(link);  // data addresses are not files
  }
  const std::vector<std::string> keys = stored_keys(m_table);
  EXPECT_EQ(referenced, std::set<std::string>(keys.begin(), keys.end()));
}

// The page's built-in base address is the build's setting, the one the allow-list and the web
// links are made from.
TEST_F(EmbeddedPageFiles, TheScriptCarriesTheBuildsBaseAddress) {
  // The macro is joined to the quote literals at compile time, so the script must hold the base
  // address as a quoted string.
  const std::string document = text_of(m_built.at("/index.html"));
  const std::vector<std::string> scripts = attribute_values(document, "script", "src");
  ASSERT_EQ(scripts.size(), 1u) << document;
  const std::string script = text_of(m_built.at(scripts.front()));
  EXPECT_NE(script.find("\"" TIDVARA_API_URL "\""), std::string::npos) << "no \"" TIDVARA_API_URL "\" in the script";
}

// Only one global script hash is expected; 53 characters is the 8 of 'sha256- plus 44 Base64
// characters (one pad included) plus the closing quote.
TEST_F(EmbeddedPageFiles, ContentHashesAreTheOneGlobalScriptHash) {
  const std::vector<shell::CspHash> hashes = m_table.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, shell::CspHash::Kind::Script);
  const std::string& source = hashes[0].source;
  ASSERT_EQ(source.size(), 53u) << source;
  EXPECT_TRUE(source.starts_with("'sha256-")) << source;
  EXPECT_TRUE(source.ends_with("='")) << source;  // 32 bytes end in one Base64 pad
  // These 44 characters include the pad, which the character check below leaves out.
  const std::string base64 = source.substr(8, 44);
  EXPECT_TRUE(std::all_of(base64.begin(), base64.end() - 1,
                          [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }))
      << source;
  EXPECT_EQ(m_table.csp_hashes("/assets/other.html"), hashes);  // no page has its own
}

TEST_F(EmbeddedPageFiles, ServesTheDocumentAndTheScriptByTheirEdgeCasePaths) {
  const std::string document = text_of(m_built.at("/index.html"));
  const std::string script_key = attribute_values(document, "script", "src").at(0);
  // Replaces the second slash of the script key with %2F, so "/assets/index-X.js" becomes
  // "/assets%2Findex-X.js".
  const std::string escaped_slash = "/" + script_key.substr(1, script_key.find('/', 1) - 1) + "%2F" +
                                    script_key.substr(script_key.find('/', 1) + 1);
  struct Case {
    std::string request;
    std::string key;
    std::string content_type;
  };
  const std::vector<Case> cases{
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {script_key + "/", script_key, "text/javascript"},
      {escaped_slash, script_key, "text/javascript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Each request must reach the named built file and get the type of that file's extension.
    const std::optional<shell::ServedFile> served = shell::serve_page_file(m_table, c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_TRUE(served->bytes == m_built.at(c.key));
    EXPECT_EQ(served->content_type, c.content_type);
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding, over a small table of its own.

// "<p>fixture page</p>\n", brotli quality 11.
const Bytes TEXT_STREAM{0x8b, 0x09, 0x80, 0x3c, 0x70, 0x3e, 0x66, 0x69, 0x78, 0x74, 0x75, 0x72,
                        0x65, 0x20, 0x70, 0x61, 0x67, 0x65, 0x3c, 0x2f, 0x70, 0x3e, 0x0a, 0x03};
// 10,000 bytes of "0123456789abcdef" repeated: more than one output window from a few input bytes.
const Bytes REPEAT_STREAM{0x1b, 0x0f, 0x27, 0xf8, 0xe5, 0xc1, 0x31, 0xd4, 0x66, 0x0d, 0x3f, 0x1e, 0x8c,
                          0x01, 0xd4, 0xf5, 0x00, 0x00, 0x24, 0x16, 0x35, 0x8f, 0xac, 0x9e, 0xbd, 0x07};

// i % 16 walks the 16 digits in a cycle; 10,000 bytes end at index 15, on 'f'.
Bytes repeated_hex_digits() {
  Bytes out;
  for (int i = 0; i < 10000; ++i) out.push_back(static_cast<std::uint8_t>("0123456789abcdef"[i % 16]));
  return out;
}

// Truncates to cut, then appends; a cut equal to the size with one appended byte leaves data after
// the end of the stream.
Bytes changed(Bytes bytes, std::size_t cut, std::vector<std::uint8_t> appended = {}) {
  bytes.resize(cut);
  bytes.insert(bytes.end(), appended.begin(), appended.end());
  return bytes;
}

struct StreamCase {
  std::string name;
  Bytes stored;
  // nullopt means the table reports the file as missing rather than returning partial bytes.
  std::optional<Bytes> expected;
};

// Prints only the name, so a failing case is reported by name and not as a dump of bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StoredStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StoredStream, DecodesOrCountsAsMissing) {
  const StreamCase& c = GetParam();
  // A table of its own with one stored file and no global or page hashes.
  const config::StoredFile files[] = {{"/file.txt", c.stored}};
  const config::AssetTable table(config::StoredTable{files, {}, {}});
  const std::optional<Bytes> first = table.get("/file.txt");
  EXPECT_EQ(first, c.expected);
  EXPECT_EQ(table.get("/file.txt"), first);  // decoded anew, the same again
  // Lookup is by exact key, so a different letter case finds nothing.
  EXPECT_EQ(table.get("/FILE.TXT"), std::nullopt);
}

// The intact streams decode; a cut stream, trailing data, an empty entry and text that is not
// brotli all count as missing.
INSTANTIATE_TEST_SUITE_P(
    AssetTable, StoredStream,
    ::testing::Values(StreamCase{"intact", TEXT_STREAM, bytes_of("<p>fixture page</p>\n")},
                      StreamCase{"intact_over_several_windows", REPEAT_STREAM, repeated_hex_digits()},
                      StreamCase{"last_byte_cut", changed(TEXT_STREAM, TEXT_STREAM.size() - 1), std::nullopt},
                      StreamCase{"cut_in_half", changed(REPEAT_STREAM, REPEAT_STREAM.size() / 2), std::nullopt},
                      StreamCase{"bytes_after_the_end", changed(TEXT_STREAM, TEXT_STREAM.size(), {0x00}),
                                 std::nullopt},
                      StreamCase{"empty", Bytes{}, std::nullopt},
                      StreamCase{"not_brotli", bytes_of("<p>plain</p>"), std::nullopt}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// iterate keeps the stored order (/z before /a, not sorted), and a page listed in the page table
// gets its own hashes after the global ones.
TEST(AssetTable, IteratesInStoredOrderAndAppendsThePagesOwnHashes) {
  const config::StoredFile files[] = {{"/z.txt", TEXT_STREAM}, {"/a.txt", REPEAT_STREAM}};
  const config::StoredHash global[] = {{shell::CspHash::Kind::Script, "'sha256-global'"}};
  const config::StoredHash own[] = {{shell::CspHash::Kind::Style, "'sha256-own'"}};
  const config::StoredPageHashes pages[] = {{"/z.txt", own}};
  const config::AssetTable table(config::StoredTable{files, global, pages});

  EXPECT_EQ(stored_keys(table), (std::vector<std::string>{"/z.txt", "/a.txt"}));
  const shell::CspHash global_hash{shell::CspHash::Kind::Script, "'sha256-global'"};
  const shell::CspHash own_hash{shell::CspHash::Kind::Style, "'sha256-own'"};
  EXPECT_EQ(table.csp_hashes("/z.txt"), (std::vector<shell::CspHash>{global_hash, own_hash}));
  EXPECT_EQ(table.csp_hashes("/a.txt"), (std::vector<shell::CspHash>{global_hash}));
}

// ---------------------------------------------------------------------------------------------
// Serving request paths, over plain files.

class PlainFiles : public shell::PageFiles {
 public:
  // Keys map to plain text; iterate reports nothing and no hashes exist, so only get supplies
  // files in these tests.
  explicit PlainFiles(std::map<std::string, std::string> files) : m_files(std::move(files)) {}
  std::optional<Bytes> get(std::string_view key) const override {
    const auto found = m_files.find(std::string(key));
    if (found == m_files.end()) return std::nullopt;
    return bytes_of(found->second);
  }
  void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> m_files;
};

// Besides ordinary pages and folders, the keys hold a non-ASCII name, names with one and three
// U+FFFD replacement characters, and a literal percent sign, for the decoding cases below.
const std::map<std::string, std::string> SITE{
    {"/index.html", "document"},
    {"/assets/index-DNbxdHKr.css", "style"},
    {"/assets/index-DQM06VLC.js", "script"},
    {"/about.html", "about"},
    {"/guide/index.html", "guide"},
    {"/caf\xC3\xA9.css", "accented"},
    {"/a\xEF\xBF\xBD.css", "one replacement"},
    {"/b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.css", "three replacements"},
    {"/100%.css", "percent"},
};

struct ServeCase {
  std::string name;
  std::string request;
  std::string body;
  std::string content_type;
};

// The request is printed in quotes so the empty request still shows.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class ServePageFile : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServePageFile, ServesTheFileTheFallbacksFind) {
  const ServeCase& c = GetParam();
  const std::optional<shell::ServedFile> served = shell::serve_page_file(PlainFiles(SITE), c.request);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(text_of(served->bytes), c.body);
  EXPECT_EQ(served->content_type, c.content_type);
}

// Traced cases: a missing extension tries .html, a folder tries its index.html, a trailing slash
// or doubled leading slash is dropped, %2F decodes to a slash, invalid UTF-8 turns into
// replacement characters, a lone % stays literal, and any path not found gets the document with
// the type of the requested extension.
INSTANTIATE_TEST_SUITE_P(
    RequestPaths, ServePageFile,
    ::testing::Values(
        ServeCase{"root", "/", "document", "text/html"},
        ServeCase{"empty", "", "document", "text/html"},
        ServeCase{"document", "/index.html", "document", "text/html"},
        ServeCase{"document_without_extension", "/index", "document", "text/html"},
        ServeCase{"page_without_extension", "/about", "about", "text/html"},
        ServeCase{"folder", "/guide", "guide", "text/html"},
        ServeCase{"folder_with_trailing_slash", "/guide/", "guide", "text/html"},
        ServeCase{"style", "/assets/index-DNbxdHKr.css", "style", "text/css"},
        ServeCase{"script_with_trailing_slash", "/assets/index-DQM06VLC.js/", "script", "text/javascript"},
        ServeCase{"escaped_slash", "/assets%2Findex-DQM06VLC.js", "script", "text/javascript"},
        ServeCase{"escaped_slash_lower_case", "/assets%2findex-DQM06VLC.js", "script", "text/javascript"},
        ServeCase{"double_leading_slash", "//about", "about", "text/html"},
        ServeCase{"capitalised_document", "/INDEX.HTML", "document", "text/html"},
        // The requested name decides the type, even when the document stands in for it.
        ServeCase{"capitalised_script", "/Assets/index-DQM06VLC.js", "document", "text/javascript"},
        ServeCase{"unknown_path", "/no/such/page", "document", "text/html"},
        ServeCase{"unknown_image", "/missing.png", "document", "image/png"},
        ServeCase{"unknown_extension", "/notes.xyz", "document", "application/octet-stream"},
        ServeCase{"escaped_utf8", "/caf%C3%A9.css", "accented", "text/css"},
        ServeCase{"escaped_invalid_byte", "/a%FF.css", "one replacement", "text/css"},
        ServeCase{"raw_invalid_byte", "/a\xFF.css", "one replacement", "text/css"},
        ServeCase{"truncated_sequence", "/a%E2%82.css", "one replacement", "text/css"},
        ServeCase{"surrogate", "/b%ED%A0%80.css", "three replacements", "text/css"},
        ServeCase{"lone_percent", "/100%.css", "percent", "text/css"},
        ServeCase{"escaped_percent", "/100%25.css", "percent", "text/css"}),
    [](const ::testing::TestParamInfo<ServeCase>& info) { return info.param.name; });

// Without /index.html there is no fallback: an unknown path and the root are not found, while the
// extension fallback still finds /about.html.
TEST(ServePageFileWithoutDocument, AnUnknownPathIsNotFound) {
  const PlainFiles files(std::map<std::string, std::string>{{"/about.html", "about"}});
  EXPECT_EQ(shell::serve_page_file(files, "/nothing"), std::nullopt);
  EXPECT_EQ(shell::serve_page_file(files, "/"), std::nullopt);
  ASSERT_TRUE(shell::serve_page_file(files, "/about").has_value());
}

// ---------------------------------------------------------------------------------------------

TEST(DefaultWindowIcon, IsTheRoundedSquareOf32By32) {
  // 32 by 32 pixels at 4 bytes each give 4096 bytes, and alpha is byte 3 of each pixel.
  const shell::Image& icon = config::DEFAULT_WINDOW_ICON;
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  const auto alpha = [&](std::size_t row, std::size_t column) { return icon.rgba[(row * 32 + column) * 4 + 3]; };
  int opaque = 0;
  int transparent = 0;
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
    opaque += icon.rgba[i] == 255;
    transparent += icon.rgba[i] == 0;
  }
  // 728 opaque, 252 transparent and 44 partly transparent pixels account for all 1024.
  EXPECT_EQ(opaque, 728);
  EXPECT_EQ(transparent, 252);
  EXPECT_EQ(1024 - opaque - transparent, 44);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  for (std::size_t i = 0; i < 32; ++i) {  // the margin is two pixels wide on every side
    for (std::size_t m = 0; m < 2; ++m) {
      EXPECT_EQ(alpha(m, i), 0);
      EXPECT_EQ(alpha(31 - m, i), 0);
      EXPECT_EQ(alpha(i, m), 0);
      EXPECT_EQ(alpha(i, 31 - m), 0);
    }
  }
}

}  // namespace
