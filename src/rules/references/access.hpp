#pragma once
// Who may read a model, from the access rules and groups of an addons index.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/addons_index.hpp"

namespace vesk::xref {

// Each group with every group it implies, itself included.
using GroupClosureMap = GroupImplications;

// The `group` of every reading rule for the model in index order (none for
// a rule without group); none when the index has no rule for the model at
// all, an empty list when rules exist but none grants reading.
std::optional<std::vector<std::optional<std::string>>> access_rules_of_model(const AddonsIndex& index,
                                                                             std::string_view model);

// The index's group closures, built on the first call and shared after.
const GroupClosureMap& group_closure_map(const AddonsIndex& index);

// True when only groups that imply `base.group_erp_manager` may read the
// model (or when rules exist and none grants reading).
bool only_admins_may_read(const AddonsIndex& index, std::string_view model);

// True as soon as one class of [it, end) that stands for the model defines
// an access-check method; `it` is left just after that class.
template <class It>
bool is_access_check_method(std::string_view model, It& it, It end);

bool is_access_check_name(std::string_view name);

template <class It>
bool is_access_check_method(std::string_view model, It& it, It end) {
    while (it != end) {
        const ModelClass& cls = *it;
        ++it;
        if (!cls.defines(model)) continue;
        for (const MethodDef& m : cls.methods)
            if (is_access_check_name(m.name)) return true;
    }
    return false;
}

}  // namespace vesk::xref
