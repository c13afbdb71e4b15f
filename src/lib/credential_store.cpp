// The one file that talks to the Secret Service, as a small client of its D-Bus interface on a
// connection of its own. The token is handed on to the page only: it is never logged, written
// to a file or put into an error text.
#include "tidvara/credential_store.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <set>
#include <utility>
#include <vector>

#include "shell/arg_reader.hpp"
#include "shell/glib_holders.hpp"

namespace shell {

// libcrypto's values in the program's one holder style.
template <>
struct GRelease<EVP_PKEY> {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
template <>
struct GRelease<EVP_PKEY_CTX> {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
template <>
struct GRelease<EVP_CIPHER_CTX> {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
template <>
struct GRelease<BIGNUM> {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
template <>
struct GRelease<OSSL_PARAM_BLD> {
  void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
template <>
struct GRelease<OSSL_PARAM> {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

}  // namespace shell

namespace tidvara {
namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kNoObject = "/";

constexpr const char* kDhAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr std::size_t kDhBytes = 128;  // the 1024-bit group
constexpr std::size_t kAesBytes = 16;

// The entry of this program: service = the bundle identifier, account = "session", and the
// schema attribute earlier builds (through libsecret) wrote, so that their entries are found.
constexpr const char* kSchema = "com.tidvara.desktop";
constexpr const char* kAccount = "session";
constexpr const char* kLabel = "Tidvara session token";
constexpr const char* kContentType = "text/plain";
constexpr const char* kDefaultCollectionLabel = "Default keyring";
// The store takes the token in one bus message, and the bus closes a connection that sends one
// past its limit. A bearer token is a few hundred bytes and an HTTP header line at most a few
// KiB: this is ample for any, and far below what the bus carries.
constexpr std::size_t kMaxTokenBytes = 64 * 1024;

using shell::GObjectPtr;
using shell::GPtr;
using shell::out_ptr;

// Bytes of a secret (the token, a key, a shared secret), wiped when freed. Sized once.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : m_bytes(size) {}
  SecretBytes(const void* data, std::size_t size) : m_bytes(size) {
    if (size) std::memcpy(m_bytes.data(), data, size);
  }
  SecretBytes(SecretBytes&&) = default;
  SecretBytes& operator=(SecretBytes&& other) {
    wipe();
    m_bytes = std::move(other.m_bytes);
    return *this;
  }
  ~SecretBytes() { wipe(); }
  unsigned char* data() { return m_bytes.data(); }
  const unsigned char* data() const { return m_bytes.data(); }
  std::size_t size() const { return m_bytes.size(); }
  void shrink(std::size_t size) {
    if (size < m_bytes.size()) OPENSSL_cleanse(m_bytes.data() + size, m_bytes.size() - size);
    m_bytes.resize(size);
  }

 private:
  void wipe() {
    if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
  }
  std::vector<unsigned char> m_bytes;
};

using Pkey = shell::GPtr<EVP_PKEY>;
using PkeyCtx = shell::GPtr<EVP_PKEY_CTX>;
using CipherCtx = shell::GPtr<EVP_CIPHER_CTX>;
using Bn = shell::GPtr<BIGNUM>;

// The group of RFC 2409's second Oakley group (generator 2), with `public_value` when given.
Pkey dh_key_of(const std::vector<unsigned char>* public_value) {
  Bn prime(BN_get_rfc2409_prime_1024(nullptr));
  Bn generator(BN_new());
  if (!prime || !generator || !BN_set_word(generator.get(), 2)) return nullptr;
  Bn peer;
  if (public_value) {
    peer.reset(BN_bin2bn(public_value->data(), static_cast<int>(public_value->size()), nullptr));
    if (!peer) return nullptr;
  }
  shell::GPtr<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
  if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, prime.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, generator.get()) ||
      (peer && !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, peer.get())))
    return nullptr;
  shell::GPtr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, peer ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS, params.get()) <= 0)
    return nullptr;
  return Pkey(key);
}

Pkey generate_dh_key() {
  Pkey group = dh_key_of(nullptr);
  if (!group) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, group.get(), nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &key) <= 0) return nullptr;
  return Pkey(key);
}

