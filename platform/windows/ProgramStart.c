// The start-up of a program on Windows, standing for the RTSS process start-up: it splits the
// command line into the argument count and vector, runs the program's static constructors, calls
// main and ends the process with main's status. The only code of a program that calls anything but
// the driver and the RTX64 operations; it takes nothing from the C runtime. C, which lets it call main.
#include <windows.h>

#include <stdbool.h>
#include <stdint.h>

int main(int argc, char** argv);
extern void (*__CTOR_LIST__[])(void);

enum { kMaxArguments = 256, kTextSize = 32768 };

static char g_text[kTextSize];
static char* g_argv[kMaxArguments + 1];

// The rules of the Windows C runtime: white space separates, double quotes group, 2n backslashes
// before a quote give n and the quote counts, 2n+1 give n and a literal quote.
static int SplitCommandLine(const char* line)
{
    int argc = 0;
    int o = 0;
    const char* p = line;
    while (*p != 0 && argc < kMaxArguments) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == 0) break;
        g_argv[argc++] = &g_text[o];
        bool quoted = false;
        while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
            int backslashes = 0;
            while (*p == '\\') {
                ++backslashes;
                ++p;
            }
            if (*p == '"') {
                for (int i = 0; i < backslashes / 2 && o < kTextSize - 1; ++i) g_text[o++] = '\\';
                if (backslashes % 2 == 1) {
                    if (o < kTextSize - 1) g_text[o++] = '"';
                } else if (quoted && p[1] == '"') {
                    if (o < kTextSize - 1) g_text[o++] = '"';
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
                continue;
            }
            for (int i = 0; i < backslashes && o < kTextSize - 1; ++i) g_text[o++] = '\\';
            if (*p == 0) break;
            if (o < kTextSize - 1) g_text[o++] = *p;
            ++p;
        }
        if (o < kTextSize - 1) g_text[o++] = 0;
    }
    g_argv[argc] = NULL;
    return argc;
}

// The compiler calls this first in main: the static constructors, last listed first.
void __main(void)
{
    static bool done = false;
    if (done) return;
    done = true;
    uintptr_t count = (uintptr_t)__CTOR_LIST__[0];
    if (count == (uintptr_t)-1) {
        count = 0;
        while (__CTOR_LIST__[count + 1] != NULL) ++count;
    }
    for (uintptr_t i = count; i >= 1; --i) __CTOR_LIST__[i]();
}

void ProgramStart(void)
{
    const int argc = SplitCommandLine(GetCommandLineA());
    ExitProcess((UINT)main(argc, g_argv));
}
