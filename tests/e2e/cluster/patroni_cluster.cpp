// Three PostgreSQL nodes under Patroni with an etcd of the test's own.

#include "patroni_cluster.h"

#include "loopback.h"
#include "postgres_server.h"
#include "process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char ETCD[] = "/usr/bin/etcd";
const char PATRONI[] = "/usr/bin/patroni";
const double START_SECONDS = 90;

std::string Http(const std::string &address, int port) {
    return "http://" + address + ":" + std::to_string(port);
}

// What Patroni needs of a node: short leader TTL and loop, so that a
// failover takes seconds, and loopback trusted for clients and replication.
std::string NodeConfig(const std::string &name, const std::string &address, int apiPort, int pgPort,
                       int etcdPort, const std::string &dir, const std::string &bin,
                       const std::string &user) {
    // The YAML nests by the spaces inside these literals, so they must survive any edit. Patroni
    // wants loop_wait plus twice retry_timeout to fit within ttl: here 1 + 2 * 4 = 9, under 10.
    // The trust rules cover all three node addresses, which is why the authentication section can
    // name users without passwords. The lag limit is in bytes, 1 MiB.
    return "scope: orvak\n"
           "name: " +
           name +
           "\n"
           "restapi:\n"
           "  listen: " +
           address + ":" + std::to_string(apiPort) +
           "\n"
           "  connect_address: " +
           address + ":" + std::to_string(apiPort) +
           "\n"
           "etcd3:\n"
           "  hosts: 127.0.0.1:" +
           std::to_string(etcdPort) +
           "\n"
           "bootstrap:\n"
           "  dcs:\n"
           "    ttl: 10\n"
           "    loop_wait: 1\n"
           "    retry_timeout: 4\n"
           "    maximum_lag_on_failover: 1048576\n"
           "    postgresql:\n"
           "      use_pg_rewind: false\n"
           "      parameters:\n"
           "        fsync: 'off'\n"
           "  initdb:\n"
           "    - encoding: UTF8\n"
           "    - no-locale\n"
           "  pg_hba:\n"
           "    - host all all 127.0.0.0/8 trust\n"
           "    - host replication all 127.0.0.0/8 trust\n"
           "postgresql:\n"
           "  listen: " +
           address + ":" + std::to_string(pgPort) +
           "\n"
           "  connect_address: " +
           address + ":" + std::to_string(pgPort) +
           "\n"
           "  data_dir: " +
           dir + "/" + name +
           "\n"
           "  bin_dir: " +
           bin +
           "\n"
           "  pgpass: " +
           dir + "/" + name +
           ".pgpass\n"
           "  authentication:\n"
           "    superuser:\n"
           "      username: " +
           user +
           "\n"
           "    replication:\n"
           "      username: " +
           user +
           "\n"
           "  parameters:\n"
           "    unix_socket_directories: " +
           dir + "/" + name + ".sockets\n";
}

} // namespace

// Returns the first missing prerequisite as a message, or an empty string when etcd, Patroni and
// the PostgreSQL binaries are all there.
std::string PatroniMissing() {
    if (access(ETCD, X_OK) != 0)
        return "etcd is not installed (etcd-server; scripts/setup --test)";
    if (access(PATRONI, X_OK) != 0)
        return "Patroni is not installed (patroni; scripts/setup --test)";
    if (PostgresBinFolder().empty())
        return "the PostgreSQL server is not installed";
    return std::string();
}

