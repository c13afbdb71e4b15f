// The real start-up with one part replaced, chosen by the first argument:
//   context-fails  the context builder fails
//   setup-fails    the setup step refuses
//   quit           the real setup, then the application quits with code 0
//   close-window   the real setup, then window `main` is closed as its close button does
#include <gtk/gtk.h>

#include <string>

#include "config/app_context.hpp"
#include "shell/main_loop.hpp"
#include "tidvara/app_menu.hpp"
#include "tidvara/run.hpp"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  auto startup = tidvara::default_startup();
  if (mode == "context-fails") {
    startup.build_context = []() -> shell::Result<shell::AppContext> { return shell::make_error("the probe's context is broken"); };
  } else if (mode == "setup-fails") {
    startup.setup = [](shell::App&) -> shell::Result<void> { return shell::make_error("the probe refused"); };
  } else if (mode == "quit") {
    startup.setup = [](shell::App& app) -> shell::Result<void> {
      auto done = tidvara::setup_shell(app);
      if (!done) return done;
      shell::run_on_main([&app] { app.exit(0); });
      return {};
    };
  } else if (mode == "close-window") {
    startup.setup = [](shell::App& app) -> shell::Result<void> {
      auto done = tidvara::setup_shell(app);
      if (!done) return done;
      shell::run_on_main([] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
          if (gtk_widget_get_visible(GTK_WIDGET(item->data))) gtk_window_close(GTK_WINDOW(item->data));
        g_list_free(windows);
      });
      return {};
    };
  }
  return tidvara::run(std::move(startup));
}
