// The spawn-fcgi command block of docs/persistent.md, run as written by a
// shell with the test's own values for its placeholders: it must start the
// workers on the socket, and they must answer a listing and a form as the
// CGI run does. The block is read from the document, so the two cannot part.

#include "fastcgi_client.h"
#include "fastcgi_server.h"
#include "listing_support.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char HEADING[] = "## spawn-fcgi without systemd";

// The first indented block after the heading, its lines joined as the shell
// reads them (a line ending in a backslash goes on in the next).
std::string CommandBlock(const std::string &document) {
    size_t at = document.find(HEADING);
    if (at == std::string::npos)
        return "";
    std::stringstream lines(document.substr(at));
    std::string block;
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        const bool indented = line.compare(0, 4, "    ") == 0;
        if (inBlock && !indented)
            break;
        if (indented) {
            inBlock = true;
            block += line.substr(4) + "\n";
        }
    }
    return block;
}

TEST(SpawnFcgiRecipe, TheDocumentedCommandServesTheListing) {
    for (const char *tool : {"/usr/bin/spawn-fcgi", "/usr/bin/multiwatch"})
        if (access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is not installed (scripts/setup)";
    const std::string block = CommandBlock(ReadFileBytes(ORVAK_SOURCE_DIR "/docs/persistent.md"));
    ASSERT_NE(block.find("spawn-fcgi"), std::string::npos)
        << "docs/persistent.md has no command block under \"" << HEADING << "\"";

    // Run as root, the workers run as www-data, as the document's example:
    // the program and its data source are theirs to read.
    std::string user;
    if (geteuid() == 0) {
        const passwd *account = getpwnam("www-data");
        ASSERT_NE(account, nullptr) << "no user www-data";
        user = account->pw_name;
    } else {
        const passwd *account = getpwuid(geteuid());
        ASSERT_NE(account, nullptr);
        user = account->pw_name;
    }
    DataSourceFolder source;
    source.UseSqlite(source.MakeSqliteDatabase("orvak.db", SampleDataSql()));
    const std::string program = source.Path() + "/orvak3";
    fs::copy_file(ListingProgramPath(), program);
    TempFolder run; // the socket's folder stays the test's
    fs::permissions(run.path(), fs::perms(0755));
    if (geteuid() == 0) {
        const passwd *account = getpwnam(user.c_str());
        for (const auto &entry : fs::recursive_directory_iterator(source.Path()))
            ASSERT_EQ(lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0);
        ASSERT_EQ(lchown(source.Path().c_str(), account->pw_uid, account->pw_gid), 0);
    }
    const std::string socket = run.path("orvak3.sock");
    WriteFileBytes(run.path("command.in"), block);
    const std::string command =
        FillTemplate(run.path("command.in"), {{"ORVAK_ODBCSYSINI", source.Path()},
                                              {"ORVAK_ODBCINI", source.Path() + "/odbc.ini"},
                                              {"ORVAK_FASTCGI_SOCKET", socket},
                                              {"ORVAK_WEB_USER", user},
                                              {"ORVAK_USER", user},
                                              {"ORVAK_CGI_DIR", source.Path()}});

    ServerProcess workers;
    ServerOptions options;
    options.name = "the documented spawn-fcgi command";
    // The shell gives way to the command, so that the stop below reaches
    // multiwatch alone, as an operator's kill or the unit's KillMode=mixed
    // does: a SIGTERM to the whole group at once can reach a worker that
    // multiwatch starts again in place of one it just lost, which then
    // waits for a stop that never comes.
    options.argv = {"/bin/sh", "-c", "exec " + command};
    options.logPath = run.path("workers.log");
    workers.Start(options);
    ASSERT_NO_THROW(workers.WaitReady([&] {
        return AcceptsUnix(socket) && ProgramProcesses(program, workers.pid()).size() == 4;
    })) << command;

    for (const auto &[query, body] :
         {std::pair<std::string, std::string>{"State=WA", ""}, {"", "State=CA&OrderBy=City"}}) {
        FastCgiRequest request;
        if (body.empty()) {
            request.params = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
        } else {
            request.params = {{"REQUEST_METHOD", "POST"},
                              {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                              {"CONTENT_LENGTH", std::to_string(body.size())}};
            request.body = body;
        }
        FastCgiReply reply = FastCgiExchange(socket, request, 30);
        ASSERT_TRUE(reply.Whole()) << reply.Describe() << "\n" << workers.Log();
        ProcessResult cgi = RunListing(source.With(request.params), {}, body);
        EXPECT_EQ(reply.out, cgi.out);
        EXPECT_NE(reply.out.find("<TR>"), std::string::npos) << reply.out;
    }
    // SIGTERM ends multiwatch and, through it, every worker.
    EXPECT_TRUE(workers.Stop().ended);
}

} // namespace
