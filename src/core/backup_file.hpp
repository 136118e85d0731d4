// The file system side of the backup commands: writing a backup text over a
// chosen file, and checking and reading a chosen file. Failures are the file
// system error text ("<system description> (os error N)") or one of the fixed
// texts below, without the commands' prefixes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/result.hpp"

namespace vellumwise {

inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// The system's write call, replaceable in tests.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Writes all of `data`: repeats while the system takes only part of the rest
// and after an interrupted write; a write that takes nothing fails.
Status write_all(int fd, std::string_view data, const WriteCall& write_call);

// The temporary file of an export sits beside its target, named this prefix of
// the target's file name and then kTemporarySuffixLength random hexadecimal
// digits: ".vellumwise-export-", 16 hexadecimal digits of the name, "-".
inline constexpr std::string_view kTemporaryLead = ".vellumwise-export-";
inline constexpr std::size_t kTemporarySuffixLength = 8;
std::string temporary_prefix(std::string_view file_name);

// Writes `contents` as the whole file at `path`. A symbolic link there is
// followed to its target. A regular file is replaced through a temporary file
// in the same folder, so a failed write leaves the earlier file whole; it keeps
// its permission bits, and a new file gets 0666 less the creation mask. A file
// that this user may not write is refused, as writing it in place would be.
// Temporary files of the same target that an export killed before its rename
// left behind are removed first.
Status write_backup_file(const std::string& path, std::string_view contents);

struct FileStatus {
  bool regular = false;
  std::uint64_t size = 0;
};

// The status of `path`, following symbolic links.
Result<FileStatus> file_status(const std::string& path);

// The whole file as text; fails on a read error or bytes that are not UTF-8.
Result<std::string> read_text_file(const std::string& path);

}  // namespace vellumwise
