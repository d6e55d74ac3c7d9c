/*
 * Text from a program under test made safe to print in a page or a failure
 * report: every byte outside printable ASCII, and the backslash, written as
 * \xNN, so the result is plain text and can be compared exactly.
 */
#ifndef ORVAK_TEST_VISIBLE_BYTES_H
#define ORVAK_TEST_VISIBLE_BYTES_H

#include <string>

// `bytes` (NULs included) with its unprintable bytes as \xNN.
std::string VisibleBytes(const std::string &bytes);

// The same for a NUL-terminated text (not null).
std::string VisibleBytes(const char *text);

#endif
