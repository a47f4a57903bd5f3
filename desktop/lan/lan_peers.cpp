/*
 * Keeps the host's peer connections by id, each a Peer holding its connection, the page that made
 * it and its channels keyed by the connection's channel key. Page commands pass owned_peer, which
 * accepts only an open peer of the calling page, then go to the connection. The connection calls
 * back into the Peer, which forwards to the on_ handlers, and each report becomes a kLanPeerEvent
 * for the page's window. Binary messages queue in their channel until receive takes them, text
 * leaves with its event, and both count against one per-connection budget whose overflow closes
 * the channel.
 */
#include "lan/lan_peers.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/utf8.h"

namespace vemora {

// Observes its own connection: every callback is passed on to the owner together with this Peer,
// so the handlers know whose page to tell.
class LanPeers::Peer final : public shell::PeerObserver {
  LanPeers& owner_;

 public:
  Peer(LanPeers& owner, std::string id, CallerPage page) : owner_(owner), id(std::move(id)), page(std::move(page)) {}

  void on_ice_candidate(const std::optional<shell::IceCandidate>& candidate) override {
    owner_.on_candidate(*this, candidate);
  }
  void on_peer_state(shell::PeerState state) override { owner_.on_state(*this, state); }
  void on_remote_channel(shell::ChannelKey key, const std::string& label, bool ordered,
                         shell::ChannelState state) override {
    owner_.on_remote_channel(*this, key, label, ordered, state);
  }
  void on_channel_open(shell::ChannelKey key) override { owner_.on_open(*this, key); }
  void on_channel_close(shell::ChannelKey key) override { owner_.on_close(*this, key); }
  void on_channel_error(shell::ChannelKey key, const std::string& message) override {
    owner_.on_error(*this, key, message);
  }
  void on_channel_text(shell::ChannelKey key, std::string text) override {
    owner_.on_text(*this, key, std::move(text));
  }
  void on_channel_bytes(shell::ChannelKey key, std::vector<std::uint8_t> bytes) override {
    owner_.on_bytes(*this, key, std::move(bytes));
  }

  bool open() const { return connection != nullptr; }

  // Ends the connection; the entry stays, closed.
  void close() {
    if (!connection) return;
    // Moved out first, so the entry already reads as closed while the connection ends; the
    // connection itself is destroyed at the end of this method.
    auto ending = std::move(connection);
    ending->close();
    // Waiting messages go with the channels, so both counters return to zero.
    channels.clear();
    waiting_bytes = 0;
    text_in_flight = 0;
    // A text delivery posted before this close then finds another generation and leaves the reset
    // counter alone.
    ++generation;
  }

  // By the connection's key, as the callbacks name channels; commands name them by id through
  // owned_channel.
  Channel* channel(shell::ChannelKey key) {
    auto it = channels.find(key);
    return it == channels.end() ? nullptr : &it->second;
  }

  const std::string id;
  const CallerPage page;
  std::map<shell::ChannelKey, Channel> channels;
  std::size_t waiting_bytes = 0;
  // Bytes of text events the page has not run its receiver on yet.
  std::size_t text_in_flight = 0;
  // Changes when the connection ends, so late deliveries count for nothing.
  std::uint64_t generation = 0;
  // Declared last: it goes first, before the state its observer reports into.
  std::unique_ptr<shell::PeerConnection> connection;
};

namespace {

std::expected<shell::SdpType, std::string> sdp_type(const std::string& type) {
  if (type == "offer") return shell::SdpType::Offer;
  if (type == "answer") return shell::SdpType::Answer;
  return std::unexpected(kBadDescriptionType);
}

}  // namespace

LanPeers::LanPeers(shell::Application& app) : app_(app) {}

LanPeers::~LanPeers() {
  for (auto& [id, peer] : peers_) peer->close();
}

LanPeers::Peer* LanPeers::owned_peer(const CallerPage& caller, const std::string& id) {
  auto it = peers_.find(id);
  // Unknown peers, another page's peers and closed peers all give null, and the commands answer
  // all three with kNoPeer, so a page cannot tell another page's peer from none.
  if (it == peers_.end() || it->second->page != caller || !it->second->open()) return nullptr;
  return it->second.get();
}

LanPeers::Channel* LanPeers::owned_channel(Peer& peer, const std::string& id) {
  for (auto& [key, channel] : peer.channels)
    if (channel.id == id) return &channel;
  return nullptr;
}

std::string LanPeers::mint_channel_id() { return "c" + std::to_string(next_channel_++); }

// Closed entries do not count, so a page that closed its peers may make new ones.
std::size_t LanPeers::open_peers(const CallerPage& page) const {
  std::size_t count = 0;
  for (const auto& [id, peer] : peers_)
    if (peer->page == page && peer->open()) ++count;
  return count;
}

CommandResult LanPeers::create(const CallerPage& caller) {
  // With eight peers open the ninth is refused; the limit counts this page's peers only.
  if (open_peers(caller) >= kMaxPeersPerPage) return std::unexpected(kTooManyPeers);
  std::string id = "p" + std::to_string(next_peer_++);
  // The Peer exists before the connection because it is the connection's observer; the id is spent
  // even if the connection cannot be made.
  auto peer = std::make_unique<Peer>(*this, id, caller);
  auto connection = app_.create_peer_connection(*peer);
  if (!connection) return std::unexpected(kPeerUnavailable);
  peer->connection = std::move(*connection);
  peers_.emplace(id, std::move(peer));
  return Answer::of(Json{{"peerId", id}});
}

CommandResult LanPeers::create_channel(const CallerPage& caller, const std::string& peer_id, const std::string& label,
                                       bool ordered) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return std::unexpected(kNoPeer);
  auto key = peer->connection->create_channel(label, ordered);
  if (!key) return std::unexpected(kChannelFailed);
  // operator[] makes the channel entry under the connection's key; no event is sent, the page
  // learns the id from this answer.
  Channel& channel = peer->channels[*key];
  channel.id = mint_channel_id();
  channel.key = *key;
  return Answer::of(Json{{"channelId", channel.id}});
}

