#pragma once

#include <cstdio>

// What a program that draws a live line needs to know of the terminal it writes to.

// Whether `stream` goes to a terminal.
bool IsTerminal(std::FILE* stream);

// The width of the terminal `stream` goes to, in columns; 80 when it does not tell.
int TerminalWidth(std::FILE* stream);

// Columns a character takes on a terminal: two for wide (East Asian) ones, none for
// combining marks. Asked of the UTF-8 rules, whatever the program's own locale.
int TerminalColumnsOf(char32_t character);
