/*
 * Declares each of the host's peer commands in the registry, each callable from the main window
 * only, with binders that pull the peer state, the calling page and the named fields out of a call
 * in the order the handler takes them. Commands that answer at once return LanPeers' result; those
 * declared deferred get a Reply, post their step to the main thread and are answered by the
 * connection later. Binary sends travel as a raw body with the ids in headers. on_lan_window_event
 * ends the peers of a page or window that has gone.
 */
#include "lan/commands.h"

#include "bridge/binding.h"
#include "common/window_labels.h"
#include "lan/lan_peers.h"

namespace vemora {
namespace {

// Binary sends carry the message itself as the body, so the peer and channel ids come in these
// headers instead of JSON fields.
constexpr const char* kPeerHeader = "x-vemora-peer";
constexpr const char* kChannelHeader = "x-vemora-channel";
// Answered when the step could not be posted to the main thread.
constexpr const char* kNotScheduled = "直连操作无法执行，请重试";

// The answer comes from the connection later: bound on a worker, the step
// itself runs on the main thread, where the peers live.
template <class Step>
void on_main(shell::Application& app, const Reply& reply, Step step) {
  // The step is posted, not run here; if posting fails it never runs, so the reply is answered
  // here, else the page's call would wait with no answer.
  if (auto posted = app.run_on_main_thread(std::move(step)); !posted) reply(std::unexpected(kNotScheduled));
}

CommandResult send_bytes(LanPeers& peers, const CallerPage& caller, const RawRequest& request) {
  if (!request.raw) return std::unexpected(std::string("消息须以原始字节发送"));
  const std::string* peer = request.header(kPeerHeader);
  const std::string* channel = request.header(kChannelHeader);
  // A missing header gets the same text as an unknown id.
  if (!peer) return std::unexpected(kNoPeer);
  if (!channel) return std::unexpected(kNoChannel);
  return peers.send_bytes(caller, *peer, *channel, request.bytes);
}

}  // namespace

// Each declaration gives the name, the windows allowed to call it, the handler and one binder for
// each of the handler's parameters in order; deferred handlers also take a Reply last.
void register_lan_commands(CommandRegistry& registry) {
  registry.declare(command(
      "lan_peer_create", {kMainWindow}, [](LanPeers& peers, const CallerPage& caller) { return peers.create(caller); },
      arg::state<LanPeers>("peers"), arg::caller()));
  registry.declare(command(
      "lan_peer_create_channel", {kMainWindow},
      [](LanPeers& peers, const CallerPage& caller, const std::string& peer, const std::string& label, bool ordered) {
        return peers.create_channel(caller, peer, label, ordered);
      },
      arg::state<LanPeers>("peers"), arg::caller(), arg::text("peerId"), arg::text("label"), arg::boolean("ordered")));
  registry.declare(deferred_command(
      "lan_peer_create_offer", {kMainWindow},
      [](LanPeers& peers, shell::Application& app, CallerPage caller, std::string peer, Reply reply) {
        // The caller, peer id and reply are copied into the step, which runs later on the main
        // thread; the peers are held by reference.
        on_main(app, reply, [&peers, caller, peer, reply] { peers.create_offer(caller, peer, reply); });
      },
      arg::state<LanPeers>("peers"), arg::app(), arg::caller(), arg::text("peerId")));
  registry.declare(deferred_command(
      "lan_peer_create_answer", {kMainWindow},
      [](LanPeers& peers, shell::Application& app, CallerPage caller, std::string peer, Reply reply) {
        on_main(app, reply, [&peers, caller, peer, reply] { peers.create_answer(caller, peer, reply); });
      },
      arg::state<LanPeers>("peers"), arg::app(), arg::caller(), arg::text("peerId")));
  registry.declare(deferred_command(
      "lan_peer_set_local", {kMainWindow},
      [](LanPeers& peers, shell::Application& app, CallerPage caller, std::string peer, std::string type,
         std::string sdp, Reply reply) {
        on_main(app, reply,
                [&peers, caller, peer, type, sdp, reply] { peers.set_local(caller, peer, type, sdp, reply); });
      },
      arg::state<LanPeers>("peers"), arg::app(), arg::caller(), arg::text("peerId"), arg::text("type"),
      arg::text("sdp")));
  registry.declare(deferred_command(
      "lan_peer_set_remote", {kMainWindow},
      [](LanPeers& peers, shell::Application& app, CallerPage caller, std::string peer, std::string type,
         std::string sdp, Reply reply) {
        on_main(app, reply,
                [&peers, caller, peer, type, sdp, reply] { peers.set_remote(caller, peer, type, sdp, reply); });
      },
      arg::state<LanPeers>("peers"), arg::app(), arg::caller(), arg::text("peerId"), arg::text("type"),
      arg::text("sdp")));
  // The index is bound as 64 bits; LanPeers refuses anything wider than 32.
  registry.declare(command(
      "lan_peer_add_candidate", {kMainWindow},
      [](LanPeers& peers, const CallerPage& caller, const std::string& peer, const std::string& candidate,
         std::uint64_t index) { return peers.add_candidate(caller, peer, candidate, index); },
      arg::state<LanPeers>("peers"), arg::caller(), arg::text("peerId"), arg::text("candidate"),
      arg::u64("sdpMLineIndex")));
  registry.declare(command(
      "lan_channel_send_text", {kMainWindow},
      [](LanPeers& peers, const CallerPage& caller, const std::string& peer, const std::string& channel,
         const std::string& text) { return peers.send_text(caller, peer, channel, text); },
      arg::state<LanPeers>("peers"), arg::caller(), arg::text("peerId"), arg::text("channelId"), arg::text("text")));
  // The only command bound to the raw request; its handler is the free function above.
  registry.declare(command("lan_channel_send_bytes", {kMainWindow}, send_bytes, arg::state<LanPeers>("peers"),
                           arg::caller(), arg::raw()));
  registry.declare(command(
      "lan_channel_receive", {kMainWindow},
      [](LanPeers& peers, const CallerPage& caller, const std::string& peer, const std::string& channel) {
        return peers.receive(caller, peer, channel);
      },
      arg::state<LanPeers>("peers"), arg::caller(), arg::text("peerId"), arg::text("channelId")));
  registry.declare(command(
      "lan_channel_close", {kMainWindow},
      [](LanPeers& peers, const CallerPage& caller, const std::string& peer, const std::string& channel) {
        return peers.close_channel(caller, peer, channel);
      },
      arg::state<LanPeers>("peers"), arg::caller(), arg::text("peerId"), arg::text("channelId")));
  registry.declare(command(
      "lan_peer_close", {kMainWindow},
      [](LanPeers& peers, const CallerPage& caller, const std::string& peer) { return peers.close_peer(caller, peer); },
      arg::state<LanPeers>("peers"), arg::caller(), arg::text("peerId")));
}

void on_lan_window_event(shell::Application& app, shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::PageGone && event.kind != shell::WindowEventKind::Destroyed) return;
  auto peers = app.state().get<LanPeers>();
  // Nothing to close when no LanPeers state has been registered.
  if (!peers) return;
  if (event.kind == shell::WindowEventKind::PageGone) {
    // A page is the window's label with the page from the event, so only that document's peers
    // close; Destroyed closes every peer of the window whatever page made it.
    peers->page_gone({window.label(), event.page});
  } else {
    peers->window_gone(window.label());
  }
}

}  // namespace vemora