void LanPeers::create_offer(const CallerPage& caller, const std::string& peer_id, Reply reply) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return reply(std::unexpected(kNoPeer));
  // The callback captures only the reply, no pointer into the Peer, and answers with the
  // connection's SDP text as it came.
  peer->connection->create_offer([reply](shell::Result<shell::SessionDescription> offer) {
    if (!offer) return reply(std::unexpected(kOfferFailed));
    reply(Answer::of(Json{{"type", "offer"}, {"sdp", offer->sdp}}));
  });
}

void LanPeers::create_answer(const CallerPage& caller, const std::string& peer_id, Reply reply) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return reply(std::unexpected(kNoPeer));
  peer->connection->create_answer([reply](shell::Result<shell::SessionDescription> answer) {
    if (!answer) return reply(std::unexpected(kAnswerFailed));
    reply(Answer::of(Json{{"type", "answer"}, {"sdp", answer->sdp}}));
  });
}

// Shared by set_local and set_remote: the type is checked before the connection is touched, and
// either way the page gets null or kDescriptionFailed.
void LanPeers::describe(const CallerPage& caller, const std::string& peer_id, const std::string& type,
                        const std::string& sdp, bool local, Reply reply) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return reply(std::unexpected(kNoPeer));
  auto kind = sdp_type(type);
  if (!kind) return reply(std::unexpected(kind.error()));
  auto done = [reply](shell::Status status) {
    if (!status) return reply(std::unexpected(kDescriptionFailed));
    reply(Answer::null());
  };
  const shell::SessionDescription description{*kind, sdp};
  if (local) {
    peer->connection->set_local_description(description, done);
  } else {
    peer->connection->set_remote_description(description, done);
  }
}

void LanPeers::set_local(const CallerPage& caller, const std::string& peer, const std::string& type,
                         const std::string& sdp, Reply reply) {
  describe(caller, peer, type, sdp, /*local=*/true, std::move(reply));
}

void LanPeers::set_remote(const CallerPage& caller, const std::string& peer, const std::string& type,
                          const std::string& sdp, Reply reply) {
  describe(caller, peer, type, sdp, /*local=*/false, std::move(reply));
}

CommandResult LanPeers::add_candidate(const CallerPage& caller, const std::string& peer_id,
                                      const std::string& candidate, std::uint64_t sdp_mline_index) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return std::unexpected(kNoPeer);
  // Refused rather than narrowed: 4294967296 would otherwise become index 0.
  if (sdp_mline_index > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(kCandidateFailed);
  if (!peer->connection->add_ice_candidate(static_cast<std::uint32_t>(sdp_mline_index), candidate))
    return std::unexpected(kCandidateFailed);
  return Answer::null();
}

CommandResult LanPeers::send_text(const CallerPage& caller, const std::string& peer_id, const std::string& channel_id,
                                  const std::string& text) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return std::unexpected(kNoPeer);
  Channel* channel = owned_channel(*peer, channel_id);
  // A closed channel keeps its entry, so its id still resolves, but it takes no more sends.
  if (!channel || channel->closed) return std::unexpected(kNoChannel);
  // The limit is in bytes of the text; empty text passes, unlike an empty binary message.
  if (text.size() > shell::kMaxChannelMessage) return std::unexpected(kMessageTooLarge);
  auto buffered = peer->connection->send_text(channel->key, text);
  if (!buffered) return std::unexpected(kSendFailed);
  return Answer::of(Json{{"bufferedAmount", *buffered}});
}

