#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "python/parser.hpp"
#include "support/temp_tree.hpp"

namespace vesk::test {

// A scratch folder that can also lay out module folders.
class ScratchTree : public TempTree {
public:
    // A module folder with a manifest naming `depends`.
    std::filesystem::path module(std::string_view rel, std::string_view depends = "[]") const {
        write(std::string(rel) + "/__manifest__.py", "{'name': 'x', 'depends': " + std::string(depends) + "}\n");
        return root() / rel;
    }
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
