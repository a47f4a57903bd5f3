// The host's peer connections as the page drives them, over fake connections:
// who may touch a peer, when peers end, the message limits, the order of
// events and waiting messages, and the events as the page reads them.
#include "lan/lan_peers.h"

#include <optional>

#include <gtest/gtest.h>

#include "bridge/binding.h"
#include "lan/commands.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using shell::ChannelState;
using shell::fake::FakeApplication;
using shell::fake::FakePeer;

// The caller used by most tests. Peers belong to a window and page pair, so {"main", 2} counts as
// a different page, as a reloaded one would.
const CallerPage kMain{"main", 1};

// What the page hears when p1's channel c1 is closed for holding too much.
const std::vector<std::string> kOverflowOfC1 = {
    R"(main {"peerId":"p1","kind":"channelerror","channelId":"c1","message":"接收数据积压过多，通道已关闭"})",
    R"(main {"peerId":"p1","kind":"channelclose","channelId":"c1"})",
};

// Builds `size` copies of `value`. It serves both as a payload to send and as the bytes expected
// back from receive.
std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value) {
  return std::vector<std::uint8_t>(size, value);
}

// Each test gets a fresh FakeApplication and a LanPeers bound to it, so peer ids start again at
// p1. fake(i) is the i-th connection the application made, in creation order.
class LanPeersTest : public testing::Test {
 protected:
  // Records a test failure if the peer is refused. It still answers an empty id, so the test can
  // carry on.
  std::string create(const CallerPage& page = kMain) {
    auto made = peers.create(page);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? made->json["peerId"].get<std::string>() : "";
  }
  // A peer of kMain with one open channel of its own; answers {peer, channel}.
  std::pair<std::string, std::string> open_channel() {
    std::string peer = create();
    auto made = peers.create_channel(kMain, peer, "vemora-lan-v1", true);
    EXPECT_TRUE(made);
    std::string channel = made ? made->json["channelId"].get<std::string>() : "";
    // Key 1 is the first channel of the first connection. Opening it makes sends possible, and the
    // events cleared next include this open.
    fake().open(1);
    app.events.clear();
    return {peer, channel};
  }
  // at() throws for an index past the connections made, rather than reading beyond them.
  FakePeer& fake(std::size_t index = 0) { return *app.peers.at(index); }
  // The page's events, as the JSON text it receives.
  std::vector<std::string> events() {
    // Each event must be a lan peer event. It is rendered as "target json", and the queue is
    // emptied, so each call sees only what came since the last one.
    std::vector<std::string> out;
    for (const auto& e : app.events) {
      EXPECT_EQ(e.name, kLanPeerEvent);
      out.push_back(e.target + " " + e.payload.dump());
    }
    app.events.clear();
    return out;
  }
  // A succeeded result becomes "(answered)". An EXPECT_EQ against an error constant then prints a
  // readable mismatch either way.
  static std::string error_of(const CommandResult& result) { return result ? "(answered)" : result.error(); }
  // Answers nullopt if the reply was not called before the call returned, for example while the
  // fake holds completions. Callers that dereference it rely on the reply being synchronous.
  std::optional<CommandResult> deferred(const std::function<void(LanPeers::Reply)>& call) {
    std::optional<CommandResult> result;
    call([&](CommandResult r) { result = std::move(r); });
    return result;
  }

  FakeApplication app;
  LanPeers peers{app};
};

