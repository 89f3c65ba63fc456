#include "platform/output_file.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emc::platform {
namespace {

// The permissions a newly created file gets: 0666 less the process's umask (read once; the umask is
// only read back, and set again at once, on the first call).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The file a path names. A link to a regular file resolves to that file (so that the file, not the
// link, is replaced); a link to a device, FIFO or folder is left to the kernel to follow (a /dev/stdout
// or /proc/self/fd link to a pipe names no path of its own); a link to nothing yet is followed link by
// link (a relative one from its own folder), so the file is made where it points. Empty for a loop of
// links (more than 40, the kernel's own limit) or a link that cannot be read.
std::filesystem::path ResolveLinks(std::filesystem::path path) {
  namespace fs = std::filesystem;
  for (int links = 0; links <= 40; ++links) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    const fs::file_status target = fs::status(path, ec);
    if (fs::is_regular_file(target)) {
      fs::path file = fs::canonical(path, ec);
      return ec ? fs::path() : file;
    }
    if (fs::exists(target)) return path;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return {};
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return {};
}

}  // namespace

OutputFile::~OutputFile() {
  Abandon();
}

bool OutputFile::Open(const std::string& path) {
  namespace fs = std::filesystem;
  Abandon();
  if (path.empty()) return false;
  const fs::path target = ResolveLinks(path);
  if (target.empty()) return false;

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) return false;
    // A device or FIFO: written in place. O_NONBLOCK makes the open of a FIFO without a reader fail at
    // once instead of waiting; the writes then block as usual.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ||
        (stream_ = ::fdopen(fd, "wb")) == nullptr) {
      ::close(fd);
      return false;
    }
    target_ = target.string();
    return true;
  }

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return false;
  temporary_ = buffer.data();
  const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
  if (::fchmod(fd, mode) != 0 || (stream_ = ::fdopen(fd, "wb")) == nullptr) {
    ::close(fd);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  target_ = target.string();
  return true;
}

bool OutputFile::Commit() {
  if (stream_ == nullptr) return false;
  const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  bool ok = written && closed;
  if (!temporary_.empty()) {
    ok = ok && std::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (!ok) ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  target_.clear();
  return ok;
}

void OutputFile::Abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  target_.clear();
}

bool CanWriteOutputFile(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return false;
  const fs::path target = ResolveLinks(path);
  if (target.empty()) return false;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    // Never opened here: a FIFO's reader would see the end of its data.
    return !S_ISDIR(existing.st_mode) && ::access(target.c_str(), W_OK) == 0;
  }
  // A temporary file made and removed at once, as Open makes one.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(buffer.data());
  return true;
}

bool WriteOutputFile(const std::string& path, std::string_view bytes) {
  OutputFile file;
  if (!file.Open(path)) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size()) {
    file.Abandon();
    return false;
  }
  return file.Commit();
}

}  // namespace emc::platform
