/*
 * Answers questions about a stream's terminal and a character's width, falling back to a usable
 * value where the system gives none.
 */
#include "Terminal.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

int TerminalWidth(std::FILE* stream) {
    winsize size{};
    return ::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

int TerminalColumnsOf(char32_t character) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (!utf8) return 1;
    // uselocale switches this thread only, so other threads keep their locale.
    const locale_t previous = ::uselocale(utf8);
    const int columns = ::wcwidth(wchar_t(character));
    ::uselocale(previous);
    return columns < 0 ? 1 : columns;
}
