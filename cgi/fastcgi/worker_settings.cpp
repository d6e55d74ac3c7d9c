// The FastCGI worker's settings from the process environment.

#include "worker_settings.h"

#include "framework/settings.h"

#include <climits>
#include <ctime>
#include <random>
#include <unistd.h>

namespace {

// A server sends a request at once; a page it takes slowly (a slow client
// behind a server that does not buffer) is given longer.
const long LONGEST_WAIT = 86400;

// The parameters of one request: web servers pass a few KiB (nginx's
// headers fit 32 KiB by default, Apache's at most about 800 KiB). A worker
// holds them twice while it makes the request's variables.
const long DEFAULT_PARAMS = 1L << 20;
const long MOST_PARAMS = 4L << 20;

enum { MAX_REQUESTS, MAX_REQUESTS_JITTER, READ_TIMEOUT, WRITE_TIMEOUT, MAX_PARAMS };
const Setting SETTINGS[] = {
    /* MAX_REQUESTS */
    {"ORVAK_MAX_REQUESTS", SettingKind::Number, 0, 0, LONG_MAX, nullptr,
     "requests a worker answers before it ends (0: no limit)"},
    /* MAX_REQUESTS_JITTER: its default, a tenth of the limit, is set below */
    {"ORVAK_MAX_REQUESTS_JITTER", SettingKind::Number, -1, 0, LONG_MAX, nullptr,
     "at most this many requests more, drawn for each worker"},
    /* READ_TIMEOUT */
    {"ORVAK_READ_TIMEOUT", SettingKind::Number, 10, 0, LONGEST_WAIT, nullptr,
     "seconds a worker may take to read a whole request (0: no limit)"},
    /* WRITE_TIMEOUT */
    {"ORVAK_WRITE_TIMEOUT", SettingKind::Number, 60, 0, LONGEST_WAIT, nullptr,
     "seconds a worker may take to write a whole response (0: no limit)"},
    /* MAX_PARAMS */
    {"ORVAK_MAX_PARAMS", SettingKind::Number, DEFAULT_PARAMS, 1024, MOST_PARAMS, nullptr,
     "bytes of parameters one request may send"},
};
const SettingsTable TABLE = {SETTINGS, sizeof SETTINGS / sizeof SETTINGS[0]};

long Value(int which) {
    long value = 0;
    SettingRead(SETTINGS[which], value); // refused ones stop the worker first
    return value;
}

int Seconds(long value) {
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Workers started together draw different numbers.
long Draw(long most) {
    if (most <= 0)
        return 0;
    std::seed_seq seed{static_cast<long>(getpid()), static_cast<long>(std::time(nullptr)),
                       static_cast<long>(std::clock())};
    std::minstd_rand draw(seed);
    return std::uniform_int_distribution<long>(0, most)(draw);
}

} // namespace

WorkerSettings ReadWorkerSettings() {
    WorkerSettings settings;
    const long limit = Value(MAX_REQUESTS);
    if (limit > 0) {
        long jitter = Value(MAX_REQUESTS_JITTER);
        if (jitter < 0) // unset
            jitter = limit / 10;
        long extra = Draw(jitter);
        settings.limit = extra > LONG_MAX - limit ? LONG_MAX : limit + extra;
    }
    settings.readTimeout = Seconds(Value(READ_TIMEOUT));
    settings.writeTimeout = Seconds(Value(WRITE_TIMEOUT));
    settings.paramsLimit = static_cast<size_t>(Value(MAX_PARAMS));
    return settings;
}

const SettingsTable &WorkerSettingsTable() {
    return TABLE;
}
