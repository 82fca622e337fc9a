#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

// Writing fixed texts back to the files they were read from.
namespace vesk {

// Replaces the file at `path`, read as `original` by a run over the paths
// the user gave (`given`), by `fixed`, only while the path still leads to
// that file. The leading components that a given path names are followed
// as named (a link the user gave is a way in); every component below them
// must be no link at the time of the write, and the file must still be
// the regular file that held `original`. A file given whole is written
// through its link to the target. With `fence` (a folder, as named) the
// named part too must still resolve inside it: a workspace that the paths
// were checked to lie in.
fs::WriteCheck write_fixed_file(const std::filesystem::path& path, std::string_view original, std::string_view fixed,
                                const std::vector<std::filesystem::path>& given,
                                const std::optional<std::filesystem::path>& fence, std::string* error);

// write_fixed_file's first step (see fs::prepare_replacement): Written when
// `pending` holds the replacement, to commit in the order of the writes.
fs::WriteCheck prepare_fixed_file(const std::filesystem::path& path, std::string_view original,
                                  std::string_view fixed, const std::vector<std::filesystem::path>& given,
                                  const std::optional<std::filesystem::path>& fence,
                                  fs::PendingReplacement& pending, std::string* error, bool sync_later = false);
// The same where `original` tells whether the file's content is the text
// that was read.
fs::WriteCheck prepare_fixed_file(const std::filesystem::path& path, const fs::ExpectedContent& original,
                                  std::string_view fixed, const std::vector<std::filesystem::path>& given,
                                  const std::optional<std::filesystem::path>& fence,
                                  fs::PendingReplacement& pending, std::string* error, bool sync_later = false);

// The warning for a fixed file that write_fixed_file did not write, ending
// in a line feed.
std::string withheld_write_warning(const std::filesystem::path& path);
// The same for a diff, which writes nothing: the file is left out of it.
std::string left_out_of_diff_warning(const std::filesystem::path& path);

}  // namespace vesk