TEST_F(LanPeersTest, OnlyTheOwningPageReachesAPeer) {
  auto [peer, channel] = open_channel();
  // Bytes left waiting on c1. The owner's receive below proves that the strangers' refused calls
  // did not consume them.
  fake().bytes(1, {1, 2, 3});
  const CallerPage other_window{"message-notifications", 1};
  const CallerPage reloaded{"main", 2};
  const std::uint8_t byte[] = {9};
  // The callers are another window with the same page number, the same window on a later page, an
  // unknown id and an empty id. Each of the eleven commands must answer kNoPeer to them.
  for (const auto& [caller, id] : std::vector<std::pair<CallerPage, std::string>>{
           {other_window, peer}, {reloaded, peer}, {kMain, "p99"}, {kMain, ""}}) {
    SCOPED_TRACE(caller.window + "/" + std::to_string(caller.page) + " " + id);
    EXPECT_EQ(error_of(peers.create_channel(caller, id, "x", true)), kNoPeer);
    EXPECT_EQ(error_of(peers.add_candidate(caller, id, "", 0)), kNoPeer);
    EXPECT_EQ(error_of(peers.send_text(caller, id, channel, "hi")), kNoPeer);
    EXPECT_EQ(error_of(peers.send_bytes(caller, id, channel, byte)), kNoPeer);
    EXPECT_EQ(error_of(peers.receive(caller, id, channel)), kNoPeer);
    EXPECT_EQ(error_of(peers.close_channel(caller, id, channel)), kNoPeer);
    EXPECT_EQ(error_of(peers.close_peer(caller, id)), kNoPeer);
    EXPECT_EQ(error_of(*deferred([&](auto reply) { peers.create_offer(caller, id, reply); })), kNoPeer);
    EXPECT_EQ(error_of(*deferred([&](auto reply) { peers.create_answer(caller, id, reply); })), kNoPeer);
    EXPECT_EQ(error_of(*deferred([&](auto reply) { peers.set_local(caller, id, "offer", "v=0", reply); })), kNoPeer);
    EXPECT_EQ(error_of(*deferred([&](auto reply) { peers.set_remote(caller, id, "answer", "v=0", reply); })), kNoPeer);
  }
  // Nothing of the owner's was touched, and a channel id of another peer is no channel of this one.
  EXPECT_FALSE(fake().closed);
  EXPECT_TRUE(fake().channels[1].sent_text.empty());
  // The bytes pushed before the loop are still waiting for the owner.
  EXPECT_TRUE(peers.receive(kMain, peer, channel));
  std::string second = create();
  // Channel ids are per peer. The second peer exists, so the error is kNoChannel rather than
  // kNoPeer.
  EXPECT_EQ(error_of(peers.send_text(kMain, second, channel, "hi")), kNoChannel);
}

TEST_F(LanPeersTest, APageThatEndsLosesItsPeersSilently) {
  std::string a = create(kMain), b = create(kMain);
  // A different page of the same window. Its peer, p3, must survive page_gone for page 1.
  std::string other = create({"main", 7});
  // Clears the creation events, so only what follows page_gone is checked.
  app.events.clear();

  peers.page_gone(kMain);
  EXPECT_TRUE(fake(0).closed);
  EXPECT_TRUE(fake(1).closed);
  EXPECT_FALSE(fake(2).closed);
  // The old connections report nothing more; the survivor still does.
  fake(0).state(shell::PeerState::Failed);
  fake(2).state(shell::PeerState::Connected);
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(main {"peerId":"p3","kind":"connectionstate","state":"connected"})"}));
  // The ended peer's id is forgotten even for its former owner.
  EXPECT_EQ(error_of(peers.close_peer(kMain, a)), kNoPeer);
  EXPECT_EQ(peers.open_peers({"main", 7}), 1u);
}

TEST_F(LanPeersTest, TheWindowHookEndsPeersOnPageGoneAndOnDestroy) {
  // The no-op deleter lets the application state hold the fixture's LanPeers without destroying it
  // at teardown.
  app.state().manage(std::shared_ptr<LanPeers>(&peers, [](LanPeers*) {}));
  auto* main = *app.create_window({.label = "main"});
  create(kMain);
  create({"main", 2});
  // A focus change leaves peers alone.
  on_lan_window_event(app, *main, {shell::WindowEventKind::Focused, true});
  on_lan_window_event(app, *main, {shell::WindowEventKind::PageGone, false, nullptr, 3});  // no peers of page 3
  EXPECT_FALSE(fake(0).closed);
  // The end of page 1 closes p1 and leaves page 2's peer open.
  on_lan_window_event(app, *main, {shell::WindowEventKind::PageGone, false, nullptr, 1});
  EXPECT_TRUE(fake(0).closed);
  EXPECT_FALSE(fake(1).closed);
  // Destroying the window ends the peers of its remaining pages, here the one of page 2.
  on_lan_window_event(app, *main, {shell::WindowEventKind::Destroyed});
  EXPECT_TRUE(fake(1).closed);
}

