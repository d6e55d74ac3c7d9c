/*
 * Runs child processes and provides the file, folder and /proc helpers used around them.
 * RunProcess makes three pipes, gives the child's ends to SpawnProgram, then moves input and
 * output with poll until both outputs have ended, and reaps the child. SpawnProgram by itself only
 * forks and executes: its caller owns the pid and must wait for it. A failure after the fork
 * cannot be thrown to the caller, so it shows as the child's exit status. RunProcess leaves
 * SIGPIPE ignored in the test process, which is why the child resets its signals.
 */
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

pid_t SpawnProgram(const std::vector<std::string> &argv, const Environment &env,
                   const ChildSetup &setup) {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    std::vector<std::string> argText = argv, envText;
    for (const auto &[name, value] : env)
        envText.push_back(name + "=" + value);
    // These pointers lead into argText and envText, which must not grow from here on: a
    // reallocation would move the strings.
    std::vector<char *> args, envp;
    for (std::string &a : argText)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Without a change of uid the calls below are skipped, since setgroups would fail for an
    // ordinary user.
    const bool changeUser = setup.user && setup.user->uid != geteuid();
    const uid_t uid = setup.user ? setup.user->uid : 0;
    const gid_t gid = setup.user ? setup.user->gid : 0;
    const char *dir = setup.dir.empty() ? nullptr : setup.dir.c_str();

    // Taken before the fork, so that the child can tell later whether its parent is still the
    // same.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    if (pid > 0)
        return pid;
    if (setup.group)
        setpgid(0, 0);
    if (setup.endsWithTest)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    // dup2 leaves close-on-exec off on the copies, so 0, 1 and 2 survive execve even when the
    // originals do not.
    if (dup2(setup.in, 0) < 0 || dup2(setup.out, 1) < 0 || dup2(setup.err, 2) < 0)
        _exit(127);
    // Must follow the dup2 calls, as the originals are normally among the descriptors closed here.
    close_range(3, ~0U, 0);
    // A blocked or ignored signal stays so across execve, so both the mask and the handlers are
    // reset here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        signal(s, SIG_DFL);
    // The order matters: once setuid has given up root, the groups could no longer be changed.
    if (changeUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        _exit(126);
    if (setup.endsWithTest) {
        // A change of user clears the setting: made again, and the test
        // may have ended meanwhile.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before the prctl, no death signal would ever come; the child then
        // has a new parent, which this notices.
        if (getppid() != parent)
            _exit(126);
    }
    // Done as the new user, who therefore needs access to the folder. A relative argv[0] is looked
    // up from here.
    if (dir && chdir(dir) != 0)
        _exit(126);
    // execve does not search PATH, so argv[0] must be a path, and it returns only when it fails.
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

ProcessResult RunProcess(const std::vector<std::string> &argv, const Environment &env,
                         const std::string &input) {
    int in[2], out[2], err[2];
    // Close-on-exec: a child that another thread starts meanwhile (a server
    // that stays) must not inherit these ends, or this run never sees its
    // end of output. The child's own copies on 0, 1 and 2 stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    ChildSetup setup;
    setup.in = in[0];
    setup.out = out[1];
    setup.err = err[1];
    pid_t pid = -1;
    try {
        pid = SpawnProgram(argv, env, setup);
    } catch (...) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        throw;
    }
    // The child's ends must be closed here: while this process held a write end itself, read would
    // never report the end of output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN); // a child that stops reading must not end the test
    // With blocking pipes, a large write could wait for a child that is itself waiting for its
    // output to be read, and neither would go on.
    SetNonBlocking(in[1]);
    SetNonBlocking(out[0]);
    SetNonBlocking(err[0]);

    ProcessResult result;
    size_t written = 0;
    int inFd = in[1];
    // Closed at once, so that a child reading its input sees the end instead of waiting.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = out[0], errFd = err[0];
    char buf[65536];
    // Goes on until both outputs are closed, not until the child exits; a descendant that keeps
    // one open prolongs the run.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        if (outFd >= 0)
            fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = {errFd, POLLIN, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == inFd) {
                // The pipe may take only part. If 65536 of 100000 bytes go in, written becomes
                // 65536 and the next round offers the remaining 34464.
                ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) {
                    close(inFd); // the child closed its input: what it left unread stays so
                    inFd = -1;
                } else if (written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            // A reference, so that setting it to -1 below drops the stream from the next poll and,
            // once both are gone, ends the loop.
            int &fd = fds[i].fd == outFd ? outFd : errFd;
            std::string &sink = fds[i].fd == outFd ? result.out : result.err;
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                sink.append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EAGAIN) {
                close(fd);
                fd = -1;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    int status = 0;
    // Retried when a signal interrupts it. A child killed by a signal leaves exitStatus at -1, and
    // one that failed in SpawnProgram shows 126 or 127.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvak-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

void RemoveTree(const std::string &path) {
    // Errors are dropped rather than thrown, as destructors call this.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> FolderEntries(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindProgram(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders come last, so PATH has precedence. An unset PATH leaves an empty first
    // entry, which the end > start test skips; "/a::/b" likewise tries only /a and /b before them.
    path += ":/usr/sbin:/usr/bin:/sbin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string candidate = path.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // After the last entry this is one past the length, which ends the loop.
        start = end + 1;
    }
    return std::string();
}

bool SuspendProcess(pid_t pid, double seconds) {
    if (kill(pid, SIGSTOP) != 0)
        return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool stopped = true;
        const std::vector<std::string> threads = FolderEntries(tasks);
        for (const std::string &thread : threads) {
            // The state follows the command's closing parenthesis.
            const std::string stat = ReadFileBytes(tasks + "/" + thread + "/stat");
            // Searched from the end because the command may itself contain parentheses: in "12 (a)
            // b) T 1" the last one is at 8 and the state, T, at 10.
            const size_t end = stat.rfind(')');
            const char state =
                end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
            // Both stopped and traced-stopped count. A thread that went away after the listing
            // reads as '?', and the next round lists the threads afresh.
            if (state != 'T' && state != 't')
                stopped = false;
        }
        // No threads listed means the process is gone, which must not pass for stopped.
        if (stopped && !threads.empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

long ProcessMemoryKib(pid_t pid, const char *field) {
    const std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
    // The leading newline ties the match to the start of a line. From "VmRSS:   1234 kB" atol
    // skips the blanks and returns 1234.
    const std::string label = std::string("\n") + field + ":";
    size_t at = status.find(label);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + label.size());
}

bool ServerUser(const char *preferred, RunAs &user, std::string &problem) {
    user.uid = geteuid();
    user.gid = getegid();
    // The name is left untouched here; LeaveRoot takes an empty one to mean that no change of user
    // is needed.
    if (user.uid != 0)
        return true;
    const passwd *account = getpwnam(preferred);
    if (!account)
        account = getpwnam("nobody");
    if (!account) {
        problem =
            std::string("no unprivileged user (") + preferred + " or nobody) to run the server as";
        return false;
    }
    user.uid = account->pw_uid;
    user.gid = account->pw_gid;
    user.name = account->pw_name;
    return true;
}
