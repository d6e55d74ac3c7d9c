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

// Placeholder values by name, without the '@'s.
using TemplateValues = std::map<std::string, std::string>;

// The template `path` (relative to the checkout unless absolute) with every
// placeholder replaced by its value in `values`. Throws std::runtime_error
// with the script's message when one is left unfilled or the template
// cannot be read.
std::string FillTemplate(const std::string &path, const TemplateValues &values);

#endif