TEST_F(LanPeersTest, ClosingIsForTheOwnerAndIdempotent) {
  std::string peer = create();
  auto pending = std::optional<CommandResult>();
  // Holds the offer's completion, so the reply is still pending when the peer closes.
  fake().hold_completions = true;
  peers.create_offer(kMain, peer, [&](CommandResult r) { pending = std::move(r); });
  ASSERT_FALSE(pending);

  EXPECT_TRUE(peers.close_peer(kMain, peer));
  EXPECT_TRUE(fake().closed);
  // The call waiting on the connection still gets its one answer.
  ASSERT_TRUE(pending);
  // Closing the peer answers the pending call with kOfferFailed, not with silence.
  EXPECT_EQ(error_of(*pending), kOfferFailed);
  // A second close by the owner succeeds again.
  EXPECT_TRUE(peers.close_peer(kMain, peer));
  // Even after closing, another page gets kNoPeer, not success.
  EXPECT_EQ(error_of(peers.close_peer({"main", 2}, peer)), kNoPeer);
  EXPECT_EQ(error_of(peers.create_channel(kMain, peer, "x", true)), kNoPeer);
}

TEST_F(LanPeersTest, AtMostEightOpenPeersPerPage) {
  std::vector<std::string> made;
  // Eight peers fill the page's quota.
  for (int i = 0; i < 8; ++i) made.push_back(create());
  EXPECT_EQ(error_of(peers.create(kMain)), kTooManyPeers);
  // The refused ninth made no connection.
  EXPECT_EQ(app.peers.size(), 8u);
  // Another page counts its own.
  EXPECT_TRUE(peers.create({"main", 2}));
  // A closed peer frees its place.
  ASSERT_TRUE(peers.close_peer(kMain, made[3]));
  // Closing made[3] frees exactly one place: one more create fits, and the next is refused.
  EXPECT_TRUE(peers.create(kMain));
  EXPECT_EQ(error_of(peers.create(kMain)), kTooManyPeers);
  // Ids are never reused.
  EXPECT_EQ(made.front(), "p1");
  EXPECT_EQ(made.back(), "p8");
}

TEST_F(LanPeersTest, AConnectionThatCannotBeMadeIsRefused) {
  // Makes the fake application refuse to build a connection.
  app.fail_peer = "no webrtcbin";
  EXPECT_EQ(error_of(peers.create(kMain)), kPeerUnavailable);
  app.fail_peer.reset();
  // The refused attempt still consumed p1, so ids advance even when creation fails.
  EXPECT_EQ(create(), "p2");
}

TEST_F(LanPeersTest, MessageSizesAreCheckedBeforeTheConnection) {
  auto [peer, channel] = open_channel();
  // The buffered amount the connection reports is what a successful send answers with.
  fake().buffered_amount = 70000;
  // 65536 bytes is accepted, and one byte more is refused.
  auto full = peers.send_bytes(kMain, peer, channel, filled(65536, 7));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->json.dump(), R"({"bufferedAmount":70000})");
  EXPECT_EQ(error_of(peers.send_bytes(kMain, peer, channel, filled(65537, 7))), kMessageTooLarge);
  EXPECT_EQ(error_of(peers.send_bytes(kMain, peer, channel, {})), kEmptyMessage);
  EXPECT_TRUE(peers.send_text(kMain, peer, channel, std::string(65536, 'a')));
  EXPECT_EQ(error_of(peers.send_text(kMain, peer, channel, std::string(65537, 'a'))), kMessageTooLarge);
  // Only the accepted sends reached the channel, one of each kind.
  EXPECT_EQ(fake().channels[1].sent_bytes.size(), 1u);
  EXPECT_EQ(fake().channels[1].sent_text.size(), 1u);
  // A channel not open yet: the connection refuses, the page hears why.
  auto second = peers.create_channel(kMain, peer, "two", false);
  ASSERT_TRUE(second);
  // Channel 2 was never opened. The size checks pass, the connection refuses the send, and the
  // page gets kSendFailed.
  EXPECT_EQ(error_of(peers.send_text(kMain, peer, second->json["channelId"].get<std::string>(), "x")), kSendFailed);
  // The ordered flag false reaches the connection unchanged.
  EXPECT_FALSE(fake().channels[2].ordered);
}

