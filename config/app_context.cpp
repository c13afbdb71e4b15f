#include "config/app_context.hpp"

#include <memory>

#include "config/app_configuration.hpp"
#include "config/asset_table.hpp"
#include "config/permissions.hpp"
#include "config/window_icon.hpp"

namespace config {

shell::AppContext build_app_context() {
  shell::AppContext context;
  context.config = build_app_configuration();
  context.page_files = std::make_shared<const AssetTable>();
  context.package = build_package_descriptor();
  context.authority = build_runtime_authority();
  context.default_window_icon = DEFAULT_WINDOW_ICON;
  return context;
}

}  // namespace config
