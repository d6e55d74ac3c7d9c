// The file of a file data source, and whether it is still the one opened.

#include "data_source_file.h"
#include "connect_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Whether the mode bits let a process of `uid` in `groups` read the file,
// as the kernel decides for a plain file: the owner's bits for the owner,
// the group's for a member, the others' for the rest; root reads anything.
bool Readable(const struct stat &info, uid_t uid, const std::vector<gid_t> &groups) {
    if (uid == 0)
        return true;
    if (info.st_uid == uid)
        return (info.st_mode & S_IRUSR) != 0;
    if (std::find(groups.begin(), groups.end(), info.st_gid) != groups.end())
        return (info.st_mode & S_IRGRP) != 0;
    return (info.st_mode & S_IROTH) != 0;
}

} // namespace

DataSourceFile DataSourceFile::Find(const std::string &connect) {
    DataSourceFile file;
    std::string path;
    if (!DataSourceAttribute(connect, "Database", path))
        return file;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return file;
    file.m_uid = geteuid();
    file.m_groups.push_back(getegid());
    int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        count = getgroups(count, more.data());
        if (count > 0)
            file.m_groups.insert(file.m_groups.end(), more.begin(), more.begin() + count);
    }
    // A file the process cannot read now is not watched: the connection
    // fails, or the driver reads it by other means, and either way a check
    // on every Open would only reconnect each time.
    if (!Readable(info, file.m_uid, file.m_groups))
        return DataSourceFile();
    file.m_path = path;
    file.m_device = info.st_dev;
    file.m_inode = info.st_ino;
    return file;
}

bool DataSourceFile::StillCurrent() const {
    if (m_path.empty())
        return true;
    struct stat info;
    return stat(m_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode &&
           Readable(info, m_uid, m_groups);
}