TEST_F(LanPeersTest, TextAndBytesKeepTheirArrivalOrder) {
  auto [peer, channel] = open_channel();
  fake().bytes(1, {1});
  fake().text(1, R"({"type":"end"})");
  fake().bytes(1, {2, 2});
  fake().bytes(1, {3, 3, 3});
  // Text events carry their text. Byte events carry only their size, and the bytes wait for
  // receive.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(main {"peerId":"p1","kind":"channelbytes","channelId":"c1","size":1})",
                          R"(main {"peerId":"p1","kind":"channeltext","channelId":"c1","text":"{\"type\":\"end\"}"})",
                          R"(main {"peerId":"p1","kind":"channelbytes","channelId":"c1","size":2})",
                          R"(main {"peerId":"p1","kind":"channelbytes","channelId":"c1","size":3})",
                      }));
  // Receive answers raw bytes in arrival order. The text is not in this queue.
  for (std::size_t size : {1u, 2u, 3u}) {
    auto got = peers.receive(kMain, peer, channel);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, Answer::Kind::Raw);
    EXPECT_EQ(got->bytes, filled(size, static_cast<std::uint8_t>(size)));
  }
  // An empty queue answers kNothingWaiting.
  EXPECT_EQ(error_of(peers.receive(kMain, peer, channel)), kNothingWaiting);

  // What arrived before the channel closed can still be read after.
  fake().bytes(1, {4});
  // After the close, waiting bytes can still be read, but sends find no channel.
  fake().close_channel(1);
  EXPECT_TRUE(peers.receive(kMain, peer, channel));
  EXPECT_EQ(error_of(peers.send_text(kMain, peer, channel, "x")), kNoChannel);
}

TEST_F(LanPeersTest, UnreadBytesAreBoundedAndOverflowClosesTheChannel) {
  auto [peer, channel] = open_channel();
  // The whole 64 KiB pieces that fit within kMaxWaitingBytes. Each yields one event, and the
  // channel stays open.
  const std::size_t pieces = kMaxWaitingBytes / 65536;
  for (std::size_t i = 0; i < pieces; ++i) fake().bytes(1, filled(65536, static_cast<std::uint8_t>(i)));
  EXPECT_EQ(events().size(), pieces);
  EXPECT_EQ(fake().channels[1].state, ChannelState::Open);

  // One byte past the full budget produces the error and close events.
  fake().bytes(1, {0xff});
  EXPECT_EQ(events(), kOverflowOfC1);
  EXPECT_EQ(fake().channels[1].state, ChannelState::Closed);
  // The overflow discards what was waiting on c1.
  EXPECT_EQ(error_of(peers.receive(kMain, peer, channel)), kNothingWaiting);
  // The connection's own close report, and later messages, are not passed on.
  fake().close_channel(1);
  fake().bytes(1, {1});
  EXPECT_TRUE(events().empty());

  // The bound is the peer's: its other channels have room again.
  shell::ChannelKey other = fake().remote_channel("more", true, ChannelState::Open);
  app.events.clear();
  // A full piece fits on another channel of the same peer, so c1's discarded bytes no longer
  // count.
  fake().bytes(other, filled(65536, 1));
  EXPECT_EQ(events().size(), 1u);
}

