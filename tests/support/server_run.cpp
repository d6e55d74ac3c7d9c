// The shell tests' way to run a server: one ServerProcess, kept by this
// process, so that their servers start, wait and stop as the C++ tests' do.
//
//   orvak_test_server --log FILE --ready http:PORT|tcp:PORT|unix:PATH|file:PATH
//                     [--seconds N] [--note FILE] -- COMMAND [ARG...]
//
// COMMAND (looked up on PATH when it names no folder) starts with this
// process's environment, in a process group of its own, its output appended
// to FILE. Once it is ready (http: answers an HTTP request, tcp: and unix:
// take a connection, file: exists), the server's pid is written to the file
// --note names, and this process waits for SIGTERM or SIGINT, then stops the
// server and its group.
// Exit status: 0 after a stop asked for; 3 when the server did not become
// ready within N seconds (default 30) or ended first, its log on standard
// error; 4 when it ended by itself later; 2 for a bad command line.

#include "http_client.h"
#include "server_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

int Usage(const char *problem) {
    std::fprintf(stderr,
                 "orvak_test_server: %s\nusage: orvak_test_server --log FILE --ready "
                 "http:PORT|tcp:PORT|unix:PATH|file:PATH [--seconds N] [--note FILE] -- "
                 "COMMAND [ARG...]\n",
                 problem);
    return 2;
}

// The readiness check a --ready value names, or an empty function when it
// names none.
std::function<bool()> ReadyCheck(const std::string &spec) {
    const size_t colon = spec.find(':');
    if (colon == std::string::npos || colon + 1 == spec.size())
        return {};
    const std::string kind = spec.substr(0, colon), what = spec.substr(colon + 1);
    if (kind == "unix")
        return [what] { return AcceptsUnix(what); };
    if (kind == "file")
        return [what] { return PathExists(what); };
    const int port = std::atoi(what.c_str());
    if (port <= 0 || port > 65535)
        return {};
    if (kind == "tcp")
        return [port] { return AcceptsTcp("127.0.0.1", port); };
    if (kind == "http")
        return [port] {
            return AcceptsTcp("127.0.0.1", port) &&
                   HttpExchange(port, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 2).error.empty();
        };
    return {};
}

} // namespace

int main(int argc, char **argv) {
    std::string log, ready, note;
    double seconds = 30;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc)
            return Usage("an option lacks its value");
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--log")
            log = value;
        else if (option == "--ready")
            ready = value;
        else if (option == "--note")
            note = value;
        else if (option == "--seconds")
            seconds = std::atof(value.c_str());
        else
            return Usage(("unknown option " + option).c_str());
    }
    if (i + 1 >= argc)
        return Usage("no command after --");
    const std::function<bool()> check = ReadyCheck(ready);
    if (log.empty() || !check || seconds <= 0)
        return Usage("--log and a --ready check are needed");

    // The stop is taken by sigwait below; the server starts with no signal
    // held back (ServerProcess clears the mask in the child).
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGCHLD);
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    ServerOptions options;
    options.argv.assign(argv + i + 1, argv + argc);
    if (std::string found = FindProgram(options.argv[0]); !found.empty())
        options.argv[0] = found;
    options.name = options.argv[0];
    for (char **e = environ; *e; ++e) {
        const char *equals = std::strchr(*e, '=');
        if (equals)
            options.env.emplace(std::string(*e, static_cast<size_t>(equals - *e)),
                                std::string(equals + 1));
    }
    options.logPath = log;
    ServerProcess server;
    try {
        server.Start(options);
        server.WaitReady(check, seconds);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "orvak_test_server: %s\n", e.what());
        return 3;
    }
    if (!note.empty()) {
        // Made whole under another name first: the shell waits for the note.
        const std::string part = note + ".part";
        WriteFileBytes(part, std::to_string(server.pid()) + "\n");
        if (rename(part.c_str(), note.c_str()) != 0) {
            server.Stop();
            std::fprintf(stderr, "orvak_test_server: cannot write %s\n", note.c_str());
            return 3;
        }
    }
    for (;;) {
        int signal = 0;
        if (sigwait(&stops, &signal) != 0)
            continue;
        if (signal == SIGCHLD) {
            if (!server.Ended())
                continue; // a member of its group, reaped with the rest at the stop
            ProcessEnd end = server.Stop();
            std::fprintf(stderr, "orvak_test_server: %s ended by itself (%s)\n",
                         options.name.c_str(), end.Describe().c_str());
            return 4;
        }
        server.Stop();
        return 0;
    }
}
