#pragma once
// Ownership of GLib and GObject values, made visible: one holder style for the shell and the
// program. `GObjectPtr<T>` for any GObject, `GPtr<T>` for the other GLib types listed here; a
// file that holds a type of its own library adds a `GRelease` for it.
#include <gio/gio.h>

#include <memory>

namespace shell {

struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

// Left undefined, so that a type without its own release cannot be held by mistake.
template <class T>
struct GRelease;

template <class T>
using GPtr = std::unique_ptr<T, GRelease<T>>;

template <>
struct GRelease<gchar> {
  void operator()(gchar* text) const { g_free(text); }
};
template <>
struct GRelease<GError> {
  void operator()(GError* error) const { g_error_free(error); }
};
template <>
struct GRelease<GVariant> {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
template <>
struct GRelease<GBytes> {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
template <>
struct GRelease<GHashTable> {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
template <>
struct GRelease<GDBusNodeInfo> {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// For a call that hands a value out through a `T**` (most often a GError): `holder` owns it once
// the full expression has ended, as with C++23's std::out_ptr.
template <class T>
class OutPtr {
 public:
  explicit OutPtr(GPtr<T>& holder) : m_holder(holder) {}
  ~OutPtr() { m_holder.reset(m_value); }
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  operator T**() { return &m_value; }

 private:
  GPtr<T>& m_holder;
  T* m_value = nullptr;
};
template <class T>
OutPtr<T> out_ptr(GPtr<T>& holder) {
  return OutPtr<T>(holder);
}

}  // namespace shell
