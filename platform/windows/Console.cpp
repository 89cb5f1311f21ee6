// Console output: the bytes as formatted, line feeds unconverted, written straight to standard
// output, so the text of both functions keeps its order and equals what the Linux platform writes.
// A wide format follows the RTX64 convention (%s a wide string, %hs a narrow one), which is also
// the Windows C runtime's.
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "Rtss.h"
#include <zorvel48/RtApi.h>

namespace {

constexpr size_t kTextSize = 16384;

size_t EncodeUtf8(const wchar_t* text, char* out, size_t size)
{
    size_t o = 0;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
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
    if (format == nullptr) return -1;
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    // The C99 formatter of mingw-w64, as glibc formats: the Windows C runtime's differs (%zu, %lld).
    const int n = __mingw_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return n;
    zorvel48::rtss::WriteOut(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    return n;
}

int RtWprintf(const wchar_t* format, ...)
{
    if (format == nullptr) return -1;
    wchar_t text[kTextSize];
    va_list args;
    va_start(args, format);
    const int n = _vsnwprintf(text, kTextSize - 1, format, args);
    va_end(args);
    // Too long for the buffer: what fitted is printed.
    text[kTextSize - 1] = 0;
    if (n < 0 && text[0] == 0) return -1;
    char utf8[kTextSize * 3 + 1];
    const size_t length = EncodeUtf8(text, utf8, sizeof utf8);
    zorvel48::rtss::WriteOut(utf8, length);
    return static_cast<int>(std::wcslen(text));
}

}  // extern "C"
