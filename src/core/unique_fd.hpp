// Owners of the system's descriptors: a file descriptor and an open folder
// listing that close themselves, so that no return path has to.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "core/os_error.hpp"
#include "core/result.hpp"

namespace vellumwise {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` as it is; a negative number (a failed open) owns nothing.
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Hands the descriptor to the caller, who closes it from then on.
  int release() { return std::exchange(fd_, -1); }

  // Closes what is held (its result unread) and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes now and says how it went: a failed close can be the first report
  // of a failed write (network file systems, quotas). It is not retried after
  // EINTR, as the descriptor is gone by then.
  Status close() {
    if (::close(release()) != 0 && errno != EINTR) return Failure{os_error_text(errno)};
    return {};
  }

 private:
  int fd_ = -1;
};

struct FolderListingCloser {
  void operator()(DIR* listing) const { closedir(listing); }
};

// A folder listing; closing it closes the descriptor it was opened on.
using UniqueFolderListing = std::unique_ptr<DIR, FolderListingCloser>;

}  // namespace vellumwise