std::vector<unsigned char> dh_public_value(EVP_PKEY* key) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PUB_KEY, &value) <= 0) return {};
  Bn held(value);
  std::vector<unsigned char> bytes(kDhBytes);
  if (BN_bn2binpad(value, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(kDhBytes)) return {};
  return bytes;
}

// The AES key both sides reach: HKDF-SHA256 (no salt, no info) over the shared secret, padded to
// the group's length.
SecretBytes derive_aes_key(EVP_PKEY* own, const std::vector<unsigned char>& peer_value) {
  Pkey peer = dh_key_of(&peer_value);
  if (!peer) return {};
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  std::size_t length = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 || EVP_PKEY_derive(ctx.get(), nullptr, &length) <= 0)
    return {};
  SecretBytes shared(length);
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) <= 0) return {};
  shared.shrink(length);
  PkeyCtx kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  SecretBytes key(kAesBytes);
  std::size_t key_length = key.size();
  if (!kdf || EVP_PKEY_derive_init(kdf.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), shared.data(), static_cast<int>(shared.size())) <= 0 ||
      EVP_PKEY_derive(kdf.get(), key.data(), &key_length) <= 0 || key_length != kAesBytes)
    return {};
  return key;
}

// AES-128-CBC with PKCS#7 padding, both ways; false when the data does not decrypt.
bool aes_cbc(bool encrypt, const SecretBytes& key, const unsigned char* iv, const unsigned char* in,
             std::size_t in_size, SecretBytes& out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) <= 0)
    return false;
  SecretBytes buffer(in_size + kAesBytes);
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(ctx.get(), buffer.data(), &written, in, static_cast<int>(in_size)) <= 0 ||
      EVP_CipherFinal_ex(ctx.get(), buffer.data() + written, &last) <= 0)
    return false;
  buffer.shrink(static_cast<std::size_t>(written + last));
  out = std::move(buffer);
  return true;
}

GVariant* byte_array(const void* data, std::size_t size) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
}

std::string remote_error_text(const GError* error) {
  if (!error || !error->message) return "the credential store failed";
  GError* copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  std::string text = copy->message;
  g_error_free(copy);
  return text.empty() ? "the credential store failed" : text;
}

// The store's own connection to the session bus, made at the first command and dropped when it
// closes, so that no part of the store holds the connection GDBus shares in this process (which
// GDBus hands out closed, once closed, while anything still holds it).
struct StoreBus {
  GDBusConnection* connection = nullptr;  // owned
  bool connecting = false;
  std::vector<std::function<void(GDBusConnection*, const std::string&)>> waiting;
};
StoreBus g_store_bus;

void store_bus_closed_cb(GDBusConnection* connection, gboolean, GError*, gpointer) {
  if (connection != g_store_bus.connection) return;
  g_signal_handlers_disconnect_by_func(connection, reinterpret_cast<gpointer>(store_bus_closed_cb), nullptr);
  g_store_bus.connection = nullptr;
  g_object_unref(connection);
}

void store_bus_connected_cb(GObject*, GAsyncResult* result, gpointer) {
  GPtr<GError> error;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, out_ptr(error));
  g_store_bus.connecting = false;
  std::string failure;
  if (connection) {
    g_store_bus.connection = connection;
    g_signal_connect(connection, "closed", G_CALLBACK(store_bus_closed_cb), nullptr);
  } else {
    failure = remote_error_text(error.get());
  }
  auto waiting = std::move(g_store_bus.waiting);
  g_store_bus.waiting.clear();
  for (auto& then : waiting) then(connection, failure);
}

// Hands `then` the store's open connection, or the reason there is none. Asked without waiting,
// so that a bus that does not answer holds up nothing but the store.
void with_store_bus(std::function<void(GDBusConnection*, const std::string&)> then) {
  if (g_store_bus.connection && g_dbus_connection_is_closed(g_store_bus.connection)) {
    store_bus_closed_cb(g_store_bus.connection, FALSE, nullptr, nullptr);  // closed before it could say so
  }
  if (g_store_bus.connection) {
    then(g_store_bus.connection, {});
    return;
  }
  g_store_bus.waiting.push_back(std::move(then));
  if (g_store_bus.connecting) return;
  GPtr<GError> error;
  GPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
  if (!address) {
    auto waiting = std::move(g_store_bus.waiting);
    g_store_bus.waiting.clear();
    for (auto& each : waiting) each(nullptr, remote_error_text(error.get()));
    return;
  }
  g_store_bus.connecting = true;
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, store_bus_connected_cb, nullptr);
}

