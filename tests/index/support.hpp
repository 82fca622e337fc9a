#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "python/parser.hpp"

namespace vesk::test {

// A scratch folder removed at the end of a test.
class ScratchTree {
public:
    ScratchTree() {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("vesk-index-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root_);
        root_ = std::filesystem::canonical(root_);
    }
    ~ScratchTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

    std::filesystem::path write(std::string_view rel, std::string_view text) const {
        auto path = root_ / rel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A module folder with a manifest naming `depends`.
    std::filesystem::path module(std::string_view rel, std::string_view depends = "[]") const {
        write(std::string(rel) + "/__manifest__.py", "{'name': 'x', 'depends': " + std::string(depends) + "}\n");
        return root_ / rel;
    }

private:
    std::filesystem::path root_;
};

inline std::filesystem::path fixtures() { return std::filesystem::path(VESK_TEST_DIR) / "fixtures"; }

// A parsed Python text that keeps its source alive.
struct ParsedPython {
    explicit ParsedPython(std::string text) : source(std::move(text)), result(py::parse_module(source)) {}
    std::string source;
    py::ParseResult result;
    py::Body body() const { return result.module->body(); }
};

}  // namespace vesk::test
