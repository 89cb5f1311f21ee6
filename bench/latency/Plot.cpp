/*
 * Draws two latency histogram panels by writing binned samples and a gnuplot script to a fresh
 * temporary folder, running gnuplot on them and deleting the folder. Each panel pairs a measured
 * arm with its reference: Summarise supplies the medians, which set the bin width and the marker
 * positions, and then the raw samples are counted into bins. DrawPlot returns its failures as
 * text. It does not call GnuplotFound, which only searches PATH, so a gnuplot that cannot be
 * started is reported by the spawn step as well.
 */
#include "Plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Results.h"

extern char** environ;

namespace zorvel48::latency {

namespace {

// Both arms of a panel share these bins, so their boxes can be compared directly.
constexpr int kBins = 120;

struct Panel {
    Arm reference, measured;
    const char* title;
};
constexpr Panel kPanels[] = {
    {kTimerRef, kTimer, "timer expiry to routine entry, against an absolute clock_nanosleep wake"},
    {kInputRef, kInput, "input change to routine entry, against a futex wake of a waiting thread"},
};

// Nanoseconds as microseconds with one decimal: 12345 becomes "12.3".
std::string Micro(double ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ns / 1000.0);
    return text;
}

// gnuplot's single-quoted string: a quote is written twice.
std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// First line holding more than spaces, tabs and carets, which skips the line where gnuplot only
// points at an error's position. An unreadable or blank file gives an empty string.
std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t^") != std::string::npos) return line;
    }
    return "";
}

}  // namespace

