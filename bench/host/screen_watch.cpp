// Watches the screen while a program starts, to time when its content is
// drawn as a person sees it: starts the program, captures the X screen every
// few milliseconds for a while, then ends the program and prints one JSON line:
//   drawnMs      the time from the start to the first frame after which the
//                screen stays within 2% of its final state (the share of
//                pixels, of those that change at all while the program runs,
//                that still differ from the last frame); -1 when the last
//                frame still shows no content (hardly any pixel off its most
//                common colour)
//   cpuSeconds   processor time of the program and every process it started,
//                summed, at the end of the watch
//   residentMiB  their resident memory, summed, at the end of the watch
//   frames       how many different frames were seen
//
//   vellumwise_screen_watch SECONDS [WIDTHxHEIGHT] -- PROGRAM [ARGS...]
//
// With WIDTHxHEIGHT only that much of the screen, centred, is captured (the
// window of a program that opens centred): the less the X server copies, the
// less the watch slows the program it watches.
//
// The program runs in its own process group, which gets SIGTERM at the end;
// its output is dropped.
// With SCREEN_WATCH_TRACE set, the frames from the last back to the one that
// decided are listed on standard error; with SCREEN_WATCH_DUMP naming a
// folder, every frame seen is written there as a PPM picture.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSampleStep = 4;          // every 4th pixel across and down
constexpr int kChannelTolerance = 12;   // per colour channel, out of 255
constexpr double kSettledShare = 0.02;  // within 2% of the final frame
constexpr double kContentShare = 0.05;   // of the pixels off the background
constexpr auto kCaptureInterval = std::chrono::milliseconds(10);

struct Frame {
  double at_ms;
  std::vector<unsigned char> pixels;  // sampled, 3 bytes a pixel
};

bool differs(const unsigned char* a, const unsigned char* b) {
  for (int channel = 0; channel < 3; ++channel) {
    if (std::abs(int(a[channel]) - int(b[channel])) > kChannelTolerance) return true;
  }
  return false;
}

struct ProcessFigures {
  double cpu_seconds = 0;
  double resident_mib = 0;
};

