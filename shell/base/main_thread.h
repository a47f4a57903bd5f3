#pragma once
// Running work on the GTK main thread from any thread.
#include <functional>

#include "shell/result.h"

namespace shell {

// Records the calling thread as the main thread (the first call wins).
void remember_main_thread();
bool on_main_thread();
// Runs `task` at once on the main thread, else on a later turn of the default
// main context.
Status post_to_main(std::function<void()> task);

}  // namespace shell