// Text goes to the page with its event; what the page has not run its
// receiver on yet counts against the peer's budget, beside unread bytes.
TEST_F(LanPeersTest, TextThePageHasNotTakenIsBoundedAndOverflowClosesTheChannel) {
  auto [peer, channel] = open_channel();
  // Held deliveries keep texts untaken by the page. events() still lists them from app.events.
  app.hold_deliveries = true;
  const std::string piece(65536, 't');
  const std::size_t pieces = kMaxWaitingBytes / piece.size();
  for (std::size_t i = 0; i < pieces; ++i) fake().text(1, piece);
  EXPECT_EQ(events().size(), pieces);
  EXPECT_EQ(fake().channels[1].state, ChannelState::Open);

  // Even one byte of text past the budget overflows.
  fake().text(1, "x");
  EXPECT_EQ(events(), kOverflowOfC1);
  EXPECT_EQ(fake().channels[1].state, ChannelState::Closed);
  fake().text(1, "later");
  EXPECT_TRUE(events().empty());

  // Once the page has taken them, the budget is free again, for text and bytes alike.
  app.deliver_all();
  shell::ChannelKey other = fake().remote_channel("more", true, ChannelState::Open);
  app.events.clear();
  for (std::size_t i = 0; i < pieces; ++i) fake().text(other, piece);
  EXPECT_EQ(events().size(), pieces);
  // A single byte on top of a full budget of untaken text gives two events: the error and the
  // close.
  fake().bytes(other, {1});
  EXPECT_EQ(events().size(), 2u) << "text not yet taken and unread bytes share one budget";
  EXPECT_EQ(fake().channels[other].state, ChannelState::Closed);

  // A page that keeps up never reaches the bound.
  shell::ChannelKey third = fake().remote_channel("third", true, ChannelState::Open);
  // Delivering the held texts and ending the hold gives the third channel an empty budget, and
  // each later text is taken at once.
  app.deliver_all();
  app.hold_deliveries = false;
  app.events.clear();
  // Twice the bound in text passes without an overflow.
  for (std::size_t i = 0; i < 2 * pieces; ++i) fake().text(third, piece);
  EXPECT_EQ(events().size(), 2 * pieces);
  EXPECT_EQ(fake().channels[third].state, ChannelState::Open);
}

TEST_F(LanPeersTest, TheOtherSideMayHaveABoundedNumberOfChannelsOpen) {
  create();
  std::vector<shell::ChannelKey> keys;
  // Opens as many remote channels as the limit allows, each announced to the page.
  for (std::size_t i = 0; i < kMaxRemoteChannels; ++i)
    keys.push_back(fake().remote_channel("ch" + std::to_string(i), true, ChannelState::Open));
  EXPECT_EQ(events().size(), 2 * kMaxRemoteChannels);  // datachannel and channelopen each

  // One more is closed before the page hears of it, and stays silent.
  shell::ChannelKey extra = fake().remote_channel("extra", true, ChannelState::Open);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(fake().channels[extra].state, ChannelState::Closed);
  // Text on the refused channel is dropped silently.
  fake().text(extra, "hello");
  EXPECT_TRUE(events().empty());

  // When one of them closes there is room for another.
  fake().close_channel(keys[0]);
  app.events.clear();
  shell::ChannelKey again = fake().remote_channel("again", true, ChannelState::Open);
  // The new channel is announced as usual, with datachannel and channelopen.
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(fake().channels[again].state, ChannelState::Open);
}

