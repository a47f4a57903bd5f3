/*
 * FakePeer is the shared state and test driver behind a fake peer connection: it records requests,
 * channels, descriptions and candidates, and pushes remote events into the observer that
 * FakePeerConnection registers. Each FakePeerConnection operation logs its name in `calls` and
 * fails when `fail` has an entry for that name. Asynchronous results go through complete(), which
 * answers at once or parks the answer in `held` until complete_held. close() detaches the observer
 * and ends held completions with the closed error. Local and remote channels draw keys from one
 * counter.
 */
#include "shell/fake/fake_peer_connection.h"

namespace shell::fake {

// The channel is registered before any notification, so observer callbacks can look it up; with no
// observer attached, it is only registered.
ChannelKey FakePeer::remote_channel(const std::string& label, bool ordered, ChannelState state) {
  ChannelKey key = next_key++;
  channels[key] = FakeChannel{label, ordered, true, state, {}, {}};
  if (!observer) return key;
  observer->on_remote_channel(key, label, ordered, state);
  // A channel that arrives open gets on_remote_channel and then on_channel_open; the observer is
  // checked again because the first callback may close the connection, which clears it.
  if (state == ChannelState::Open && observer) observer->on_channel_open(key);
  return key;
}

// The state is set before the observer hears of it, so the channel already counts as open for
// sends made inside on_channel_open.
void FakePeer::open(ChannelKey channel) {
  channels[channel].state = ChannelState::Open;
  if (observer) observer->on_channel_open(channel);
}

void FakePeer::close_channel(ChannelKey channel) {
  channels[channel].state = ChannelState::Closed;
  if (observer) observer->on_channel_close(channel);
}

void FakePeer::channel_error(ChannelKey channel, const std::string& message) {
  if (observer) observer->on_channel_error(channel, message);
}

void FakePeer::text(ChannelKey channel, std::string value) {
  if (observer) observer->on_channel_text(channel, std::move(value));
}

void FakePeer::bytes(ChannelKey channel, std::vector<std::uint8_t> value) {
  if (observer) observer->on_channel_bytes(channel, std::move(value));
}

void FakePeer::candidate(const std::optional<IceCandidate>& value) {
  if (observer) observer->on_ice_candidate(value);
}

void FakePeer::state(PeerState value) {
  if (observer) observer->on_peer_state(value);
}

// Runs held answers first-in first-out; answers queued while this runs are also completed in this
// call.
void FakePeer::complete_held() {
  while (!held.empty()) {
    auto next = std::move(held.front());
    held.pop_front();
    next.answer();
  }
}

// Registers the observer on the shared peer; it receives events until close() clears the pointer.
FakePeerConnection::FakePeerConnection(std::shared_ptr<FakePeer> peer, PeerObserver& observer)
    : peer_(std::move(peer)) {
  peer_->observer = &observer;
}

// Closing on destruction detaches the observer and fails any held completions.
FakePeerConnection::~FakePeerConnection() { close(); }

void FakePeerConnection::complete(std::function<void()> answer, std::function<void()> fail_closed) {
  if (peer_->hold_completions) {
    peer_->held.push_back({std::move(answer), std::move(fail_closed)});
  } else {
    answer();
  }
}

namespace {
constexpr const char* kClosed = "the peer connection is closed";
}  // namespace

// Local channels start Connecting and raise no observer event; a test opens them with
// FakePeer::open before sends succeed.
Result<ChannelKey> FakePeerConnection::create_channel(const std::string& label, bool ordered) {
  peer_->calls.push_back("create_channel");
  if (auto it = peer_->fail.find("create_channel"); it != peer_->fail.end()) return fail(it->second);
  ChannelKey key = peer_->next_key++;
  peer_->channels[key] = FakeChannel{label, ordered, false, ChannelState::Connecting, {}, {}};
  return key;
}

void FakePeerConnection::create_offer(std::function<void(Result<SessionDescription>)> done) {
  peer_->calls.push_back("create_offer");
  auto it = peer_->fail.find("create_offer");
  // The result is fixed at call time, so changing `fail` while the answer is held does not change
  // it.
  Result<SessionDescription> answer = it != peer_->fail.end() ? Result<SessionDescription>(fail(it->second))
                                                              : SessionDescription{SdpType::Offer, "v=0 fake offer"};
  complete([done, answer] { done(answer); }, [done] { done(fail(kClosed)); });
}

void FakePeerConnection::create_answer(std::function<void(Result<SessionDescription>)> done) {
  peer_->calls.push_back("create_answer");
  auto it = peer_->fail.find("create_answer");
  Result<SessionDescription> answer = it != peer_->fail.end() ? Result<SessionDescription>(fail(it->second))
                                                              : SessionDescription{SdpType::Answer, "v=0 fake answer"};
  complete([done, answer] { done(answer); }, [done] { done(fail(kClosed)); });
}

void FakePeerConnection::set_local_description(const SessionDescription& description,
                                               std::function<void(Status)> done) {
  peer_->calls.push_back("set_local");
  auto it = peer_->fail.find("set_local");
  Status status = it != peer_->fail.end() ? fail(it->second) : Status{};
  // The description is stored at once on success, even while `done` is held.
  if (status) peer_->local = description;
  complete([done, status] { done(status); }, [done] { done(fail(kClosed)); });
}

void FakePeerConnection::set_remote_description(const SessionDescription& description,
                                                std::function<void(Status)> done) {
  peer_->calls.push_back("set_remote");
  auto it = peer_->fail.find("set_remote");
  Status status = it != peer_->fail.end() ? fail(it->second) : Status{};
  if (status) peer_->remote = description;
  complete([done, status] { done(status); }, [done] { done(fail(kClosed)); });
}

Status FakePeerConnection::add_ice_candidate(std::uint32_t sdp_mline_index, const std::string& candidate) {
  peer_->calls.push_back("add_candidate");
  if (auto it = peer_->fail.find("add_candidate"); it != peer_->fail.end()) return fail(it->second);
  peer_->candidates.emplace_back(sdp_mline_index, candidate);
  return {};
}

// Checks in order: injected "send" failure, unknown key, channel not open, size above
// kMaxChannelMessage; a message of exactly the limit passes.
Result<FakeChannel*> FakePeerConnection::sendable(ChannelKey channel, std::size_t size) {
  peer_->calls.push_back("send");
  if (auto it = peer_->fail.find("send"); it != peer_->fail.end()) return fail(it->second);
  auto found = peer_->channels.find(channel);
  if (found == peer_->channels.end()) return fail("no such channel");
  if (found->second.state != ChannelState::Open) return fail("the channel is not open");
  if (size > kMaxChannelMessage) return fail("the message is too large");
  return &found->second;
}

Result<std::uint64_t> FakePeerConnection::send_text(ChannelKey channel, std::string_view text) {
  auto target = sendable(channel, text.size());
  if (!target) return fail(target.error());
  (*target)->sent_text.emplace_back(text);
  // Sending does not change the peer-wide buffered_amount; it reports whatever the test set.
  return peer_->buffered_amount;
}

Result<std::uint64_t> FakePeerConnection::send_bytes(ChannelKey channel, std::span<const std::uint8_t> bytes) {
  auto target = sendable(channel, bytes.size());
  if (!target) return fail(target.error());
  (*target)->sent_bytes.emplace_back(bytes.begin(), bytes.end());
  return peer_->buffered_amount;
}

// Unlike the other operations, this is not logged in `calls` and has no injectable failure.
Result<std::uint64_t> FakePeerConnection::buffered_amount(ChannelKey channel) {
  if (!peer_->channels.contains(channel)) return fail("no such channel");
  return peer_->buffered_amount;
}

// Marks the channel closed without an observer event, unlike FakePeer::close_channel.
Status FakePeerConnection::close_channel(ChannelKey channel) {
  peer_->calls.push_back("close_channel");
  auto found = peer_->channels.find(channel);
  if (found == peer_->channels.end()) return fail("no such channel");
  found->second.state = ChannelState::Closed;
  return {};
}

// Idempotent: after the first close, later calls, including the destructor's, log nothing.
void FakePeerConnection::close() {
  if (peer_->closed) return;
  peer_->calls.push_back("close");
  peer_->closed = true;
  peer_->observer = nullptr;
  // Held completions end as errors, as a real connection's would.
  auto held = std::move(peer_->held);
  peer_->held.clear();
  for (auto& completion : held) completion.fail();
}

}  // namespace shell::fake
