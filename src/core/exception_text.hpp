// What an exception that reached a boundary says. C callbacks of GLib, GTK and
// WebKit, and the start-up thread, are noexcept with one catch-all inside (no
// exception may cross a C frame); these read the exception being handled.
#pragma once

#include <cstdio>
#include <exception>

namespace vellumwise {

// The text of the exception being handled, or `otherwise` when it carries
// none. Only inside a catch block: it rethrows that exception to read it.
inline const char* current_exception_text(const char* otherwise) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return otherwise;
  }
}

// Inside a catch block of a callback that has no one to hand the failure to:
// "vellumwise: <where>: <text>" on standard error.
inline void report_current_exception(const char* where) noexcept {
  std::fprintf(stderr, "vellumwise: %s: %s\n", where, current_exception_text("an unknown error"));
}

}  // namespace vellumwise
