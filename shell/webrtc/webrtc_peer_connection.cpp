// The peer connection over GStreamer's webrtcbin: one pipeline per connection
// holding only the webrtcbin, bundled, with host candidates only.
//
// webrtcbin runs its own thread and emits every signal there (candidates,
// state changes, promise answers, channels and their messages). Each handler
// copies what it needs and hops to the main thread, where all state lives and
// the observer is called; a hop that arrives after the connection closed is
// dropped.
//
// The WebRTC library's headers are not used (their development package pulls
// in far more than this needs): channels are driven through their action
// signals and properties, and a session description is handed over as a
// struct laid out like GstWebRTCSessionDescription, which webrtcbin copies.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/glib_handles.h"
#include "base/main_thread.h"
#include "shell/peer_connection.h"

namespace shell {
namespace {

// GstWebRTCSessionDescription as gst/webrtc/rtcsessiondescription.h lays it out.
struct SessionDescriptionShim {
  int type;  // GstWebRTCSDPType
  GstSDPMessage* sdp;
};
constexpr int kSdpOffer = 1;   // GST_WEBRTC_SDP_TYPE_OFFER
constexpr int kSdpAnswer = 3;  // GST_WEBRTC_SDP_TYPE_ANSWER

constexpr const char* kClosed = "the peer connection is closed";

// webrtcbin gives up on a peer that stopped answering only when libnice's
// keepalive checks fail, some 50 s later, and never says "disconnected" on the
// way; browsers say it within seconds. So the connection watches its own
// packets: something sent after a quiet spell (a message, a retransmission, a
// heartbeat) is answered by a live peer's SCTP at once, and one left
// unanswered this long means the other side is gone for now.
constexpr gint64 kQuietBeforeAsking = G_USEC_PER_SEC;
constexpr gint64 kUnanswered = 4 * G_USEC_PER_SEC;
constexpr guint kLivenessCheckMs = 500;

// When packets last came in, and since when one sent after a quiet spell has
// had no answer (0: none is waiting). Written on GStreamer's streaming threads.
struct Traffic {
  std::atomic<gint64> last_in{0};
  std::atomic<gint64> unanswered_since{0};
};
using TrafficRef = std::shared_ptr<Traffic>;

void free_traffic(gpointer data) { delete static_cast<TrafficRef*>(data); }

GstPadProbeReturn on_inbound(GstPad*, GstPadProbeInfo*, gpointer data) {
  Traffic& traffic = **static_cast<TrafficRef*>(data);
  traffic.last_in.store(g_get_monotonic_time());
  traffic.unanswered_since.store(0);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_outbound(GstPad*, GstPadProbeInfo*, gpointer data) {
  Traffic& traffic = **static_cast<TrafficRef*>(data);
  const gint64 now = g_get_monotonic_time();
  // What goes out right after a packet came in (an acknowledgement of it)
  // asks for no answer.
  if (now - traffic.last_in.load() < kQuietBeforeAsking) return GST_PAD_PROBE_OK;
  gint64 none = 0;
  traffic.unanswered_since.compare_exchange_strong(none, now);
  return GST_PAD_PROBE_OK;
}

// Watches the packets of the ICE transport's source and sink, wherever
// webrtcbin puts them and whenever it makes them.
void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const std::string name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
  const bool inbound = name == "nicesrc";
  if (!inbound && name != "nicesink") return;
  GstPad* pad = gst_element_get_static_pad(element, inbound ? "src" : "sink");
  if (!pad) return;
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    inbound ? on_inbound : on_outbound, new TrafficRef(*static_cast<TrafficRef*>(data)), free_traffic);
  gst_object_unref(pad);
}

void init_gstreamer_once() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// The nick of an enum property ("open", "connected", ...), empty when unknown.
std::string enum_nick(GObject* object, const char* property) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  if (!spec || !G_IS_PARAM_SPEC_ENUM(spec)) return {};
  gint value = 0;
  g_object_get(object, property, &value, nullptr);
  GEnumValue* found = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
  return found && found->value_nick ? found->value_nick : "";
}