enum class Kind { Lookup, Store, Clear };

// One command on its way through the service: owned by the bus call or the prompt it waits on.
struct Operation {
  Operation(Kind kind, shell::Responder responder, std::string service)
      : kind(kind), responder(std::move(responder)), service(std::move(service)) {}
  Kind kind;
  shell::Responder responder;
  std::string service;
  SecretBytes token;  // the token to store
  GObjectPtr<GDBusConnection> bus;
  std::string session;  // the service's session object, closed when the command is done
  bool encrypted = false;
  Pkey dh_key;
  SecretBytes aes_key;
  std::vector<std::string> items;  // found, unlocked, or to delete
  std::string collection;
  // A prompt being waited on.
  guint completed_subscription = 0;
  gulong closed_handler = 0;
  void (*after_prompt)(std::unique_ptr<Operation>, GVariant* result, bool dismissed) = nullptr;

  ~Operation() {
    if (completed_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), completed_subscription);
    if (closed_handler) g_signal_handler_disconnect(bus.get(), closed_handler);
    if (bus && !session.empty() && !g_dbus_connection_is_closed(bus.get())) {
      g_dbus_connection_call(bus.get(), kSecrets, session.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
  }

  void reject(const std::string& text) { responder.reject(shell::Json(text)); }
};
using Op = std::unique_ptr<Operation>;
using Step = void (*)(Op, GVariant* reply);

struct PendingCall {
  Op op;
  Step next;
  // Called with the error instead of rejecting with its text, when set.
  void (*on_error)(Op, const GError*) = nullptr;
};

void call_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GPtr<GError> error;
  GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
  try {
    if (!reply) {
      if (pending->on_error) return pending->on_error(std::move(pending->op), error.get());
      return pending->op->reject(remote_error_text(error.get()));
    }
    pending->next(std::move(pending->op), reply.get());
  } catch (...) {
    if (pending->op) pending->op->reject("the credential store's answer could not be read");
  }
}

void call(Op op, const std::string& path, const char* interface, const char* method, GVariant* parameters,
          const char* reply_type, Step next, void (*on_error)(Op, const GError*) = nullptr) {
  GDBusConnection* bus = op->bus.get();
  auto* pending = new PendingCall{std::move(op), next, on_error};
  g_dbus_connection_call(bus, kSecrets, path.c_str(), interface, method, parameters, G_VARIANT_TYPE(reply_type),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, call_done_cb, pending);
}

// --- prompts: shown with no parent window; the command waits for Completed.

std::set<Operation*> g_prompting;  // the operations waiting on a prompt: its signal owns them

Operation* end_prompt_wait(Operation* op) {
  g_prompting.erase(op);
  g_dbus_connection_signal_unsubscribe(op->bus.get(), op->completed_subscription);
  op->completed_subscription = 0;
  g_signal_handler_disconnect(op->bus.get(), op->closed_handler);
  op->closed_handler = 0;
  return op;
}

void prompt_completed_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  Op op(end_prompt_wait(static_cast<Operation*>(data)));
  gboolean dismissed = TRUE;
  GVariant* value = nullptr;  // through varargs: no holder here
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) g_variant_get(parameters, "(bv)", &dismissed, &value);
  GPtr<GVariant> result(value);
  auto next = op->after_prompt;
  try {
    next(std::move(op), result.get(), dismissed);
  } catch (...) {
    if (op) op->reject("the credential store's answer could not be read");
  }
}

void prompt_bus_closed_cb(GDBusConnection*, gboolean, GError* error, gpointer data) {
  Op op(end_prompt_wait(static_cast<Operation*>(data)));
  op->reject(error && error->message ? error->message : "the session bus closed the connection");
}

