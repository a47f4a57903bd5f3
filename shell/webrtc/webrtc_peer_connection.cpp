#include "shell/peer_connection.h"

namespace shell {

Result<std::unique_ptr<PeerConnection>> make_system_peer_connection(PeerObserver&) {
  return fail("peer connections are not available in this build");
}

}  // namespace shell