bool has_property(gpointer object, const char* property) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), property) != nullptr;
}

std::optional<PeerState> peer_state_of(const std::string& nick) {
  for (PeerState s : {PeerState::New, PeerState::Connecting, PeerState::Connected, PeerState::Disconnected,
                      PeerState::Failed, PeerState::Closed}) {
    if (peer_state_name(s) == nick) return s;
  }
  return std::nullopt;
}

ChannelState channel_state_of(const std::string& nick) {
  if (nick == "open") return ChannelState::Open;
  if (nick == "closing") return ChannelState::Closing;
  if (nick == "closed") return ChannelState::Closed;
  return ChannelState::Connecting;
}

// A promise's outcome, copied out on webrtcbin's thread.
struct PromiseOutcome {
  bool ok = false;
  std::string sdp;  // for offers and answers
  std::string error;
};

class Connection;

// What a signal handler or promise knows of its connection.
struct Link {
  std::weak_ptr<Connection> connection;
  ChannelKey channel = 0;
  std::uint64_t op = 0;
  const char* field = nullptr;  // the reply's field for offers and answers
  // Keys of the other side's channels, minted on webrtcbin's thread (ours
  // are minted on the main thread below this range).
  ChannelKey next_remote = ChannelKey(1) << 32;
};

void free_link(gpointer data, GClosure*) { delete static_cast<Link*>(data); }

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(PeerObserver& observer) : observer_(observer) {}
  ~Connection() { close(); }

  Status start();
  Result<ChannelKey> create_channel(const std::string& label, bool ordered);
  void promise_op(const char* signal, const SessionDescriptionShim* description, const char* field,
                  std::function<void(PromiseOutcome)> done);
  Status add_ice_candidate(std::uint32_t mline, const std::string& candidate);
  Result<std::uint64_t> send(ChannelKey channel, std::string_view text, std::span<const std::uint8_t> bytes,
                             bool binary);
  Result<std::uint64_t> buffered_amount(ChannelKey channel);
  Status close_channel(ChannelKey channel);
  void close();

 private:
  struct Channel {
    glib::Ref<GObject> object;
    bool opened = false;
    bool closed = false;
  };

  // Runs `step` on the main thread against the connection, unless it closed.
  template <class Step>
  static void hop(const std::weak_ptr<Connection>& weak, Step step) {
    post_to_main_loop([weak, step = std::move(step)]() mutable {
      if (auto self = weak.lock(); self && !self->closed_) step(*self);
    });
  }

  static void connect(const std::weak_ptr<Connection>& weak, gpointer object, const char* signal, GCallback handler,
                      ChannelKey channel = 0) {
    g_signal_connect_data(object, signal, handler, new Link{weak, channel}, free_link, GConnectFlags(0));
  }
  static void watch_channel(const std::weak_ptr<Connection>& weak, GObject* channel, ChannelKey key);

  // On webrtcbin's thread.
  static void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data);
  static void on_gathering_state(GObject* webrtc, GParamSpec*, gpointer data);
  static void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data);
  static void on_data_channel(GstElement*, GObject* channel, gpointer data);
  static void on_channel_open(GObject*, gpointer data);
  static void on_channel_close(GObject*, gpointer data);
  static void on_channel_error(GObject*, GError* error, gpointer data);
  static void on_message_data(GObject*, GBytes* bytes, gpointer data);
  static void on_message_string(GObject*, gchar* text, gpointer data);
  static void on_promise(GstPromise* promise, gpointer data);
  // On the main thread (the bus watch runs there).
  static gboolean on_bus_message(GstBus*, GstMessage* message, gpointer data);
  static gboolean on_liveness_check(gpointer data);

  void check_liveness();

  void local_candidate(std::uint32_t mline, const std::string& candidate);
  std::string mid_of(std::uint32_t mline);
  void channel_opened(ChannelKey key);
  void channel_closed(ChannelKey key);
  void failed();

  PeerObserver& observer_;
  glib::Ref<GstElement> pipeline_;
  glib::Ref<GstElement> webrtc_;
  guint bus_watch_ = 0;
  guint liveness_timer_ = 0;
  TrafficRef traffic_ = std::make_shared<Traffic>();
  // "disconnected" is ours, not webrtcbin's: the other side stopped answering.
  bool silent_ = false;
  gint64 silent_at_ = 0;
  bool closed_ = false;
  bool gathered_ = false;
  std::optional<PeerState> state_;
  ChannelKey next_channel_ = 1;
  std::map<ChannelKey, Channel> channels_;
  std::uint64_t next_op_ = 1;
  std::map<std::uint64_t, std::function<void(PromiseOutcome)>> pending_;
};

