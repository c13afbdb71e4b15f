// The shell with its HTTP facility and one window, quitting on SIGTERM with transfers out:
//   exit_probe SERVER_URL STUCK_URL
// sends one request to STUCK_URL (a name whose lookup never ends), one to SERVER_URL + "/slow",
// four to SERVER_URL + "/hold" and one more there that waits in the queue, then writes "sent" on
// standard output. Every answer is written there too; one that runs anywhere but in the main loop
// is written to standard error instead. Ends with the code that the shell's run answers.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "shell/builder.hpp"
#include "shell/main_loop.hpp"
#include "shell/plugins.hpp"

namespace {

shell::Responder answer_printer(std::string name) {
  return shell::Responder([name](bool ok, const shell::Json& value) {
    if (!shell::on_main_thread() || gtk_main_level() == 0) {
      std::fprintf(stderr, "the answer to %s ran outside the main loop\n", name.c_str());
      return;
    }
    std::printf("%s %s: %s\n", name.c_str(), ok ? "resolved" : "rejected", value.dump().c_str());
    std::fflush(stdout);
  });
}

shell::Json fetch_args(const std::string& url) {
  return shell::Json{{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", shell::Json::array()}}}};
}

// fetch, then fetch_send; the send answers through `name`'s printer.
void send(shell::Plugin& http, shell::App& app, const shell::CommandScopes& scopes, const std::string& name,
          const std::string& url) {
  shell::Invoke fetch{"fetch", fetch_args(url), shell::Caller{"main", "main", true, "app://localhost/"},
                      shell::Responder([&http, &app, scopes, name](bool ok, const shell::Json& rid) {
                        if (!ok) {
                          std::fprintf(stderr, "fetch of %s refused: %s\n", name.c_str(), rid.dump().c_str());
                          return;
                        }
                        shell::Invoke call{"fetch_send", shell::Json{{"rid", rid}},
                                           shell::Caller{"main", "main", true, "app://localhost/"}, answer_printer(name)};
                        http.invoke(app, "fetch_send", call, scopes);
                      })};
  http.invoke(app, "fetch", fetch, scopes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: exit_probe SERVER_URL STUCK_URL\n");
    return 2;
  }
  const std::string server = argv[1];
  const std::string stuck = argv[2];
  auto made = shell::plugins::http();
  if (!made) return 2;
  shell::Plugin* http = made->get();

  shell::AppContext context;
  context.config.identifier = "com.example.exit-probe";
  shell::WindowDefinition window;
  window.title = "exit probe";
  context.config.windows.push_back(window);

  shell::CommandScopes scopes;
  scopes.allow.push_back(shell::Json{{"url", server + "/**"}});
  scopes.allow.push_back(shell::Json{{"url", stuck}});

  shell::Builder builder;
  builder.plugin(std::move(*made)).setup([&](shell::App& app) -> shell::Result<void> {
    send(*http, app, scopes, "lookup", stuck);
    send(*http, app, scopes, "slow", server + "/slow");
    for (int i = 0; i < 4; ++i) send(*http, app, scopes, "hold-" + std::to_string(i), server + "/hold");
    send(*http, app, scopes, "queued", server + "/hold");
    std::printf("sent\n");
    std::fflush(stdout);
    return {};
  });
  auto ran = builder.run(std::move(context));
  if (!ran) {
    std::fprintf(stderr, "the shell did not run: %s\n", ran.error().message.c_str());
    return 101;
  }
  return *ran;
}
