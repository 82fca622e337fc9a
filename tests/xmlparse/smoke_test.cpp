/*
 * Parses one small document and checks only that it is accepted.
 */
#include <gtest/gtest.h>
#include "xmlparse/xml.hpp"
TEST(Smoke, Basic) {
    auto r = vesk::xml::parse("<a x='1'><b/>t</a>");
    ASSERT_TRUE(r) << r.error().message;
}
