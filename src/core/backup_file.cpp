#include "core/backup_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace vellumwise {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr mode_t kNewFileMode = 0666;
constexpr std::size_t kReadChunk = 1 << 16;

Failure os_failure(int error_number) { return Failure{os_error_text(error_number)}; }

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a symbolic link at `path` (and links it points to) to the file that
// would be written; a path that does not exist is written where it stands.
Result<std::string> resolve_target(const std::string& path) {
  std::string current = path;
  for (int hop = 0;; ++hop) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return os_failure(errno);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    if (hop == kMaxLinkHops) return os_failure(ELOOP);
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return os_failure(errno);
    target.resize(static_cast<std::size_t>(length));
    current = target.starts_with('/') ? target : folder_of(current) + "/" + target;
  }
}

Status write_in_place(const std::string& path, std::string_view contents) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
  if (!fd) return os_failure(errno);
  Status written = write_all(fd.get(), contents, ::write);
  Status closed = fd.close();
  if (!written) return written;
  return closed;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary files of `name` in `folder` that an export ended
// before its rename (the program was killed) left behind. A temporary file
// whose export is still running is locked by it and stays.
void remove_stale_temporaries(const std::string& folder, std::string_view name) {
  const std::string prefix = temporary_prefix(name);
  UniqueFd folder_descriptor(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_descriptor) return;
  UniqueFolderListing listing(fdopendir(folder_descriptor.get()));
  if (!listing) return;
  // The listing closes the folder's descriptor from now on.
  const int folder_fd = folder_descriptor.release();
  std::vector<std::string> found;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name.size() == prefix.size() + kTemporarySuffixLength && entry_name.starts_with(prefix) &&
        entry_name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string_view::npos) {
      found.emplace_back(entry_name);
    }
  }
  for (const std::string& stale : found) {
    const UniqueFd fd(openat(folder_fd, stale.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat opened {};
    struct stat named {};
    // Only our own plain files, and only while the name still stands for the
    // file we locked.
    if (fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
        flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folder_fd, stale.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named)) {
      unlinkat(folder_fd, stale.c_str(), 0);
    }
  }
}

// A temporary file of an export, open and locked.
struct TemporaryFile {
  UniqueFd fd;
  std::string path;
};

// A temporary file beside `target`, created new with 0666 less the mask and
// locked for as long as the export holds it open. Its name has the same short
// length whatever the target's name.
Result<TemporaryFile> create_temporary(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  remove_stale_temporaries(folder, name);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[kTemporarySuffixLength + 1];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = folder + temporary_prefix(name) + suffix;
    UniqueFd fd(open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
    if (!fd) {
      if (errno != EEXIST) return os_failure(errno);
      continue;
    }
    // Another export's clean-up may have taken the new file before the lock:
    // then its name is gone, and a new one is tried.
    flock(fd.get(), LOCK_EX | LOCK_NB);
    struct stat opened {};
    struct stat named {};
    if (fstat(fd.get(), &opened) == 0 && lstat(candidate.c_str(), &named) == 0 && same_file(opened, named)) {
      return TemporaryFile{std::move(fd), candidate};
    }
  }
  return os_failure(EEXIST);
}

}  // namespace

std::string temporary_prefix(std::string_view file_name) {
  // FNV-1a: the same digits for the same name in every run of the program.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : file_name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kTemporaryLead) + digits + "-";
}

Status write_all(int fd, std::string_view data, const WriteCall& write_call) {
  while (!data.empty()) {
    const ssize_t written = write_call(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (written == 0) return Failure{std::string(kWriteZeroText)};
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status write_backup_file(const std::string& path, std::string_view contents) {
  if (has_nul(path)) return Failure{std::string(kNulInPathText)};
  Result<std::string> resolved = resolve_target(path);
  if (!resolved) return Failure{resolved.error()};
  const std::string& target = resolved.value();

  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  // Devices, pipes and folders are written (or refused) where they are; so is
  // a file with several names, which a rename would split from its others.
  if (exists && (!S_ISREG(existing.st_mode) || existing.st_nlink > 1)) return write_in_place(target, contents);
  if (exists) {
    // A file that may not be written (read-only to this user, on a read-only
    // mount, a running program) is refused as writing it in place would be;
    // the rename would otherwise replace it behind its protection.
    if (!UniqueFd(open(target.c_str(), O_WRONLY | O_CLOEXEC))) return os_failure(errno);
  }

  Result<TemporaryFile> temporary = create_temporary(target);
  // A folder that takes no new file may still let the file itself be written.
  if (!temporary) return write_in_place(target, contents);
  TemporaryFile file = std::move(temporary).value();

  // Lets go of the temporary file, closed and removed, and answers `failure`.
  const auto abandon = [&](Status failure) {
    file.fd.reset();
    unlink(file.path.c_str());
    return failure;
  };
  if (exists) {
    // The replacement keeps the earlier file's permission bits and owner; a
    // file we could not give back to its owner is written in place instead.
    if (fchown(file.fd.get(), existing.st_uid, existing.st_gid) != 0 && existing.st_uid != geteuid()) {
      abandon(Status{});
      return write_in_place(target, contents);
    }
    if (fchmod(file.fd.get(), existing.st_mode & 07777) != 0) return abandon(os_failure(errno));
  }
  Status written = write_all(file.fd.get(), contents, ::write);
  if (written && fsync(file.fd.get()) != 0) written = os_failure(errno);
  if (!written) return abandon(written);
  // Renamed while still open, so the lock keeps another export's clean-up
  // away until the name is gone; the synced file has nothing left for close
  // to report.
  if (rename(file.path.c_str(), target.c_str()) != 0) return abandon(os_failure(errno));
  return {};
}

Result<FileStatus> file_status(const std::string& path) {
  if (has_nul(path)) return Failure{std::string(kNulInPathText)};
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return os_failure(errno);
  return FileStatus{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

Result<std::string> read_text_file(const std::string& path) {
  if (has_nul(path)) return Failure{std::string(kNulInPathText)};
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_failure(errno);
  // Read straight into the text, sized by the file's status; it grows if the
  // file grew since.
  struct stat info {};
  const std::size_t expected =
      fstat(fd.get(), &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::string text(std::max(expected + 1, kReadChunk), '\0');
  std::size_t used = 0;
  while (true) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t count = read(fd.get(), text.data() + used, text.size() - used);
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (count == 0) break;
    used += static_cast<std::size_t>(count);
  }
  text.resize(used);
  if (!utf8::is_valid(text)) return Failure{std::string(kInvalidUtf8Text)};
  return text;
}

}  // namespace vellumwise