// Brings the cluster up in a fixed order: folders and configs, ownership, etcd, the first node,
// then the others, and returns only once both standbys answer in recovery. Failures before the
// temporary folder exists just throw; later ones go through the catch block, because the
// destructor does not run for an object whose constructor threw.
PatroniCluster::PatroniCluster(const std::string &user) : user_(user) {
    bin_ = PostgresBinFolder();
    std::string problem;
    if (!ServerUser("postgres", runAs_, problem))
        throw std::runtime_error(problem);
    dir_ = MakeTempDir();
    try {
        const int etcdPort = FreeLoopbackPortAt("127.0.0.1"),
                  peerPort = FreeLoopbackPortAt("127.0.0.1");
        // One PostgreSQL port serves all three nodes, since each listens on its own loopback
        // address; the REST ports are picked per node.
        port_ = FreeLoopbackPortAt("127.0.0.11");
        for (int i = 0; i < 3; ++i) {
            Node node;
            node.address = "127.0.0." + std::to_string(11 + i);
            node.apiPort = FreeLoopbackPortAt(node.address);
            const std::string name = "node" + std::to_string(i + 1);
            node.config = dir_ + "/" + name + ".yml";
            node.data = dir_ + "/" + name;
            // PostgreSQL does not create its socket directory, so it has to exist before the
            // server starts.
            fs::create_directories(dir_ + "/" + name + ".sockets");
            WriteFileBytes(node.config, NodeConfig(name, node.address, node.apiPort, port_,
                                                   etcdPort, dir_, bin_, user_));
            nodes_.push_back(std::move(node));
        }
        // Must come after the configs and socket folders are written and before any server starts,
        // as the servers run as this user and create their data under dir_. The iterator does not
        // yield dir_ itself, hence its own lchown. An empty name means no change of user.
        if (!runAs_.name.empty())
            for (const auto &entry : fs::recursive_directory_iterator(dir_))
                if (lchown(entry.path().c_str(), runAs_.uid, runAs_.gid) != 0 ||
                    lchown(dir_.c_str(), runAs_.uid, runAs_.gid) != 0)
                    throw std::runtime_error("cannot hand the cluster's folder over");
        ServerOptions etcd;
        etcd.name = "etcd";
        etcd.argv = {ETCD,
                     "--name",
                     "e1",
                     "--data-dir",
                     dir_ + "/etcd",
                     "--listen-client-urls",
                     Http("127.0.0.1", etcdPort),
                     "--advertise-client-urls",
                     Http("127.0.0.1", etcdPort),
                     "--listen-peer-urls",
                     Http("127.0.0.1", peerPort),
                     "--initial-advertise-peer-urls",
                     Http("127.0.0.1", peerPort),
                     "--initial-cluster",
                     "e1=" + Http("127.0.0.1", peerPort)};
        etcd.user = runAs_;
        etcd.logPath = dir_ + "/etcd.log";
        etcd.dir = dir_;
        etcd_.Start(etcd);
        // Patroni keeps its leader lock in etcd, so etcd has to accept connections before the
        // first node starts.
        etcd_.WaitReady([etcdPort] { return AcceptsTcp("127.0.0.1", etcdPort); }, 30);
        for (Node &node : nodes_) {
            ServerOptions patroni;
            patroni.name = "patroni " + node.address;
            patroni.argv = {PATRONI, node.config};
            patroni.user = runAs_;
            patroni.logPath = node.config + ".log";
            patroni.dir = dir_;
            node.patroni = std::make_unique<ServerProcess>();
            node.patroni->Start(patroni);
            // The first node bootstraps the cluster; the others copy it.
            if (&node == &nodes_.front())
                node.patroni->WaitReady([this] { return Leader() == 0; }, START_SECONDS);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        // The catalog pg_database exists on every server, so this works before a test has created
        // any table.
        while (!Replicated("pg_database")) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the standbys did not come:\n" + Log());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    } catch (...) {
        for (Node &node : nodes_) {
            // Patroni goes before its server, which it would otherwise start again.
            node.patroni.reset();
            KillServer(node);
        }
        etcd_.Stop();
        RemoveTree(dir_);
        throw;
    }
}

PatroniCluster::~PatroniCluster() {
    for (Node &node : nodes_) {
        if (node.patroni)
            node.patroni->Stop(20);
        KillServer(node);
    }
    // etcd outlives the Patroni processes, which still use it while they shut down.
    etcd_.Stop();
    RemoveTree(dir_);
}

std::string PatroniCluster::HostList() const {
    std::string list;
    for (const Node &node : nodes_)
        list += (list.empty() ? "" : ",") + node.address;
    return list;
}

// The SQL goes in on standard input, and ON_ERROR_STOP turns a failing statement into a nonzero
// exit status. The -q also silences the confirmations of \pset, which would otherwise come first
// in the output and break the prefix checks in Leader() and Replicated(). The connect timeout
// keeps an unresponsive node from stalling a polling loop.
ProcessResult PatroniCluster::Psql(size_t node, const std::string &database,
                                   const std::string &sql) const {
    return RunProcess(
        {bin_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", nodes_.at(node).address, "-p",
         std::to_string(port_), "-U", user_, "-d", database, "-f", "-"},
        {{"PGOPTIONS", "-c client_min_messages=warning"}, {"PGCONNECT_TIMEOUT", "2"}}, sql);
}

namespace {
const char IN_RECOVERY[] = "\\pset format unaligned\n\\pset tuples_only on\n"
                           "SELECT pg_is_in_recovery();\n";
}

// Asks the servers themselves, not Patroni: the leader is the first node whose answer starts with
// "f", meaning not in recovery. Returns -1 when none does, as during a failover.
int PatroniCluster::Leader() const {
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (!nodes_[i].patroni)
            continue;
        ProcessResult r = Psql(i, "postgres", IN_RECOVERY);
        if (r.exitStatus == 0 && r.out.rfind("f", 0) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Compares row counts, not contents, between the leader and each standby that still has its
// Patroni. The name is quoted as one identifier, so it is case-sensitive and cannot carry a schema
// prefix.
bool PatroniCluster::Replicated(const std::string &table) const {
    const int leader = Leader();
    if (leader < 0)
        return false;
    const std::string count = "\\pset format unaligned\n\\pset tuples_only on\n"
                              "SELECT count(*) FROM \"" +
                              table + "\";\n";
    const ProcessResult there = Psql(static_cast<size_t>(leader), "postgres", count);
    if (there.exitStatus != 0)
        return false;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (!nodes_[i].patroni || static_cast<int>(i) == leader)
            continue;
        // A node that is not in recovery does not count as a standby, even if its row count
        // matches.
        if (Psql(i, "postgres", IN_RECOVERY).out.rfind("t", 0) != 0 ||
            Psql(i, "postgres", count).out != there.out)
            return false;
    }
    return true;
}

// Patroni starts its server in a session of its own (so that the server
// outlives a restart of Patroni): the server's process group is ended
// through the pid file.
void PatroniCluster::KillServer(const Node &node) const {
    const std::string pidFile = ReadFileBytes(node.data + "/postmaster.pid");
    const pid_t pid = static_cast<pid_t>(std::atol(pidFile.c_str()));
    // The first line of postmaster.pid is the server's pid; text without a leading number gives 0.
    // The guard matters because kill(-1) signals every process it may reach and kill(0) the
    // caller's own group.
    if (pid > 1) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
}

// Simulates a crash: Patroni dies first, so it can neither restart its server nor give up the
// leader lock, and a failover has to wait for the ttl to run out. The node keeps its index, but
// its null pointer makes Leader() and Replicated() skip it. An index out of range throws.
void PatroniCluster::Kill(size_t node) {
    Node &n = nodes_.at(node);
    if (n.patroni) {
        n.patroni->Signal(SIGKILL, true);
        n.patroni->Stop(1);
        n.patroni.reset();
    }
    KillServer(n);
}

std::string PatroniCluster::Log() const {
    std::string log = "== etcd\n" + etcd_.Log();
    for (const Node &node : nodes_)
        log += "== " + node.address + "\n" + ReadFileBytes(node.config + ".log");
    return log;
}
