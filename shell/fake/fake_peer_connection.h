#pragma once
// A peer connection that only records what it is asked and lets the test play
// the remote side and the network: candidates, states, channels, messages.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/peer_connection.h"

namespace shell::fake {

struct FakeChannel {
  std::string label;
  bool ordered = true;
  bool remote = false;  // made by the other side
  ChannelState state = ChannelState::Connecting;
  std::vector<std::string> sent_text;
  std::vector<std::vector<std::uint8_t>> sent_bytes;
};

// What one fake connection was asked, kept after the connection is gone so a
// test can see it was closed.
struct FakePeer {
  PeerObserver* observer = nullptr;  // null once closed
  bool closed = false;
  std::vector<std::string> calls;  // operation names in call order
  std::map<ChannelKey, FakeChannel> channels;
  std::optional<SessionDescription> local, remote;
  std::vector<std::pair<std::uint32_t, std::string>> candidates;
  std::uint64_t buffered_amount = 0;  // answered by the sends
  // Set: the named operation ("create_channel", "create_offer", "create_answer",
  // "set_local", "set_remote", "add_candidate", "send") fails with this text.
  std::map<std::string, std::string> fail;
  // True: completions wait in `held` until the test runs them; closing the
  // connection answers the waiting ones with an error instead.
  bool hold_completions = false;
  struct Held {
    std::function<void()> answer;
    std::function<void()> fail;
  };
  std::deque<Held> held;

  // The remote side and the network, as the observer hears them. Each does
  // nothing once the connection is closed.
  ChannelKey remote_channel(const std::string& label, bool ordered, ChannelState state);
  void open(ChannelKey channel);
  void close_channel(ChannelKey channel);
  void channel_error(ChannelKey channel, const std::string& message);
  void text(ChannelKey channel, std::string text);
  void bytes(ChannelKey channel, std::vector<std::uint8_t> bytes);
  void candidate(const std::optional<IceCandidate>& candidate);
  void state(PeerState state);
  // Runs the held completions in order.
  void complete_held();

  ChannelKey next_key = 1;
};

class FakePeerConnection final : public PeerConnection {
 public:
  FakePeerConnection(std::shared_ptr<FakePeer> peer, PeerObserver& observer);
  ~FakePeerConnection() override;

  Result<ChannelKey> create_channel(const std::string& label, bool ordered) override;
  void create_offer(std::function<void(Result<SessionDescription>)> done) override;
  void create_answer(std::function<void(Result<SessionDescription>)> done) override;
  void set_local_description(const SessionDescription& description, std::function<void(Status)> done) override;
  void set_remote_description(const SessionDescription& description, std::function<void(Status)> done) override;
  Status add_ice_candidate(std::uint32_t sdp_mline_index, const std::string& candidate) override;
  Result<std::uint64_t> send_text(ChannelKey channel, std::string_view text) override;
  Result<std::uint64_t> send_bytes(ChannelKey channel, std::span<const std::uint8_t> bytes) override;
  Result<std::uint64_t> buffered_amount(ChannelKey channel) override;
  Status close_channel(ChannelKey channel) override;
  void close() override;

 private:
  void complete(std::function<void()> answer, std::function<void()> fail_closed);
  Result<FakeChannel*> sendable(ChannelKey channel, std::size_t size);
  std::shared_ptr<FakePeer> peer_;
};

}  // namespace shell::fake
