#include "database_servers.h"

#include "bench_data.h"
#include "mariadb_server.h"
#include "postgres_server.h"
#include "proc_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

const PgSetting PG_SETTINGS[4] = {{"declare1000", "UseDeclareFetch=1 Fetch=1000"},
                                  {"declare100", "UseDeclareFetch=1 Fetch=100"},
                                  {"whole", "UseDeclareFetch=0"},
                                  {"wholeplain", "UseDeclareFetch=0 UseServerSidePrepare=0"}};

namespace {

const char USER[] = "orvak";
// The programs' login on PostgreSQL: a password of this run, checked with
// SCRAM as on a deployed server (the administrator's own login is trusted).
const char LOGIN[] = "orvak_web";

std::string RandomHex(size_t bytes) {
    FILE *source = std::fopen("/dev/urandom", "rb");
    std::string hex;
    for (size_t i = 0; source && i < bytes; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", std::fgetc(source) & 0xff);
        hex += digits;
    }
    if (source)
        std::fclose(source);
    if (hex.size() != 2 * bytes)
        Fail("cannot read /dev/urandom");
    return hex;
}

std::string Lines(const std::string &words) {
    std::istringstream in(words);
    std::string word, lines;
    while (in >> word)
        lines += word + "\n";
    return lines;
}

} // namespace

DatabaseServers::~DatabaseServers() = default;

PostgresServer &DatabaseServers::Postgres() {
    if (m_postgres)
        return *m_postgres;
    std::string bin = PostgresBinFolder();
    if (bin.empty())
        Fail("no PostgreSQL server (Debian package postgresql) found");
    std::string problem;
    m_postgres = PostgresServer::Start(bin, USER, problem);
    if (!m_postgres)
        Fail("PostgreSQL did not start: " + problem);
    // Every persistent worker of the nginx rows holds a connection.
    ProcessResult set =
        m_postgres->Psql("postgres", "ALTER SYSTEM SET max_connections = 300;\n"
                                     "ALTER SYSTEM SET synchronous_commit = off;\n");
    if (set.exitStatus != 0 || !m_postgres->Stop() || !m_postgres->Restart(problem))
        Fail("PostgreSQL did not restart with more connections: " + set.err + problem);
    m_password = RandomHex(18);
    ProcessResult login = m_postgres->Psql(
        "postgres", std::string("CREATE ROLE ") + LOGIN + " LOGIN PASSWORD '" + m_password +
                        "';\nSELECT 'hba ' || setting FROM pg_settings WHERE name = 'hba_file';\n");
    size_t at = login.out.find("hba ");
    if (login.exitStatus != 0 || at == std::string::npos)
        Fail("PostgreSQL: no login for the programs: " + login.err);
    std::string hba = login.out.substr(at + 4);
    hba = hba.substr(0, hba.find_first_of(" \n"));
    WriteFileBytes(hba, std::string("host all ") + LOGIN + " 127.0.0.1/32 scram-sha-256\n" +
                            "host all all 127.0.0.1/32 trust\nlocal all all trust\n");
    ProcessResult reload = m_postgres->Psql("postgres", "SELECT pg_reload_conf();\n");
    if (reload.exitStatus != 0)
        Fail("PostgreSQL did not reload its logins: " + reload.err);
    Log("PostgreSQL on 127.0.0.1:" + std::to_string(m_postgres->Port()));
    return *m_postgres;
}

int DatabaseServers::PostgresPort() {
    return Postgres().Port();
}

std::string DatabaseServers::PostgresLogin() {
    Postgres();
    return std::string("user=") + LOGIN + ";password=" + m_password;
}

std::string DatabaseServers::PostgresDatabase(long customers) {
    std::string name = "c" + std::to_string(customers);
    if (m_pgLoaded.insert(customers).second) {
        Log("PostgreSQL: loading " + std::to_string(customers) + " customers");
        ProcessResult made = Postgres().Psql("postgres", "CREATE DATABASE " + name + ";\n");
        ProcessResult loaded =
            made.exitStatus == 0 ? Postgres().Psql(name, CustomersSql(m_bench, customers)) : made;
        // In the order of the key, as SQLite returns them: the pages of
        // every program are the same bytes.
        if (loaded.exitStatus == 0 && customers <= 1000)
            loaded = Postgres().Psql(name, "CLUSTER \"Customers\" USING \"Customers_pkey\";\n");
        if (loaded.exitStatus == 0)
            loaded =
                Postgres().Psql(name, "ANALYZE \"Customers\";\nGRANT SELECT ON \"Customers\" TO " +
                                          std::string(LOGIN) + ";\n");
        if (loaded.exitStatus != 0)
            Fail("loading the customers into PostgreSQL failed: " + loaded.err.substr(0, 2000));
    }
    return name;
}