// Runs `prompt`; `next` gets its result and whether the user dismissed it.
void run_prompt(Op op, const std::string& prompt, void (*next)(Op, GVariant*, bool)) {
  op->after_prompt = next;
  Operation* raw = op.release();
  g_prompting.insert(raw);
  raw->completed_subscription = g_dbus_connection_signal_subscribe(
      raw->bus.get(), kSecrets, kPromptInterface, "Completed", prompt.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      prompt_completed_cb, raw, nullptr);
  raw->closed_handler = g_signal_connect(raw->bus.get(), "closed", G_CALLBACK(prompt_bus_closed_cb), raw);
  g_dbus_connection_call(
      raw->bus.get(), kSecrets, prompt.c_str(), kPromptInterface, "Prompt", g_variant_new("(s)", ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GPtr<GError> error;
        GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
        auto* waiting = static_cast<Operation*>(data);
        // Refused: no Completed follows, so the command ends here, unless it already has.
        if (reply || !g_prompting.count(waiting)) return;
        Op op(end_prompt_wait(waiting));
        op->reject(remote_error_text(error.get()));
      },
      raw);
}

// --- the steps

GVariant* entry_attributes(const std::string& service) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&builder, "{ss}", "service", service.c_str());
  g_variant_builder_add(&builder, "{ss}", "account", kAccount);
  g_variant_builder_add(&builder, "{ss}", "xdg:schema", kSchema);
  return g_variant_builder_end(&builder);
}

std::vector<std::string> object_paths(GVariant* array) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  return paths;
}

void after_session(Op op);

void session_opened(Op op, GVariant* reply) {
  GVariant* value = nullptr;
  const gchar* session = nullptr;
  g_variant_get(reply, "(v&o)", &value, &session);
  GPtr<GVariant> output(value);
  op->session = session;
  if (op->encrypted) {
    if (!g_variant_is_of_type(output.get(), G_VARIANT_TYPE_BYTESTRING)) {
      return op->reject("the credential store answered the session's key exchange with no key");
    }
    gsize size = 0;
    const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(output.get(), &size, 1));
    op->aes_key = derive_aes_key(op->dh_key.get(), std::vector<unsigned char>(data, data + size));
    op->dh_key.reset();
    if (!op->aes_key.size()) return op->reject("the credential store's session key could not be derived");
  }
  after_session(std::move(op));
}