TEST_F(LanPeersTest, EventsAsThePageReadsThem) {
  std::string peer = create();
  // A candidate with an sdpMid and an m-line index, reported unchanged.
  shell::IceCandidate candidate{"candidate:1 1 UDP 2015363327 10.213.0.1 47747 typ host", "application0", 0};
  fake().candidate(candidate);
  // An empty sdpMid reaches the page as null.
  fake().candidate(shell::IceCandidate{"candidate:2 1 UDP 1 10.213.0.1 1 typ host", "", 1});
  // No candidate reaches the page as candidate null.
  fake().candidate(std::nullopt);
  fake().state(shell::PeerState::Connecting);
  // The answerer's channel arrives open: one open, the later duplicate dropped.
  shell::ChannelKey remote = fake().remote_channel("vemora-lan-v1", true, ChannelState::Open);
  fake().open(remote);
  // The byte 0xff is not valid UTF-8. The expected event shows it replaced by U+FFFD.
  fake().text(remote, "\xff ok");
  fake().channel_error(remote, "SCTP error");
  fake().close_channel(remote);
  // The second close of the same channel yields no event.
  fake().close_channel(remote);
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          R"(main {"peerId":"p1","kind":"icecandidate","candidate":{"candidate":"candidate:1 1 UDP 2015363327 10.213.0.1 47747 typ host","sdpMid":"application0","sdpMLineIndex":0}})",
          R"(main {"peerId":"p1","kind":"icecandidate","candidate":{"candidate":"candidate:2 1 UDP 1 10.213.0.1 1 typ host","sdpMid":null,"sdpMLineIndex":1}})",
          R"(main {"peerId":"p1","kind":"icecandidate","candidate":null})",
          R"(main {"peerId":"p1","kind":"connectionstate","state":"connecting"})",
          R"(main {"peerId":"p1","kind":"datachannel","channelId":"c1","label":"vemora-lan-v1","ordered":true,"readyState":"open"})",
          R"(main {"peerId":"p1","kind":"channelopen","channelId":"c1"})",
          R"(main {"peerId":"p1","kind":"channeltext","channelId":"c1","text":"� ok"})",
          R"(main {"peerId":"p1","kind":"channelerror","channelId":"c1","message":"SCTP error"})",
          R"(main {"peerId":"p1","kind":"channelclose","channelId":"c1"})",
      }));

  // A channel of our own: opened once; closed by the page, heard at once and only once.
  auto own = peers.create_channel(kMain, peer, "mine", true);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->json.dump(), R"({"channelId":"c2"})");
  // The key of the channel that create_channel just made.
  shell::ChannelKey key = fake().next_key - 1;
  fake().open(key);
  // The second open is dropped.
  fake().open(key);
  // The page's close is reported at once. A second close also succeeds, and neither it nor the
  // connection's later close adds an event.
  ASSERT_TRUE(peers.close_channel(kMain, peer, "c2"));
  EXPECT_TRUE(peers.close_channel(kMain, peer, "c2"));
  fake().close_channel(key);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(main {"peerId":"p1","kind":"channelopen","channelId":"c2"})",
                          R"(main {"peerId":"p1","kind":"channelclose","channelId":"c2"})",
                      }));
}

TEST_F(LanPeersTest, NegotiationAnswersAndItsFailures) {
  std::string peer = create();
  auto offer = deferred([&](auto reply) { peers.create_offer(kMain, peer, reply); });
  ASSERT_TRUE(offer && *offer);
  // The fake offer's text, passed through as type and sdp.
  EXPECT_EQ((*offer)->json.dump(), R"({"type":"offer","sdp":"v=0 fake offer"})");
  auto local = deferred([&](auto reply) { peers.set_local(kMain, peer, "offer", "v=0 fake offer", reply); });
  ASSERT_TRUE(local && *local);
  // A successful set_local answers null, not JSON.
  EXPECT_EQ((*local)->kind, Answer::Kind::Null);
  auto remote = deferred([&](auto reply) { peers.set_remote(kMain, peer, "answer", "v=0 theirs", reply); });
  ASSERT_TRUE(remote && *remote);
  // The string "answer" reaches the connection as SdpType::Answer, with the sdp unchanged.
  EXPECT_EQ(fake().remote->sdp, "v=0 theirs");
  EXPECT_EQ(fake().remote->type, shell::SdpType::Answer);
  EXPECT_TRUE(peers.add_candidate(kMain, peer, "candidate:1 1 UDP 1 10.213.0.2 5 typ host", 0));
  // An empty candidate is passed on with index 0.
  EXPECT_TRUE(peers.add_candidate(kMain, peer, "", 0));
  EXPECT_EQ(fake().candidates.back(), (std::pair<std::uint32_t, std::string>{0, ""}));
  // An index of 2^32 does not fit the connection's 32-bit index and is refused as
  // kCandidateFailed.
  EXPECT_EQ(error_of(peers.add_candidate(kMain, peer, "x", 1ull << 32)), kCandidateFailed);

  // "pranswer" is refused as kBadDescriptionType.
  EXPECT_EQ(error_of(*deferred([&](auto reply) { peers.set_remote(kMain, peer, "pranswer", "v=0", reply); })),
            kBadDescriptionType);
  // Names the fake operations that fail, with their messages. The page gets the command's own
  // error constant instead.
  fake().fail = {{"create_answer", "no remote offer"}, {"set_local", "bad sdp"}, {"add_candidate", "bad"}};
  EXPECT_EQ(error_of(*deferred([&](auto reply) { peers.create_answer(kMain, peer, reply); })), kAnswerFailed);
  EXPECT_EQ(error_of(*deferred([&](auto reply) { peers.set_local(kMain, peer, "answer", "junk", reply); })),
            kDescriptionFailed);
  EXPECT_EQ(error_of(peers.add_candidate(kMain, peer, "junk", 0)), kCandidateFailed);
}

