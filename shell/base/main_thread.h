#pragma once
// Running work on the GTK main thread from any thread: the shell's one poster.
#include <functional>

#include <glib.h>

#include "shell/result.h"

namespace shell {

// Records the calling thread as the main thread (the first call wins).
void remember_main_thread();
bool on_main_thread();
// Runs `task` on a later turn of the default main context, on the main
// thread, even when called there.
void post_to_main_loop(std::function<void()> task, int priority = G_PRIORITY_DEFAULT);
// Runs `task` at once on the main thread, else on a later turn of the default
// main context.
Status post_to_main(std::function<void()> task);

}  // namespace shell