Status Connection::start() {
  init_gstreamer_once();
  pipeline_ = glib::Ref<GstElement>::sink(gst_pipeline_new(nullptr));
  GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
  if (!pipeline_ || !webrtc) {
    if (webrtc) gst_object_unref(gst_object_ref_sink(webrtc));
    return fail("GStreamer's webrtcbin is not installed (gstreamer1.0-plugins-bad, gstreamer1.0-nice)");
  }
  webrtc_ = glib::Ref<GstElement>::share(webrtc);
  // Before the add: adding a bin reports its children too.
  g_signal_connect_data(
      pipeline_.get(), "deep-element-added", G_CALLBACK(on_element_added), new TrafficRef(traffic_),
      [](gpointer data, GClosure*) { free_traffic(data); }, GConnectFlags(0));
  gst_bin_add(GST_BIN(pipeline_.get()), webrtc);

  // Without a bundle group browsers set to max-bundle refuse both our offers and our answers.
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  // Host candidates only: no port mapping requests to the router (SSDP
  // multicast), no TCP candidates, and checks that keep running once
  // connected, so a vanished peer ends as failed.
  if (has_property(webrtc, "ice-agent")) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    auto ice_ref = glib::Ref<GObject>::adopt(ice);
    if (ice && has_property(ice, "ice-tcp")) g_object_set(ice, "ice-tcp", FALSE, nullptr);
    if (ice && has_property(ice, "agent")) {
      GObject* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      auto agent_ref = glib::Ref<GObject>::adopt(agent);
      if (agent && has_property(agent, "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
      if (agent && has_property(agent, "keepalive-conncheck"))
        g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    }
  }

  const auto weak = weak_from_this();
  connect(weak, webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate));
  connect(weak, webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state));
  connect(weak, webrtc, "notify::connection-state", G_CALLBACK(on_connection_state));
  connect(weak, webrtc, "on-data-channel", G_CALLBACK(on_data_channel));

  auto bus = glib::Ref<GstBus>::adopt(gst_element_get_bus(pipeline_.get()));
  bus_watch_ = gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, on_bus_message, new Link{weak_from_this()},
                                      [](gpointer data) { delete static_cast<Link*>(data); });
  liveness_timer_ =
      g_timeout_add_full(G_PRIORITY_DEFAULT, kLivenessCheckMs, on_liveness_check, new Link{weak_from_this()},
                         [](gpointer data) { delete static_cast<Link*>(data); });

  // Playing before any channel exists: a channel made before that would not be
  // described by the offer, and one made in NULL fails.
  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    close();
    return fail("the peer connection could not be started");
  }
  return {};
}

void Connection::watch_channel(const std::weak_ptr<Connection>& weak, GObject* channel, ChannelKey key) {
  connect(weak, channel, "on-open", G_CALLBACK(on_channel_open), key);
  connect(weak, channel, "on-close", G_CALLBACK(on_channel_close), key);
  connect(weak, channel, "on-error", G_CALLBACK(on_channel_error), key);
  connect(weak, channel, "on-message-data", G_CALLBACK(on_message_data), key);
  connect(weak, channel, "on-message-string", G_CALLBACK(on_message_string), key);
}

