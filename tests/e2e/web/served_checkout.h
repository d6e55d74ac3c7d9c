/*
 * The fixture of the web end-to-end tests: before each test, lighttpd serves
 * the built orvak3 and the checkout's web/ folder against the data source
 * ORVAK that scripts/setup prepared in the checkout's run/ folder; this
 * process uses the same ODBC settings for its own queries. A sanitizer
 * report in the server's messages fails the test; after a failed test the
 * messages are printed.
 */
#ifndef ORVAK_TEST_SERVED_CHECKOUT_H
#define ORVAK_TEST_SERVED_CHECKOUT_H

#include "web_server.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

class ServedCheckout : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The served URL of `path` (which starts with '/').
    std::string Url(const std::string &path) const;

    std::unique_ptr<WebServer> server_;
};

#endif
