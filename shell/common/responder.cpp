/*
 * Lets a response be sent at most once: Responders sharing one Slot see one answered flag and one
 * send callback, both guarded by the slot's mutex, and is_granted checks whether a label's
 * permission list holds a command.
 */
#include <algorithm>
#include <atomic>
#include <mutex>

#include "shell/bridge.h"

namespace shell {

struct Responder::Slot {
  std::mutex mutex;
  bool answered = false;
  std::function<void(Response)> send;
};

Responder::Responder(std::function<void(Response)> send) : slot_(std::make_shared<Slot>()) {
  slot_->send = std::move(send);
}

void Responder::respond(Response response) const {
  // A Responder with no slot sends nothing.
  if (!slot_) return;
  std::function<void(Response)> send;
  {
    std::lock_guard lock(slot_->mutex);
    if (slot_->answered) return;
    slot_->answered = true;
    // The callback is moved out under the lock and called after it is released, so a slow or
    // reentrant send never blocks other callers; any later respond returns at the answered check.
    send = std::move(slot_->send);
  }
  if (send) send(std::move(response));
}

bool Responder::answered() const {
  if (!slot_) return false;
  std::lock_guard lock(slot_->mutex);
  return slot_->answered;
}

bool is_granted(const PermissionTable& table, const std::string& label, const std::string& command) {
  auto it = table.find(label);
  if (it == table.end()) return false;
  // An unknown label grants nothing; a known one grants only the commands in its list.
  return std::find(it->second.begin(), it->second.end(), command) != it->second.end();
}

}  // namespace shell