void DatabaseServers::WritePostgresIni(long customers, const std::string &settings,
                                       const std::string &file, bool withPassword) {
    std::string database = PostgresDatabase(customers);
    // It holds the run's password: for the bench's user only.
    std::remove(file.c_str());
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    WriteFileBytes(file, "[ORVAK]\nDescription=Customers (benchmark, PostgreSQL)\n"
                         "Driver=PostgreSQL\nServername=127.0.0.1\nPort=" +
                             std::to_string(PostgresPort()) + "\nDatabase=" + database +
                             (withPassword
                                  ? "\nUsername=" + std::string(LOGIN) + "\nPassword=" + m_password
                                  : "\nUsername=" + std::string(USER)) +
                             "\n" + Lines(settings));
}

pid_t DatabaseServers::Postmaster() const {
    if (!m_postgres)
        return -1;
    // The one process started with this server's port among its arguments
    // (its backends rename themselves).
    const std::string port = std::string("port=") + std::to_string(m_postgres->Port());
    DIR *proc = opendir("/proc");
    pid_t found = -1;
    while (proc && found < 0) {
        dirent *entry = readdir(proc);
        if (!entry)
            break;
        pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0)
            continue;
        std::string cmdline = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find(std::string(1, '\0') + port + '\0') != std::string::npos &&
            cmdline.find("postgres") != std::string::npos)
            found = pid;
    }
    if (proc)
        closedir(proc);
    return found;
}

Figure DatabaseServers::PostgresStatCpuMs() const {
    pid_t postmaster = Postmaster();
    if (postmaster < 0)
        return std::nullopt;
    return StatCpuMs({postmaster}, true, true) + StatCpuMs(ChildrenOf(postmaster), true, false);
}

Figure DatabaseServers::PostgresSchedCpuMs() const {
    pid_t postmaster = Postmaster();
    if (postmaster < 0)
        return std::nullopt;
    std::vector<pid_t> all = ChildrenOf(postmaster);
    all.push_back(postmaster);
    return SchedCpuMs(all);
}

MariadbServer &DatabaseServers::Mariadb() {
    if (m_mariadb)
        return *m_mariadb;
    std::string missing = MariadbProgramsMissing();
    if (!missing.empty())
        Fail("MariaDB: " + missing);
    std::string problem;
    m_mariadb = MariadbServer::Start(problem);
    if (!m_mariadb)
        Fail("MariaDB did not start: " + problem);
    Log("MariaDB on 127.0.0.1:" + std::to_string(m_mariadb->Port()));
    return *m_mariadb;
}

std::string DatabaseServers::MariadbDatabase(long customers) {
    std::string name = "c" + std::to_string(customers);
    if (m_mariaLoaded.insert(customers).second) {
        Log("MariaDB: loading " + std::to_string(customers) + " customers");
        ProcessResult made = Mariadb().CreateDatabase(name, USER);
        ProcessResult loaded =
            made.exitStatus == 0 ? Mariadb().Sql(name, CustomersSql(m_bench, customers)) : made;
        if (loaded.exitStatus != 0)
            Fail("loading the customers into MariaDB failed: " + loaded.err.substr(0, 2000));
    }
    return name;
}

std::string DatabaseServers::MariadbIni(long customers, bool forFloor) {
    std::string database = MariadbDatabase(customers);
    std::string ini =
        "[ORVAK]\nDriver=MariaDB\nServer=127.0.0.1\nPort=" + std::to_string(Mariadb().Port()) +
        "\nDatabase=" + database + "\nUser=" + USER +
        "\nCHARSET=utf8mb4\nFORWARDONLY=1\nNO_CACHE=1\n";
    if (forFloor)
        ini += "InitStmt=SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')\n";
    return ini;
}

void DatabaseServers::StopMariadb() {
    m_mariadb.reset();
}
