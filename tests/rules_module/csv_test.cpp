// The CSV reader and MOD003/MOD004.
#include "index/csv_reader.hpp"
#include "module_test_util.hpp"

namespace vesk {
namespace {

using testing::messages;
using testing::ModuleCase;
using Strings = std::vector<std::string>;

// A comparable copy of the reader's rows: the defaulted equality lets a whole vector of expected
// rows be checked with one EXPECT_EQ, fields and line number together.
struct Row {
    Strings fields;
    std::uint64_t line;
    bool operator==(const Row&) const = default;
};

// The reader returns either the rows or an error text. An error is recorded as a test failure
// without stopping the caller, which then gets an empty vector. So a case that expects no rows
// still fails when parsing goes wrong.
std::vector<Row> rows_of(std::string_view text) {
    auto r = parse_csv(text);
    std::vector<Row> out;
    if (auto* rows = std::get_if<std::vector<CsvRow>>(&r))
        for (auto& row : *rows) out.push_back({row.fields, row.line});
    else
        ADD_FAILURE() << std::get<std::string>(r);
    return out;
}

TEST(ParseCsv, RowsFieldsAndLines) {
    struct Case {
        std::string text;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"", {}},
        {"\n\n", {}},
        {"a,b\nc,d\n", {{{"a", "b"}, 1}, {{"c", "d"}, 2}}},
        {"a,b\nc,d", {{{"a", "b"}, 1}, {{"c", "d"}, 2}}},
        {"a,b\n\nc,d\n", {{{"a", "b"}, 1}, {{"c", "d"}, 3}}},
        {",\n", {{{"", ""}, 1}}},
        {"  \n", {{{"  "}, 1}}},
        {"\"\"\n", {{{""}, 1}}},
        {"\"x\ny\",z\n", {{{"x\ny", "z"}, 2}}},
        {"a\rb\r\nc", {{{"a"}, 1}, {{"b"}, 2}, {{"c"}, 3}}},
        {"\"x\ry\"", {{{"x\ny"}, 2}}},
        {"\"a\"\"b\"", {{{"a\"b"}, 1}}},
        {"a\"b", {{{"a\"b"}, 1}}},
        {"\"ab\"c\"d,e", {{{"abc\"d", "e"}, 1}}},
        {" \"a\"", {{{" \"a\""}, 1}}},
        {"\"open\nrest", {{{"open\nrest"}, 2}}},
        {"\xEF\xBB\xBFid,x", {{{"\xEF\xBB\xBFid", "x"}, 1}}},
        {"a;b\tc", {{{"a;b\tc"}, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_of(c.text), c.rows) << c.text;
}

TEST(ParseCsv, FieldLimitInCharacters) {
    const std::string at_limit(CSV_FIELD_LIMIT, 'x');
    EXPECT_EQ(rows_of(at_limit + ",y").size(), 1u);
    // One character over the limit is an error once a comma or closing quote follows, as the loop
    // below checks, but not when the text stops there.
    const std::string over(CSV_FIELD_LIMIT + 1, 'x');
    EXPECT_EQ(rows_of(over).size(), 1u);  // ends the text: accepted
    for (const std::string& text : {over + ",", "\"" + over + "\""}) {
        auto r = parse_csv(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), "field larger than field limit (131072)");
    }
    // Characters, not bytes: two-byte letters up to the limit pass.
    std::string wide;
    // This builds twice as many bytes as the limit but exactly as many characters, so a count by
    // bytes would reject it.
    for (std::size_t i = 0; i < CSV_FIELD_LIMIT; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(rows_of(wide + ",y").size(), 1u);
}

TEST(CsvFiles, SyntaxErrorsOfListedFiles) {
    // The upper-case .CSV file must be read, while notes.txt holds the same bad byte and must stay
    // silent. data/end.csv is listed under both keys and is reported once for each, so six CSV
    // names give seven messages.
    ModuleCase m(
        "{'data': ['security/ir.model.access.CSV', 'data/missing.csv', 'data/end.csv', 'data/start.csv',\n"
        "          'data/cont.csv', 'data/big.csv', 'data/notes.txt'],\n"
        " 'demo': ['data/end.csv']}");
    m.write("security/ir.model.access.CSV", "\x80");
    // Positions count bytes from the start of the file, not of the line: "id", the newline and "x"
    // take 0 to 3, so the cut-off sequence sits at 4.
    m.write("data/end.csv", "id\nx\xC3");
    m.write("data/start.csv", "id\n\x80");
    m.write("data/cont.csv", "ab\xC3\x28");
    m.write("data/big.csv", std::string(CSV_FIELD_LIMIT + 1, 'x') + "\n");
    m.write("data/notes.txt", "\x80");
    auto ds = m.run(&check_csv_files);
    const std::string missing = (m.tmp() / "my_module/data/missing.csv").string();
    EXPECT_EQ(messages(ds), (Strings{
                                "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte",
                                "[Errno 2] No such file or directory: '" + missing + "'",
                                "'utf-8' codec can't decode byte 0xc3 in position 4: unexpected end of data",
                                "'utf-8' codec can't decode byte 0x80 in position 3: invalid start byte",
                                "'utf-8' codec can't decode byte 0xc3 in position 2: invalid continuation byte",
                                "field larger than field limit (131072)",
                                "'utf-8' codec can't decode byte 0xc3 in position 4: unexpected end of data",
                            }));
    for (const auto& d : ds) {
        EXPECT_EQ(d.code, "MOD003");
        EXPECT_EQ(d.line, 1u);
    }
}

TEST(CsvFiles, DuplicateIdsPerManifestKey) {
    ModuleCase m(
        "{'data': ['data/a.csv', 'data/b.csv', 'data/short.csv'],\n"
        " 'demo': ['data/c.csv']}");
    m.write("data/a.csv", "name,id\nfirst,x\nsecond,y\nthird,x\n");
    m.write("data/b.csv", "id,name\nx,again\n\"y\",quoted\n");
    // Both rows are too short to reach the id column. They count as having the id None, and so as
    // duplicates of each other.
    m.write("data/short.csv", "name,id\nonly\nalone\n");
    m.write("data/c.csv", "id\nx\n");
    auto ds = m.run(&check_csv_files);
    const std::string a = (m.tmp() / "my_module/data/a.csv").string();
    const std::string b = (m.tmp() / "my_module/data/b.csv").string();
    const std::string s = (m.tmp() / "my_module/data/short.csv").string();
    EXPECT_EQ(messages(ds), (Strings{
                                "Duplicate CSV record `x` (also in " + a + ":4, " + b + ":2)",
                                "Duplicate CSV record `y` (also in " + b + ":3)",
                                "Duplicate CSV record `None` (also in " + s + ":3)",
                            }));
    ASSERT_EQ(ds.size(), 3u);
    EXPECT_EQ(ds[0].code, "MOD004");
    EXPECT_EQ(ds[0].path, a);
    EXPECT_EQ(ds[0].line, 2u);
}

TEST(CsvFiles, SelectionAndCacheAndEscapes) {
    ModuleCase m("{'data': ['data/a.csv', 'data/bad.csv', 'data/link.csv']}");
    m.write("data/a.csv", "id\nx\nx\n");
    m.write("data/bad.csv", "\x80");
    m.tmp().write("outside.csv", "id\nz\nz\n");
    // The link target exists and has a repeated id, yet it lies outside the module, so the link is
    // reported as a missing file and its rows aren't compared.
    std::filesystem::create_symlink(m.tmp() / "outside.csv", m.dir() / "data/link.csv");
    m.settings().ignore = {"MOD004"};
    auto ds = m.run(&check_csv_files);
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].code, "MOD003");
    EXPECT_EQ(ds[1].message, "[Errno 2] No such file or directory: '" + (m.dir() / "data/link.csv").string() + "'");

    // With the ignored code swapped, the repeated x still on disk in data/a.csv would now be
    // reported. The result is empty because the cached text has two different ids.
    m.settings().ignore = {"MOD003"};
    // The cache's text wins over the disk.
    m.cache().insert(m.dir() / "data/a.csv", "id\nx\ny\n");
    EXPECT_TRUE(m.run(&check_csv_files).empty());

    // The undecodable byte would give MOD003 in an installable module.
    ModuleCase off("{'data': ['data/a.csv'], 'installable': False}");
    off.write("data/a.csv", "\x80");
    EXPECT_TRUE(off.run(&check_csv_files).empty());
}

}  // namespace
}  // namespace vesk
