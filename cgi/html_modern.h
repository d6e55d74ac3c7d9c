/*
 * Library-private: the modern page frame (html.h, "Page styles"), written
 * by the frame operations of html_page.cpp after their header line.
 */
#ifndef ORVAK_CGI_HTML_MODERN_H
#define ORVAK_CGI_HTML_MODERN_H

#include <cstdarg>

/* The document up to the inside of <main>: the head with the title (a
 * format expanded with `args`; null: the program's name), the body with
 * `bgcolor` as its background colour when given, the open-failure line. */
void HtmlModernBeginPage(const char *bgcolor, const char *title, va_list args);

/* The error page up to its message: the head titled `heading` (empty or
 * null: "Error"), the heading itself when not empty, the message's opening
 * tag. */
void HtmlModernBeginErrorPage(const char *heading);

/* The end of the document: </main>, the footer block, the closing tags;
 * `error` closes an error page's message first. */
void HtmlModernEndPage(bool error);

#endif
