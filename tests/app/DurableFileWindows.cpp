// durable::ReplaceWholeFile on Windows (under Wine in the cross build): the new content whole, a
// reader holding the file open for a moment waited for, one holding it throughout leaving the
// old file, and never a temporary file left beside the target.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/files/DurableFile.h"

namespace dishmere {
namespace {

namespace fs = std::filesystem;
using durable::Replaced;

class ReplaceWholeFileOnWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("dishmere-durable-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder_);
        ASSERT_TRUE(fs::create_directory(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // What the folder holds: a temporary file left behind shows here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    // The file opened as a counter reading it opens it: shared for reading only, so that a
    // rename over it fails while it is open.
    static HANDLE HoldOpen(const fs::path& path) {
        return CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    fs::path folder_;
};

TEST_F(ReplaceWholeFileOnWindows, ANewOrOldFileGetsTheWholeContent) {
    const fs::path target = folder_ / "Prices.txt";
    const std::string contents[] = {"first\r\n", std::string(300 * 1024, 'p'), ""};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        std::string error;
        ASSERT_EQ(durable::ReplaceWholeFile(target, content, error), Replaced::Yes) << error;
        EXPECT_EQ(Read(target), content);
        EXPECT_EQ(Names(), std::vector<std::string>{"Prices.txt"});
    }
}

TEST_F(ReplaceWholeFileOnWindows, AReaderHoldingTheFileForAMomentIsWaitedFor) {
    const fs::path target = folder_ / "installation.ini";
    Write(target, "old\r\n");
    const HANDLE reader = HoldOpen(target);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread closer([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        CloseHandle(reader);
    });
    std::string error;
    const Replaced replaced = durable::ReplaceWholeFile(target, "new\r\n", error);
    closer.join();
    EXPECT_EQ(replaced, Replaced::Yes) << error;
    EXPECT_EQ(Read(target), "new\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"installation.ini"});
}

TEST_F(ReplaceWholeFileOnWindows, WhatStaysInTheWayLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* what;
        bool holdOpen;  // a reader holds the file open throughout
        bool folder;    // a folder stands in the file's place
    };
    const Case cases[] = {
        {"a reader holding the file throughout", true, false},
        {"a folder in the file's place", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = folder_ / "Prices.txt";
        fs::remove_all(target);
        HANDLE reader = INVALID_HANDLE_VALUE;
        if (c.folder) {
            ASSERT_TRUE(fs::create_directory(target));
            Write(target / "inside", "kept\r\n");
        } else {
            Write(target, "old\r\n");
        }
        if (c.holdOpen) {
            reader = HoldOpen(target);
            ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        }
        std::string error;
        const Replaced replaced = durable::ReplaceWholeFile(target, "new\r\n", error);
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        EXPECT_EQ(replaced, Replaced::No);
        EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
        EXPECT_EQ(Names(), std::vector<std::string>{"Prices.txt"});
        EXPECT_EQ(c.folder ? Read(target / "inside") : Read(target),
                  c.folder ? "kept\r\n" : "old\r\n");
    }
}

}  // namespace
}  // namespace dishmere
