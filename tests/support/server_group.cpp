/*
 * Keeps the servers of one harness in a list in starting order, so that stopping can go backwards
 * through it. Spawn combines the log, folder and user stored by Configure with its own arguments,
 * so Configure has to come first for them to apply. Dropping a list entry is what stops its
 * server.
 */
#include "server_group.h"

#include <stdexcept>

ServerOptions ServiceOptions(const std::string &name, const std::vector<std::string> &argv,
                             const std::vector<std::string> &env, const std::string &logPath,
                             const std::string &dir) {
    ServerOptions options;
    options.name = name;
    options.argv = argv;
    for (const std::string &setting : env) {
        // Split at the first "=", so "A=b=c" sets A to "b=c".
        size_t equals = setting.find('=');
        if (equals == std::string::npos)
            throw std::runtime_error("not a setting: " + setting);
        options.env[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    options.logPath = logPath;
    options.dir = dir;
    return options;
}

void ServerGroup::Configure(const std::string &logPath, const std::string &dir,
                            std::optional<RunAs> serviceUser) {
    logPath_ = logPath;
    dir_ = dir;
    serviceUser_ = std::move(serviceUser);
}

ServerProcess &ServerGroup::Spawn(const std::string &name, const std::vector<std::string> &argv,
                                  const std::vector<std::string> &env, bool asServiceUser) {
    ServerOptions options = ServiceOptions(name, argv, env, logPath_, dir_);
    if (asServiceUser)
        options.user = serviceUser_;
    // Held by pointer, so the returned reference stays valid as the list grows. If Start throws,
    // the entry stays in the list, without a running server, until it is popped.
    servers_.push_back(std::make_unique<ServerProcess>());
    servers_.back()->Start(options);
    return *servers_.back();
}

void ServerGroup::StopLast() {
    if (!servers_.empty())
        servers_.pop_back();
}

void ServerGroup::StopAll() {
    while (!servers_.empty())
        servers_.pop_back();
}
