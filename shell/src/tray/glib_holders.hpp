#pragma once
// Ownership of the GLib objects the tray holds, made visible.
#include <gio/gio.h>

#include <memory>

#include "helpers/gobject_ptr.hpp"

namespace shell::detail {

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const {
    if (info) g_dbus_node_info_unref(info);
  }
};

using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

}  // namespace shell::detail