void open_plain_session(Op op) {
  op->encrypted = false;
  op->dh_key.reset();
  call(std::move(op), kServicePath, kServiceInterface, "OpenSession",
       g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", session_opened);
}

// A service without the encrypted session is spoken to in plain, as it offers.
void encrypted_session_refused(Op op, const GError* error) {
  if (g_dbus_error_is_remote_error(error)) {
    GPtr<gchar> name(g_dbus_error_get_remote_error(error));
    if (name && std::string(name.get()) == "org.freedesktop.DBus.Error.NotSupported") return open_plain_session(std::move(op));
  }
  op->reject(remote_error_text(error));
}

void open_session(Op op) {
  op->dh_key = generate_dh_key();
  auto public_value = op->dh_key ? dh_public_value(op->dh_key.get()) : std::vector<unsigned char>{};
  if (public_value.empty()) return op->reject("the credential store's session key could not be made");
  op->encrypted = true;
  call(std::move(op), kServicePath, kServiceInterface, "OpenSession",
       g_variant_new("(sv)", kDhAlgorithm, byte_array(public_value.data(), public_value.size())), "(vo)",
       session_opened, encrypted_session_refused);
}

// The secret of the first unlocked item found, decrypted; null when there is none.
void secret_read(Op op, GVariant* reply) {
  GPtr<GVariant> secret(g_variant_get_child_value(reply, 0));
  GPtr<GVariant> parameters(g_variant_get_child_value(secret.get(), 1));
  GPtr<GVariant> value(g_variant_get_child_value(secret.get(), 2));
  gsize value_size = 0;
  const auto* value_data = static_cast<const unsigned char*>(g_variant_get_fixed_array(value.get(), &value_size, 1));
  SecretBytes plain;
  if (op->encrypted) {
    gsize iv_size = 0;
    const auto* iv = static_cast<const unsigned char*>(g_variant_get_fixed_array(parameters.get(), &iv_size, 1));
    if (iv_size != kAesBytes || !aes_cbc(false, op->aes_key, iv, value_data, value_size, plain)) {
      return op->reject("the credential store's answer could not be decrypted");
    }
  } else {
    plain = SecretBytes(value_data, value_size);
  }
  op->responder.resolve(shell::Json(std::string(reinterpret_cast<const char*>(plain.data()), plain.size())));
}

void read_first(Op op) {
  if (op->items.empty()) return op->responder.resolve(nullptr);
  const std::string item = op->items.front();
  const std::string session = op->session;
  call(std::move(op), item, kItemInterface, "GetSecret", g_variant_new("(o)", session.c_str()), "((oayays))",
       secret_read);
}

void delete_next(Op op);

void item_deleted(Op op, GVariant* reply) {
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(&o)", &prompt);
  if (std::string(prompt) == kNoObject) return delete_next(std::move(op));
  run_prompt(std::move(op), prompt, [](Op op, GVariant*, bool dismissed) {
    if (dismissed) return op->reject("the credential store's prompt was dismissed");
    delete_next(std::move(op));
  });
}

void delete_next(Op op) {
  if (op->items.empty()) return op->responder.resolve(nullptr);
  const std::string item = op->items.back();
  op->items.pop_back();
  call(std::move(op), item, kItemInterface, "Delete", nullptr, "(o)", item_deleted);
}

// With the unlocked items in `op->items`: a lookup reads the first, a delete removes them all.
void with_unlocked(Op op) {
  if (op->kind == Kind::Lookup) return read_first(std::move(op));
  delete_next(std::move(op));
}

void unlock_prompted(Op op, GVariant* result, bool dismissed) {
  if (dismissed) {
    // Left locked: a lookup finds no token; a delete cannot remove it.
    if (op->kind == Kind::Lookup) return with_unlocked(std::move(op));
    return op->reject("the credential store's prompt was dismissed");
  }
  if (result && g_variant_is_of_type(result, G_VARIANT_TYPE("ao"))) {
    for (auto& path : object_paths(result)) op->items.push_back(std::move(path));
  }
  with_unlocked(std::move(op));
}

void items_unlocked(Op op, GVariant* reply) {
  GVariant* value = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(@ao&o)", &value, &prompt);
  GPtr<GVariant> unlocked(value);
  for (auto& path : object_paths(unlocked.get())) op->items.push_back(std::move(path));
  if (std::string(prompt) == kNoObject) return with_unlocked(std::move(op));
  run_prompt(std::move(op), prompt, unlock_prompted);
}

void items_found(Op op, GVariant* reply) {
  GPtr<GVariant> unlocked(g_variant_get_child_value(reply, 0));
  GPtr<GVariant> locked(g_variant_get_child_value(reply, 1));
  op->items = object_paths(unlocked.get());
  const bool enough = op->kind == Kind::Lookup && !op->items.empty();
  if (enough || g_variant_n_children(locked.get()) == 0) return with_unlocked(std::move(op));
  call(std::move(op), kServicePath, kServiceInterface, "Unlock", g_variant_new("(@ao)", locked.get()), "(aoo)",
       items_unlocked);
}

void item_created(Op op, GVariant* reply) {
  const gchar* item = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(&o&o)", &item, &prompt);
  if (std::string(prompt) == kNoObject) return op->responder.resolve(nullptr);
  run_prompt(std::move(op), prompt, [](Op op, GVariant*, bool dismissed) {
    if (dismissed) return op->reject("the credential store's prompt was dismissed");
    op->responder.resolve(nullptr);
  });
}

void create_item(Op op) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(kLabel));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", entry_attributes(op->service));
  GVariant* parameters = nullptr;
  GVariant* value = nullptr;
  if (op->encrypted) {
    unsigned char iv[kAesBytes];
    SecretBytes sealed;
    if (RAND_bytes(iv, sizeof iv) <= 0 || !aes_cbc(true, op->aes_key, iv, op->token.data(), op->token.size(), sealed)) {
      g_variant_builder_clear(&properties);
      return op->reject("the session token could not be encrypted for the credential store");
    }
    parameters = byte_array(iv, sizeof iv);
    value = byte_array(sealed.data(), sealed.size());
  } else {
    parameters = byte_array(nullptr, 0);
    value = byte_array(op->token.data(), op->token.size());
  }
  GVariant* secret = g_variant_new("(o@ay@ays)", op->session.c_str(), parameters, value, kContentType);
  const std::string collection = op->collection;
  call(std::move(op), collection, kCollectionInterface, "CreateItem",
       g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE), "(oo)", item_created);
}

