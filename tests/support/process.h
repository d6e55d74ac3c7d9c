/*
 * Run a program as a child process, the way a web server runs a CGI program:
 * a given environment (nothing inherited), bytes on its standard input, and
 * its whole standard output, standard error and exit status collected. With
 * it, the file and folder helpers the tests check a run's traces with.
 */
#ifndef ORVAK_TEST_PROCESS_H
#define ORVAK_TEST_PROCESS_H

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessResult {
    int exitStatus = -1; // exit status, or -1 when the child did not exit normally
    int signal = 0;      // the signal that ended it, if any
    std::string out;
    std::string err;
};

using Environment = std::map<std::string, std::string>;

struct RunAs;

// How a child is set up between fork and exec: its standard streams (each
// must be open), whether it leads a process group of its own, ends with the
// test (SIGKILL when the test goes), runs as another user or in a folder.
// Nothing else of the test's is inherited (descriptors from 3 up are
// closed), its signal mask is empty and SIGPIPE, SIGTERM, SIGINT, SIGHUP
// and SIGCHLD are at their defaults.
struct ChildSetup {
    int in = -1, out = -1, err = -1;
    bool group = false;
    bool endsWithTest = false;
    const RunAs *user = nullptr; // the test's own user when null
    std::string dir;             // the test's folder when empty
};

// Start argv[0] with exactly `env`, set up as `setup` says; its pid. Throws
// std::runtime_error when it cannot fork; a child that cannot be set up or
// executed ends with status 126 or 127.
pid_t SpawnProgram(const std::vector<std::string> &argv, const Environment &env,
                   const ChildSetup &setup);

// Start argv[0] with exactly `env` and `input` on standard input (closed after
// it), wait for it and return what it wrote. Never hangs on large outputs:
// input and outputs are served together.
ProcessResult RunProcess(const std::vector<std::string> &argv, const Environment &env,
                         const std::string &input = std::string());

// The whole contents of a file, or an empty string when it cannot be read.
std::string ReadFileBytes(const std::string &path);

// Write `bytes` to `path`, replacing it.
void WriteFileBytes(const std::string &path, const std::string &bytes);

// A new empty folder under the system's temporary folder; removed with its
// contents by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string &path);

// A folder of MakeTempDir that lives as long as the object.
class TempFolder {
  public:
    TempFolder() : path_(MakeTempDir()) {}
    ~TempFolder() { RemoveTree(path_); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // The folder, or `name` inside it.
    std::string path(const std::string &name = std::string()) const {
        return name.empty() ? path_ : path_ + "/" + name;
    }

  private:
    std::string path_;
};

// The names in a folder, "." and ".." left out, sorted; empty when it cannot
// be read.
std::vector<std::string> FolderEntries(const std::string &path);

// The program `name` names: itself when it names a folder, else the first
// executable of that name on PATH or in the system's bin and sbin folders;
// empty when there is none.
std::string FindProgram(const std::string &name);

// SIGSTOP to `pid`, then a wait (up to `seconds`) until every thread of it
// has stopped: a signal is only queued when kill returns, and a thread
// busy on another core may first take what was sent to it. False when it
// did not stop in time.
bool SuspendProcess(pid_t pid, double seconds = 5);

// A memory figure of a running process from /proc/PID/status, in KiB:
// `field` "VmRSS" (resident now) or "VmHWM" (the most it has been); -1 when
// it cannot be read.
long ProcessMemoryKib(pid_t pid, const char *field);

// The user a server the test starts runs as: the test's own, or, when the
// test runs as root, the account `preferred` (else nobody), since database
// servers refuse root. False, with `problem` said, when there is none.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name; // the account's, when the test runs as root
};
bool ServerUser(const char *preferred, RunAs &user, std::string &problem);

#endif
