// Per-user data protection on the desktop's Secret Service: a random key of
// this user, kept in the keyring, seals data with XChaCha20-Poly1305.
//
// Sealed data: magic "\xFFVDP", version 1, a 24-byte random nonce, then the
// ciphertext with its 16-byte tag. The header is authenticated too. The first
// byte makes sealed data never valid UTF-8 text.
#include <libsecret/secret.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/glib_handles.h"
#include "shell/data_protection.h"

namespace shell {
namespace {

constexpr std::array<std::uint8_t, 5> kHeader{0xFF, 'V', 'D', 'P', 0x01};
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The schema of the key's item: its name and the two string attributes.
struct KeySchema {
  explicit KeySchema(const std::string& name, SecretSchemaFlags flags = SECRET_SCHEMA_NONE) : name(name) {
    schema.name = this->name.c_str();
    schema.flags = flags;
    schema.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  KeySchema(const KeySchema&) = delete;
  KeySchema& operator=(const KeySchema&) = delete;
  std::string name;
  SecretSchema schema{};
};

// The key, wiped when it goes out of scope.
struct Key {
  std::array<std::uint8_t, kKeyBytes> bytes{};
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Cancels `cancellable` when the scope lasts longer than `timeout`, so a
// keyring that waits for a prompt nobody can answer does not hang the caller.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : thread_([this, cancellable, timeout] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
            fired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  // True once the time ran out and the call was cancelled.
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_ = false;
  std::thread thread_;
};

class SecretServiceProtection final : public DataProtection {
 public:
  explicit SecretServiceProtection(DataProtectionOptions options)
      : options_(std::move(options)),
        schema_(options_.schema),
        any_schema_(options_.schema, SECRET_SCHEMA_DONT_MATCH_NAME) {}

  ProtectionResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override {
    if (sodium_init() < 0) return failure(Kind::Unavailable, "the cryptography library could not start");
    Key key;
    auto found = lookup_key(key);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
      randombytes_buf(key.bytes.data(), key.bytes.size());
      if (auto stored = store_key(key); !stored) return std::unexpected(stored.error());
    }

    std::vector<std::uint8_t> sealed(kHeader.size() + kNonceBytes + plain.size() + kTagBytes);
    std::copy(kHeader.begin(), kHeader.end(), sealed.begin());
    std::uint8_t* nonce = sealed.data() + kHeader.size();
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &written, plain.data(), plain.size(), sealed.data(),
                                               kHeader.size(), nullptr, nonce, key.bytes.data());
    sealed.resize(kHeader.size() + kNonceBytes + written);
    return sealed;
  }

  ProtectionResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> sealed) override {
    // Data of another form is refused without asking the keyring.
    if (sealed.size() < kHeader.size() + kNonceBytes + kTagBytes ||
        !std::equal(kHeader.begin(), kHeader.end(), sealed.begin()))
      return failure(Kind::NotProtected, "the data is not sealed data of this program");
    if (sodium_init() < 0) return failure(Kind::Unavailable, "the cryptography library could not start");
    Key key;
    auto found = lookup_key(key);
    if (!found) return std::unexpected(found.error());
    if (!*found) return failure(Kind::KeyMissing, "no data protection key in the keyring");

    const std::uint8_t* nonce = sealed.data() + kHeader.size();
    const std::uint8_t* cipher = nonce + kNonceBytes;
    const std::size_t cipher_size = sealed.size() - kHeader.size() - kNonceBytes;
    std::vector<std::uint8_t> plain(cipher_size - kTagBytes);
    unsigned long long plain_size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, cipher, cipher_size,
                                                   sealed.data(), kHeader.size(), nonce, key.bytes.data()) != 0)
      return failure(Kind::Foreign, "the data was sealed with another key");
    plain.resize(plain_size);
    return plain;
  }

 private:
  using Kind = ProtectionError::Kind;
  static std::unexpected<ProtectionError> failure(Kind kind, std::string message) {
    return std::unexpected(ProtectionError{kind, std::move(message)});
  }
  // A failed keyring call: cancelled by the deadline is a time-out.
  static std::unexpected<ProtectionError> keyring_failure(bool timed_out, const glib::Error& error) {
    return failure(timed_out ? Kind::TimedOut : Kind::Unavailable, error.message("the keyring refused the call"));
  }

  // Runs one keyring call under the deadline. The library keeps one
  // connection to the keyring service per process, with a session opened on
  // the service that was running then; a service that ended and was started
  // again (by the session bus, on the next call) knows nothing of it, and
  // every call over the old connection fails (not only with bus errors:
  // the library reports some of them as its own I/O errors). So a call that
  // failed other than by running out of time is made once more over a new
  // connection: a service that is really gone fails again and is reported so.
  template <class Call>
  ProtectionResult<void> keyring_call(Call&& call) {
    for (int attempt = 0;; ++attempt) {
      auto cancellable = glib::Ref<GCancellable>::adopt(g_cancellable_new());
      glib::Error error;
      bool timed_out = false;
      {
        Deadline deadline(cancellable.get(), options_.timeout);
        call(cancellable.get(), error);
        timed_out = deadline.fired();
      }
      if (!error) return {};
      if (timed_out || attempt > 0) return keyring_failure(timed_out, error);
      secret_service_disconnect();
    }
  }

  // true: the key was found and copied into `key`; false: there is none yet.
  ProtectionResult<bool> lookup_key(Key& key) {
    glib::Owned<gchar, secret_password_free> text;
    auto called = keyring_call([&](GCancellable* cancellable, glib::Error& error) {
      text.reset(secret_password_lookup_nonpageable_sync(&schema_.schema, cancellable, error.out(), "application",
                                                         options_.application.c_str(), "purpose",
                                                         options_.purpose.c_str(), nullptr));
    });
    if (!called) {
      // A keyring that cannot ask for its unlock (no prompter) may fail the
      // lookup instead of dismissing the prompt: the key is still ours.
      if (called.error().kind == Kind::TimedOut) return std::unexpected(called.error());
      auto present = key_item_exists();
      if (present && *present) return failure(Kind::Locked, "the keyring holding the data protection key is locked");
      return std::unexpected(called.error());
    }
    if (!text) {
      // No secret also comes back when the key's item sits in a locked keyring
      // and its unlock prompt was dismissed. Taking that for "no key yet"
      // would make a new key over the user's one (everything sealed so far
      // lost) or read our own data as foreign.
      auto present = key_item_exists();
      if (!present) return std::unexpected(present.error());
      if (*present) return failure(Kind::Locked, "the keyring holding the data protection key is locked");
      return false;
    }
    std::size_t length = 0;
    const int decoded = sodium_base642bin(key.bytes.data(), key.bytes.size(), text.get(), std::strlen(text.get()),
                                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    if (decoded != 0 || length != kKeyBytes)
      return failure(Kind::Refused, "the data protection key in the keyring is damaged");
    return true;
  }

  // Whether the key's item is in the keyring at all, locked or not (no unlock
  // is asked for).
  ProtectionResult<bool> key_item_exists() {
    bool found = false;
    auto called = keyring_call([&](GCancellable* cancellable, glib::Error& error) {
      GList* items =
          secret_password_search_sync(&any_schema_.schema, SECRET_SEARCH_ALL, cancellable, error.out(), "application",
                                      options_.application.c_str(), "purpose", options_.purpose.c_str(), nullptr);
      found = items != nullptr;
      g_list_free_full(items, g_object_unref);
    });
    if (!called) return std::unexpected(called.error());
    return found;
  }

  ProtectionResult<void> store_key(const Key& key) {
    char text[sodium_base64_ENCODED_LEN(kKeyBytes, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.bytes.data(), key.bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    auto called = keyring_call([&](GCancellable* cancellable, glib::Error& error) {
      const gboolean stored = secret_password_store_sync(
          &schema_.schema, SECRET_COLLECTION_DEFAULT, options_.label.c_str(), text, cancellable, error.out(),
          "application", options_.application.c_str(), "purpose", options_.purpose.c_str(), nullptr);
      // A refusal without an error of its own still is one.
      if (stored != TRUE && !error)
        g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "the keyring did not store the key");
    });
    sodium_memzero(text, sizeof text);
    return called;
  }

  DataProtectionOptions options_;
  KeySchema schema_;
  // The same item matched by its attributes alone: a keyring file loaded
  // locked (the service started again without an unlock) knows its items'
  // attributes only in hashed form, and the schema name is not among them.
  KeySchema any_schema_;
};

}  // namespace

std::unique_ptr<DataProtection> make_system_data_protection(DataProtectionOptions options) {
  return std::make_unique<SecretServiceProtection>(std::move(options));
}

}  // namespace shell
