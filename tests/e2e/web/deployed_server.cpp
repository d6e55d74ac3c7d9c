/*
 * Puts the program under lighttpd, Apache or nginx on a loopback port and takes it all down again.
 * The constructor does the whole start: lighttpd is handed to a WebServer object, while for the
 * other two Install lays out a private folder and one of the Start methods writes the
 * configurations and spawns the processes. Install has to come first, because it sets the paths,
 * the user and the process group's log that the Start methods use. Afterwards a non-null lighttpd_
 * tells the accessors which of the two arrangements is in place.
 */
#include "deployed_server.h"

#include "fill_template.h"
#include "loopback.h"
#include "odbc_drivers.h"
#include "process.h"

#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A port found free can be taken by another process before the server binds it, so a start gets
// several tries, each with a new port.
constexpr int kStartAttempts = 5;
constexpr double kStartSeconds = 20;
const char kServiceUser[] = "www-data";

// The values go into configurations that quote them, or take them bare.
void CheckPlain(const std::string &value) {
    // A folder such as "/tmp/a b" is refused here, since the space would end a value that a
    // configuration takes bare.
    if (value.find_first_of("\"\\\n ;'{}$#") != std::string::npos)
        throw std::runtime_error("cannot write '" + value + "' into a server configuration");
}

// The top folder is changed on its own because the iterator yields only what lies below it. lchown
// changes a symbolic link itself, so nothing outside the tree changes hands through one.
void ChownTree(const std::string &top, uid_t uid, gid_t gid) {
    if (lchown(top.c_str(), uid, gid) != 0)
        throw std::runtime_error("cannot hand " + top + " to " + kServiceUser);
    for (const auto &entry : fs::recursive_directory_iterator(top))
        if (lchown(entry.path().c_str(), uid, gid) != 0)
            throw std::runtime_error("cannot hand " + entry.path().string() + " to " +
                                     kServiceUser);
}

// `configured` as found when the tests were configured, or ServerUnavailable.
std::string Executable(const char *configured, const char *name) {
    // An empty path counts as not installed. The separate exception type lets a test skip on it
    // and still fail on any other error.
    if (configured[0] == '\0' || access(configured, X_OK) != 0)
        throw ServerUnavailable(std::string(name) + " is not installed (scripts/setup --test)");
    return configured;
}

} // namespace

