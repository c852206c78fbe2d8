// The help dialog's text: the options, one line each, joined by CR LF.
#pragma once

// Supplies the option list as one wide string literal, pasted in wherever the macro is used. The
// adjacent literals join into one, and the backslash must stay the last character of every line
// but the final one, or the macro ends early. The text starts with two line breaks and ends
// without one. The option words are typed here separately from those the scanners in
// SetupOptions.cpp compare, so a renamed option has to be changed in both places.
#define KVD_HELP_TEXT                                                            \
    L"\r\n"                                                                      \
    L"\r\n"                                                                      \
    L"    Installation options:\r\n"                                             \
    L"\r\n"                                                                      \
    L"        /extract \"<Directory>\"\r\n"                                      \
    L"            Extracts installation package to the specified directory\r\n"  \
    L"\r\n"                                                                      \
    L"        /msicl PROPERTY=\"PropertyValue\" ...\r\n"                         \
    L"            Sets properties for installation\r\n"                          \
    L"\r\n"                                                                      \
    L"        /log \"<LogFile>\"\r\n"                                            \
    L"            Creates an installation log at specified location\r\n"         \
    L"\r\n"                                                                      \
    L"        /nolog\r\n"                                                        \
    L"            Suppresses creation of default log in temporary directory\r\n" \
    L"\r\n"                                                                      \
    L"        /?\r\n"                                                            \
    L"            Displays this message"