Result<ChannelKey> Connection::create_channel(const std::string& label, bool ordered) {
  if (closed_) return fail(kClosed);
  glib::Owned<GstStructure, gst_structure_free> options(
      gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, gboolean(ordered), nullptr));
  GObject* channel = nullptr;
  g_signal_emit_by_name(webrtc_.get(), "create-data-channel", label.c_str(), options.get(), &channel);
  if (!channel) return fail("the data channel could not be created");
  const ChannelKey key = next_channel_++;
  channels_[key].object = glib::Ref<GObject>::adopt(channel);
  watch_channel(weak_from_this(), channel, key);
  return key;
}

void Connection::promise_op(const char* signal, const SessionDescriptionShim* description, const char* field,
                            std::function<void(PromiseOutcome)> done) {
  if (closed_) {
    post_to_main_loop([done] { done(PromiseOutcome{false, {}, kClosed}); });
    return;
  }
  const std::uint64_t op = next_op_++;
  pending_.emplace(op, std::move(done));
  GstPromise* promise = gst_promise_new_with_change_func(on_promise, new Link{weak_from_this(), 0, op, field},
                                                         [](gpointer data) { delete static_cast<Link*>(data); });
  if (description) {
    g_signal_emit_by_name(webrtc_.get(), signal, description, promise);
  } else {
    g_signal_emit_by_name(webrtc_.get(), signal, nullptr, promise);
  }
  // webrtcbin holds the promise while it works on it.
  gst_promise_unref(promise);
}

void Connection::on_promise(GstPromise* promise, gpointer data) {
  auto* link = static_cast<Link*>(data);
  PromiseOutcome outcome;
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    outcome.error = "the peer connection gave no answer";
  } else if (const GstStructure* reply = gst_promise_get_reply(promise)) {
    const GValue* error = gst_structure_get_value(reply, "error");
    const GValue* description = link->field ? gst_structure_get_value(reply, link->field) : nullptr;
    if (error && G_VALUE_HOLDS(error, G_TYPE_ERROR)) {
      auto* e = static_cast<GError*>(g_value_get_boxed(error));
      outcome.error = e && e->message ? e->message : "the peer connection refused";
    } else if (link->field) {
      auto* shim = description ? static_cast<const SessionDescriptionShim*>(g_value_get_boxed(description)) : nullptr;
      if (shim && shim->sdp) {
        outcome.ok = true;
        outcome.sdp = glib::take_string(gst_sdp_message_as_text(shim->sdp));
      } else {
        outcome.error = "the peer connection answered no session description";
      }
    } else {
      outcome.ok = true;
    }
  } else {
    // Setting a description answers with no structure at all on success.
    outcome.ok = link->field == nullptr;
    if (!outcome.ok) outcome.error = "the peer connection answered no session description";
  }
  hop(link->connection, [op = link->op, outcome = std::move(outcome)](Connection& self) {
    auto it = self.pending_.find(op);
    if (it == self.pending_.end()) return;
    auto done = std::move(it->second);
    self.pending_.erase(it);
    done(outcome);
  });
}

Status Connection::add_ice_candidate(std::uint32_t mline, const std::string& candidate) {
  if (closed_) return fail(kClosed);
  // One SDP attribute line, never more.
  for (char c : candidate)
    if (c == '\r' || c == '\n' || c == '\0') return fail("the candidate is not one line");
  g_signal_emit_by_name(webrtc_.get(), "add-ice-candidate", guint(mline),
                        candidate.empty() ? nullptr : candidate.c_str());
  return {};
}

Result<std::uint64_t> Connection::send(ChannelKey key, std::string_view text, std::span<const std::uint8_t> bytes,
                                       bool binary) {
  if (closed_) return fail(kClosed);
  auto it = channels_.find(key);
  if (it == channels_.end() || it->second.closed) return fail("no such channel");
  GObject* channel = it->second.object.get();
  if (enum_nick(channel, "ready-state") != "open") return fail("the channel is not open");
  // webrtcbin drops an oversized message without a word.
  if ((binary ? bytes.size() : text.size()) > kMaxChannelMessage) return fail("the message is larger than 64 KiB");
  if (binary) {
    glib::Bytes data(g_bytes_new(bytes.data(), bytes.size()));
    g_signal_emit_by_name(channel, "send-data", data.get());
  } else {
    const std::string owned(text);
    g_signal_emit_by_name(channel, "send-string", owned.c_str());
  }
  return buffered_amount(key);
}

