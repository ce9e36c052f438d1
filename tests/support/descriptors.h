// The descriptors of this process and of a child it runs through system(),
// each with what it refers to (the target of its link in /proc/PID/fd), for
// the tests that check what an exec'd child inherits.
#ifndef TESTS_DESCRIPTORS_H
#define TESTS_DESCRIPTORS_H

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace test {

// Descriptor number to target ("/dev/null", "socket:[1234]", a path, ...).
using Descriptors = std::map<int, std::string>;

inline std::string link_target(const std::string &link)
{
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// This process's descriptors now (not the one that lists them).
inline Descriptors open_descriptors()
{
    Descriptors fds;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return fds;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d))
            continue;
        fds[atoi(e->d_name)] = link_target(std::string("/proc/self/fd/") + e->d_name);
    }
    closedir(d);
    return fds;
}

// Those of now that were not in before, with the same target.
inline Descriptors added(const Descriptors &before, const Descriptors &now)
{
    Descriptors out;
    for (const auto &fd : now) {
        const auto it = before.find(fd.first);
        if (it == before.end() || it->second != fd.second)
            out.insert(fd);
    }
    return out;
}

// Those of mine that a child holds too (the same number, the same
// target), one "FD (TARGET)" each, separated by ", ".
inline std::string held_by(const Descriptors &child, const Descriptors &mine)
{
    std::string held;
    for (const auto &fd : mine) {
        const auto it = child.find(fd.first);
        if (it != child.end() && it->second == fd.second)
            held += (held.empty() ? "" : ", ") + std::to_string(fd.first) + " (" + fd.second + ")";
    }
    return held;
}

// The descriptors a shell run through system() holds (its standard output
// goes to the file listing, which it names among them), or none when it
// cannot run.
inline Descriptors child_descriptors(const std::string &listing)
{
    const std::string command =
        "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done > '" + listing + "'";
    Descriptors fds;
    if (system(command.c_str()) != 0)
        return fds;
    std::ifstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int fd;
        std::string target;
        if (words >> fd) {
            std::getline(words >> std::ws, target);
            fds[fd] = target;
        }
    }
    return fds;
}

} // namespace test

#endif
