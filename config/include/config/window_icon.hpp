#pragma once
// The window and tray icon, decoded from icons/32x32.png when the program is built.
#include "shell/image.hpp"

namespace config {

// 32 by 32 straight RGBA (4,096 bytes), referring to constant data of the program.
extern const shell::Image DEFAULT_WINDOW_ICON;

}  // namespace config
