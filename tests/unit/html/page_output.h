/*
 * Test fixture that points the page output at a fresh file and hands back
 * exactly the bytes the writers put there.
 */
#ifndef ORVAK_TEST_PAGE_OUTPUT_H
#define ORVAK_TEST_PAGE_OUTPUT_H

#include "cgi/html.h"
#include "process.h"

#include <gtest/gtest.h>

class PageOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = MakeTempDir();
        path = dir + "/page.html";
        HtmlSetFooter("");
        HtmlSetOutputFile(path.c_str());
    }
    void TearDown() override {
        HtmlSetOutputFile(nullptr);
        RemoveTree(dir);
    }
    // Everything written since the last call.
    std::string Written() {
        HtmlSetOutputFile(nullptr);
        std::string bytes = ReadFileBytes(path);
        HtmlSetOutputFile(path.c_str());
        return bytes;
    }
    std::string dir, path;
};

#endif
