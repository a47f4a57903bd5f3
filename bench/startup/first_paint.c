// Measures a GUI program from outside, on the X display it runs on:
//   first_paint [--settle SECONDS] [--timeout SECONDS] -- program [args...]
//     starts the program and prints, as one JSON line, the milliseconds from
//     exec to the first frame of its window with content (the window's pixels
//     no longer one colour: a mapped window shows the blank root or its
//     background first), then, after SECONDS of settling, the PSS of all its
//     processes (the program and every descendant), and ends them all.
//   first_paint --pss PID
//     prints the PSS of PID and every descendant as one JSON line.
// The root window is painted one plain colour first, so a window that shows
// what lies beneath it before it draws reads as blank.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore_x_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

// The processes descending from root (root included), from /proc.
static int descendants(pid_t root, pid_t* out, int cap) {
  int n = 0;
  out[n++] = root;
  for (int grew = 1; grew;) {
    grew = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return n;
    struct dirent* e;
    while ((e = readdir(proc))) {
      pid_t pid = (pid_t)atoi(e->d_name);
      if (pid <= 0) continue;
      int known = 0;
      for (int i = 0; i < n; ++i) known |= out[i] == pid;
      if (known) continue;
      char path[64], buf[512];
      snprintf(path, sizeof path, "/proc/%d/stat", pid);
      FILE* f = fopen(path, "r");
      if (!f) continue;
      size_t len = fread(buf, 1, sizeof buf - 1, f);
      fclose(f);
      buf[len] = 0;
      char* close_paren = strrchr(buf, ')');
      if (!close_paren) continue;
      char state;
      int ppid;
      if (sscanf(close_paren + 2, "%c %d", &state, &ppid) != 2) continue;
      for (int i = 0; i < n && n < cap; ++i) {
        if (out[i] == ppid) {
          out[n++] = pid;
          grew = 1;
          break;
        }
      }
    }
    closedir(proc);
  }
  return n;
}

static long pss_kib(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  long kib = 0;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "Pss: %ld kB", &kib) == 1) break;
  }
  fclose(f);
  return kib;
}

static void process_name(pid_t pid, char* out, size_t cap) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/comm", pid);
  FILE* f = fopen(path, "r");
  out[0] = 0;
  if (!f) return;
  if (fgets(out, (int)cap, f)) out[strcspn(out, "\n")] = 0;
  fclose(f);
}

static void print_pss(pid_t root) {
  pid_t pids[256];
  int n = descendants(root, pids, 256);
  long total = 0;
  printf("\"pssKiB\":");
  for (int i = 0; i < n; ++i) total += pss_kib(pids[i]);
  printf("%ld,\"processes\":[", total);
  for (int i = 0; i < n; ++i) {
    char name[64];
    process_name(pids[i], name, sizeof name);
    printf("%s{\"pid\":%d,\"name\":\"%s\",\"pssKiB\":%ld}", i ? "," : "", pids[i], name, pss_kib(pids[i]));
  }
  printf("]");
}

static long window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

// A viewable window of one of `pids` whose pixels are not all one colour.
static int painted_window(Display* d, const pid_t* pids, int n) {
  Window root = DefaultRootWindow(d);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) != Success || !data)
    return 0;
  Window* clients = (Window*)data;
  int painted = 0;
  for (unsigned long c = 0; c < count && !painted; ++c) {
    long pid = window_pid(d, clients[c]);
    int ours = 0;
    for (int i = 0; i < n; ++i) ours |= pids[i] == pid;
    if (!ours) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, clients[c], &attributes) || attributes.map_state != IsViewable) continue;
    XImage* image = XGetImage(d, clients[c], 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) continue;
    unsigned long first = XGetPixel(image, 0, 0);
    for (int y = 0; y < image->height && !painted; y += 2)
      for (int x = 0; x < image->width; x += 2)
        if (XGetPixel(image, x, y) != first) {
          painted = 1;
          break;
        }
    XDestroyImage(image);
  }
  XFree(data);
  return painted;
}

static void end_all(pid_t child) {
  pid_t pids[256];
  int n = descendants(child, pids, 256);
  for (int i = n - 1; i >= 0; --i) kill(pids[i], SIGTERM);
  for (int tries = 0; tries < 50; ++tries) {
    if (waitpid(child, NULL, WNOHANG) == child) break;
    usleep(100 * 1000);
  }
  for (int i = 0; i < n; ++i) kill(pids[i], SIGKILL);
  waitpid(child, NULL, WNOHANG);
}

int main(int argc, char** argv) {
  double settle = 8, timeout = 60;
  int i = 1;
  if (argc == 3 && strcmp(argv[1], "--pss") == 0) {
    printf("{");
    print_pss((pid_t)atoi(argv[2]));
    printf("}\n");
    return 0;
  }
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--settle") == 0 && i + 1 < argc) settle = atof(argv[++i]);
    else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) timeout = atof(argv[++i]);
    else if (strcmp(argv[i], "--") == 0) { ++i; break; }
    else break;
  }
  if (i >= argc) {
    fprintf(stderr, "usage: first_paint [--settle S] [--timeout S] -- program [args...] | first_paint --pss PID\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "first_paint: no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, BlackPixel(d, DefaultScreen(d)));
  XClearWindow(d, root);
  XSync(d, False);

  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[i], argv + i);
    _exit(127);
  }
  double painted_at = -1;
  while (now_ms() - start < timeout * 1e3) {
    if (waitpid(child, NULL, WNOHANG) == child) {
      fprintf(stderr, "first_paint: %s ended before it painted\n", argv[i]);
      return 1;
    }
    pid_t pids[256];
    int n = descendants(child, pids, 256);
    if (painted_window(d, pids, n)) {
      painted_at = now_ms();
      break;
    }
    usleep(2000);
  }
  if (painted_at < 0) {
    fprintf(stderr, "first_paint: no painted window within %.0f s\n", timeout);
    end_all(child);
    return 1;
  }
  usleep((useconds_t)(settle * 1e6));
  printf("{\"firstPaintMs\":%.1f,", painted_at - start);
  print_pss(child);
  printf("}\n");
  fflush(stdout);
  end_all(child);
  XCloseDisplay(d);
  return 0;
}
