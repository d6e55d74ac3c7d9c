#include "bench.h"

#include "fill_template.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t stopAsked = 0;

void AskStop(int) {
    stopAsked = 1;
}

} // namespace

void Fail(const std::string &why) {
    throw BenchFailure(why);
}

void Log(const std::string &line) {
    std::fprintf(stderr, "bench: %s\n", line.c_str());
}

void CatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = AskStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void StopWhenAsked() {
    if (stopAsked)
        Fail("stopped by a signal");
}

std::string Bench::SqliteDb(long customers) const {
    return Data("customers-" + std::to_string(customers) + ".db");
}

std::string Bench::SqliteIni(long customers) const {
    return out + "/odbc-" + std::to_string(customers) + ".ini";
}

Environment Bench::OdbcEnvironment(const std::string &odbcIni) const {
    return {{"PATH", "/usr/bin:/bin"}, {"ODBCSYSINI", OdbcSysIni()}, {"ODBCINI", odbcIni}};
}

std::string MustRun(const std::vector<std::string> &argv, const Environment &env,
                    const std::string &what, const std::string &input) {
    ProcessResult result = RunProcess(argv, env, input);
    if (result.exitStatus != 0)
        Fail(what + " failed: " + result.err.substr(0, 2000) + result.out.substr(0, 500));
    return result.out;
}

std::string FillTemplateFile(const std::string &path,
                             const std::map<std::string, std::string> &values) {
    try {
        return FillTemplate(path, values);
    } catch (const std::runtime_error &error) {
        Fail(error.what());
    }
}