bool GnuplotFound()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry is skipped, so the current folder is not searched through one.
        if (!dir.empty() && access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string DrawPlot(const Options& o, const Samples& samples, const std::string& path)
{
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only as an absolute path. mkdtemp overwrites the six X's in place, so base
    // holds the real folder name only after the call.
    std::string base = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/zorvel48-latency-plot.XXXXXX";
    if (mkdtemp(base.data()) == nullptr) return std::string("cannot make a temporary folder: ") + std::strerror(errno);
    const std::string dir = base;
    const std::string data = dir + "/histogram.dat", script = dir + "/plot.gp", log = dir + "/gnuplot.log";

    std::ofstream d(data), g(script);
    // noenhanced makes gnuplot print titles and labels literally instead of reading characters
    // such as _ and ^ as markup.
    g << "set encoding utf8\n"
      << "set terminal pngcairo size 1000,750 noenhanced font 'Sans,10'\n"
      << "set output " << Quoted(path) << "\n"
      << "set multiplot layout 2,1 title "
      << Quoted("zorvel48-latency: " + std::to_string(o.loops) + " samples per arm, " + std::to_string(o.intervalUs) +
                " µs apart, blocks of " + std::to_string(o.block))
      << "\n"
      << "set xlabel 'latency (µs)'\nset ylabel 'samples'\nset grid ytics\nset key top right\n"
      << "set style fill transparent solid 0.35 noborder\nset xrange [0:*]\n";
    int index = 0;
    for (const Panel& p : kPanels) {
        const Summary ref = Summarise(samples.ns[p.reference]);
        const Summary arm = Summarise(samples.ns[p.measured]);
        // The body of both distributions: four times the larger median; the tail is counted in the title.
        const double upper = std::max(10000.0, 4.0 * static_cast<double>(std::max(ref.p50, arm.p50)));
        // Medians of 4000 and 6000 ns give an upper edge of 24000 ns and bins of 200 ns. The 10000
        // ns minimum keeps the width above zero even when both medians are zero.
        const double width = upper / kBins;
        std::vector<uint64_t> counts[2] = {std::vector<uint64_t>(kBins, 0), std::vector<uint64_t>(kBins, 0)};
        uint64_t above = 0;
        const Arm arms[2] = {p.reference, p.measured};
        for (int k = 0; k < 2; ++k) {
            for (uint64_t ns : samples.ns[arms[k]]) {
                // The division truncates, so a bin includes its lower edge and excludes its upper
                // one. With 200 ns bins, 399 ns falls in bin 1, and 24000 ns gives 120, which is
                // counted as above.
                const auto bin = static_cast<size_t>(static_cast<double>(ns) / width);
                if (bin < kBins) ++counts[k][bin];
                else ++above;
            }
        }
        d << "# " << kArmNames[p.reference] << " " << kArmNames[p.measured] << "\n";
        for (int b = 0; b < kBins; ++b) {
            // Column 1 is the bin's centre in microseconds, because gnuplot centres a box on its x
            // value; columns 2 and 3 are the reference and the measured arm.
            d << (b + 0.5) * width / 1000.0 << " " << counts[0][b] << " " << counts[1][b] << "\n";
        }
        // Two blank lines end a data block, which is how gnuplot's index keyword tells the panels
        // apart. The blocks must therefore be written in the order that index counts.
        d << "\n\n";

        std::string title = p.title;
        title += ": median ratio " + [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%.2f", Ratio(arm.p50, ref.p50));
            return std::string(text);
        }();
        if (above > 0) {
            char share[32];
            // The share is taken over both arms together. It is computed only when above is
            // positive, so the divisor cannot be zero.
            std::snprintf(share, sizeof share, "%.1f%%", 100.0 * static_cast<double>(above) / static_cast<double>(ref.samples + arm.samples));
            title += "; " + std::string(share) + " of the samples beyond " + Micro(upper) + " µs";
        }
        // Arrows and labels persist between the plots of a multiplot, so the first panel's median
        // marks would show up in the second without the unset.
        g << "unset arrow\nunset label\nset title " << Quoted(title) << "\n"
          << "set xrange [0:" << upper / 1000.0 << "]\nset boxwidth " << width / 1000.0 << " absolute\n";
        const Summary* medians[2] = {&ref, &arm};
        const char* colours[2] = {"#4477AA", "#CC3311"};
        for (int k = 0; k < 2; ++k) {
            const double m = static_cast<double>(medians[k]->p50) / 1000.0;
            // The x position is in data units and the y position in graph units from 0 to 1, so
            // the line spans the panel whatever the counts are. The two labels sit at different
            // heights to stay readable when the medians are close.
            g << "set arrow from " << m << ", graph 0 to " << m << ", graph 1 nohead dashtype 2 linewidth 2 linecolor rgb '"
              << colours[k] << "'\n"
              << "set label " << Quoted(std::string("median ") + kArmNames[arms[k]] + " " + Micro(static_cast<double>(medians[k]->p50)) + " µs")
              << " at " << m << ", graph " << (k == 0 ? 0.92 : 0.82) << " offset 0.6,0 textcolor rgb '" << colours[k]
              << "'\n";
        }
        g << "plot " << Quoted(data) << " index " << index << " using 1:2 with boxes linecolor rgb '" << colours[0]
          << "' title '" << kArmNames[p.reference] << "', '' index " << index << " using 1:3 with boxes linecolor rgb '"
          << colours[1] << "' title '" << kArmNames[p.measured] << "'\n";
        ++index;
    }
    g << "unset multiplot\n";
    // Closing flushes both files before gnuplot reads them and lets the stream check below see a
    // failed write.
    d.close();
    g.close();

    std::string error;
    if (!d || !g) error = "cannot write the plot's data in " + dir;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the action that opens the log: actions run in order, and stderr is to become a
    // copy of the redirected stdout.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = "gnuplot", scriptArg = script;
    char* argv[] = {program.data(), scriptArg.data(), nullptr};
    pid_t pid = -1;
    if (error.empty()) {
        // posix_spawnp returns the error number itself rather than setting errno. After a failure
        // error is set and no child is waited for.
        const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
        if (spawned != 0) error = std::string("cannot start gnuplot: ") + std::strerror(spawned);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) {
        int status = 0;
        // A signal handler can interrupt the wait, so it is repeated until the child has been
        // collected.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            const std::string line = FirstLine(log);
            error = "gnuplot failed" + (line.empty() ? std::string() : ": " + line);
        }
    }
    // Runs after the log has been read, since the log lives in this folder. The error_code
    // overload keeps a failed removal from throwing or replacing the result.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return error;
}

}  // namespace zorvel48::latency
