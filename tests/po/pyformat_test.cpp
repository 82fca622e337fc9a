/*
 * Checks a C++ model of Python's string formatting, which reports the exception that Python's %
 * operator or str.format would raise instead of producing formatted text. Tables drive the two
 * main tests: each row holds a format string, its arguments and the exception name and message
 * expected, and an empty name means that no error may come back. Messages are compared in full, so
 * a change of wording in the model fails here. Two smaller tests cover repr quoting and the
 * splitting of a format string into its fields.
 */
#include <gtest/gtest.h>

#include "po/pyformat/pyformat.hpp"

namespace vesk::po {
namespace {

PercentArgs tuple(std::vector<PyValue> v) { return PercentTuple{std::move(v)}; }
PercentArgs mapping(std::vector<std::pair<std::string, PyValue>> v) {
    PercentMapping m;
    for (auto& [k, x] : v) m.items.emplace(k, x);
    return m;
}
// The string is default-built and so empty, which is why the %c row expects a message about a
// string of length 0.
const PyValue S = PyStr{};
const PyValue I = PyInt{0};

// The message is compared only when name is not empty, so rows that expect success leave both
// empty.
struct PercentCase {
    const char* text;
    PercentArgs args;
    const char* name;  // empty: success
    const char* message;
};

TEST(PyFormat, PercentOperator) {
    // Several rows pin the order of the checks. "%5%" takes its argument before the conversion
    // character is judged, so an empty tuple reports a missing argument and a filled one the
    // character '%'. Positions count characters, not bytes: in "é%y" the 'y' is at index 2, though
    // é takes two bytes. A mapping used without a key counts as one single argument: "%s" takes it
    // whole, a second "%s" finds nothing left, and the star in "%*d" receives the dict and wants
    // an int. After a key, as in "%(a)*d", the star finds no argument at all.
    const PercentCase cases[] = {
        {"100%%", tuple({}), "", ""},
        {"100%", tuple({}), "ValueError", "incomplete format"},
        {"%5%", tuple({}), "TypeError", "not enough arguments for format string"},
        {"%5%", tuple({I}), "ValueError", "unsupported format character '%' (0x25) at index 2"},
        {"%s", tuple({S}), "", ""},
        {"%s %s", tuple({S}), "TypeError", "not enough arguments for format string"},
        {"x", tuple({S}), "TypeError", "not all arguments converted during string formatting"},
        {"%d", tuple({S}), "TypeError", "%d format: a real number is required, not str"},
        {"%i", tuple({S}), "TypeError", "%i format: a real number is required, not str"},
        {"%x", tuple({S}), "TypeError", "%x format: an integer is required, not str"},
        {"%f", tuple({S}), "TypeError", "must be real number, not str"},
        {"%c", tuple({S}), "TypeError", "%c requires an int or a unicode character, not a string of length 0"},
        {"%d %x %f %c %r %a", tuple({I, I, I, I, I, I}), "", ""},
        {"%s", mapping({{"a", S}}), "", ""},
        {"%s %s", mapping({{"a", S}}), "TypeError", "not enough arguments for format string"},
        {"%c", mapping({{"a", S}}), "TypeError", "%c requires an int or a unicode character, not dict"},
        {"%d", mapping({{"a", I}}), "TypeError", "%d format: a real number is required, not dict"},
        {"%(a)s", tuple({S}), "TypeError", "format requires a mapping"},
        {"%(a", mapping({{"a", S}}), "ValueError", "incomplete format key"},
        {"%(", mapping({{"a", S}}), "ValueError", "incomplete format key"},
        {"%(b)s", mapping({{"a", S}}), "KeyError", "b"},
        {"%(a)s %s", mapping({{"a", S}}), "TypeError", "not enough arguments for format string"},
        {"%(a(b))s", mapping({{"a(b)", S}}), "", ""},
        {"%(a)", mapping({{"a", S}}), "ValueError", "incomplete format"},
        {"%lld %hd %Lf", tuple({I, I, I}), "", ""},
        {"%y", tuple({I}), "ValueError", "unsupported format character 'y' (0x79) at index 1"},
        {"é%y", tuple({I}), "ValueError", "unsupported format character 'y' (0x79) at index 2"},
        {"%é", tuple({I}), "ValueError", "unsupported format character 'é' (0xe9) at index 1"},
        {"%*d", tuple({I, I}), "", ""},
        {"%*d", tuple({S, I}), "TypeError", "* wants int"},
        {"%.*f", tuple({I}), "TypeError", "not enough arguments for format string"},
        {"%*d", mapping({{"a", I}}), "TypeError", "* wants int"},
        {"%(a)*d", mapping({{"a", I}}), "TypeError", "not enough arguments for format string"},
        {"%-+ #010.3s", tuple({S}), "", ""},
        {"%", mapping({}), "ValueError", "incomplete format"},
    };
    for (const auto& c : cases) {
        auto err = percent_format(c.text, c.args);
        if (std::string_view(c.name).empty()) {
            // The streamed operands are evaluated only when the expectation fails, that is when
            // err holds a value, so err is not read while empty.
            EXPECT_FALSE(err) << c.text << ": " << err->name << " " << err->message;
        } else {
            // This has to be a fatal assertion because the next lines read through err. It also
            // ends the test, so later rows do not run after a missing error.
            ASSERT_TRUE(err) << c.text;
            EXPECT_EQ(err->name, c.name) << c.text;
            EXPECT_EQ(err->message, c.message) << c.text;
        }
    }
}

// Keywords are given by name only; the loop below binds each of them to the integer 0.
struct FormatCase {
    const char* text;
    std::vector<PyValue> positional;
    std::vector<std::string> keywords;
    const char* name;
    const char* message;
};

TEST(PyFormat, StrFormat) {
    const std::vector<PyValue> one{I};
    const std::vector<PyValue> two{I, I};
    const std::vector<PyValue> three{I, I, I};
    // A conversion changes which type's rules apply: "{0!s:d}" fails as a str although the
    // argument is an int. Attribute lookups are judged only at the first step, so "{0.foo}" fails
    // but "{0.real.foo}" passes. Automatic numbering runs on into nested specs: in "{:{}}" the
    // outer field takes index 0 and the inner one index 1, which is out of range when only one
    // argument is given. A colon or bracket matters by its place, so "{0!r[x}" still asks for ':'
    // after the conversion.
    const FormatCase cases[] = {
        {"{", {}, {}, "ValueError", "Single '{' encountered in format string"},
        {"}", {}, {}, "ValueError", "Single '}' encountered in format string"},
        {"{0", one, {}, "ValueError", "expected '}' before end of string"},
        {"{{}}", {}, {}, "", ""},
        {"{} {0}", two, {}, "ValueError", "cannot switch from automatic field numbering to manual field specification"},
        {"{0} {}", two, {}, "ValueError", "cannot switch from manual field specification to automatic field numbering"},
        {"{1}", one, {}, "IndexError", "Replacement index 1 out of range for positional args tuple"},
        {"{name}", one, {}, "KeyError", "name"},
        {"{name.real[1].x}", one, {"name"}, "", ""},
        {"{0[0]}", one, {}, "TypeError", "'int' object is not subscriptable"},
        {"{0.real}", one, {}, "", ""},
        {"{0.real.foo}", one, {}, "", ""},
        {"{0.foo}", one, {}, "AttributeError", "'int' object has no attribute 'foo'"},
        {"{0.}", one, {}, "ValueError", "Empty attribute in format string"},
        {"{0!x}", one, {}, "ValueError", "Unknown conversion specifier x"},
        {"{0!}", one, {}, "ValueError", "end of string while looking for conversion specifier"},
        {"{0!rx}", one, {}, "ValueError", "expected ':' after conversion specifier"},
        {"{0!r[x}", {S}, {}, "ValueError", "expected ':' after conversion specifier"},
        {"{0[}", {S}, {}, "ValueError", "Missing ']' in format string"},
        {"{0[a}", {S}, {}, "ValueError", "Missing ']' in format string"},
        {"{0[a]x}", {S}, {}, "ValueError", "Only '.' or '[' may follow ']' in format field specifier"},
        {"{99999999999999999999}", one, {}, "ValueError", "Too many decimal digits in format string"},
        {"{0:s}", one, {}, "ValueError", "Unknown format code 's' for object of type 'int'"},
        {"{0!s:d}", one, {}, "ValueError", "Unknown format code 'd' for object of type 'str'"},
        {"{0:.2d}", one, {}, "ValueError", "Precision not allowed in integer format specifier"},
        {"{0:,s}", one, {}, "ValueError", "Cannot specify ',' with 's'."},
        {"{0:,x}", one, {}, "ValueError", "Cannot specify ',' with 'x'."},
        {"{0:_x}", one, {}, "", ""},
        {"{0:,_d}", one, {}, "ValueError", "Cannot specify both ',' and '_'."},
        {"{0:.}", one, {}, "ValueError", "Format specifier missing precision"},
        {"{0:10dd}", one, {}, "ValueError", "Invalid format specifier '10dd' for object of type 'int'"},
        {"{0:+c}", one, {}, "ValueError", "Sign not allowed with integer format specifier 'c'"},
        {"{0:#c}", one, {}, "ValueError", "Alternate form (#) not allowed with integer format specifier 'c'"},
        {"{0:z}", one, {}, "ValueError", "Negative zero coercion (z) not allowed in integer format specifier"},
        {"{0:05d}", one, {}, "", ""},
        {"{0:.2f}", one, {}, "", ""},
        {"{0:*^+#10,.3%}", one, {}, "", ""},
        {"{0!r:+}", one, {}, "ValueError", "Sign not allowed in string format specifier"},
        {"{0!r:z}", one, {}, "ValueError", "Negative zero coercion (z) not allowed in string format specifier"},
        {"{0!r:#}", one, {}, "ValueError", "Alternate form (#) not allowed in string format specifier"},
        {"{0!r:=}", one, {}, "ValueError", "'=' alignment not allowed in string format specifier"},
        {"{0!r:05}", one, {}, "", ""},
        {"{0!a:>10s}", one, {}, "", ""},
        {"{0:q}", {S}, {}, "ValueError", "Unknown format code 'q' for object of type 'str'"},
        {"{0:{1}}", three, {}, "", ""},
        {"{0:{1:{2}}}", three, {}, "", ""},
        {"{0:{1:{2:{0}}}}", three, {}, "ValueError", "Max string recursion exceeded"},
        {"{:{}}", two, {}, "", ""},
        {"{:{}}", one, {}, "IndexError", "Replacement index 1 out of range for positional args tuple"},
    };
    for (const auto& c : cases) {
        FormatArgs args;
        args.positional = c.positional;
        for (const auto& k : c.keywords) args.keywords.emplace(k, PyInt{0});
        // The 2 limits how deep specs may nest below the outer field: "{0:{1:{2}}}" has two such
        // levels and passes, while a further "{0}" inside it exceeds the recursion limit.
        auto err = str_format(c.text, args, 2);
        if (std::string_view(c.name).empty()) {
            EXPECT_FALSE(err) << c.text << ": " << err->name << " " << err->message;
        } else {
            ASSERT_TRUE(err) << c.text;
            EXPECT_EQ(err->name, c.name) << c.text;
            EXPECT_EQ(err->message, c.message) << c.text;
        }
    }
}

// Single quotes are the default. Double quotes are chosen only when the text holds a single quote
// and no double one; with both present, the single quote is escaped instead. Control characters
// without a short escape become \x and two digits, while é is kept as it is.
TEST(PyFormat, Repr) {
    EXPECT_EQ(py_repr("abc"), "'abc'");
    EXPECT_EQ(py_repr("it's"), "\"it's\"");
    EXPECT_EQ(py_repr("it's \"x\""), "'it\\'s \"x\"'");
    EXPECT_EQ(py_repr("a\tb\nc\rd\\e\x01\x7f" "é"), "'a\\tb\\nc\\rd\\\\e\\x01\\x7fé'");
}

TEST(PyFormat, FormatFields) {
    // Four fields are expected because the doubled braces around "lit" are literal text. The colon
    // in "a[x:y]" stands inside brackets and so does not start a spec, and the nested "{w}" stays
    // unexpanded in the spec of the second field.
    auto f = parse_format_fields("{} {0!r:>{w}} {a[x:y]} {{lit}} {b.c:d}");
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 4u);
    EXPECT_EQ((*f)[0].name, "");
    EXPECT_EQ((*f)[1].name, "0");
    EXPECT_EQ((*f)[1].spec, ">{w}");
    EXPECT_EQ((*f)[2].name, "a[x:y]");
    EXPECT_EQ((*f)[3].name, "b.c");
    EXPECT_EQ((*f)[3].spec, "d");
    // Malformed input gives an empty result, not a partial list: "x{" and "{a{b}" yield nothing at
    // all.
    for (const char* bad : {"}", "x{", "{0", "{0!}", "{0!rx}", "{a{b}"})
        EXPECT_FALSE(parse_format_fields(bad)) << bad;
}

}  // namespace
}  // namespace vesk::po