Result<std::uint64_t> Connection::buffered_amount(ChannelKey key) {
  if (closed_) return fail(kClosed);
  auto it = channels_.find(key);
  if (it == channels_.end()) return fail("no such channel");
  guint64 buffered = 0;
  g_object_get(it->second.object.get(), "buffered-amount", &buffered, nullptr);
  return std::uint64_t(buffered);
}

Status Connection::close_channel(ChannelKey key) {
  if (closed_) return fail(kClosed);
  auto it = channels_.find(key);
  if (it == channels_.end()) return fail("no such channel");
  g_signal_emit_by_name(it->second.object.get(), "close");
  return {};
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  if (bus_watch_) g_source_remove(std::exchange(bus_watch_, 0));
  if (liveness_timer_) g_source_remove(std::exchange(liveness_timer_, 0));
  if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  channels_.clear();
  webrtc_.reset();
  pipeline_.reset();
  // Every completion still waiting gets its one answer, on a later turn.
  for (auto& [op, done] : pending_)
    post_to_main_loop([done = std::move(done)] { done(PromiseOutcome{false, {}, kClosed}); });
  pending_.clear();
}

// ---- webrtcbin's signals ------------------------------------------------------

void Connection::on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto* link = static_cast<Link*>(data);
  hop(link->connection,
      [mline, text = std::string(candidate ? candidate : "")](Connection& self) { self.local_candidate(mline, text); });
}

std::string Connection::mid_of(std::uint32_t mline) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(webrtc_.get()), "local-description");
  if (!spec) return {};
  gpointer description = nullptr;
  g_object_get(webrtc_.get(), "local-description", &description, nullptr);
  if (!description) return {};
  std::string mid;
  auto* shim = static_cast<const SessionDescriptionShim*>(description);
  if (shim->sdp && mline < gst_sdp_message_medias_len(shim->sdp)) {
    const GstSDPMedia* media = gst_sdp_message_get_media(shim->sdp, mline);
    if (const gchar* value = media ? gst_sdp_media_get_attribute_val(media, "mid") : nullptr) mid = value;
  }
  g_boxed_free(G_PARAM_SPEC_VALUE_TYPE(spec), description);
  return mid;
}

void Connection::local_candidate(std::uint32_t mline, const std::string& candidate) {
  std::string_view line = candidate;
  if (line.starts_with("a=")) line.remove_prefix(2);
  observer_.on_ice_candidate(IceCandidate{std::string(line), mid_of(mline), mline});
}

void Connection::on_gathering_state(GObject* webrtc, GParamSpec*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (enum_nick(webrtc, "ice-gathering-state") != "complete") return;
  // webrtcbin never sends an empty candidate: completion is the end of them.
  hop(link->connection, [](Connection& self) {
    if (std::exchange(self.gathered_, true)) return;
    self.observer_.on_ice_candidate(std::nullopt);
  });
}

void Connection::on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  auto state = peer_state_of(enum_nick(webrtc, "connection-state"));
  if (!state) return;
  hop(link->connection, [state = *state](Connection& self) {
    // A failed connection's channels carry nothing more, though they still
    // read open: they end with it.
    if (state == PeerState::Failed) return self.failed();
    // webrtcbin's own word replaces what the silence told.
    self.silent_ = false;
    if (self.state_ == state) return;
    self.state_ = state;
    self.observer_.on_peer_state(state);
  });
}