CommandResult LanPeers::send_bytes(const CallerPage& caller, const std::string& peer_id, const std::string& channel_id,
                                   std::span<const std::uint8_t> bytes) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return std::unexpected(kNoPeer);
  Channel* channel = owned_channel(*peer, channel_id);
  if (!channel || channel->closed) return std::unexpected(kNoChannel);
  if (bytes.empty()) return std::unexpected(kEmptyMessage);
  if (bytes.size() > shell::kMaxChannelMessage) return std::unexpected(kMessageTooLarge);
  auto buffered = peer->connection->send_bytes(channel->key, bytes);
  if (!buffered) return std::unexpected(kSendFailed);
  return Answer::of(Json{{"bufferedAmount", *buffered}});
}

CommandResult LanPeers::receive(const CallerPage& caller, const std::string& peer_id, const std::string& channel_id) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return std::unexpected(kNoPeer);
  // A closed channel still hands out what arrived before it closed.
  Channel* channel = owned_channel(*peer, channel_id);
  if (!channel) return std::unexpected(kNoChannel);
  // An empty queue is an error, not null, so the page should call only after a channelbytes event.
  if (channel->waiting.empty()) return std::unexpected(kNothingWaiting);
  std::vector<std::uint8_t> oldest = std::move(channel->waiting.front());
  channel->waiting.pop_front();
  // Keeps waiting_bytes equal to the sum of what still waits, freeing budget for the next message.
  peer->waiting_bytes -= oldest.size();
  return Answer::raw(std::move(oldest));
}

CommandResult LanPeers::close_channel(const CallerPage& caller, const std::string& peer_id,
                                      const std::string& channel_id) {
  Peer* peer = owned_peer(caller, peer_id);
  if (!peer) return std::unexpected(kNoPeer);
  Channel* channel = owned_channel(*peer, channel_id);
  if (!channel) return std::unexpected(kNoChannel);
  // A second close answers null again and emits nothing.
  if (channel->closed) return Answer::null();
  (void)peer->connection->close_channel(channel->key);
  // The page hears of the close at once, whether or not the other side ever
  // confirms it; a later report of it is dropped.
  channel->closed = true;
  emit(*peer, Json{{"kind", "channelclose"}, {"channelId", channel->id}});
  return Answer::null();
}

CommandResult LanPeers::close_peer(const CallerPage& caller, const std::string& peer_id) {
  auto it = peers_.find(peer_id);
  // No open() check here, unlike owned_peer: a peer already closed reaches Peer::close, which
  // returns at once, and the page gets null again.
  if (it == peers_.end() || it->second->page != caller) return std::unexpected(kNoPeer);
  it->second->close();
  return Answer::null();
}

// Unlike close_peer, the entries are erased, and no event is sent to the page that is gone.
void LanPeers::page_gone(const CallerPage& page) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (it->second->page == page) {
      it->second->close();
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
}

