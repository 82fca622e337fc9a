/*
 * Splits CSV text into rows in two passes: the first turns lone carriage returns and CRLF pairs
 * into line feeds, the second walks the result one UTF-8 character at a time. A comma moves the
 * current field into the current row, and an unquoted line feed or the end of the text moves that
 * row into the result. An oversized field ends the parse with a message in place of the rows.
 */
#include "index/csv_reader.hpp"

#include "platform/unicode.hpp"

namespace vesk {

std::variant<std::vector<CsvRow>, std::string> parse_csv(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text += raw[i];
        }
    }

    std::vector<CsvRow> rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t field_chars = 0;
    bool in_quotes = false, quoted = false, row_started = false;
    std::uint64_t lines = 0;

    auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
        field_chars = 0;
        quoted = false;
    };
    auto end_row = [&](std::uint64_t line) {
        rows.push_back(CsvRow{std::move(row), line});
        row.clear();
        row_started = false;
    };
    auto append = [&](char c) {
        field += c;
        if (!unicode::is_continuation(static_cast<unsigned char>(c))) ++field_chars;
    };

    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Characters are counted as scalar values: one check per lead byte.
        if (field_chars > CSV_FIELD_LIMIT) return std::string("field larger than field limit (131072)");
        std::size_t start = i;
        char c = text[i++];
        while (i < n && unicode::is_continuation(static_cast<unsigned char>(text[i]))) ++i;
        std::string_view ch(text.data() + start, i - start);
        if (in_quotes) {
            if (c == '"') {
                if (i >= n) {
                    in_quotes = false;
                    break;
                }
                if (text[i] == '"') {
                    append('"');
                    ++i;
                    continue;
                }
                in_quotes = false;
                continue;  // the next character is handled outside quotes
            }
            if (c == '\n') ++lines;
            for (char b : ch) append(b);
            continue;
        }
        if (c == '"') {
            row_started = true;
            if (field.empty() && !quoted) {
                in_quotes = quoted = true;
            } else {
                append('"');
            }
        } else if (c == ',') {
            end_field();
            row_started = true;
        } else if (c == '\n') {
            ++lines;
            // A blank line gives no row, while a line holding only a comma gives one with two
            // empty fields.
            if (row_started || !field.empty()) {
                end_field();
                end_row(lines);
            }
        } else {
            for (char b : ch) append(b);
            row_started = true;
        }
    }
    // The last row may lack its line feed or even its closing quote and is still kept.
    if (row_started || !field.empty() || in_quotes) {
        end_field();
        end_row(lines + 1);
    }
    return rows;
}

}  // namespace vesk
