#pragma once
// The host's peer connections for pages whose web view has none of its own:
// each belongs to the page that made it (window and document), is driven by
// that page's commands and reports to that page only, through one event
// (kLanPeerEvent). Binary messages wait here, oldest first, until the page
// fetches them; text goes out with the event.
//
// Managed state, registered at setup. Main thread only: the commands run
// there, and the connections call back there.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/command.h"
#include "shell/application.h"
#include "shell/peer_connection.h"

namespace vemora {

inline constexpr const char* kLanPeerEvent = "lan-peer-event";
// Open connections one page may hold.
inline constexpr std::size_t kMaxPeersPerPage = 8;
// Bytes of received binary messages one connection may keep waiting for its
// page; past that, the channel that overflowed is closed. The transfer
// protocol keeps one 64 KiB piece in flight, so only a page that stopped
// reading gets here.
// Received text goes to the page with its event at once, and counts against
// the same budget until the page has run its receiver on it.
inline constexpr std::size_t kMaxWaitingBytes = 16 * 1024 * 1024;
// Channels the other side may have open on one connection at a time; past
// that, a new one is closed before the page hears of it. The transfer protocol
// uses one channel per transfer and at most four transfers live.
inline constexpr std::size_t kMaxRemoteChannels = 64;

// The texts a page sees.
inline constexpr const char* kNoPeer = "直连不存在或已关闭";
inline constexpr const char* kTooManyPeers = "直连数量已达上限";
inline constexpr const char* kPeerUnavailable = "无法建立直连";
inline constexpr const char* kNoChannel = "数据通道不存在或已关闭";
inline constexpr const char* kChannelFailed = "无法创建数据通道";
inline constexpr const char* kOfferFailed = "无法生成连接请求";
inline constexpr const char* kAnswerFailed = "无法生成连接应答";
inline constexpr const char* kBadDescriptionType = "会话描述类型无效";
inline constexpr const char* kDescriptionFailed = "会话描述无效";
inline constexpr const char* kCandidateFailed = "连接候选无效";
inline constexpr const char* kEmptyMessage = "消息不能为空";
inline constexpr const char* kMessageTooLarge = "消息超过 64 KiB";
inline constexpr const char* kSendFailed = "发送失败，数据通道未打开";
inline constexpr const char* kNothingWaiting = "没有待读取的数据";
inline constexpr const char* kReceiveOverflow = "接收数据积压过多，通道已关闭";

class LanPeers {
 public:
  using Reply = std::function<void(CommandResult)>;

  explicit LanPeers(shell::Application& app);
  ~LanPeers();
  LanPeers(const LanPeers&) = delete;
  LanPeers& operator=(const LanPeers&) = delete;

  // {peerId}
  CommandResult create(const CallerPage& caller);
  // {channelId}
  CommandResult create_channel(const CallerPage& caller, const std::string& peer, const std::string& label,
                               bool ordered);
  // {type, sdp}, through `reply` once the connection answered.
  void create_offer(const CallerPage& caller, const std::string& peer, Reply reply);
  void create_answer(const CallerPage& caller, const std::string& peer, Reply reply);
  // null, through `reply` once the connection took it.
  void set_local(const CallerPage& caller, const std::string& peer, const std::string& type, const std::string& sdp,
                 Reply reply);
  void set_remote(const CallerPage& caller, const std::string& peer, const std::string& type, const std::string& sdp,
                  Reply reply);
  // "" ends the remote candidates.
  CommandResult add_candidate(const CallerPage& caller, const std::string& peer, const std::string& candidate,
                              std::uint64_t sdp_mline_index);
  // {bufferedAmount}
  CommandResult send_text(const CallerPage& caller, const std::string& peer, const std::string& channel,
                          const std::string& text);
  CommandResult send_bytes(const CallerPage& caller, const std::string& peer, const std::string& channel,
                           std::span<const std::uint8_t> bytes);
  // The channel's oldest waiting binary message, raw.
  CommandResult receive(const CallerPage& caller, const std::string& peer, const std::string& channel);
  CommandResult close_channel(const CallerPage& caller, const std::string& peer, const std::string& channel);
  // Closing a peer already closed by its page answers null again.
  CommandResult close_peer(const CallerPage& caller, const std::string& peer);

  // The page has ended: its peers close without another event.
  void page_gone(const CallerPage& page);
  // Every page of the window has ended.
  void window_gone(const std::string& window);

  // Open peers of `page`.
  std::size_t open_peers(const CallerPage& page) const;

 private:
  struct Channel {
    std::string id;
    shell::ChannelKey key = 0;
    bool open_sent = false;
    bool closed = false;
    bool remote = false;  // opened by the other side
    std::deque<std::vector<std::uint8_t>> waiting;
  };
  class Peer;

  Peer* owned_peer(const CallerPage& caller, const std::string& id);
  Channel* owned_channel(Peer& peer, const std::string& id);
  void describe(const CallerPage& caller, const std::string& peer, const std::string& type, const std::string& sdp,
                bool local, Reply reply);
  std::string mint_channel_id();

  // From the peers' observers.
  // `delivered`, when given, runs once the page has run its receiver on the event.
  void emit(Peer& peer, Json fields, std::function<void()> delivered = {});
  void on_candidate(Peer& peer, const std::optional<shell::IceCandidate>& candidate);
  void on_state(Peer& peer, shell::PeerState state);
  void on_remote_channel(Peer& peer, shell::ChannelKey key, const std::string& label, bool ordered,
                         shell::ChannelState state);
  void on_open(Peer& peer, shell::ChannelKey key);
  void on_close(Peer& peer, shell::ChannelKey key);
  void on_error(Peer& peer, shell::ChannelKey key, const std::string& message);
  void on_text(Peer& peer, shell::ChannelKey key, std::string text);
  void on_bytes(Peer& peer, shell::ChannelKey key, std::vector<std::uint8_t> bytes);
  // The page stopped taking what arrives: the channel closes and says why.
  void overflow(Peer& peer, Channel& channel);

  shell::Application& app_;
  std::uint64_t next_peer_ = 1;
  std::uint64_t next_channel_ = 1;
  // By peer id. A peer its page closed stays as a closed entry (no
  // connection) until the page ends, so a second close still answers null.
  std::map<std::string, std::unique_ptr<Peer>> peers_;
  // Held by the deliveries of text events, which may report after this is gone.
  std::shared_ptr<LanPeers*> self_ = std::make_shared<LanPeers*>(this);
};

}  // namespace vemora
