/*
 * Starts the program and runs its event loop. A second start hands over to the running instance
 * and ends; otherwise the plugins, shortcut handler, command dispatch and setup step are assembled
 * on a Builder. The application context is then built on its own thread with an 8 MiB stack and
 * passed to the loop. Failures after the instance check go through fatal_stop, giving exit code
 * 101.
 */
#include "tidvara/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "config/app_configuration.hpp"
#include "config/app_context.hpp"
#include "shell/plugins.hpp"
#include "shell/single_instance.hpp"
#include "tidvara/app_handlers.hpp"
#include "tidvara/app_menu.hpp"
#include "tidvara/commands.hpp"
#include "tidvara/credential_store.hpp"

namespace tidvara {
namespace {

// _exit skips atexit handlers and stdio flushing, so standard error is flushed by hand first.
[[noreturn]] void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

// Filled by the thread: `context` on success, otherwise `failure` holds the message.
struct ContextJob {
  std::function<shell::Result<shell::AppContext>()> build;
  std::optional<shell::AppContext> context;
  std::string failure;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // Failures come as results; nothing thrown may leave the thread all the same.
  try {
    auto built = job->build();
    if (built)
      job->context = std::move(*built);
    else
      job->failure = built.error().message;
  } catch (...) {
    // An exception of any kind is reported under this fixed text.
    job->failure = "unknown error";
  }
  return nullptr;
}

// Built on a thread of its own with a large stack, and waited for at once.
shell::AppContext build_context(std::function<shell::Result<shell::AppContext>()> build) {
  // The job lives on this stack; the join below keeps it alive for the thread's whole run.
  ContextJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_STACK_SIZE);
  pthread_t thread;
  int started = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number instead of setting errno, hence strerror of the
  // result.
  if (started != 0) fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) fatal_stop("failed to create the generated application context: " + job.failure);
  return std::move(*job.context);
}

template <class Factory>
std::unique_ptr<shell::Plugin> checked_plugin(const char* name, Factory factory) {
  auto plugin = factory();
  if (!plugin) fatal_stop(std::string("plugin ") + name + " is not valid: " + plugin.error().message);
  return std::move(plugin).value();
}

// Page commands are tried first; the credential store sees a call only when dispatch_command
// declines it.
bool dispatch_all(shell::App& app, shell::Invoke& call) {
  return dispatch_command(app, call) || dispatch_credential_command(app, call);
}

}  // namespace

Startup default_startup() { return {config::build_app_context, setup_shell}; }

int run(Startup startup) {
  // A later start shows the running program and ends, before anything of its own has begun.
  std::shared_ptr<shell::SingleInstance> instance = shell::SingleInstance::claim(config::BUNDLE_IDENTIFIER);
  // This start only forwarded itself to the running instance, which counts as success.
  if (instance->remote()) return 0;
  // An unanswered claim ends with exit code 1, not the fatal 101.
  if (instance->outcome() == shell::SingleInstance::Outcome::Unanswered) {
    std::fprintf(stderr, "%s\n", instance->message().c_str());
    return 1;
  }
  // One PickedFiles object is shared by the dialog and fs plugins.
  auto picked = std::make_shared<shell::PickedFiles>();
  auto hotkeys = shell::plugins::hotkeys(handle_global_shortcut, timer_shortcut_labels());
  // The hotkeys are built before the builder because both the plugin and the builder's shortcut
  // table use them.
  if (!hotkeys) fatal_stop("plugin global-shortcut is not valid: " + hotkeys.error().message);
  shell::Builder builder;
  builder.plugin(checked_plugin("http", [] { return shell::plugins::http(); }))
      .plugin(checked_plugin("shell", shell::plugins::opener))
      .plugin(checked_plugin("dialog", [&] { return shell::plugins::dialog(picked, config::MAIN_WINDOW); }))
      .plugin(checked_plugin("fs", [&] { return shell::plugins::fs(picked); }))
      .plugin(checked_plugin("global-shortcut", [&] { return shell::plugins::global_shortcut(*hotkeys); }))
      .global_shortcuts(*hotkeys)
      .on_activate(instance, show_main_window)
      .invoke_handler(dispatch_all)
      .setup(std::move(startup.setup));
  // The context is built only after the builder is assembled; a failure here exits with 101.
  auto context = build_context(std::move(startup.build_context));
  auto ran = builder.run(std::move(context));
  if (!ran) fatal_stop("error while running the application: " + ran.error().message);
  return *ran;
}

}  // namespace tidvara
