/*
 * Works out who may read a model from the access rules and group definitions of an index.
 * only_admins_may_read joins the two halves: access_rules_of_model gives the groups with read
 * access, and group_closure_map tells what each group implies, directly or through others. The
 * closures come from build_closures, which is handed to the index as a callback.
 */
#include "rules/references/access.hpp"

#include <unordered_map>

namespace vesk::xref {

namespace {

// If a implies b and b implies c, the result holds a: {a, b, c}, b: {b, c} and c: {c}. Definitions
// of one id in several modules are merged, and groups that are only implied get an entry too.
GroupClosureMap build_closures(const AddonsIndex& index) {
    std::unordered_map<std::string, std::vector<std::string>> direct;
    for (const auto& module : index.modules)
        for (const GroupDef& group : module->groups) {
            auto& list = direct[group.id];
            list.insert(list.end(), group.implied_ids.begin(), group.implied_ids.end());
        }
    std::set<std::string> groups{"base.group_user"};
    for (const auto& [id, implied] : direct) {
        groups.insert(id);
        groups.insert(implied.begin(), implied.end());
    }
    GroupClosureMap out;
    for (const std::string& group : groups) {
        std::set<std::string> closure;
        std::vector<std::string> pending{group};
        while (!pending.empty()) {
            std::string id = std::move(pending.back());
            pending.pop_back();
            // A group already seen is not expanded again, so groups that imply each other still
            // come to an end.
            if (!closure.insert(id).second) continue;
            if (auto it = direct.find(id); it != direct.end())
                pending.insert(pending.end(), it->second.begin(), it->second.end());
        }
        out.emplace(group, std::move(closure));
    }
    return out;
}

}  // namespace

// Nullopt means no rule names the model; an empty list means rules exist but none grants read. An
// empty entry in the list is a read rule without a group.
std::optional<std::vector<std::optional<std::string>>> access_rules_of_model(const AddonsIndex& index,
                                                                             std::string_view model) {
    std::string key = "model_";
    for (char c : model) key += c == '.' ? '_' : c;
    bool found = false;
    std::vector<std::optional<std::string>> groups;
    for (const auto& module : index.modules)
        for (const AccessRule& rule : module->access_rules) {
            std::string_view id = rule.model;
            std::size_t dot = id.rfind('.');
            // Drops the module prefix: for `res.partner`, both `base.model_res_partner` and
            // `model_res_partner` match.
            if (dot != std::string_view::npos) id = id.substr(dot + 1);
            if (id != key) continue;
            found = true;
            if (rule.perm_read) groups.push_back(rule.group);
        }
    if (!found) return std::nullopt;
    return groups;
}

const GroupClosureMap& group_closure_map(const AddonsIndex& index) {
    return index.group_implications(build_closures);
}

// One read rule is enough to answer false, if it has no group or its group does not lead to
// `base.group_erp_manager`. A model without rules gives false, one whose rules grant no read gives
// true.
bool only_admins_may_read(const AddonsIndex& index, std::string_view model) {
    const GroupClosureMap& closures = group_closure_map(index);
    auto rules = access_rules_of_model(index, model);
    if (!rules) return false;
    if (rules->empty()) return true;
    for (const auto& group : *rules) {
        if (!group) return false;
        auto it = closures.find(*group);
        if (it == closures.end() || !it->second.count("base.group_erp_manager")) return false;
    }
    return true;
}

bool is_access_check_name(std::string_view name) {
    static constexpr std::string_view NAMES[] = {"read",         "fetch",         "_read",
                                                 "check_access", "_check_access", "check_access_rights"};
    for (std::string_view n : NAMES)
        if (n == name) return true;
    return false;
}

}  // namespace vesk::xref