const char *ServerName(ServerKind kind) {
    switch (kind) {
    case ServerKind::Lighttpd:
        return "lighttpd";
    case ServerKind::Apache:
        return "Apache";
    case ServerKind::Nginx:
        return "nginx";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new server is left out of the switch.
    return "?";
}

DeployedServer::DeployedServer(ServerKind kind, const DeploySettings &settings) {
    runDir_ = MakeTempDir();
    try {
        if (kind == ServerKind::Lighttpd) {
            scratchDir_ = runDir_;
            cgiDir_ = fs::path(settings.program).parent_path().string();
            WebServerSettings web;
            web.lighttpd = Executable(ORVAK_LIGHTTPD, "lighttpd");
            web.documentRoot = settings.sourceDir + "/web";
            web.program = settings.program;
            web.odbcSysIni = settings.sourceDir + "/run";
            web.odbcIni = settings.sourceDir + "/run/odbc.ini";
            // Either setting needs a cgi folder of our own. With neither, the program runs from
            // where it was built and the data source is read from the checkout.
            if (!settings.frontScript.empty() || !settings.database.empty()) {
                cgiDir_ = runDir_ + "/cgi";
                fs::create_directories(cgiDir_);
            }
            if (!settings.frontScript.empty()) {
                fs::copy_file(settings.program, cgiDir_ + "/orvak3.bin");
                WriteFileBytes(cgiDir_ + "/orvak3", settings.frontScript);
                // The script was written as a plain file, so it needs its execute bits before a
                // server can run it.
                fs::permissions(cgiDir_ + "/orvak3", fs::perms(0755));
                web.program = cgiDir_ + "/orvak3";
            }
            if (!settings.database.empty()) {
                // A front script has already taken the name orvak3, with the program beside it as
                // orvak3.bin. Copying again would fail, as copy_file throws when the target
                // exists.
                if (settings.frontScript.empty()) {
                    web.program = cgiDir_ + "/orvak3";
                    fs::copy_file(settings.program, web.program);
                }
                dataDir_ = runDir_ + "/data";
                fs::create_directories(dataDir_);
                fs::copy_file(settings.database, dataDir_ + "/orvak.db");
                WriteFileBytes(dataDir_ + "/odbcinst.ini", SqliteDriverIni());
                WriteFileBytes(dataDir_ + "/odbc.ini", SqliteDataSourceIni(dataDir_ + "/orvak.db"));
                web.odbcSysIni = dataDir_;
                web.odbcIni = dataDir_ + "/odbc.ini";
            }
            fs::permissions(runDir_, fs::perms(0755));
            lighttpd_ = std::make_unique<WebServer>(web);
            return;
        }
        if (kind == ServerKind::Apache) {
            // Called only for its exception; the path it returns is not needed. Checking before
            // Install means nothing is copied for a server that is absent.
            Executable(ORVAK_APACHE, "Apache httpd (apache2)");
            if (access(ORVAK_APACHE_MODULES "/mod_cgid.so", R_OK) != 0)
                throw ServerUnavailable("Apache's mod_cgid is missing");
        } else {
            Executable(ORVAK_NGINX, "nginx");
            Executable(ORVAK_FCGIWRAP, "fcgiwrap");
            if (access(ORVAK_NGINX_FASTCGI_PARAMS, R_OK) != 0)
                throw ServerUnavailable("nginx's fastcgi_params is missing");
        }
        Install(settings);
        if (kind == ServerKind::Apache)
            StartApache();
        else
            StartNginx(settings);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the same cleanup
        // is done here. Processes stop before the folder they use is removed.
        servers_.StopAll();
        RemoveTree(runDir_);
        throw;
    }
}

DeployedServer::~DeployedServer() {
    // lighttpd goes before the folder, because its program and data source may be copies inside
    // runDir_.
    lighttpd_.reset();
    servers_.StopAll();
    RemoveTree(runDir_);
}

std::string DeployedServer::BaseUrl() const {
    return lighttpd_ ? lighttpd_->BaseUrl() : "http://127.0.0.1:" + std::to_string(port_);
}

std::string DeployedServer::TempDir() const {
    return lighttpd_ ? lighttpd_->RunDir() : runDir_ + "/tmp";
}

std::string DeployedServer::Log() const {
    if (lighttpd_)
        return lighttpd_->Log();
    std::string log;
    // With the error code, a logs folder that cannot be opened gives an empty text instead of an
    // exception. The Start methods search this text to learn why a start failed.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(runDir_ + "/logs", ec))
        log +=
            "== " + entry.path().filename().string() + "\n" + ReadFileBytes(entry.path().string());
    return log;
}

// The program, its data source and the search form, copied where the
// server's user can read them, as the documented installation puts them.
void DeployedServer::Install(const DeploySettings &settings) {
    // The other folders are runDir_ plus fixed plain names, so this one check covers every path
    // built from it.
    CheckPlain(runDir_);
    cgiDir_ = runDir_ + "/cgi";
    dataDir_ = runDir_ + "/data";
    docRoot_ = runDir_ + "/www";
    scratchDir_ = runDir_ + "/scratch";
    for (const std::string &dir :
         {cgiDir_, dataDir_, docRoot_, scratchDir_, runDir_ + "/logs", runDir_ + "/tmp"})
        fs::create_directories(dir);
    fs::permissions(runDir_, fs::perms(0755));

    const std::string source = settings.sourceDir + "/run";
    if (!settings.frontScript.empty()) {
        fs::copy_file(settings.program, cgiDir_ + "/orvak3.bin");
        WriteFileBytes(cgiDir_ + "/orvak3", settings.frontScript);
    } else {
        fs::copy_file(settings.program, cgiDir_ + "/orvak3");
    }
    fs::permissions(cgiDir_ + "/orvak3", fs::perms(0755));
    fs::copy_file(settings.database.empty() ? source + "/orvak.db" : settings.database,
                  dataDir_ + "/orvak.db");
    // The sample data source, naming the copy of the database.
    WriteFileBytes(dataDir_ + "/odbcinst.ini", SqliteDriverIni());
    // Naming the copy keeps changes made through this data source out of the checkout's database.
    WriteFileBytes(dataDir_ + "/odbc.ini", SqliteDataSourceIni(dataDir_ + "/orvak.db"));
    fs::copy_file(settings.sourceDir + "/web/index.html", docRoot_ + "/index.html");

    // This follows the copying so that ChownTree reaches every installed file. Configurations
    // written later by the Start methods keep the owner of the test process.
    if (geteuid() == 0) {
        const passwd *user = getpwnam(kServiceUser);
        if (!user)
            throw std::runtime_error(std::string("no user ") + kServiceUser +
                                     " to run the server's workers as");
        // The ids are copied out at once, since getpwnam returns storage that a later lookup may
        // overwrite.
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        dropPrivileges_ = true;
        ChownTree(runDir_, uid_, gid_);
        webUser_ = kServiceUser;
    } else {
        // Without root nothing can be handed over, so the files stay with the current user. uid_
        // keeps its 0 here, which is harmless only because it is read solely when dropPrivileges_
        // is set.
        const passwd *user = getpwuid(geteuid());
        if (!user)
            throw std::runtime_error("the user running the test has no name");
        webUser_ = user->pw_name;
        gid_ = getegid();
    }
    logPath_ = runDir_ + "/logs/server.log";
    // Ended in reverse order, each with whatever is left of its process
    // group, CGI processes included.
    servers_.Configure(logPath_, runDir_,
                       dropPrivileges_ ? std::optional<RunAs>(RunAs{uid_, gid_, kServiceUser})
                                       : std::nullopt);
}

// Ready means that the port accepts a TCP connection. Callers treat a runtime_error from here as a
// failed start.
void DeployedServer::WaitUntilListening(ServerProcess &child, int port) {
    child.WaitReady([port] { return AcceptsTcp("127.0.0.1", port); }, kStartSeconds);
}

void DeployedServer::StartApache() {
    // The snippet holds no port, so it is written once, outside the loop; only the frame changes
    // between attempts.
    WriteFileBytes(runDir_ + "/orvak3.conf",
                   FillTemplate("web/apache-orvak3.conf.in",
                                {{"ORVAK_WWW_DIR", docRoot_},
                                 {"ORVAK_CGI_DIR", cgiDir_},
                                 {"ORVAK_ODBCSYSINI", dataDir_},
                                 {"ORVAK_ODBCINI", dataDir_ + "/odbc.ini"},
                                 {"ORVAK_FASTCGI_SOCKET", runDir_ + "/unused.sock"}}));
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ == 0)
            throw std::runtime_error("no free loopback port");
        // Apache takes a group as "#" and its number, so the group's name need not be looked up.
        WriteFileBytes(
            runDir_ + "/apache.conf",
            FillFrame("apache", {port_, docRoot_, runDir_, runDir_ + "/orvak3.conf", webUser_,
                                 "#" + std::to_string(gid_), ORVAK_APACHE_MODULES}));
        // FOREGROUND keeps httpd from detaching, so the spawned process stays the one being
        // watched and stopped.
        ServerProcess &child = servers_.Spawn(
            "Apache httpd", {ORVAK_APACHE, "-f", runDir_ + "/apache.conf", "-DFOREGROUND"}, {},
            false);
        try {
            WaitUntilListening(child, port_);
            return;
        } catch (const std::runtime_error &) {
            servers_.StopAll();
            // Attempts 0 to 3 go round again if the log shows the port was taken; attempt 4, or
            // any other cause, rethrows. The loop therefore never runs out without a listening
            // server or an exception.
            if (attempt + 1 == kStartAttempts ||
                Log().find("Address already in use") == std::string::npos)
                throw;
        }
    }
}

