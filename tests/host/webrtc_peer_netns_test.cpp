// Two of the host's own peer connections (GStreamer's webrtcbin) negotiating
// with each other and moving 4 MiB each way in 64 KiB messages, with text
// between them, over real ICE, DTLS and SCTP. Run by webrtc_peer_netns_test.sh
// inside a network namespace of its own, so every packet stays in it.
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/peer_connection.h"

namespace {

using shell::ChannelKey;
using shell::ChannelState;
using shell::PeerState;

constexpr std::size_t kChunk = shell::kMaxChannelMessage;
constexpr std::size_t kChunks = 64;  // 4 MiB
constexpr std::uint64_t kHighWater = 1024 * 1024;

bool spin_until(const std::function<bool()>& done, double seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One message as both sides see it: bytes carry their index in the first four bytes.
struct Message {
  bool text = false;
  std::uint32_t index = 0;
  bool operator==(const Message&) const = default;
};

std::vector<std::uint8_t> chunk(std::uint32_t index, std::uint8_t side) {
  std::vector<std::uint8_t> bytes(kChunk);
  std::memcpy(bytes.data(), &index, sizeof index);
  for (std::size_t i = sizeof index; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + index + side);
  return bytes;
}

// What one side heard, in order.
struct Side final : shell::PeerObserver {
  std::string name;
  std::uint8_t tag = 0;
  std::unique_ptr<shell::PeerConnection> peer;
  Side* other = nullptr;
  bool remote_set = false;
  std::vector<std::pair<std::uint32_t, std::string>> waiting_candidates;
  std::vector<std::string> candidates;
  bool gathered = false;
  std::vector<PeerState> states;
  std::optional<ChannelKey> channel;  // ours or the other side's
  std::map<ChannelKey, int> opens;
  std::vector<ChannelKey> closes;
  std::vector<Message> received;
  std::vector<std::string> texts;
  std::size_t bad_bytes = 0;

  void on_ice_candidate(const std::optional<shell::IceCandidate>& candidate) override {
    if (!candidate) {
      gathered = true;
      other->add_candidate(0, "");
      return;
    }
    candidates.push_back(candidate->candidate);
    EXPECT_FALSE(candidate->sdp_mid.empty()) << candidate->candidate;
    other->add_candidate(candidate->sdp_mline_index, candidate->candidate);
  }
  void add_candidate(std::uint32_t mline, const std::string& candidate) {
    // Held until the description they belong to is in place, as a page does.
    if (!remote_set) {
      waiting_candidates.emplace_back(mline, candidate);
      return;
    }
    EXPECT_TRUE(peer->add_ice_candidate(mline, candidate));
  }
  void remote_is_set() {
    remote_set = true;
    for (auto& [mline, candidate] : waiting_candidates) EXPECT_TRUE(peer->add_ice_candidate(mline, candidate));
    waiting_candidates.clear();
  }
  void on_peer_state(PeerState state) override { states.push_back(state); }
  void on_remote_channel(ChannelKey key, const std::string& label, bool ordered, ChannelState) override {
    EXPECT_EQ(label, "test-lan");
    EXPECT_TRUE(ordered);
    channel = key;
  }
  void on_channel_open(ChannelKey key) override { ++opens[key]; }
  void on_channel_close(ChannelKey key) override { closes.push_back(key); }
  void on_channel_error(ChannelKey, const std::string& message) override { ADD_FAILURE() << name << ": " << message; }
  void on_channel_text(ChannelKey, std::string text) override {
    texts.push_back(text);
    received.push_back({true, std::uint32_t(std::stoul(text.substr(1)))});
  }
  void on_channel_bytes(ChannelKey, std::vector<std::uint8_t> bytes) override {
    std::uint32_t index = 0;
    if (bytes.size() >= sizeof index) std::memcpy(&index, bytes.data(), sizeof index);
    if (bytes != chunk(index, other->tag)) ++bad_bytes;
    received.push_back({false, index});
  }
  bool open() const { return channel && opens.contains(*channel); }
};

template <class T>
T await(const std::function<void(std::function<void(T)>)>& start) {
  std::optional<T> out;
  start([&](T value) { out = std::move(value); });
  EXPECT_TRUE(spin_until([&] { return out.has_value(); })) << "no answer";
  return out ? std::move(*out) : T(shell::fail("no answer"));
}

class WebRtcPeers : public testing::Test {
 protected:
  void SetUp() override {
    a.name = "offerer";
    a.tag = 1;
    b.name = "answerer";
    b.tag = 2;
    a.other = &b;
    b.other = &a;
    auto pa = shell::make_system_peer_connection(a);
    auto pb = shell::make_system_peer_connection(b);
    ASSERT_TRUE(pa) << pa.error();
    ASSERT_TRUE(pb) << pb.error();
    a.peer = std::move(*pa);
    b.peer = std::move(*pb);
  }

  // The page's order of calls on both sides; answers when both channels are open.
  void negotiate() {
    auto key = a.peer->create_channel("test-lan", true);
    ASSERT_TRUE(key) << key.error();
    a.channel = *key;
    using Description = shell::Result<shell::SessionDescription>;
    Description offer = await<Description>([&](auto done) { a.peer->create_offer(done); });
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_NE(offer->sdp.find("m=application"), std::string::npos) << offer->sdp;
    EXPECT_NE(offer->sdp.find("a=group:BUNDLE"), std::string::npos) << offer->sdp;
    shell::Status set = await<shell::Status>([&](auto done) { a.peer->set_local_description(*offer, done); });
    ASSERT_TRUE(set) << set.error();
    set = await<shell::Status>([&](auto done) { b.peer->set_remote_description(*offer, done); });
    ASSERT_TRUE(set) << set.error();
    b.remote_is_set();
    Description answer = await<Description>([&](auto done) { b.peer->create_answer(done); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->type, shell::SdpType::Answer);
    set = await<shell::Status>([&](auto done) { b.peer->set_local_description(*answer, done); });
    ASSERT_TRUE(set) << set.error();
    set = await<shell::Status>([&](auto done) { a.peer->set_remote_description(*answer, done); });
    ASSERT_TRUE(set) << set.error();
    a.remote_is_set();
    ASSERT_TRUE(spin_until([&] { return a.open() && b.open(); })) << "the channel did not open both ways";
  }

  // Sends kChunks chunks with a text after every 16th; waits while more than
  // kHighWater is buffered. Answers what the other side must receive.
  std::vector<Message> send_all(Side& from) {
    std::vector<Message> sent;
    for (std::uint32_t i = 0; i < kChunks; ++i) {
      auto buffered = from.peer->send_bytes(*from.channel, chunk(i, from.tag));
      EXPECT_TRUE(buffered) << buffered.error();
      sent.push_back({false, i});
      if (i % 16 == 15) {
        EXPECT_TRUE(from.peer->send_text(*from.channel, "t" + std::to_string(i)));
        sent.push_back({true, i});
      }
      if (buffered && *buffered > kHighWater) {
        // The other side reads meanwhile; the loop turns until the queue drains.
        EXPECT_TRUE(spin_until([&] {
          auto now = from.peer->buffered_amount(*from.channel);
          return !now || *now <= kHighWater / 4;
        }));
      }
    }
    return sent;
  }

  Side a, b;
};

TEST_F(WebRtcPeers, NegotiateAndMoveFourMebibytesEachWayInOrder) {
  negotiate();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(spin_until([&] { return a.states.size() && a.states.back() == PeerState::Connected; }, 10));
  for (const Side* side : {&a, &b}) {
    EXPECT_EQ(side->opens.at(*side->channel), 1) << side->name << ": one open, however it was reported";
    EXPECT_FALSE(side->candidates.empty());
    for (const auto& c : side->candidates) {
      // Host candidates over UDP only: no TCP, nothing learnt from a server.
      EXPECT_NE(c.find(" typ host"), std::string::npos) << c;
      EXPECT_EQ(c.find("TCP"), std::string::npos) << c;
      EXPECT_EQ(c.find("tcp"), std::string::npos) << c;
    }
  }

  // Sizes are refused before the connection, which would drop them silently.
  EXPECT_FALSE(a.peer->send_bytes(*a.channel, std::vector<std::uint8_t>(kChunk + 1)));
  EXPECT_FALSE(a.peer->send_text(*a.channel, std::string(kChunk + 1, 'x')));
  EXPECT_FALSE(a.peer->send_bytes(*a.channel + 100, std::vector<std::uint8_t>(1)));

  const auto start = std::chrono::steady_clock::now();
  const std::vector<Message> to_b = send_all(a);
  const std::vector<Message> to_a = send_all(b);
  ASSERT_TRUE(spin_until([&] { return b.received.size() >= to_b.size() && a.received.size() >= to_a.size(); }, 120))
      << "a got " << a.received.size() << ", b got " << b.received.size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("8 MiB in %.2f s\n", seconds);
  EXPECT_EQ(b.received, to_b);
  EXPECT_EQ(a.received, to_a);
  EXPECT_EQ(a.bad_bytes + b.bad_bytes, 0u);

  // The offerer closes its channel: the other side hears it.
  ASSERT_TRUE(a.peer->close_channel(*a.channel));
  EXPECT_TRUE(spin_until([&] { return !b.closes.empty(); }, 10));
  EXPECT_EQ(b.closes, std::vector<ChannelKey>{*b.channel});
}

TEST_F(WebRtcPeers, ClosingAnswersWhatIsPendingAndSilencesTheObserver) {
  auto key = a.peer->create_channel("test-lan", true);
  ASSERT_TRUE(key);
  std::optional<shell::Result<shell::SessionDescription>> offer;
  a.peer->create_offer([&](auto r) { offer = std::move(r); });
  a.peer->close();
  ASSERT_TRUE(spin_until([&] { return offer.has_value(); }, 5));
  // Either answer is fine (the offer may have been made first); one answer it is.
  const std::size_t heard = a.states.size() + a.candidates.size();
  spin_until([] { return false; }, 0.3);
  EXPECT_EQ(a.states.size() + a.candidates.size(), heard);
  EXPECT_FALSE(a.peer->create_channel("again", true));
  EXPECT_FALSE(a.peer->send_text(*key, "x"));
  std::optional<shell::Status> late;
  a.peer->set_remote_description({shell::SdpType::Answer, "v=0\r\n"}, [&](shell::Status s) { late = s; });
  ASSERT_TRUE(spin_until([&] { return late.has_value(); }, 5));
  EXPECT_FALSE(*late);
}

TEST_F(WebRtcPeers, LosingTheOtherSideEndsAsFailedWithTheChannelClosed) {
  negotiate();
  if (HasFatalFailure()) return;
  b.peer->close();
  const auto start = std::chrono::steady_clock::now();
  bool ended = spin_until([&] { return !a.closes.empty() && a.states.back() == PeerState::Failed; }, 90);
  std::printf("after %.1f s: %zu closes, last state %d\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), a.closes.size(),
              int(a.states.back()));
  EXPECT_TRUE(ended);
}

// The link between the two (the namespace's veth, both ends) down or back up.
bool set_link(bool up) {
  const std::string state = up ? " up" : " down";
  return std::system(("ip link set vl0" + state).c_str()) == 0 && std::system(("ip link set vl1" + state).c_str()) == 0;
}

// The other side still there but out of reach: what the offerer sends goes
// unanswered, and it says "disconnected" long before its ICE checks would give
// up; once the link is back it is connected again and the message gets through.
TEST_F(WebRtcPeers, AnUnansweredPeerIsDisconnectedUntilItAnswersAgain) {
  negotiate();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(spin_until([&] { return !a.states.empty() && a.states.back() == PeerState::Connected; }, 10));
  ASSERT_TRUE(set_link(false));
  ASSERT_TRUE(a.peer->send_text(*a.channel, "t1"));
  const bool disconnected = spin_until([&] { return a.states.back() != PeerState::Connected; }, 20);
  const bool restored = set_link(true);
  ASSERT_TRUE(restored);
  ASSERT_TRUE(disconnected) << "the offerer still says connected with its message unanswered";
  EXPECT_EQ(a.states.back(), PeerState::Disconnected);
  EXPECT_TRUE(spin_until([&] { return a.states.back() == PeerState::Connected && b.texts.size() == 1; }, 60))
      << "last state " << int(a.states.back()) << ", " << b.texts.size() << " texts through";
  EXPECT_EQ(b.texts, std::vector<std::string>{"t1"});
  EXPECT_TRUE(a.closes.empty());
}

TEST_F(WebRtcPeers, NotSdpIsRefused) {
  std::optional<shell::Status> set;
  b.peer->set_remote_description({shell::SdpType::Offer, "not sdp"}, [&](shell::Status s) { set = s; });
  ASSERT_TRUE(spin_until([&] { return set.has_value(); }, 5));
  EXPECT_FALSE(*set);
  EXPECT_FALSE(b.peer->add_ice_candidate(0, "candidate:1 1 UDP 1 10.213.1.1 9 typ host\r\na=evil"));
}

}  // namespace
