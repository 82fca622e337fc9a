#pragma once
// `vesk requirements`: the Python packages that the modules of a folder
// declare under external_dependencies["python"].
#include <filesystem>
#include <functional>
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

// Hands every kept entry of the modules directly inside `dir` to `yield`,
// module by module in listing order (duplicates possible).
void module_requirements(const std::filesystem::path& dir, const std::function<void(std::string)>& yield);

// The text of requirements.txt for the collected entries.
std::string requirements_text(const std::set<std::string>& entries);

}  // namespace vesk::requirements
