// "fs": reads a whole file, for files the user picked in the open dialog during this run.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "helpers/base64.hpp"
#include "helpers/byte_size.hpp"
#include "helpers/whole_file.hpp"
#include "shell/arg_reader.hpp"
#include "shell/glib_holders.hpp"
#include "shell/plugins.hpp"

namespace shell::detail {
namespace {

Error cannot_read(const std::string& path, const std::string& why) { return make_error("cannot read " + path + ": " + why); }

// The reads handed to other threads: the exit answers them on the main thread and then knows
// when none is out any more. Thread-safe.
class ReadsInFlight {
 public:
  // None once stopped.
  std::optional<std::uint64_t> add(const std::string& asked, const Responder& responder) {
    std::lock_guard guard(m_lock);
    if (m_stopped) return std::nullopt;
    m_reads.emplace(m_next_id, Read{asked, responder});
    return m_next_id++;
  }
  void done(std::uint64_t id) {
    std::lock_guard guard(m_lock);
    m_reads.erase(id);
  }
  // A read that ends later finds its call answered.
  void stop() {
    std::vector<Read> out;
    {
      std::lock_guard guard(m_lock);
      m_stopped = true;
      for (const auto& [id, read] : m_reads) out.push_back(read);
    }
    for (const Read& read : out) read.responder.reject(cannot_read(read.asked, "the program is quitting"));
  }
  bool empty() {
    std::lock_guard guard(m_lock);
    return m_reads.empty();
  }

 private:
  struct Read {
    std::string asked;
    Responder responder;
  };
  std::mutex m_lock;
  std::map<std::uint64_t, Read> m_reads;
  std::uint64_t m_next_id = 1;
  bool m_stopped = false;
};

struct ReadJob {
  std::string asked;  // the page's path, for the texts
  PickedFile file;
  std::size_t max_bytes;
  Responder responder;
  std::shared_ptr<ReadsInFlight> reads;
  std::uint64_t id;
};

// Opened once, by the resolved name and without following a link there, and then known by its
// descriptor: a name swapped after the check cannot lead elsewhere, and a FIFO cannot block.
Result<std::string> read_picked(const ReadJob& job) {
  int fd = ::open(job.file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot_read(job.asked, std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* held) { ::close(*held); });
  struct stat info {};
  if (::fstat(fd, &info) != 0) return cannot_read(job.asked, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return cannot_read(job.asked, "not a regular file");
  if (info.st_dev != job.file.device || info.st_ino != job.file.inode) return make_error("forbidden path: " + job.asked);
  const std::string too_large = "larger than " + byte_size_text(job.max_bytes);
  if (static_cast<std::uintmax_t>(info.st_size) > job.max_bytes) return cannot_read(job.asked, too_large);
  int error = 0;
  auto content = read_to_end(fd, error, job.max_bytes);
  if (!content) return cannot_read(job.asked, error == EFBIG ? too_large : std::strerror(error));
  return std::move(*content);
}

void read_in_thread_cb(GTask*, gpointer, gpointer data, GCancellable*) {
  const auto& job = *static_cast<const ReadJob*>(data);
  try {
    auto content = read_picked(job);
    if (!content)
      job.responder.reject(content.error());
    else
      job.responder.resolve(base64_encode(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
  } catch (const std::exception& error) {
    job.responder.reject(make_error(error.what()));
  }
  job.reads->done(job.id);
}

class FsPlugin final : public Plugin {
 public:
  FsPlugin(std::shared_ptr<PickedFiles> picked, std::size_t max_bytes) : m_picked(std::move(picked)), m_max_bytes(max_bytes) {}

  std::string_view name() const override { return "fs"; }

  bool invoke(App&, std::string_view command, Invoke& call, const CommandScopes&) override {
    if (command != "read_file") return false;
    read_file(command, call);
    return true;
  }

  void stop(App&) override { m_reads->stop(); }
  bool settled() const override { return m_reads->empty(); }
  void on_exit(App&) override { m_reads->stop(); }

 private:
  void read_file(std::string_view command, Invoke& call) const {
    auto path = read_arg(call.args, command, "path", read_string);
    if (!path) return call.responder.reject(path.error());
    std::string file = std::move(*path);
    auto picked = file.find('\0') == std::string::npos ? m_picked->find(file) : std::nullopt;
    if (!picked) return call.responder.reject(make_error("forbidden path: " + file));
    auto id = m_reads->add(file, call.responder);
    if (!id) return call.responder.reject(cannot_read(file, "the program is quitting"));
    // A file can be large: read it, and build its answer, off the main loop.
    auto* job = new ReadJob{std::move(file), std::move(*picked), m_max_bytes, call.responder, m_reads, *id};
    GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, nullptr, nullptr));
    g_task_set_task_data(task.get(), job, [](gpointer data) { delete static_cast<ReadJob*>(data); });
    g_task_run_in_thread(task.get(), read_in_thread_cb);
  }

  std::shared_ptr<PickedFiles> m_picked;
  std::size_t m_max_bytes;
  std::shared_ptr<ReadsInFlight> m_reads = std::make_shared<ReadsInFlight>();
};

}  // namespace
}  // namespace shell::detail

namespace shell::plugins {

Result<std::unique_ptr<Plugin>> fs(std::shared_ptr<PickedFiles> picked, std::size_t max_bytes) {
  if (!picked) return make_error("the fs plugin needs the picked-files record");
  return std::unique_ptr<Plugin>(std::make_unique<detail::FsPlugin>(std::move(picked), max_bytes));
}

}  // namespace shell::plugins
