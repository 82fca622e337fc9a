#pragma once
#include "xmlparse/xml.hpp"

namespace vesk::upgrade {

// Whether an element lies in an embedded view (the sub-view of an x2many
// field, which describes another model): some `field` element without
// `position` between it and the arch field.
inline bool in_embedded_view(const xml::Node& element, const xml::Node& arch) {
    for (const xml::Node* p = element.parent_element(); p && p != &arch; p = p->parent_element())
        if (p->is_element("field") && !p->has_attribute("position")) return true;
    return false;
}

}  // namespace vesk::upgrade
