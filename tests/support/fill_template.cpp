/*
 * Fills a template by running CMake as a child process in script mode, each value passed as a -D
 * definition, and reads the result back from a scratch folder. FillFrame only maps its settings to
 * placeholder names and hands them to FillTemplate.
 */
#include "fill_template.h"

#include "process.h"

#include <stdexcept>
#include <vector>

std::string FillTemplate(const std::string &path, const TemplateValues &values) {
    const std::string source = ORVAK_SOURCE_DIR;
    // Searching backwards from position 0 can match only there, so this asks whether the path
    // starts with a slash.
    const std::string input = path.rfind('/', 0) == 0 ? path : source + "/" + path;
    TempFolder scratch;
    const std::string output = scratch.path("filled");
    std::vector<std::string> argv = {ORVAK_CMAKE_COMMAND, "-DTEMPLATE=" + input,
                                     "-DOUTPUT=" + output};
    for (const auto &[name, value] : values)
        argv.push_back("-D" + name + "=" + value);
    // CMake hands a script only the definitions that stand before -P, so this comes after the
    // loop.
    argv.push_back("-P");
    argv.push_back(source + "/cmake/fill_template.cmake");
    const ProcessResult run = RunProcess(argv, {{"PATH", "/usr/bin:/bin"}});
    if (run.exitStatus != 0)
        throw std::runtime_error("cannot fill " + path + ":\n" + run.err);
    return ReadFileBytes(output);
}

std::string FillFrame(const std::string &server, const FrameSettings &settings) {
    return FillTemplate("web/frames/" + server + ".conf.in",
                        {{"ORVAK_PORT", std::to_string(settings.port)},
                         {"ORVAK_DOCUMENT_ROOT", settings.documentRoot},
                         {"ORVAK_RUN_DIR", settings.runDir},
                         {"ORVAK_WEB_USER", settings.webUser},
                         {"ORVAK_WEB_GROUP", settings.webGroup},
                         {"ORVAK_SNIPPET", settings.snippet},
                         {"ORVAK_APACHE_MODULES", settings.apacheModules}});
}
