// The request path of the program's own pages, served from the embedded files.
#include <cstdlib>
#include <string_view>

#include "config/app_context.hpp"
#include "shell/page_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::AppContext context = config::build_app_context().value();
  auto served = shell::serve_page_file(*context.page_files, std::string_view(reinterpret_cast<const char*>(data), size));
  // The index page always answers as the last fallback.
  if (!served || served->content_type.empty()) std::abort();
  return 0;
}
