// Time from process start to the first painted frame, seen from outside: starts a program and
// polls one screen pixel until it shows the window's colour. The same probe times the
// installer and its minimal peer, so their ratio holds whatever the probe itself costs.
//   frame_probe X Y RRGGBB TIMEOUT_MS program [args...]
// Prints the milliseconds; ends the program after. Exit 1 on a time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

bool Near(unsigned long pixel, unsigned want) {
  const int d[3] = {static_cast<int>((pixel >> 16) & 255) - static_cast<int>((want >> 16) & 255),
                    static_cast<int>((pixel >> 8) & 255) - static_cast<int>((want >> 8) & 255),
                    static_cast<int>(pixel & 255) - static_cast<int>(want & 255)};
  for (int v : d)
    if (v > 6 || v < -6) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: frame_probe X Y RRGGBB TIMEOUT_MS program [args...]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const unsigned want = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 16));
  const long timeoutMs = std::atol(argv[4]);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "frame_probe: no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(dpy);
  auto sample = [&] {
    XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0ul;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
  };
  if (Near(sample(), want)) {
    std::fprintf(stderr, "frame_probe: the pixel shows the colour before the start\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  int rc = 1;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    if (Near(sample(), want)) {
      std::printf("%.1f\n", ms);
      rc = 0;
      break;
    }
    if (ms > timeoutMs || waitpid(pid, nullptr, WNOHANG) == pid) break;
    // Often enough for a millisecond figure, rarely enough to leave the CPU to the program.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  XCloseDisplay(dpy);
  return rc;
}
