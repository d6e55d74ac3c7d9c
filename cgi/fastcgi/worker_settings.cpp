// The FastCGI worker's settings from the process environment.

#include "worker_settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <unistd.h>

namespace {

// A server sends a request at once; a page it takes slowly (a slow client
// behind a server that does not buffer) is given longer.
const long DEFAULT_READ_TIMEOUT = 10;
const long DEFAULT_WRITE_TIMEOUT = 60;

// The parameters of one request: web servers pass a few KiB (nginx's
// headers fit 32 KiB by default, Apache's at most about 800 KiB). A worker
// holds them twice while it makes the request's variables.
const long DEFAULT_PARAMS = 1L << 20;
const long MOST_PARAMS = 4L << 20;

int Seconds(long value) {
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The setting `name` as a non-negative number, or `fallback`.
long NumberSetting(const char *name, long fallback) {
    const char *text = std::getenv(name);
    if (!text || *text < '0' || *text > '9')
        return fallback;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    return (errno == 0 && *end == '\0') ? value : fallback;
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
    const long limit = NumberSetting("ORVAK_MAX_REQUESTS", 0);
    if (limit > 0) {
        long jitter = NumberSetting("ORVAK_MAX_REQUESTS_JITTER", limit / 10);
        long extra = Draw(jitter);
        settings.limit = extra > LONG_MAX - limit ? LONG_MAX : limit + extra;
    }
    settings.readTimeout = Seconds(NumberSetting("ORVAK_READ_TIMEOUT", DEFAULT_READ_TIMEOUT));
    settings.writeTimeout = Seconds(NumberSetting("ORVAK_WRITE_TIMEOUT", DEFAULT_WRITE_TIMEOUT));
    const long params = NumberSetting("ORVAK_MAX_PARAMS", DEFAULT_PARAMS);
    settings.paramsLimit = static_cast<size_t>(params < 1024          ? 1024
                                               : params > MOST_PARAMS ? MOST_PARAMS
                                                                      : params);
    return settings;
}
