/*
 * Maps peer-connection and data-channel states to lower-case names; a value outside the
 * enumerations falls through the switch to the first state's name, "new" or "connecting".
 */
#include "shell/peer_connection.h"

namespace shell {

std::string_view peer_state_name(PeerState state) {
  switch (state) {
    case PeerState::New: return "new";
    case PeerState::Connecting: return "connecting";
    case PeerState::Connected: return "connected";
    case PeerState::Disconnected: return "disconnected";
    case PeerState::Failed: return "failed";
    case PeerState::Closed: return "closed";
  }
  return "new";
}

std::string_view channel_state_name(ChannelState state) {
  switch (state) {
    case ChannelState::Connecting: return "connecting";
    case ChannelState::Open: return "open";
    case ChannelState::Closing: return "closing";
    case ChannelState::Closed: return "closed";
  }
  return "connecting";
}

}  // namespace shell
