/*
 * Run one command a fixed number of times and report, per run, what it cost
 * as seen from outside: wall time, CPU time (user + system, from wait4), peak
 * resident memory and the size of its output.
 *
 *   runstat [-n runs] [-i stdin-file] [-o stdout-file] [-c counted-file] [-f] -- cmd args...
 *
 * Standard input comes from the -i file (default /dev/null); standard output
 * goes to the -o file, truncated before every run (default /dev/null). The
 * size of the -c file (default: the -o file) after a run is its byte count.
 * One line per run on standard output: "wall_us cpu_us maxrss_kb bytes".
 * With -f standard output is a pipe that runstat copies to the -o file, and
 * each line ends with the time to the first byte: "... bytes first_byte_us"
 * (the wall time when nothing came).
 * A run that exits with a status other than 0, or dies on a signal, stops the
 * whole measurement with exit status 1: figures of failed runs are worthless.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long NowMicros(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static long long TimevalMicros(struct timeval tv) {
    return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

static void Usage(void) {
    fprintf(stderr, "usage: runstat [-n runs] [-i stdin-file] [-o stdout-file] [-c counted-file] "
                    "[-f] -- cmd args...\n");
    exit(2);
}

int main(int argc, char **argv) {
    int runs = 1;
    const char *inPath = "/dev/null";
    const char *outPath = "/dev/null";
    const char *countPath = NULL;
    int firstByte = 0;
    int opt;
    while ((opt = getopt(argc, argv, "+n:i:o:c:f")) != -1) {
        switch (opt) {
        case 'f':
            firstByte = 1;
            break;
        case 'n':
            runs = atoi(optarg);
            break;
        case 'i':
            inPath = optarg;
            break;
        case 'o':
            outPath = optarg;
            break;
        case 'c':
            countPath = optarg;
            break;
        default:
            Usage();
        }
    }
    if (optind >= argc || runs < 1)
        Usage();
    if (!countPath && strcmp(outPath, "/dev/null") != 0)
        countPath = outPath;
    char **cmd = argv + optind;

    for (int i = 0; i < runs; ++i) {
        int pipeFds[2] = {-1, -1};
        if (firstByte && pipe2(pipeFds, O_CLOEXEC) != 0) {
            perror("runstat: pipe");
            return 1;
        }
        long long start = NowMicros();
        pid_t pid = fork();
        if (pid < 0) {
            perror("runstat: fork");
            return 1;
        }
        if (pid == 0) {
            int in = open(inPath, O_RDONLY);
            int out =
                firstByte ? dup(pipeFds[1]) : open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
                perror("runstat: redirect");
                _exit(127);
            }
            close(in);
            close(out);
            execvp(cmd[0], cmd);
            fprintf(stderr, "runstat: cannot run %s: %s\n", cmd[0], strerror(errno));
            _exit(127);
        }
        long long first = -1;
        if (firstByte) {
            close(pipeFds[1]);
            int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            static char buffer[1 << 16];
            for (;;) {
                ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                if (first < 0)
                    first = NowMicros() - start;
                if (out >= 0 && write(out, buffer, (size_t)n) != n) {
                    perror("runstat: write");
                    return 1;
                }
            }
            close(pipeFds[0]);
            if (out >= 0)
                close(out);
        }
        int status;
        struct rusage ru;
        while (wait4(pid, &status, 0, &ru) < 0) {
            if (errno != EINTR) {
                perror("runstat: wait4");
                return 1;
            }
        }
        long long wall = NowMicros() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (WIFSIGNALED(status))
                fprintf(stderr, "runstat: %s died on signal %d\n", cmd[0], WTERMSIG(status));
            else
                fprintf(stderr, "runstat: %s exited with status %d\n", cmd[0], WEXITSTATUS(status));
            return 1;
        }
        long long bytes = 0;
        struct stat st;
        if (countPath && stat(countPath, &st) == 0)
            bytes = (long long)st.st_size;
        long long cpu = TimevalMicros(ru.ru_utime) + TimevalMicros(ru.ru_stime);
        if (firstByte)
            printf("%lld %lld %ld %lld %lld\n", wall, cpu, ru.ru_maxrss, bytes,
                   first < 0 ? wall : first);
        else
            printf("%lld %lld %ld %lld\n", wall, cpu, ru.ru_maxrss, bytes);
    }
    return 0;
}