void Connection::on_data_channel(GstElement*, GObject* channel, gpointer data) {
  auto* link = static_cast<Link*>(data);
  // Nothing of the connection is touched here: its last owner may let go of
  // it on the main thread meanwhile.
  const ChannelKey key = link->next_remote++;
  gchar* label = nullptr;
  gboolean ordered = TRUE;
  g_object_get(channel, "label", &label, "ordered", &ordered, nullptr);
  const ChannelState state = channel_state_of(enum_nick(channel, "ready-state"));
  // Its signals come from this thread too, each after this one: a message
  // hops to the main thread only behind the channel's own arrival.
  watch_channel(link->connection, channel, key);
  hop(link->connection, [key, object = glib::Ref<GObject>::share(channel), label = glib::take_string(label),
                         ordered = bool(ordered), state](Connection& self) {
    Channel& entry = self.channels_[key];
    entry.object = object;
    entry.opened = state == ChannelState::Open;
    self.observer_.on_remote_channel(key, label, ordered, state);
    // An answerer's channel may arrive open; its on-open still follows and is dropped.
    if (state == ChannelState::Open && !self.closed_) self.observer_.on_channel_open(key);
  });
}

void Connection::channel_opened(ChannelKey key) {
  auto it = channels_.find(key);
  if (it == channels_.end() || it->second.opened || it->second.closed) return;
  it->second.opened = true;
  observer_.on_channel_open(key);
}

void Connection::channel_closed(ChannelKey key) {
  auto it = channels_.find(key);
  if (it == channels_.end() || it->second.closed) return;
  it->second.closed = true;
  observer_.on_channel_close(key);
}

void Connection::on_channel_open(GObject*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  hop(link->connection, [key = link->channel](Connection& self) { self.channel_opened(key); });
}

void Connection::on_channel_close(GObject*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  hop(link->connection, [key = link->channel](Connection& self) { self.channel_closed(key); });
}

void Connection::on_channel_error(GObject*, GError* error, gpointer data) {
  auto* link = static_cast<Link*>(data);
  std::string message = error && error->message ? error->message : "data channel error";
  hop(link->connection, [key = link->channel, message = std::move(message)](Connection& self) {
    if (self.channels_.contains(key)) self.observer_.on_channel_error(key, message);
  });
}

void Connection::on_message_data(GObject*, GBytes* bytes, gpointer data) {
  auto* link = static_cast<Link*>(data);
  std::vector<std::uint8_t> copy;
  if (bytes) {
    gsize size = 0;
    auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    copy.assign(start, start + size);
  }
  hop(link->connection, [key = link->channel, copy = std::move(copy)](Connection& self) mutable {
    if (self.channels_.contains(key)) self.observer_.on_channel_bytes(key, std::move(copy));
  });
}

void Connection::on_message_string(GObject*, gchar* text, gpointer data) {
  auto* link = static_cast<Link*>(data);
  hop(link->connection, [key = link->channel, text = std::string(text ? text : "")](Connection& self) mutable {
    if (self.channels_.contains(key)) self.observer_.on_channel_text(key, std::move(text));
  });
}

gboolean Connection::on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
  auto self = static_cast<Link*>(data)->connection.lock();
  // An element gave up (the SCTP association failing when the other side's
  // connection went away): the connection is lost although no state says so.
  if (self && !self->closed_) self->failed();
  return G_SOURCE_CONTINUE;
}

gboolean Connection::on_liveness_check(gpointer data) {
  auto self = static_cast<Link*>(data)->connection.lock();
  if (!self || self->closed_) return G_SOURCE_REMOVE;
  self->check_liveness();
  return G_SOURCE_CONTINUE;
}

void Connection::check_liveness() {
  const gint64 now = g_get_monotonic_time();
  if (!silent_) {
    const gint64 asked = traffic_->unanswered_since.load();
    if (state_ != PeerState::Connected || asked == 0 || now - asked < kUnanswered) return;
    silent_ = true;
    silent_at_ = now;
    state_ = PeerState::Disconnected;
    observer_.on_peer_state(PeerState::Disconnected);
    return;
  }
  // Anything heard from the other side since: it is back.
  if (traffic_->last_in.load() <= silent_at_) return;
  silent_ = false;
  if (state_ != PeerState::Disconnected) return;
  state_ = PeerState::Connected;
  observer_.on_peer_state(PeerState::Connected);
}