void collection_unlock_prompted(Op op, GVariant*, bool dismissed) {
  if (dismissed) return op->reject("the credential store's prompt was dismissed");
  create_item(std::move(op));
}

void collection_unlocked(Op op, GVariant* reply) {
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
  if (std::string(prompt) == kNoObject) return create_item(std::move(op));
  run_prompt(std::move(op), prompt, collection_unlock_prompted);
}

void with_collection(Op op) {
  const gchar* paths[] = {op->collection.c_str()};
  call(std::move(op), kServicePath, kServiceInterface, "Unlock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)),
       "(aoo)", collection_unlocked);
}

void collection_prompted(Op op, GVariant* result, bool dismissed) {
  if (dismissed) return op->reject("the credential store's prompt was dismissed");
  if (!result || !g_variant_is_of_type(result, G_VARIANT_TYPE_OBJECT_PATH)) {
    return op->reject("the credential store made no default collection");
  }
  op->collection = g_variant_get_string(result, nullptr);
  with_collection(std::move(op));
}

void collection_created(Op op, GVariant* reply) {
  const gchar* collection = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(&o&o)", &collection, &prompt);
  if (std::string(collection) != kNoObject) {
    op->collection = collection;
    return with_collection(std::move(op));
  }
  if (std::string(prompt) == kNoObject) return op->reject("the credential store made no default collection");
  run_prompt(std::move(op), prompt, collection_prompted);
}

// No default collection yet: one is made under the alias "default".
void default_collection_read(Op op, GVariant* reply) {
  const gchar* collection = nullptr;
  g_variant_get(reply, "(&o)", &collection);
  if (std::string(collection) != kNoObject) {
    op->collection = collection;
    return with_collection(std::move(op));
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string(kDefaultCollectionLabel));
  call(std::move(op), kServicePath, kServiceInterface, "CreateCollection",
       g_variant_new("(a{sv}s)", &properties, "default"), "(oo)", collection_created);
}

void after_session(Op op) {
  if (op->kind == Kind::Store) {
    return call(std::move(op), kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)",
                default_collection_read);
  }
  const std::string service = op->service;
  call(std::move(op), kServicePath, kServiceInterface, "SearchItems", g_variant_new("(@a{ss})", entry_attributes(service)),
       "(aoao)", items_found);
}

void start(Op op) {
  auto* raw = op.release();
  with_store_bus([raw](GDBusConnection* bus, const std::string& failure) {
    Op op(raw);
    if (!bus) return op->reject(failure);
    op->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    open_session(std::move(op));
  });
}

}  // namespace

bool dispatch_credential_command(shell::App& app, shell::Invoke& call) {
  const std::string& service = app.context().config.identifier;
  Op op;
  if (call.command == "get_session_token") {
    op = std::make_unique<Operation>(Kind::Lookup, call.responder, service);
  } else if (call.command == "set_session_token") {
    auto token = shell::read_required_arg(call, "token", shell::read_text);
    if (!token) return true;
    if (token->size() > kMaxTokenBytes) {
      call.responder.reject(shell::Json("the session token is larger than the credential store takes (64 KiB)"));
      return true;
    }
    op = std::make_unique<Operation>(Kind::Store, call.responder, service);
    op->token = SecretBytes(token->data(), token->size());
    OPENSSL_cleanse(token->data(), token->size());
  } else if (call.command == "delete_session_token") {
    op = std::make_unique<Operation>(Kind::Clear, call.responder, service);
  } else {
    return false;
  }
  start(std::move(op));
  return true;
}

}  // namespace tidvara
