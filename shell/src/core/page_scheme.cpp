/*
 * Serves the program's page files through a custom WebKit URI scheme. register_page_scheme
 * installs serve_cb with a heap SchemeState holding the origin and the shared file store. WebKit
 * calls free_state_cb with that state when it drops the handler. Each request is checked against
 * the origin, looked up by path in the file store, and answered with the file's bytes, content
 * type and status 200. Every other outcome finishes the request with a GIO error, so no path
 * leaves it pending.
 */
#include <gio/gio.h>

#include <memory>

#include "web_window.hpp"
#include "shell/page_files.hpp"

namespace shell::detail {
namespace {

struct SchemeState {
  std::string origin;
  std::shared_ptr<const PageFiles> files;
};

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GPtr<GError> error(g_error_new_literal(G_IO_ERROR, code, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// WebKit hands every host of the scheme to this handler: only the program's own origin is served.
bool is_page_origin(std::string_view uri, std::string_view origin) {
  // With origin O, the uris O, O/x, O?q and O#f pass. O followed by any other character, such as
  // O2/x, does not.
  if (!uri.starts_with(origin)) return false;
  auto rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

void serve_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_page_origin(uri, state->origin))
      return fail(request, G_IO_ERROR_PERMISSION_DENIED, "not one of the program's pages");
    // The path as the address has it, still percent-encoded.
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null path is looked up as "". With no file store, every path is not found.
    auto file = state->files ? serve_page_file(*state->files, path ? path : "") : std::nullopt;
    if (!file) return fail(request, G_IO_ERROR_NOT_FOUND, "not found");
    auto size = static_cast<gssize>(file->bytes.size());
    // g_bytes_new copies the bytes, so the stream does not depend on `file` once this scope ends.
    GPtr<GBytes> bytes(g_bytes_new(file->bytes.data(), file->bytes.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    // The size is given so WebKit knows the body's length.
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), file->content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (...) {
    // Any exception still finishes the request with an error instead of leaving the page waiting.
    fail(request, G_IO_ERROR_FAILED, "the page file could not be served");
  }
}

void free_state_cb(gpointer data) { delete static_cast<SchemeState*>(data); }

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme, std::shared_ptr<const PageFiles> files) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_cb,
                                         new SchemeState{page_origin(scheme), std::move(files)}, free_state_cb);
  auto* security = webkit_web_context_get_security_manager(context);
  // Marked secure and CORS-enabled so pages on this scheme are treated as a secure origin and can
  // make cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::detail