void DeployedServer::StartNginx(const DeploySettings &settings) {
    // fcgiwrap first: nginx answers 502 until it listens.
    const std::string socketPath = runDir_ + "/fcgiwrap.sock";
    // Started once, outside the retry loop, as a Unix socket in our own folder cannot clash over a
    // port. The -c count limits how many CGI programs run at once, so a test holding 4 responses
    // open needs at least 4.
    servers_
        .Spawn("fcgiwrap",
               {ORVAK_FCGIWRAP, "-c", std::to_string(settings.fcgiWorkers), "-s",
                "unix:" + socketPath},
               {}, true)
        .WaitReady([&socketPath] { return AcceptsUnix(socketPath); }, kStartSeconds);

    WriteFileBytes(
        runDir_ + "/orvak3.conf",
        FillTemplate("web/nginx-orvak3.conf.in", {{"ORVAK_WWW_DIR", docRoot_},
                                                  {"ORVAK_CGI_DIR", cgiDir_},
                                                  {"ORVAK_ODBCSYSINI", dataDir_},
                                                  {"ORVAK_ODBCINI", dataDir_ + "/odbc.ini"},
                                                  {"ORVAK_FCGIWRAP_SOCKET", socketPath}}));
    // The snippet's include of fastcgi_params is taken relative to the
    // configuration's folder.
    fs::copy_file(ORVAK_NGINX_FASTCGI_PARAMS, runDir_ + "/fastcgi_params");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ == 0)
            throw std::runtime_error("no free loopback port");
        WriteFileBytes(
            runDir_ + "/nginx.conf",
            FillFrame("nginx", {port_, docRoot_, runDir_, runDir_ + "/orvak3.conf", webUser_}));
        // -p makes relative paths resolve inside runDir_. -e names the error log before the
        // configuration is read, so early errors also land where Log() finds them.
        ServerProcess &child =
            servers_.Spawn("nginx",
                           {ORVAK_NGINX, "-p", runDir_ + "/", "-e",
                            runDir_ + "/logs/nginx-error.log", "-c", runDir_ + "/nginx.conf"},
                           {}, false);
        try {
            WaitUntilListening(child, port_);
            return;
        } catch (const std::runtime_error &) {
            // Stop only this nginx; fcgiwrap stays for the next attempt.
            servers_.StopLast();
            // Same rule as for Apache: only a taken port earns another attempt, and the last
            // failure is passed on.
            if (attempt + 1 == kStartAttempts ||
                Log().find("Address already in use") == std::string::npos)
                throw;
        }
    }
}
