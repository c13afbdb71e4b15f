#pragma once
#include <gio/gio.h>

namespace shell::detail {

// Whether `interface` is already exported at `path` on `connection` by code of this process.
//
// Works around libdbusmenu-glib, which exports its server only after an asynchronous lookup of
// the session bus and says nothing when done: a host told about the icon before then finds no
// menu. GDBus has no query for local registrations, so this registers the interface itself and
// reads "already exported" from the refusal. Can go when the server reports its export.
bool is_exported_here(GDBusConnection* connection, const char* path, const char* interface);

}  // namespace shell::detail