// Processor time and resident memory of a process and all its descendants.
ProcessFigures tree_figures(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::pair<double, double>> figures;
  const double ticks = double(sysconf(_SC_CLK_TCK));
  const double page_mib = double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return {};
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat_file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // Fields after the command name: state ppid ... utime(14) stime(15) ... rss(24).
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
      const auto space = text.find(' ', at);
      fields.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    if (fields.size() < 22) continue;
    parents[pid] = std::atoi(fields[1].c_str());
    const double cpu = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
    figures[pid] = {cpu, std::atof(fields[21].c_str()) * page_mib};
  }
  closedir(proc);
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (tree.count(parent) != 0 && tree.insert(pid).second) grew = true;
    }
  }
  ProcessFigures total;
  for (pid_t pid : tree) {
    total.cpu_seconds += figures[pid].first;
    total.resident_mib += figures[pid].second;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int separator = 2;
  int region_width = 0;
  int region_height = 0;
  if (argc > 2 && std::strcmp(argv[2], "--") != 0) {
    if (std::sscanf(argv[2], "%dx%d", &region_width, &region_height) != 2) region_width = region_height = 0;
    separator = 3;
  }
  if (argc < separator + 2 || std::strcmp(argv[separator], "--") != 0) {
    std::fprintf(stderr, "usage: vellumwise_screen_watch SECONDS [WIDTHxHEIGHT] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  char** program = argv + separator + 1;
  const double seconds = std::atof(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "screen watch: no X display with the shared-memory extension\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int screen_width = DisplayWidth(display, screen);
  const int screen_height = DisplayHeight(display, screen);
  const int width = region_width > 0 ? std::min(region_width, screen_width) : screen_width;
  const int height = region_height > 0 ? std::min(region_height, screen_height) : screen_height;
  const int left = (screen_width - width) / 2;
  const int top = (screen_height - height) / 2;
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                  nullptr, &segment, width, height);
  segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);
  shmctl(segment.shmid, IPC_RMID, nullptr);

  const int columns = width / kSampleStep;
  const int rows = height / kSampleStep;
  auto capture = [&](std::vector<unsigned char>& out) {
    XShmGetImage(display, root, image, left, top, AllPlanes);
    out.resize(std::size_t(columns) * rows * 3);
    std::size_t at = 0;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        const unsigned long pixel = XGetPixel(image, column * kSampleStep, row * kSampleStep);
        out[at++] = (pixel >> 16) & 0xff;
        out[at++] = (pixel >> 8) & 0xff;
        out[at++] = pixel & 0xff;
      }
    }
  };

  std::vector<Frame> frames;
  frames.push_back({0, {}});
  capture(frames.back().pixels);

  const auto started = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // The program's own output would mix with the figures.
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execvp(program[0], program);
    _exit(127);
  }
  setpgid(child, child);

  std::vector<unsigned char> pixels;
  const auto until = started + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    capture(pixels);
    const double at_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (pixels != frames.back().pixels) frames.push_back({at_ms, pixels});
    std::this_thread::sleep_for(kCaptureInterval);
  }
  const ProcessFigures figures = tree_figures(child);
  kill(-child, SIGTERM);
  waitpid(child, nullptr, 0);

  if (const char* folder = std::getenv("SCREEN_WATCH_DUMP")) {
    for (const Frame& frame : frames) {
      const std::string path = std::string(folder) + "/frame-" + std::to_string(long(frame.at_ms)) + ".ppm";
      if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fprintf(out, "P6\n%d %d\n255\n", columns, rows);
        std::fwrite(frame.pixels.data(), 1, frame.pixels.size(), out);
        std::fclose(out);
      }
    }
  }

  // Pixels that change at all, and for each frame those still unlike the last.
  const Frame& last = frames.back();
  const std::size_t count = std::size_t(columns) * rows;
  std::vector<bool> changing(count, false);
  for (const Frame& frame : frames) {
    for (std::size_t pixel = 0; pixel < count; ++pixel) {
      if (!changing[pixel] && differs(&frame.pixels[pixel * 3], &last.pixels[pixel * 3])) changing[pixel] = true;
    }
  }
  std::size_t changing_count = 0;
  for (bool flag : changing) changing_count += flag ? 1 : 0;
  double drawn_ms = 0;
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    std::size_t unlike = 0;
    for (std::size_t pixel = 0; pixel < count; ++pixel) {
      if (changing[pixel] && differs(&frame->pixels[pixel * 3], &last.pixels[pixel * 3])) ++unlike;
    }
    if (std::getenv("SCREEN_WATCH_TRACE") != nullptr) {
      std::fprintf(stderr, "frame at %.0f ms: %.1f%% unlike the last\n", frame->at_ms,
                   changing_count > 0 ? 100.0 * double(unlike) / double(changing_count) : 0.0);
    }
    if (changing_count > 0 && double(unlike) / double(changing_count) > kSettledShare) break;
    drawn_ms = frame->at_ms;
  }
  // A window that shows only its background has not drawn its content: the
  // last frame must have more than kContentShare of its pixels off its most
  // common colour, or the content counts as not drawn within the watch.
  std::map<unsigned, std::size_t> colours;
  for (std::size_t pixel = 0; pixel < count; ++pixel) {
    const unsigned char* rgb = &last.pixels[pixel * 3];
    ++colours[(unsigned(rgb[0] >> 4) << 8) | (unsigned(rgb[1] >> 4) << 4) | unsigned(rgb[2] >> 4)];
  }
  std::size_t most = 0;
  for (const auto& [colour, seen] : colours) most = std::max(most, seen);
  const double content_share = count > 0 ? double(count - most) / double(count) : 0.0;
  if (content_share <= kContentShare) drawn_ms = -1;
  std::printf("{\"drawnMs\":%.0f,\"cpuSeconds\":%.2f,\"residentMiB\":%.0f,\"frames\":%zu}\n", drawn_ms,
              figures.cpu_seconds, figures.resident_mib, frames.size());
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  return 0;
}