// The declared commands bind the caller's page and the raw body's headers.
TEST_F(LanPeersTest, CommandsBindThePageAndTheRawHeaders) {
  // The no-op deleter plays the same part as in the window hook test.
  app.state().manage(std::shared_ptr<LanPeers>(&peers, [](LanPeers*) {}));
  CommandRegistry registry;
  register_lan_commands(registry);
  // Builds a call with the body as payload, plus the raw flag, headers and page, and runs the
  // command's synchronous handler.
  auto call = [&](const std::string& name, std::string body, shell::Headers headers = {}, bool raw = false,
                  std::uint64_t page = 1) {
    shell::Call c{"main", name, {raw, std::vector<std::uint8_t>(body.begin(), body.end())}, std::move(headers), page};
    Invocation in(app, std::move(c));
    return registry.find(name)->sync(in);
  };
  auto made = call("lan_peer_create", "{}");
  ASSERT_TRUE(made);
  // The first peer of a fresh fixture.
  EXPECT_EQ(made->json.dump(), R"({"peerId":"p1"})");
  ASSERT_TRUE(call("lan_peer_create_channel", R"({"peerId":"p1","label":"l","ordered":true})"));
  fake().open(1);
  // A raw body is sent byte for byte. Its peer and channel come from the headers.
  auto sent = call("lan_channel_send_bytes", "abc", {{"x-vemora-peer", "p1"}, {"x-vemora-channel", "c1"}}, true);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(fake().channels[1].sent_bytes.at(0), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  // Page 2 does not own p1.
  EXPECT_EQ(error_of(call("lan_channel_send_bytes", "abc", {{"x-vemora-peer", "p1"}, {"x-vemora-channel", "c1"}}, true,
                          /*page=*/2)),
            kNoPeer);
  // A missing channel header is answered as kNoChannel.
  EXPECT_EQ(error_of(call("lan_channel_send_bytes", "abc", {{"x-vemora-peer", "p1"}}, true)), kNoChannel);
  // The same bytes are refused when the body is not marked raw.
  EXPECT_FALSE(call("lan_channel_send_bytes", "abc", {{"x-vemora-peer", "p1"}, {"x-vemora-channel", "c1"}}, false));

  // A deferred step hops to the main thread (here: the test's own) and answers there.
  std::optional<CommandResult> offer;
  // Page 1 with a JSON body naming p1, filled in after construction.
  shell::Call c{"main", "lan_peer_create_offer", {false, {}}, {}, 1};
  std::string body = R"({"peerId":"p1"})";
  c.payload.bytes.assign(body.begin(), body.end());
  // Passes the invocation to the command's deferred handler. The offer answer is expected by the
  // time the call returns.
  registry.find("lan_peer_create_offer")
      ->deferred(std::make_shared<Invocation>(app, std::move(c)), [&](CommandResult r) { offer = std::move(r); });
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->json["type"], "offer");
}

}  // namespace
}  // namespace vemora
