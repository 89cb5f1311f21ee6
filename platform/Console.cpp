// Console output. Both functions write to stdout, which stays byte-oriented, so their text keeps its
// order with printf. A wide format follows the RTX64 convention: %s takes a wide string, %hs a narrow one.
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include <zorvel48/RtApi.h>

namespace {

// Like the RTX64 console, a program's output appears line by line also when it goes to a pipe, so a
// second process (a terminal multiplexer, a test, tee) sees each step as it happens.
__attribute__((constructor)) void LineBufferedConsole() { setvbuf(stdout, nullptr, _IOLBF, 0); }

constexpr size_t kFormatSize = 1024;
constexpr size_t kTextSize = 4096;

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\''; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Rewrites the wide format into the C library's: %s/%ls/%ws -> %ls, %hs/%S -> %s, %c -> %lc, %hc/%C -> %c.
void ConvertFormat(const wchar_t* in, wchar_t* out, size_t size)
{
    size_t o = 0;
    auto put = [&](wchar_t c) {
        if (o + 1 < size) out[o++] = c;
    };
    for (size_t i = 0; in[i] != 0;) {
        if (in[i] != L'%') {
            put(in[i++]);
            continue;
        }
        put(in[i++]);
        if (in[i] == L'%') {
            put(in[i++]);
            continue;
        }
        while (IsFlag(in[i])) put(in[i++]);
        while (IsDigit(in[i]) || in[i] == L'*') put(in[i++]);
        if (in[i] == L'.') {
            put(in[i++]);
            while (IsDigit(in[i]) || in[i] == L'*') put(in[i++]);
        }
        wchar_t length[3] = {0, 0, 0};
        size_t n = 0;
        while (n < 2 && (in[i] == L'h' || in[i] == L'l' || in[i] == L'w' || in[i] == L'L' || in[i] == L'j' ||
                         in[i] == L'z' || in[i] == L't' || in[i] == L'q'))
            length[n++] = in[i++];
        if (in[i] == L'I' && in[i + 1] == L'6' && in[i + 2] == L'4') {
            length[0] = L'l';
            length[1] = L'l';
            n = 2;
            i += 3;
        }
        const wchar_t conversion = in[i];
        if (conversion == 0) break;
        ++i;
        const bool narrow = length[0] == L'h';
        if (conversion == L's' || conversion == L'S' || conversion == L'c' || conversion == L'C') {
            const bool wide = (conversion == L's' || conversion == L'c') && !narrow;
            if (wide) put(L'l');
            put(conversion == L'S' ? L's' : conversion == L'C' ? L'c' : conversion);
            continue;
        }
        for (size_t k = 0; k < n; ++k) put(length[k] == L'w' ? L'l' : length[k]);
        put(conversion);
    }
    out[o] = 0;
}

size_t EncodeUtf8(const wchar_t* text, char* out, size_t size)
{
    size_t o = 0;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        char bytes[4];
        size_t n;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | c >> 6);
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | c >> 12);
            bytes[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | c >> 18);
            bytes[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (o + n >= size) break;
        for (size_t k = 0; k < n; ++k) out[o++] = bytes[k];
    }
    out[o] = 0;
    return o;
}

}  // namespace

extern "C" {

int RtPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vprintf(format, args);
    va_end(args);
    return n;
}

int RtWprintf(const wchar_t* format, ...)
{
    if (format == nullptr) return -1;
    wchar_t converted[kFormatSize];
    ConvertFormat(format, converted, kFormatSize);
    wchar_t text[kTextSize];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(text, kTextSize, converted, args);
    va_end(args);
    // Too long for the buffer: what fitted is printed.
    text[kTextSize - 1] = 0;
    if (n < 0 && text[0] == 0) return -1;
    char utf8[kTextSize * 4 + 1];
    EncodeUtf8(text, utf8, sizeof utf8);
    std::fputs(utf8, stdout);
    return static_cast<int>(std::wcslen(text));
}

}  // extern "C"
