#pragma once
// `vesk requirements`: the Python packages that the modules of a folder
// declare under external_dependencies["python"].
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::requirements {

// Names that manifests give mapped to the packages that provide them.
inline constexpr std::pair<std::string_view, std::string_view> IMPORT_TO_PACKAGE[] = {
    {"Asterisk", "py-Asterisk"}, {"coda", "pycoda"},          {"cups", "pycups"},
    {"dateutil", "python-dateutil"}, {"ldap", "python-ldap"}, {"serial", "pyserial"},
    {"suds", "suds-jurko"},      {"stdnum", "python-stdnum"}, {"Crypto.Cipher.DES3", "pycrypto"},
    {"OpenSSL", "pyOpenSSL"},
};

inline constexpr std::string_view REQUIREMENTS_HEADER = "# generated from manifests external_dependencies\n";

// False for blank entries and the framework's own packages.
bool keep_requirement(std::string_view entry);

// Why pip would not read `entry` as one requirement line: it holds a line
// break (pip splits the file as Python's splitlines does), begins with "-"
// (an option such as --extra-index-url or -e) or ends with a backslash (a
// continuation that joins the next line). None for a plain entry.
std::optional<std::string_view> unsafe_requirement(std::string_view entry);

// An entry left out because of unsafe_requirement.
struct SkippedRequirement {
    std::string module;  // the module folder's name
    std::string entry;
    std::string_view reason;
};

// A module whose dependencies are unknown: its manifest does not parse, or
// exists but cannot be read or is not UTF-8 text.
struct ManifestFault {
    std::string module;  // the module folder's name
    std::string fault;   // "does not parse: NAME: why", "cannot be read: NAME: why" or "is not UTF-8 text: NAME: why"
};

// Hands every kept entry of the modules directly inside `dir` to `yield`,
// module by module in listing order (duplicates possible), every unsafe
// one to `skipped` and every module whose dependencies are unknown to
// `unknown`. Returns the operating system's reason when `dir` cannot be
// listed to its end; what was yielded before is then incomplete.
std::optional<std::string> module_requirements(const std::filesystem::path& dir,
                                               const std::function<void(std::string)>& yield,
                                               const std::function<void(SkippedRequirement)>& skipped = {},
                                               const std::function<void(ManifestFault)>& unknown = {});

// Whether the text of an existing requirements.txt opens with the header
// line, i.e. the file is one that vesk wrote and may rewrite or remove.
bool is_generated_file(std::string_view text);

// The text of requirements.txt for the collected entries.
std::string requirements_text(const std::set<std::string>& entries);

}  // namespace vesk::requirements
