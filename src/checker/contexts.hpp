#pragma once
#include <string_view>
#include <vector>

#include "js/tree.hpp"
#include "python/imports.hpp"
#include "python/parser.hpp"
#include "manifest/manifest.hpp"
#include "sources/source_cache.hpp"
#include "xml/xml_file.hpp"

namespace vesk {

struct Settings;

// What the rules of each kind receive; everything is borrowed from the
// driver for the duration of the rule calls.

struct PythonRuleContext {
    std::string_view path;
    std::string_view source;
    const py::ParsedModule& parsed;
    const std::vector<py::ImportBinding>& imports;
    const Settings& settings;
    const Module* module = nullptr;
};

struct ManifestRuleContext {
    std::string_view path;
    std::string_view source;
    const Manifest& manifest;
    const Module& module;
    const Settings& settings;
};

struct XmlRuleContext {
    const Module& module;
    const std::vector<XmlFile>& files;
    const Settings& settings;
};

struct ModuleRuleContext {
    const Module& module;
    const Settings& settings;
    const SourceCache& cache;
};

struct JsRuleContext {
    std::string_view path;
    std::string_view source;
    const js::Program& program;
    const Module* module = nullptr;
    const Settings& settings;
};

}  // namespace vesk