void Connection::failed() {
  // The channels first: what they carried ended with the other side (a
  // receiver tells "the other side left" from "never connected" by it).
  std::vector<ChannelKey> keys;
  for (const auto& [key, channel] : channels_) keys.push_back(key);
  for (ChannelKey key : keys) {
    if (closed_) return;
    channel_closed(key);
  }
  if (closed_ || state_ == PeerState::Failed) return;
  state_ = PeerState::Failed;
  observer_.on_peer_state(PeerState::Failed);
}

// The public face: the shared state stays alive while a hop runs.
class WebRtcPeerConnection final : public PeerConnection {
 public:
  explicit WebRtcPeerConnection(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  ~WebRtcPeerConnection() override { connection_->close(); }

  Result<ChannelKey> create_channel(const std::string& label, bool ordered) override {
    return connection_->create_channel(label, ordered);
  }
  void create_offer(std::function<void(Result<SessionDescription>)> done) override {
    described("create-offer", nullptr, "offer", SdpType::Offer, std::move(done));
  }
  void create_answer(std::function<void(Result<SessionDescription>)> done) override {
    described("create-answer", nullptr, "answer", SdpType::Answer, std::move(done));
  }
  void set_local_description(const SessionDescription& description, std::function<void(Status)> done) override {
    set("set-local-description", description, std::move(done));
  }
  void set_remote_description(const SessionDescription& description, std::function<void(Status)> done) override {
    set("set-remote-description", description, std::move(done));
  }
  Status add_ice_candidate(std::uint32_t sdp_mline_index, const std::string& candidate) override {
    return connection_->add_ice_candidate(sdp_mline_index, candidate);
  }
  Result<std::uint64_t> send_text(ChannelKey channel, std::string_view text) override {
    return connection_->send(channel, text, {}, false);
  }
  Result<std::uint64_t> send_bytes(ChannelKey channel, std::span<const std::uint8_t> bytes) override {
    return connection_->send(channel, {}, bytes, true);
  }
  Result<std::uint64_t> buffered_amount(ChannelKey channel) override { return connection_->buffered_amount(channel); }
  Status close_channel(ChannelKey channel) override { return connection_->close_channel(channel); }
  void close() override { connection_->close(); }

 private:
  void described(const char* signal, const SessionDescriptionShim* shim, const char* field, SdpType type,
                 std::function<void(Result<SessionDescription>)> done) {
    connection_->promise_op(signal, shim, field, [type, done = std::move(done)](PromiseOutcome outcome) {
      if (!outcome.ok) return done(fail(outcome.error));
      done(SessionDescription{type, std::move(outcome.sdp)});
    });
  }

  void set(const char* signal, const SessionDescription& description, std::function<void(Status)> done) {
    GstSDPMessage* message = nullptr;
    // GStreamer's parser takes any text (as an empty description); a
    // description starts with its version line.
    if (!description.sdp.starts_with("v=") ||
        gst_sdp_message_new_from_text(description.sdp.c_str(), &message) != GST_SDP_OK || !message) {
      if (message) gst_sdp_message_free(message);
      post_to_main_loop([done = std::move(done)] { done(fail("the session description is not SDP")); });
      return;
    }
    glib::Owned<GstSDPMessage, gst_sdp_message_free> owned(message);
    const SessionDescriptionShim shim{description.type == SdpType::Offer ? kSdpOffer : kSdpAnswer, message};
    // webrtcbin copies the description it is given.
    connection_->promise_op(signal, &shim, nullptr, [done = std::move(done)](PromiseOutcome outcome) {
      if (!outcome.ok) return done(fail(outcome.error));
      done(Status{});
    });
  }

  std::shared_ptr<Connection> connection_;
};

}  // namespace

Result<std::unique_ptr<PeerConnection>> make_system_peer_connection(PeerObserver& observer) {
  auto connection = std::make_shared<Connection>(observer);
  if (auto started = connection->start(); !started) return fail(started.error());
  return std::unique_ptr<PeerConnection>(std::make_unique<WebRtcPeerConnection>(std::move(connection)));
}

}  // namespace shell
