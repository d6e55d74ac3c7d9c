/*
 * Private to the FastCGI loop: the worker's settings, read once from the
 * process environment when it starts.
 */
#ifndef ORVAK_CGI_WORKER_SETTINGS_H
#define ORVAK_CGI_WORKER_SETTINGS_H

#include <cstddef>

struct WorkerSettings {
    long limit = 0;         // requests before the worker ends, jitter included; 0 none
    int readTimeout = 0;    // seconds a read on a connection may wait; 0 none
    int writeTimeout = 0;   // seconds a write on a connection may wait; 0 none
    size_t paramsLimit = 0; // bytes of one request's parameters
};

// ORVAK_MAX_REQUESTS (N, none by default) plus a number drawn for this
// worker from 0 to ORVAK_MAX_REQUESTS_JITTER (default N / 10),
// ORVAK_READ_TIMEOUT (default 10 seconds), ORVAK_WRITE_TIMEOUT (default 60
// seconds) and ORVAK_MAX_PARAMS (bytes, default 1 MiB, at most 4 MiB). The
// worker checks WorkerSettingsTable before it reads them: a refused value
// never counts as unset.
WorkerSettings ReadWorkerSettings();

struct SettingsTable;
const SettingsTable &WorkerSettingsTable();

#endif
