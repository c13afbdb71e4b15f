#pragma once
#include "config/app_configuration.hpp"

namespace tidvara {

// The version the user sees: the About item and `get_app_version`; one value with the configuration's.
using config::APP_VERSION;

}  // namespace tidvara
