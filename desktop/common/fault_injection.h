#pragma once
// For the tests of what survives a fault: a step run in a child process with
// the disk "full" past a size (a file-size limit, so a write beyond it fails
// with EFBIG as a full disk fails with ENOSPC), killed once it has written a
// chosen number of bytes, or killed at a random moment.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace vemora::faults {

// Runs `step` in a child whose files cannot grow past `limit` bytes; answers
// the text the step answers (its failure text, or "" on success), or
// "<crashed>" when the child did not end normally.
inline std::string with_file_size_limit(rlim_t limit, const std::function<std::string()>& step) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(3);
    const std::string text = step();
    if (::write(pipe_fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<crashed>";
  return text;
}

// How a child run by killed_past_bytes ended.
enum class CutOff { Killed, Finished, Other };

// Runs `step` in a child that the kernel kills (SIGXFSZ) the moment a write
// would take one of its files past `limit` bytes: a process killed part-way
// through a save at a byte the test chooses, whatever the machine's speed.
// Answers Killed when the cut came, Finished when the step ended first.
inline CutOff killed_past_bytes(rlim_t limit, const std::function<void()>& step) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit no_core{0, 0};
    const rlimit room{limit, limit};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &room) != 0) ::_exit(3);
    step();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return CutOff::Killed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return CutOff::Finished;
  return CutOff::Other;
}

// Runs `step` over and over in a child and kills it (SIGKILL) after `after`.
inline void killed_while_repeating(std::chrono::microseconds after, const std::function<void(int round)>& step) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (int round = 0;; ++round) step(round);
  }
  std::this_thread::sleep_for(after);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace vemora::faults
