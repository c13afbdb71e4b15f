/*
 * Starts a program with posix_spawnp, its standard output and error going through two pipes that
 * the parent reads in short polls. The child's environment is the current one with env_changes
 * laid over it. Child gathers output into out and err until a condition holds or time runs out,
 * reaps the process on request, and kills and waits for one that is still unreaped on destruction.
 * run_process reads until both pipes close, then waits for the exit code, leaving exit_code at -1
 * when starting fails or time runs out.
 */
#pragma once
// Runs a program, reading what it writes as it comes; and runs one to its end (or a deadline).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

// A child process with its standard output and error read as they come.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // Entries without '=' are skipped; any key in env_changes replaces the inherited value or
      // adds a new one.
      if (auto eq = entry.find('='); eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env_changes) env[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Copied so data() yields the writable char pointers the spawn call takes.
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps every pipe end out of the child except the dup2 copies on descriptors 1 and
    // 2, so the child holds no read end.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // args[0] is looked up on PATH; the parent closes its write ends right after, so its reads
    // reach end of file once the child's copies close.
    const int spawned = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    m_fds[0] = out_pipe[0];
    m_fds[1] = err_pipe[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  }

  // Only a process not yet reaped is killed and waited for, so the pid of a finished, reaped one
  // is never signalled.
  ~Child() {
    if (m_pid > 0 && m_exit_code < 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    for (int fd : m_fds)
      if (fd >= 0) ::close(fd);
  }

  pid_t pid() const { return m_pid; }
  const std::string& out() const { return m_out; }
  const std::string& err() const { return m_err; }

  // Reads what comes until `ready` holds or `limit` has passed.
  template <class Ready>
  bool read_until(Ready ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      // Polls at most 20 ms at a time so ready is rechecked often; once both pipes are closed it
      // sleeps 5 ms between checks instead, which wait_for_exit relies on.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
      if (m_fds[0] < 0 && m_fds[1] < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 20))) > 0) {
        for (int i = 0; i < 2; ++i) {
          // POLLHUP counts too, so a closed pipe is read, gives 0, and is closed and marked -1.
          if (m_fds[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
          char buffer[4096];
          const ssize_t n = ::read(m_fds[i], buffer, sizeof buffer);
          if (n <= 0) {
            ::close(m_fds[i]);
            m_fds[i] = -1;
          } else {
            (i == 0 ? m_out : m_err).append(buffer, static_cast<std::size_t>(n));
          }
        }
      }
    }
    return true;
  }

  bool output_closed() const { return m_fds[0] < 0 && m_fds[1] < 0; }

  // The exit code once the process has ended within `limit`, else -1.
  int wait_for_exit(std::chrono::milliseconds limit) {
    read_until([this] { return reaped(); }, limit);
    return m_exit_code;
  }

 private:
  bool reaped() {
    if (m_exit_code >= 0) return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    // A death by signal maps to 128 plus the signal number; SIGKILL, number 9, gives 137.
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t m_pid = -1;
  int m_exit_code = -1;
  int m_fds[2] = {-1, -1};
  std::string m_out;
  std::string m_err;
};

struct Finished {
  int exit_code = -1;  // -1 when it did not end by itself before the deadline
  std::string out;
  std::string err;
};

inline Finished run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_changes,
                            std::chrono::seconds deadline = std::chrono::seconds(60)) {
  Finished result;
  try {
    Child child(argv, env_changes);
    // The exit is waited for only after both pipes close, and with a new window of the same
    // length, so the whole run can take up to twice deadline.
    if (child.read_until([&] { return child.output_closed(); }, deadline))
      result.exit_code = child.wait_for_exit(deadline);
    result.out = child.out();
    result.err = child.err();
  } catch (const std::runtime_error&) {
  }
  return result;
}

}  // namespace test_support
