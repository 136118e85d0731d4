// Typed owning pointers for GLib and GObject values, and a self-freeing
// GError. Every reference the platform layer holds goes through these.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace vellumwise::platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own to an object we were lent.
template <class T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// An owner for a GLib value that has a release function of its own rather
// than g_object_unref (GBytes, WebKit's boxed types):
// `GLibPtr<GBytes, g_bytes_unref>`.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* value) const {
    if (value != nullptr) Release(value);
  }
};

template <class T, auto Release>
using GLibPtr = std::unique_ptr<T, ReleaseWith<Release>>;

using GBytesPtr = GLibPtr<GBytes, g_bytes_unref>;
using GCharPtr = GLibPtr<gchar, g_free>;

// A GError that frees itself; pass `out()` where a GError** is asked for.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }

  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ != nullptr ? error_->message : std::string(); }
  GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

}  // namespace vellumwise::platform