void LanPeers::window_gone(const std::string& window) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    // Matches on the window label alone, so the peers of every page in the window go.
    if (it->second->page.window == window) {
      it->second->close();
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- from the connections ---------------------------------------------------

void LanPeers::emit(Peer& peer, Json fields, std::function<void()> delivered) {
  Json payload{{"peerId", peer.id}};
  for (auto it = fields.begin(); it != fields.end(); ++it) payload[it.key()] = std::move(it.value());
  // The tracked send runs `delivered` later; without one the event is plain. Either send's result
  // is ignored.
  if (delivered)
    (void)app_.emit_to_tracked(peer.page.window, kLanPeerEvent, payload, std::move(delivered));
  else
    (void)app_.emit_to(peer.page.window, kLanPeerEvent, payload);
}

void LanPeers::on_candidate(Peer& peer, const std::optional<shell::IceCandidate>& candidate) {
  // An absent candidate reaches the page as candidate: null, and an empty sdp_mid is sent as null
  // too.
  Json value = nullptr;
  if (candidate) {
    value = Json{{"candidate", candidate->candidate},
                 {"sdpMid", candidate->sdp_mid.empty() ? Json(nullptr) : Json(candidate->sdp_mid)},
                 {"sdpMLineIndex", candidate->sdp_mline_index}};
  }
  emit(peer, Json{{"kind", "icecandidate"}, {"candidate", std::move(value)}});
}

void LanPeers::on_state(Peer& peer, shell::PeerState state) {
  emit(peer, Json{{"kind", "connectionstate"}, {"state", shell::peer_state_name(state)}});
}

void LanPeers::on_remote_channel(Peer& peer, shell::ChannelKey key, const std::string& label, bool ordered,
                                 shell::ChannelState state) {
  // Only channels the other side opened that are not closed count; with 64 of them live, the 65th
  // is closed on arrival.
  std::size_t live = 0;
  for (const auto& [k, c] : peer.channels)
    if (c.remote && !c.closed) ++live;
  if (live >= kMaxRemoteChannels) {
    // Never announced: the page has nothing to hear about it.
    (void)peer.connection->close_channel(key);
    return;
  }
  Channel& channel = peer.channels[key];
  channel.id = mint_channel_id();
  channel.key = key;
  channel.remote = true;
  emit(peer, Json{{"kind", "datachannel"},
                  {"channelId", channel.id},
                  {"label", lossy_utf8(label)},
                  {"ordered", ordered},
                  {"readyState", shell::channel_state_name(state)}});
}

void LanPeers::on_open(Peer& peer, shell::ChannelKey key) {
  Channel* channel = peer.channel(key);
  // open_sent makes channelopen go out at most once, and never after the channel closed.
  if (!channel || channel->open_sent || channel->closed) return;
  channel->open_sent = true;
  emit(peer, Json{{"kind", "channelopen"}, {"channelId", channel->id}});
}

void LanPeers::on_close(Peer& peer, shell::ChannelKey key) {
  Channel* channel = peer.channel(key);
  // closed is set by the page's close, by overflow or here, so the page hears one channelclose
  // whichever comes first.
  if (!channel || channel->closed) return;
  channel->closed = true;
  emit(peer, Json{{"kind", "channelclose"}, {"channelId", channel->id}});
}

void LanPeers::on_error(Peer& peer, shell::ChannelKey key, const std::string& message) {
  Channel* channel = peer.channel(key);
  if (!channel || channel->closed) return;
  emit(peer, Json{{"kind", "channelerror"}, {"channelId", channel->id}, {"message", lossy_utf8(message)}});
}

void LanPeers::on_text(Peer& peer, shell::ChannelKey key, std::string text) {
  Channel* channel = peer.channel(key);
  if (!channel || channel->closed) return;
  // The event is JSON: ill-formed UTF-8 from the other side could not be written.
  if (!is_valid_utf8(text)) text = lossy_utf8(text);
  const std::size_t size = text.size();
  // Waiting bytes and undelivered text share one budget: with 16 MiB less 10 bytes already
  // counted, a 20-byte text overflows and closes the channel.
  if (peer.waiting_bytes + peer.text_in_flight + size > kMaxWaitingBytes) return overflow(peer, *channel);
  peer.text_in_flight += size;
  // Holds no Peer or LanPeers reference: it may run after the peer is erased or closed, or after
  // LanPeers is gone, and then finds nothing or another generation and does nothing.
  auto delivered = [self = std::weak_ptr<LanPeers*>(self_), id = peer.id, generation = peer.generation, size] {
    auto owner = self.lock();
    if (!owner) return;
    auto it = (*owner)->peers_.find(id);
    if (it == (*owner)->peers_.end() || it->second->generation != generation) return;
    Peer& p = *it->second;
    p.text_in_flight -= std::min(size, p.text_in_flight);
  };
  emit(peer, Json{{"kind", "channeltext"}, {"channelId", channel->id}, {"text", std::move(text)}},
       std::move(delivered));
}

// Messages that still wait are dropped and their bytes returned to the budget; the page gets
// channelerror with kReceiveOverflow, then channelclose, and a later close from the connection is
// dropped as already closed.
void LanPeers::overflow(Peer& peer, Channel& channel) {
  for (const auto& message : channel.waiting) peer.waiting_bytes -= message.size();
  channel.waiting.clear();
  channel.closed = true;
  (void)peer.connection->close_channel(channel.key);
  emit(peer, Json{{"kind", "channelerror"}, {"channelId", channel.id}, {"message", kReceiveOverflow}});
  emit(peer, Json{{"kind", "channelclose"}, {"channelId", channel.id}});
}

void LanPeers::on_bytes(Peer& peer, shell::ChannelKey key, std::vector<std::uint8_t> bytes) {
  Channel* channel = peer.channel(key);
  if (!channel || channel->closed) return;
  // The page stopped reading: end this channel rather than grow without bound.
  if (peer.waiting_bytes + peer.text_in_flight + bytes.size() > kMaxWaitingBytes) return overflow(peer, *channel);
  // The check comes before queueing, so the message that would pass the limit is dropped along
  // with the channel.
  const std::size_t size = bytes.size();
  peer.waiting_bytes += size;
  channel->waiting.push_back(std::move(bytes));
  // Only the size travels with the event; the page fetches the bytes with receive.
  emit(peer, Json{{"kind", "channelbytes"}, {"channelId", channel->id}, {"size", size}});
}

}  // namespace vemora
