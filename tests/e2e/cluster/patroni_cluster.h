/*
 * A PostgreSQL cluster under Patroni for one test: an etcd of its own on
 * 127.0.0.1 and three Patroni nodes, each with its PostgreSQL on an address
 * of its own (127.0.0.11 to 127.0.0.13, standing for three hosts) at one
 * shared port, so that one DSN with a host list names them all. Everything
 * lives in a temporary folder and runs as the postgres user when the test
 * runs as root. The destructor stops the nodes, their servers and etcd, and
 * removes the folder.
 */
#ifndef ORVAK_TEST_PATRONI_CLUSTER_H
#define ORVAK_TEST_PATRONI_CLUSTER_H

#include "server_process.h"

#include <memory>
#include <string>
#include <vector>

// Why a Patroni cluster cannot run here (etcd, Patroni or the PostgreSQL
// server not installed), or empty.
std::string PatroniMissing();

class PatroniCluster {
  public:
    // Starts etcd and the nodes and returns once one node leads and the
    // others stream from it, with the superuser `user` (trusted on
    // loopback); throws std::runtime_error when that does not come.
    explicit PatroniCluster(const std::string &user);
    ~PatroniCluster();
    PatroniCluster(const PatroniCluster &) = delete;
    PatroniCluster &operator=(const PatroniCluster &) = delete;

    int Port() const { return port_; }
    size_t Nodes() const { return nodes_.size(); }
    const std::string &Address(size_t node) const { return nodes_.at(node).address; }
    // "127.0.0.11,127.0.0.12,127.0.0.13", for Servername=.
    std::string HostList() const;

    // The node whose server accepts writes now, or -1.
    int Leader() const;
    // Whether every node that runs answers as a standby or the leader and
    // the standbys have what the leader has (a test's data loaded there).
    bool Replicated(const std::string &table) const;

    // psql on the node's server.
    ProcessResult Psql(size_t node, const std::string &database, const std::string &sql) const;

    // The node and its PostgreSQL server killed at once (SIGKILL), as a
    // crash of its host.
    void Kill(size_t node);

    std::string Log() const;

  private:
    struct Node {
        std::string address, config, data;
        int apiPort = 0;
        std::unique_ptr<ServerProcess> patroni;
    };
    void KillServer(const Node &node) const;

    std::string dir_, user_, bin_;
    RunAs runAs_;
    int port_ = 0;
    ServerProcess etcd_;
    std::vector<Node> nodes_;
};

#endif
