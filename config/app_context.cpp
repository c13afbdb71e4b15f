/*
 * Assembles the AppContext from the configuration, the package descriptor and the runtime
 * authority, returning the first error among them in that order. Only when all three succeed does
 * it add the page-file table and the default window icon.
 */
#include "config/app_context.hpp"

#include <memory>

#include "config/app_configuration.hpp"
#include "config/asset_table.hpp"
#include "config/permissions.hpp"
#include "config/window_icon.hpp"

namespace config {

shell::Result<shell::AppContext> build_app_context() {
  auto configuration = build_app_configuration();
  if (!configuration) return configuration.error();
  auto package = build_package_descriptor();
  if (!package) return package.error();
  auto authority = build_runtime_authority();
  if (!authority) return authority.error();
  shell::AppContext context;
  context.config = std::move(*configuration);
  context.page_files = std::make_shared<const AssetTable>();
  context.package = std::move(*package);
  context.authority = std::move(*authority);
  context.default_window_icon = DEFAULT_WINDOW_ICON;
  return context;
}

}  // namespace config
