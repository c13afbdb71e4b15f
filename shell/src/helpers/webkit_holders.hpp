#pragma once
// Releases for WebKit's boxed types, in the one holder style (shell/glib_holders.hpp).
#include <webkit2/webkit2.h>

#include "shell/glib_holders.hpp"

namespace shell {

template <>
struct GRelease<WebKitUserScript> {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
template <>
struct GRelease<WebKitScriptMessageReply> {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
template <>
struct GRelease<WebKitApplicationInfo> {
  void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};

}  // namespace shell
