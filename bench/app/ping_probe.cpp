// How long a window's UI thread goes without answering, seen from outside as a window manager
// sees it: sends the window a _NET_WM_PING every few milliseconds and times each answer (the
// toolkit answers from its event loop, by sending the message back to the root window). The
// longest wait for an answer is the longest stall; pings still open when the window goes
// count up to that moment, so a thread that stops answering and then quits is not missed.
//   ping_probe WINDOW_ID [INTERVAL_MS] [REPORT_MS]
// Runs until the window is destroyed, or SIGINT/SIGTERM. SIGUSR1 starts the count anew: the
// longest then covers only pings sent after it (the install, not the window's start). Prints "ready" once the first
// answer comes back, every stall longer than REPORT_MS (default 50) as it ends, and last
// "longest MS", all on stdout. Exit 2 when the window does not take part in the protocol.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_restart = 0;
void OnSignal(int) { g_stop = 1; }
void OnRestart(int) { g_restart = 1; }

// The window may go at any moment; requests to it then fail, which is expected here.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool ListsPing(Display* dpy, Window w, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(dpy, w, &protocols, &count)) {
    for (int i = 0; i < count; ++i) found = found || protocols[i] == ping;
    XFree(protocols);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ping_probe WINDOW_ID [INTERVAL_MS] [REPORT_MS]\n");
    return 2;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const int interval_ms = argc > 2 ? std::atoi(argv[2]) : 10;
  const double report_ms = argc > 3 ? std::atof(argv[3]) : 50;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "ping_probe: no display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGUSR1, OnRestart);
  const Window root = DefaultRootWindow(dpy);
  const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
  if (!ListsPing(dpy, target, ping)) {
    std::fprintf(stderr, "ping_probe: window 0x%lx does not list _NET_WM_PING in WM_PROTOCOLS\n", target);
    return 2;
  }
  // Answers go to the root window with the substructure masks; the window's own going shows
  // as a DestroyNotify.
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSelectInput(dpy, target, StructureNotifyMask);
  XSync(dpy, False);

  struct Open {
    unsigned long serial;
    Clock::time_point sent;
  };
  std::deque<Open> open;  // pings not yet answered, oldest first
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start;
  unsigned long serial = 1;
  bool ready = false, gone = false;
  double longest = 0;
  Clock::time_point longest_at = start;
  Clock::time_point last_stall_end = start;
  Clock::time_point count_from = start;

  // Closes every ping up to `serial` (answers come in order) at `now`.
  auto answer = [&](unsigned long answered, Clock::time_point now) {
    while (!open.empty() && open.front().serial <= answered) {
      double wait = Ms(now - open.front().sent);
      if (wait > longest && open.front().sent >= count_from) {
        longest = wait;
        longest_at = open.front().sent;
      }
      // One line per stall, for its first ping: the pings sent during it come back in the
      // same burst.
      if (wait > report_ms && open.front().sent >= last_stall_end) {
        std::printf("stall %.0f ms at +%.2f s\n", wait, Ms(open.front().sent - start) / 1000);
        last_stall_end = now;
      }
      open.pop_front();
    }
  };

  while (!g_stop && !gone) {
    Clock::time_point now = Clock::now();
    if (g_restart) {
      g_restart = 0;
      count_from = now;
      longest = 0;
      longest_at = now;
    }
    if (now >= next) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = target;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(ping);
      e.xclient.data.l[1] = static_cast<long>(serial);  // the timestamp field, echoed back
      e.xclient.data.l[2] = static_cast<long>(target);
      XSendEvent(dpy, target, False, NoEventMask, &e);
      XFlush(dpy);
      open.push_back({serial++, now});
      next += std::chrono::milliseconds(interval_ms);
      if (next < now) next = now + std::chrono::milliseconds(interval_ms);
    }
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == ClientMessage && e.xclient.message_type == protocols &&
          static_cast<Atom>(e.xclient.data.l[0]) == ping &&
          static_cast<Window>(e.xclient.data.l[2]) == target) {
        if (!ready) {
          ready = true;
          std::printf("ready\n");
        }
        answer(static_cast<unsigned long>(e.xclient.data.l[1]), Clock::now());
      } else if (e.type == DestroyNotify && e.xdestroywindow.window == target) {
        gone = true;
      }
    }
    std::fflush(stdout);
    int wait_ms = static_cast<int>(Ms(next - Clock::now()));
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    if (wait_ms > 0) poll(&fd, 1, wait_ms);
  }
  // Pings the window never answered before it went (or the probe was stopped).
  if (ready && !open.empty()) {
    Clock::time_point end = Clock::now();
    double wait = Ms(end - open.front().sent);
    if (wait > report_ms && open.front().sent >= last_stall_end)
      std::printf("stall %.0f ms at +%.2f s (unanswered until the %s)\n", wait,
                  Ms(open.front().sent - start) / 1000, gone ? "window went" : "probe stopped");
    if (wait > longest && open.front().sent >= count_from) {
      longest = wait;
      longest_at = open.front().sent;
    }
  }
  if (!ready) {
    std::fprintf(stderr, "ping_probe: window 0x%lx never answered a ping\n", target);
    return 2;
  }
  std::printf("%s at +%.2f s\n", gone ? "window gone" : "probe stopped", Ms(Clock::now() - start) / 1000);
  std::printf("longest %.0f at +%.2f s\n", longest, Ms(longest_at - start) / 1000);
  XCloseDisplay(dpy);
  return 0;
}
