#pragma once
// A peer connection carrying data channels only (no media): ICE with host
// candidates, DTLS and SCTP on the wire, so the other end may be a browser's
// RTCPeerConnection. Everything here is called on the main thread, and every
// observer callback and completion runs on the main thread too.
//
// Channels are named by keys the connection mints (never reused within one
// connection). Messages of one channel reach the observer in arrival order.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace shell {

// The largest message a channel sends or receives: the SCTP transport's
// maximum message size, and what browsers accept from it.
inline constexpr std::size_t kMaxChannelMessage = 64 * 1024;

enum class SdpType { Offer, Answer };

struct SessionDescription {
  SdpType type = SdpType::Offer;
  std::string sdp;
};

struct IceCandidate {
  std::string candidate;  // "candidate:1 1 UDP ... typ host", without "a="
  std::string sdp_mid;    // the m-line's mid in the local description; empty when unknown
  std::uint32_t sdp_mline_index = 0;
};

// The connection's overall state, by the browsers' names.
enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class ChannelState { Connecting, Open, Closing, Closed };

std::string_view peer_state_name(PeerState state);
std::string_view channel_state_name(ChannelState state);

using ChannelKey = std::uint64_t;

class PeerObserver {
 public:
  virtual ~PeerObserver() = default;
  // A local candidate; nullopt once gathering is complete.
  virtual void on_ice_candidate(const std::optional<IceCandidate>& candidate) = 0;
  virtual void on_peer_state(PeerState state) = 0;
  // A channel the remote side created; `state` may already be Open, and
  // on_channel_open follows once in any case.
  virtual void on_remote_channel(ChannelKey channel, const std::string& label, bool ordered, ChannelState state) = 0;
  // Once per channel.
  virtual void on_channel_open(ChannelKey channel) = 0;
  virtual void on_channel_close(ChannelKey channel) = 0;
  virtual void on_channel_error(ChannelKey channel, const std::string& message) = 0;
  virtual void on_channel_text(ChannelKey channel, std::string text) = 0;
  virtual void on_channel_bytes(ChannelKey channel, std::vector<std::uint8_t> bytes) = 0;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // A channel of our own. Create it before the offer: the offer describes
  // the data section only once a channel exists.
  virtual Result<ChannelKey> create_channel(const std::string& label, bool ordered) = 0;

  // Each completion runs exactly once, on the main thread, also when the
  // connection is closed before the answer (then with an error).
  virtual void create_offer(std::function<void(Result<SessionDescription>)> done) = 0;
  virtual void create_answer(std::function<void(Result<SessionDescription>)> done) = 0;
  virtual void set_local_description(const SessionDescription& description, std::function<void(Status)> done) = 0;
  virtual void set_remote_description(const SessionDescription& description, std::function<void(Status)> done) = 0;
  // `candidate` as a browser serialises it (RTCIceCandidateInit.candidate);
  // empty: the remote side has gathered all its candidates.
  virtual Status add_ice_candidate(std::uint32_t sdp_mline_index, const std::string& candidate) = 0;

  // Sends one message of at most kMaxChannelMessage bytes on an open channel;
  // answers the channel's buffered amount after it.
  virtual Result<std::uint64_t> send_text(ChannelKey channel, std::string_view text) = 0;
  virtual Result<std::uint64_t> send_bytes(ChannelKey channel, std::span<const std::uint8_t> bytes) = 0;
  // Bytes queued on the channel and not yet handed to the network.
  virtual Result<std::uint64_t> buffered_amount(ChannelKey channel) = 0;
  virtual Status close_channel(ChannelKey channel) = 0;

  // Ends the connection: the observer hears nothing more, and pending
  // completions are answered with an error. Also done by the destructor.
  virtual void close() = 0;
};

// The platform's connection (GStreamer's webrtcbin): no STUN or TURN server,
// so only host candidates. The observer must outlive the connection.
Result<std::unique_ptr<PeerConnection>> make_system_peer_connection(PeerObserver& observer);

}  // namespace shell
