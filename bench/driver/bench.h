/*
 * What every row group of the bench driver shares: the options, where the
 * checkout, the output and the bench's programs are, the data files and
 * data sources made for the run, and how a group reports a failure.
 */
#ifndef ORVAK_BENCH_BENCH_H
#define ORVAK_BENCH_BENCH_H

#include "options.h"
#include "process.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// A failure that ends the run: a program that failed or served a wrong page.
struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void Fail(const std::string &why);
void Log(const std::string &line);

// Throws when the run was asked to stop (a signal), so that every server
// and worker goes with the objects that own them.
void StopWhenAsked();
void CatchStopSignals();

struct Bench {
    Options options;
    std::string top;              // the checkout
    std::string out;              // the output folder
    std::string programs;         // the folder of the bench's own programs
    std::string orvak3;           // the build's listing program
    std::string persistentOrvak3; // the program of the persistent rows
    std::string sqliteDriver;

    std::string Program(const std::string &name) const { return programs + "/" + name; }
    std::string Data(const std::string &name) const { return out + "/data/" + name; }
    // The SQLite database of `customers` customers and the odbc.ini naming it ORVAK.
    std::string SqliteDb(long customers) const;
    std::string SqliteIni(long customers) const;
    // The folder of odbcinst.ini, naming every driver the run uses.
    std::string OdbcSysIni() const { return out; }
    // The environment a CGI program runs with from the shell: ODBC settings
    // and a plain PATH, nothing else.
    Environment OdbcEnvironment(const std::string &odbcIni) const;
};

// Run a program to its end; fail with its output when it does not exit 0.
std::string MustRun(const std::vector<std::string> &argv, const Environment &env,
                    const std::string &what, const std::string &input = std::string());

// A template file with every @NAME@ filled in from `values` (the test
// support's filler, the project's one way); fails when it cannot be read or
// holds a placeholder `values` does not fill.
std::string FillTemplateFile(const std::string &path,
                             const std::map<std::string, std::string> &values);

#endif
