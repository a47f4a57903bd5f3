#pragma once
// Owning handles for what GLib hands out: GObject references, GError,
// g_free'd strings and string arrays, GVariant and the other reference-counted
// boxed types. Each releases what it holds when it goes out of scope, so no
// code path forgets an unref and no early return leaks.
//
//   auto bus = glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(..., error.out()));
//   if (!bus) return fail(error.message("no session bus"));
#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace shell::glib {

// Calls `Free` on a non-null pointer: the deleter of the handles below.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

// Sole ownership of something released by `Free` (g_free, g_bytes_unref, ...).
template <class T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

using CharPtr = Owned<gchar, g_free>;    // a g_free'd string
using Strv = Owned<gchar*, g_strfreev>;  // a NULL-terminated g_strfreev'd string array
using Bytes = Owned<GBytes, g_bytes_unref>;

// The text of a string GLib returns for the caller to free; `fallback` when null.
inline std::string take_string(gchar* text, std::string_view fallback = {}) {
  CharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string(fallback);
}

// One reference to a GObject (or an object of a GObject-derived type).
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns (a "transfer full" return).
  static Ref adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own to an object someone else owns.
  static Ref share(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  // Owns a newly made object whose reference may be floating (GTK widgets).
  static Ref sink(T* object) {
    if (object) g_object_ref_sink(object);
    return adopt(object);
  }

  Ref(const Ref& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference up to the caller.
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }

 private:
  T* object_ = nullptr;
};

// A GVariant. `take` adopts a reference the caller owns and sinks a floating
// one (what g_variant_new_* and the D-Bus replies give), so both kinds end in
// exactly one unref.
class Variant {
 public:
  Variant() = default;
  static Variant take(GVariant* value) {
    Variant v;
    v.value_ = value ? g_variant_take_ref(value) : nullptr;
    return v;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Variant& operator=(Variant&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Variant() {
    if (value_) g_variant_unref(value_);
  }
  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  GVariant* value_ = nullptr;
};

// A GError out-parameter: pass `out()` to the call, read `message()` after.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { g_clear_error(&error_); }

  // Clears any earlier error first, so one Error serves several calls.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  bool matches(GQuark domain, gint code) const { return g_error_matches(error_, domain, code); }
  // The one way an error becomes text: its message, else `fallback`.
  std::string message(std::string_view fallback = "unknown error") const {
    return error_ && error_->message ? std::string(error_->message) : std::string(fallback);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace shell::glib
