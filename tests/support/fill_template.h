/*
 * Filling a configuration template of the checkout the one way the project
 * fills them: cmake/fill_template.cmake, run by CMake as a script, as
 * scripts/serve and the benchmarks run it and as the install step includes
 * it. Every "@NAME@" is replaced by its value, and a placeholder the caller
 * does not fill is an error, so a template and the code that fills it
 * cannot drift apart silently.
 */
#ifndef ORVAK_TEST_FILL_TEMPLATE_H
#define ORVAK_TEST_FILL_TEMPLATE_H

#include <map>
#include <string>
#include <utility>

// Placeholder values by name, without the '@'s.
using TemplateValues = std::map<std::string, std::string>;

// The template `path` (relative to the checkout unless absolute) with every
// placeholder replaced by its value in `values`. Throws std::runtime_error
// with the script's message when one is left unfilled or the template
// cannot be read.
std::string FillTemplate(const std::string &path, const TemplateValues &values);

// What the frames of web/frames/ take for a private server on 127.0.0.1:
// each uses those it needs.
struct FrameSettings {
    FrameSettings(int port_, std::string documentRoot_, std::string runDir_, std::string snippet_,
                  std::string webUser_ = std::string(), std::string webGroup_ = std::string(),
                  std::string apacheModules_ = std::string())
        : port(port_), documentRoot(std::move(documentRoot_)), runDir(std::move(runDir_)),
          snippet(std::move(snippet_)), webUser(std::move(webUser_)),
          webGroup(std::move(webGroup_)), apacheModules(std::move(apacheModules_)) {}
    int port;
    std::string documentRoot;
    std::string runDir;
    std::string snippet;       // the filled-in snippet the frame includes
    std::string webUser;       // the workers' user when started as root
    std::string webGroup;      // their group, as Apache takes it (a name, or #gid)
    std::string apacheModules; // the folder of Apache's modules
};

// web/frames/`server`.conf.in filled in with `settings`.
std::string FillFrame(const std::string &server, const FrameSettings &settings);

#endif
