/*
 * Library-private: everything the CGI library keeps for the request in
 * hand, in one place. A request begins with every member at its default and
 * ends with what it owns released (CgiBeginRequest, CgiEndRequest in
 * cgi_internal.h), so a member added here is reset with the rest.
 */
#ifndef ORVAK_CGI_REQUEST_STATE_H
#define ORVAK_CGI_REQUEST_STATE_H

#include <cstdio>

struct RequestState {
    // Request input (input.cpp).
    char *fieldBlock = nullptr;           // the decoded request, or null before CgiReadInput
    const char *debugInputPath = nullptr; // the caller's pointer, not a copy
    char **environment = nullptr;         // the request's variables, or null for the process's
    FILE *input = nullptr;                // where a body is read from, or null for stdin

    // Field iteration and checks (fields.cpp).
    char *fieldCursor = nullptr;       // the entry iteration returned last
    const char *blankFormat = nullptr; // the caller's pointer, or null for the default
    char *blankPageMessage = nullptr;  // owned; kept reachable until the request ends

    // The request's error stream (request_log.cpp), or null for stderr.
    FILE *log = nullptr;

    // Page output (html_page.cpp).
    FILE *pageOutput = nullptr;        // unset, stdout, a file output or a request's stream
    FILE *fileOutput = nullptr;        // owned: the file HtmlSetOutputFile opened, or null
    const char *outputPath = nullptr;  // the path last passed to HtmlSetOutputFile
    bool outputOpenError = false;      // an output file could not be opened
    bool outputFailed = false;         // a write to the page output failed: the client left
    int errorStatus = 0;               // HTTP status of an error page; 0: 500
    const char *errorDetail = nullptr; // the caller's text for the error page's log line
    char footerText[128] = "";         // at most 127 characters and the NUL
    char contentType[128] = "";        // the page's own Content-type; empty: the default

    // Page style (html_modern.cpp): an HtmlPageStyleCode, or
    // HTML_STYLE_SETTING for the process's ORVAK_PAGE_STYLE.
    int pageStyle = -1;
};

extern RequestState requestState;

#endif
