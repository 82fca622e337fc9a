#pragma once
// The inheritance specs that a change of views leaves finding nothing: a
// fix that renames an attribute which an extension in another module
// selects by (`t-esc` into `t-out`, say) keeps that module from installing.
//
//   InheritanceGuard guard(module_dirs, addons_paths);
//   for (const auto& b : guard.breaks(changed, text_now)) ...   // withhold what b.file's change did
//
// A changed view matters to the specs that name a word its change takes
// out of its architecture (an element or attribute name, a word of a value
// or of a text). Each such spec of the given modules' extensions is applied
// to its parent as the extension's dependency closure builds it (what of it
// is found, where the framework or another module is missing), once from
// the texts before the changes and once from the new ones. A run may give
// the views of modules outside it as another series has them (an upgrade
// judges against its target's parents): both builds then take those.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "index/module_index.hpp"

namespace vesk {

class AddonsIndex;

class InheritanceGuard {
public:
    // The text of a data file of a module outside the run as the parents
    // are to be judged (none: as it stands); called with the module's folder
    // and the file, as the closure's index names them.
    using ParentText =
        std::function<std::optional<std::string>(const std::filesystem::path&, const std::filesystem::path&)>;

    // The modules whose extensions are to keep finding their targets, and
    // the addons folders their closures are found in.
    InheritanceGuard(std::vector<std::filesystem::path> module_dirs, std::vector<std::filesystem::path> addons_paths,
                     ParentText parent_text = {});

    // A data file whose text changed.
    struct ChangedFile {
        std::filesystem::path path;
        std::filesystem::path module_dir;
        std::string before, after;
    };

    // A spec that a change breaks, and the view whose change does it.
    struct Break {
        std::filesystem::path file;  // as the change names it
        std::uint64_t start = 0;     // the changed view's record, as offsets in `before`
        std::uint64_t end = 0;
        std::string extension;  // the extending view
        std::string spec;       // its spec, as ODOO008 shows it
        std::string parent;     // the view it extends

        // Why the fixes inside the changed view are withheld.
        std::string reason() const;
    };

    // The new text of a file of the run, none when the run did not change it.
    using TextNow = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    // The specs that found their target before and find nothing once the
    // changes of `changed` are made, the run's other changes (`text_now`)
    // standing as well.
    std::vector<Break> breaks(const std::vector<ChangedFile>& changed, const TextNow& text_now);

    // Whether the run's modules have extensions at all (indexed on first use).
    bool any_extension();
    // Whether a fix's edits of a text take out a word that a spec of the
    // extensions names (a word of the replaced bytes, widened to whole
    // words, that no new text holds): only such a change can take out what
    // a spec selects by. After any_extension.
    bool may_touch_specs(std::string_view text, const std::vector<Edit>& edits) const;

private:
    struct Extension {
        std::filesystem::path module_dir;
        ModuleIndexPtr index;
        const ViewDef* view;
    };
    void index_extensions();
    // The extension's dependency closure, or the part of it that is found.
    std::shared_ptr<const AddonsIndex> closure_of_extension(const Extension& extension);
    // The views of an outside module's file as parent_text_ gives them;
    // none where it gives no text.
    const std::vector<ViewDef>* parent_views(const AddonsIndex& closure, const ViewDef& view);

    std::vector<std::filesystem::path> module_dirs_;
    std::vector<std::filesystem::path> addons_paths_;
    ParentText parent_text_;
    std::unordered_set<std::string> run_module_keys_;  // path keys of the run's module folders, resolved
    // By the key of the file: its views as parent_text_ gives them.
    std::unordered_map<std::string, std::optional<std::vector<ViewDef>>> parent_views_;
    // The closures found in part, by the key of the module folder; the
    // run's modules by name.
    std::unordered_map<std::string, std::shared_ptr<const AddonsIndex>> found_closures_;
    std::unordered_map<std::string, ModuleIndexPtr> run_modules_;
    bool indexed_ = false;
    std::vector<Extension> extensions_;
    // Word of a spec's locator -> the extensions whose specs name it.
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_word_;
};

// The runs of letters, digits, '_', '-' and non-ASCII bytes of `text`: the
// words an XPath step, predicate or literal names.
std::vector<std::string_view> words_of(std::string_view text);

// Whether `edits` of `text` take out a word that `named` accepts: a word of
// the replaced bytes, widened to whole words, that no new text holds.
bool takes_out_word(std::string_view text, const std::vector<const Edit*>& edits,
                    const std::function<bool(std::string_view)>& named);

}  // namespace vesk
