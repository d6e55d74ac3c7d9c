/*
 * Filling a configuration template: every "@NAME@" is replaced by its value,
 * and a placeholder the caller does not fill is an error, so a template and
 * the code that fills it cannot drift apart silently.
 */
#ifndef ORVAK_TEST_FILL_TEMPLATE_H
#define ORVAK_TEST_FILL_TEMPLATE_H

#include <map>
#include <string>

// `text` with every "@NAME@" of `values` replaced by its value. Throws
// std::runtime_error when a placeholder is left that `values` does not fill.
std::string FillTemplate(const std::string &text, const std::map<std::string, std::string> &values);

#endif
