// A listing far larger than a page, under the CGI recipes of lighttpd and
// nginx (with fcgiwrap), read by clients that stop reading or leave: the
// front server holds a bounded part of each response in temporary files,
// however large the listing, and a program whose client has gone stops
// instead of rendering the rest for nobody.
#include "deployed_server.h"
#include "listing_support.h"
#include "odbc_drivers.h"
#include "process.h"

#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const int kReaders = 4;
// What a reader takes before it stops reading or leaves.
const size_t kRead = 64 * 1024;
// The recipes' bound on one response's temporary file (nginx), with room
// for what is still in memory; lighttpd, streaming, keeps less.
const long long kMostTempBytes = 4LL << 20;

// The sample customers repeated until the listing is about 24 MB.
std::string LargeListingSql() {
    return SampleDataSql() +
           "INSERT INTO \"Customers\" SELECT \"CustomerID\" + 1000 * n, \"CompanyName\", "
           "\"ContactFirstName\", \"ContactLastName\", \"BillingAddress\", \"City\", "
           "\"StateOrProvince\", \"PostalCode\", \"Country\", \"ContactTitle\", \"PhoneNumber\", "
           "\"FaxNumber\", \"EmailAddress\", \"Notes\", \"LevelOfExperience\" FROM \"Customers\", "
           "(WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 1500) "
           "SELECT n FROM k);\n";
}

// A client that asks for the whole listing, takes `kRead` bytes of it and
// then reads no more, with a small receive buffer so that the response
// waits in the server rather than in this socket.
class Reader {
  public:
    explicit Reader(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 16 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            return;
        const std::string request = "GET /cgi-bin/orvak3 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        char buffer[8192];
        while (read_ < kRead && Clock::now() < deadline) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 200) != 1)
                continue;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            read_ += static_cast<size_t>(n);
        }
    }
    ~Reader() { Leave(); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    size_t Read() const { return read_; }
    void Leave() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    size_t read_ = 0;
};

// Bytes of the files under `folder`, logs aside, that any process holds
// open now, removed ones included (the servers unlink their temporary files at once),
// each file counted once.
long long OpenBytesUnder(const std::string &folder) {
    long long bytes = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::error_code ec;
    for (const auto &process : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string fds = process.path().string() + "/fd";
        DIR *dir = opendir(fds.c_str());
        if (!dir)
            continue;
        while (dirent *entry = readdir(dir)) {
            const std::string path = fds + "/" + entry->d_name;
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            const std::string name(target, n > 0 ? static_cast<size_t>(n) : 0);
            // The server's own log may live there too.
            if (name.rfind(folder + "/", 0) != 0 || name.find(".log") != std::string::npos)
                continue;
            struct stat info;
            if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                seen.insert({info.st_dev, info.st_ino}).second)
                bytes += info.st_size;
        }
        closedir(dir);
    }
    return bytes;
}

class FrontBuffer : public ::testing::TestWithParam<ServerKind> {
  protected:
    void SetUp() override {
        source_.reset(new DataSourceFolder);
        chmod(source_->Path().c_str(), 0755);
        const std::string database = source_->MakeSqliteDatabase("large.db", LargeListingSql());
        chmod(database.c_str(), 0644);
        DeploySettings settings;
        settings.sourceDir = ORVAK_SOURCE_DIR;
        settings.program = ORVAK_PROGRAM;
        settings.database = database;
        settings.fcgiWorkers = kReaders;
        // The program under a name of its own, so that its runs can be told
        // from those of other tests.
        settings.frontScript = "#!/bin/sh\nexec \"$0.bin\"\n";
        try {
            server_ = std::make_unique<DeployedServer>(GetParam(), settings);
        } catch (const ServerUnavailable &e) {
            GTEST_SKIP() << e.what();
        } catch (const std::exception &e) {
            FAIL() << ServerName(GetParam()) << ": " << e.what();
        }
    }
    void TearDown() override {
        if (HasFailure() && server_)
            std::fprintf(stderr, "%s log:\n%s\n", ServerName(GetParam()), server_->Log().c_str());
        server_.reset();
    }

    int Port() const {
        return std::stoi(server_->BaseUrl().substr(server_->BaseUrl().rfind(':') + 1));
    }

    // How many runs of the program are still going (a process that has
    // ended and not yet been waited for has no executable any more).
    int Running() const {
        const std::string program = server_->CgiDir() + "/orvak3.bin";
        int running = 0;
        std::error_code ec;
        for (const auto &process : std::filesystem::directory_iterator("/proc", ec)) {
            char target[4096];
            const ssize_t n =
                readlink((process.path().string() + "/exe").c_str(), target, sizeof target - 1);
            running += n > 0 && std::string(target, static_cast<size_t>(n)) == program;
        }
        return running;
    }

    std::unique_ptr<DataSourceFolder> source_;
    std::unique_ptr<DeployedServer> server_;
};

std::string NameOf(const ::testing::TestParamInfo<ServerKind> &info) {
    return ServerName(info.param);
}

TEST_P(FrontBuffer, SlowReadersAndLeaversCostABoundedPart) {
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<Reader>(Port()));
        ASSERT_GE(readers.back()->Read(), kRead) << "reader " << i << " got no listing";
    }
    // Time for a server that buffers the whole response to read it all.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long held = OpenBytesUnder(server_->TempDir());
    std::printf("%s: %d readers that stopped after %zu bytes of a 24 MB listing: %.1f MB in "
                "temporary files\n",
                ServerName(GetParam()), kReaders, kRead, held / 1048576.0);
    EXPECT_LE(held, kReaders * kMostTempBytes);
    // Each run waits for its client: it has not written its listing into
    // the server's buffers and ended.
    EXPECT_EQ(Running(), kReaders) << "a listing was read whole from a program for a reader "
                                      "that had stopped";

    for (auto &reader : readers)
        reader->Leave();
    int running = kReaders;
    const auto left = Clock::now();
    const auto deadline = left + std::chrono::seconds(20);
    while (running > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = Running();
    }
    const double took = std::chrono::duration<double>(Clock::now() - left).count();
    std::printf("%s: after the readers left, %d of %d runs still going after %.1f s\n",
                ServerName(GetParam()), running, kReaders, took);
    EXPECT_EQ(running, 0) << "a program went on after its client had left";
    // What was held for them is let go (lighttpd may keep a few bytes of a
    // response's last chunk a while).
    EXPECT_LT(OpenBytesUnder(server_->TempDir()), 1024);
}
INSTANTIATE_TEST_SUITE_P(Servers, FrontBuffer,
                         ::testing::Values(ServerKind::Lighttpd, ServerKind::Nginx), NameOf);

} // namespace
