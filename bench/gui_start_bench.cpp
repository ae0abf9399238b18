// Start-up time and idle memory of desktop programs, side by side under one X server (Xvfb).
//
// For each run and each program, in turn: a fresh home (so every start is a first start, with
// empty settings and data), the clock started just before the program is, stopped when the X
// server maps the program's first top-level window; then, after an idle pause, the resident set
// (VmRSS) of the process. Reports every run and the medians.
//
//   xvfb-run -a bk_gui_start_bench RUNS IDLE_MS NAME=PROGRAM [NAME=PROGRAM ...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One subject of the benchmark, parsed from NAME=PROGRAM. name labels the report lines and keys
// the medians, so two programs given the same name share one median. path is executed with no
// arguments.
struct Program {
    std::string name;
    std::string path;
};

// -1 marks a value that was not measured: no window within the time limit, an exit before any
// window, or no readable VmRSS. main collects only values that are not negative.
struct Sample {
    double startMs = -1;
    double rssMiB = -1;
};

// Reads the _NET_WM_PID property as one 32-bit CARDINAL and returns -1 when it is absent, of
// another type or format, or the request fails. Xlib hands back 32-bit format data as C longs,
// hence the unsigned long read. The atom is interned once, on the first call.
long windowPid(Display* display, Window window) {
    static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// VmRSS in /proc/PID/status is given in kB. strtod skips the spaces after the 6-character "VmRSS:"
// prefix and stops at " kB", so "VmRSS:   51200 kB" gives 50.0 MiB.
double rssMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1;
}

// With FTW_DEPTH, nftw visits a directory's contents before the directory itself, so remove()
// finds each directory empty. A nonzero return stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

Sample runOnce(Display* display, const Program& program, int idleMs) {
    char home[] = "/tmp/bk-start-bench-XXXXXX";
    if (!mkdtemp(home)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::string base = home;
    // These are the directories the child's XDG variables and HOME point into, so every start sees
    // empty settings and data.
    for (const char* sub : {"/config", "/data", "/cache", "/runtime", "/Documents"})
        mkdir((base + sub).c_str(), 0700);

    const Window root = DefaultRootWindow(display);
    // The subscription comes before the fork so the first top-level MapNotify cannot be missed.
    // XSync with True discards events left over from earlier runs.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);

    // The clock starts before fork, so fork and exec time count toward the start-up time.
    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home, 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
        // The child's output goes to /dev/null so it cannot mix with the report on standard
        // output.
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execl(program.path.c_str(), program.path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    Sample sample;
    const int fd = ConnectionNumber(display);
    while (sample.startMs < 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // Only windows mapped directly on the root count, and override-redirect popups that
            // bypass the window manager are ignored.
            if (event.type != MapNotify || event.xmap.event != root || event.xmap.override_redirect)
                continue;
            const long owner = windowPid(display, event.xmap.window);
            // A window without _NET_WM_PID (owner -1) is also taken as the program's first window,
            // so programs that never set the property are still timed. A window naming another PID
            // is skipped.
            if (owner == pid || owner < 0) {
                sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                break;
            }
        }
        if (sample.startMs >= 0)
            break;
        // On timeout the loop ends with startMs still -1, but the process is still idled, measured
        // and killed below.
        if (std::chrono::duration<double>(Clock::now() - started).count() > 30) {
            std::fprintf(stderr, "%s: no window within 30 s\n", program.name.c_str());
            break;
        }
        // An early exit is reaped here; the temporary home is removed and both values stay -1.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "%s: exited before showing a window\n", program.name.c_str());
            nftw(home, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
            return sample;
        }
        // Waits at most 5 ms for X input, so the timeout and child exit are checked often even
        // when no events arrive.
        pollfd pfd{fd, POLLIN, 0};
        poll(&pfd, 1, 5);
    }
    XSelectInput(display, root, NoEventMask);

    usleep(static_cast<useconds_t>(idleMs) * 1000);
    sample.rssMiB = rssMiB(pid);
    // SIGTERM, then up to 200 checks 10 ms apart (about 2 s), then SIGKILL and a blocking reap.
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
        usleep(10000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    nftw(home, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return sample;
}

// Sorts its own copy. An even count averages the two middle values: 4,1,3,2 sorts to 1,2,3,4 and
// gives 2.5. Empty input gives -1, which prints like a missing sample.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: bk_gui_start_bench RUNS IDLE_MS NAME=PROGRAM [NAME=PROGRAM ...]\n", stderr);
        return 2;
    }
    // atoi turns text that is not a number into 0, which means zero runs and medians of -1.
    const int runs = std::atoi(argv[1]);
    const int idleMs = std::atoi(argv[2]);
    std::vector<Program> programs;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "not NAME=PROGRAM: %s\n", argv[i]);
            return 2;
        }
        programs.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("no X display (run under xvfb-run)\n", stderr);
        return 1;
    }
    std::map<std::string, std::vector<double>> starts, rss;
    for (int run = 0; run < runs; ++run) {
        for (const Program& program : programs) {
            const Sample s = runOnce(display, program, idleMs);
            // Each result is printed and flushed at once, so progress shows during long runs;
            // missing values print as -1.0.
            std::printf("run %d  %-12s start %7.1f ms  RSS %6.1f MiB\n", run + 1, program.name.c_str(), s.startMs,
                        s.rssMiB);
            std::fflush(stdout);
            if (s.startMs >= 0)
                starts[program.name].push_back(s.startMs);
            if (s.rssMiB >= 0)
                rss[program.name].push_back(s.rssMiB);
        }
    }
    std::printf("\nmedians over %d runs (idle pause %d ms)\n", runs, idleMs);
    for (const Program& program : programs)
        std::printf("  %-12s start %7.1f ms  RSS %6.1f MiB\n", program.name.c_str(), median(starts[program.name]),
                    median(rss[program.name]));
    XCloseDisplay(display);
    return 0;
}
