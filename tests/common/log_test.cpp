/*
 * Tests for the logging module. The fixture routes each written line through capture. capture
 * copies the line's full text, tag span, message span and level into a vector and returns 77, so a
 * test can check both the formatted line and that the callback's result comes back through
 * log_write. Tests shrink the output mask to isolate single parts of a line, or build their own
 * logger and settings for the _to variants. TearDown puts the process-wide settings back so tests
 * do not leak into each other.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One line as the output callback saw it, copied into strings so it outlives the call that
// produced it.
struct captured {
    std::string text;  // start .. end
    std::string tag;  // tag_start .. tag_end
    std::string message;  // message .. end
    int32_t level;
};

// Output callback. The spans are half-open pointer ranges into the logger's line. Tag and message
// are copied only when their start pointer is set; otherwise they stay empty strings, which is how
// a test sees a line with no tag part.
int64_t capture(log_line* line, void* user) {
    auto* lines = static_cast<std::vector<captured>*>(user);
    captured c;
    c.text.assign(line->start, line->end);
    if (line->tag_start != nullptr)
        c.tag.assign(line->tag_start, line->tag_end);
    if (line->message != nullptr)
        c.message.assign(line->message, line->end);
    c.level = line->level;
    lines->push_back(c);
    // Marker value; FullLineLayout and HexDump expect log_write and log_write_mem to return it
    // unchanged.
    return 77;
}

class LogTest : public ::testing::Test {
protected:
    std::vector<captured> lines;

    // Mask 0xFFFF sets all of the low 16 bits, so every line part is written; the fixture's vector
    // is the callback's user pointer.
    void SetUp() override { log_set_output(0xFFFF, &lines, capture); }
    void TearDown() override {
        // Restores stderr output, no tag prefix, dump width 32 and level log_level_none, the state
        // the next test starts from.
        log_set_output(0xFFFF, nullptr, log_output_stderr);
        log_set_tag_prefix(nullptr);
        log_set_dump_width(32);
        log_set_level(log_level_none);
    }
    // Keeps the capturing callback but limits which line parts are written, so a test can compare
    // the whole text without the changing time and ids.
    void mask(int32_t m) { log_set_output(m, &lines, capture); }
};

// The id field a line written from this thread should carry: the process id and the kernel thread
// id, each right-aligned in five columns with one space between. For example, pid 812 and tid 815
// give "  812   815".
std::string ids_text() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%5d %5ld", static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    return buf;
}

// The month of the local time now, 1 to 12.
int local_month() {
    time_t now = time(nullptr);
    struct tm local;
    // localtime_r fills a caller-owned struct, so this can also run while test threads are
    // logging.
    localtime_r(&now, &local);
    // tm_mon counts from 0, so January gives 1.
    return local.tm_mon + 1;
}

TEST_F(LogTest, FullLineLayout) {
    // The month is read before and after the line: either one, should a
    // month end between them.
    const int month_before = local_month();
    EXPECT_EQ(log_write(log_level_warning, nullptr, "value %d", 7), 77);
    const int month_after = local_month();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& t = lines[0].text;
    std::smatch m;
    // Expected layout is MM-DD HH:MM:SS.mmm, the id field, the level letter and the message. Group
    // 1 is the month, groups 3 and 4 hour and minute, group 7 the ids.
    ASSERT_TRUE(std::regex_match(t, m, std::regex(R"((\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d) (.*) W value 7)")))
        << t;
    // The line was written on the test thread itself, so its ids must be this thread's.
    EXPECT_EQ(m[7].str(), ids_text());
    const int month = std::stoi(m[1].str());
    EXPECT_TRUE(month == month_before || month == month_after) << t;
    // The regex already forces two digits; only the upper bounds of hour and minute remain to
    // check.
    EXPECT_LE(std::stoi(m[3].str()), 23);
    EXPECT_LE(std::stoi(m[4].str()), 59);
    // The message span starts after the level letter and its space, so it holds only the formatted
    // text.
    EXPECT_EQ(lines[0].message, "value 7");
    EXPECT_EQ(lines[0].level, log_level_warning);
}

TEST_F(LogTest, LevelLetters) {
    const struct {
        int32_t level;
        char letter;
    } cases[] = {{0, '?'}, {1, 'V'}, {2, 'D'}, {3, 'I'}, {4, 'W'}, {5, 'E'}, {6, 'F'}, {7, '?'}, {255, '?'}, {-1, '?'}};
    for (const auto& c : cases) {
        lines.clear();
        log_write(c.level, nullptr, "x");
        ASSERT_EQ(lines.size(), 1u);
        const std::string& t = lines[0].text;
        ASSERT_GE(t.size(), 4u);
        // Every line ends with a space, the letter, a space and "x", so the last four characters
        // isolate the letter whatever precedes it.
        EXPECT_EQ(t.substr(t.size() - 4), std::string(" ") + c.letter + " x") << "level " << c.level;
    }
}

// LOG writes exactly what log_write writes, and only for a level meant for
// output: below the output level its arguments are not even evaluated.
TEST_F(LogTest, LogMacroChecksTheLevelBeforeFormatting) {
    // The last two cases show that output level none suppresses even a fatal line, and that a
    // fatal output level suppresses an error line.
    const struct {
        int32_t output_level;
        int32_t level;
        bool written;
    } cases[] = {
        {log_level_info, log_level_error, true},      {log_level_info, log_level_info, true},
        {log_level_info, log_level_debug, false},     {log_level_fatal, log_level_error, false},
        {log_level_verbose, log_level_verbose, true}, {log_level_none, log_level_fatal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "output " << c.output_level << ", line " << c.level);
        log_set_level(c.output_level);
        lines.clear();
        int evaluated = 0;
        // The ++evaluated argument shows whether the macro evaluated its arguments at all.
        LOG(c.level, "value %d of %s", ++evaluated, "x");
        EXPECT_EQ(evaluated, c.written ? 1 : 0);
        ASSERT_EQ(lines.size(), c.written ? 1u : 0u);
        if (!c.written)
            continue;
        // The same line written directly. Its last 14 characters are the level letter, a space and
        // "value 1 of x", which leaves out the timestamp that may differ between the two calls.
        log_write(c.level, nullptr, "value %d of %s", 1, "x");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].message, "value 1 of x");
        EXPECT_EQ(lines[0].level, lines[1].level);
        EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - 14), lines[1].text.substr(lines[1].text.size() - 14));
    }
    // One statement: it can stand alone under an if with an else.
    log_set_level(log_level_info);
    lines.clear();
    // If LOG expanded to a bare if, this else would attach to it and the "then" line would not
    // come out on its own.
    if (lines.empty())
        LOG(log_level_error, "then");
    else
        LOG(log_level_error, "else");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "then");
}

TEST_F(LogTest, TagPart) {
    // Prefix and tag are joined by a dot when both are non-empty. An empty or null side leaves
    // just the other. With neither there is no tag and no separating space, so the line is only
    // "msg".
    const struct {
        const char* prefix;
        const char* tag;
        const char* line;
        const char* tag_text;
    } cases[] = {
        {"app", "net", "app.net msg", "app.net"}, {"app", "", "app msg", "app"}, {"app", nullptr, "app msg", "app"},
        {nullptr, "net", "net msg", "net"},       {nullptr, nullptr, "msg", ""}, {"", "net", "net msg", "net"},
    };
    // Only tag and message are written, so the text is exactly the tag, a space and the message.
    mask(log_mask_tag | log_mask_message);
    for (const auto& c : cases) {
        lines.clear();
        log_set_tag_prefix(c.prefix);
        log_write(log_level_info, c.tag, "msg");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.line);
        EXPECT_EQ(lines[0].tag, c.tag_text);
    }
}

TEST_F(LogTest, SourceLocation) {
    // The source part is function@basename:line, where the basename follows the last '/' or '\\'.
    // A null function leaves the name empty, a path ending in a separator leaves the basename
    // empty, and the line prints as a full unsigned 32-bit value.
    const struct {
        const char* function;
        const char* file;
        uint32_t line;
        const char* expected;
    } cases[] = {
        {"Read", "src/a/b.cpp", 12, "Read@b.cpp:12 m"},
        {"Read", "C:\\x\\y/z\\c.cpp", 4294967295u, "Read@c.cpp:4294967295 m"},
        {nullptr, "plain.cpp", 0, "@plain.cpp:0 m"},
        {"f", "dir/", 1, "f@:1 m"},
    };
    mask(log_mask_source | log_mask_message);
    for (const auto& c : cases) {
        lines.clear();
        log_write_src(c.function, c.file, c.line, log_level_error, nullptr, "m");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.expected);
    }
    // Without a source location the bit adds nothing.
    lines.clear();
    // log_write carries no location, so with only the source and message bits set the text is the
    // bare message.
    log_write(log_level_error, nullptr, "m");
    EXPECT_EQ(lines[0].text, "m");
}

TEST_F(LogTest, LongMessageIsCutAtTheLimit) {
    std::string big(1000, 'x');
    log_set_tag_prefix("prefix");
    log_write(log_level_error, "tag", "%s", big.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // A line longer than log_line_capacity is cut to exactly that many characters.
    EXPECT_EQ(lines[0].text.size(), static_cast<size_t>(log_line_capacity));

    // Over-long parts before the message are cut too.
    lines.clear();
    // A 1000-character prefix fills the line before the message begins, so the line is full length
    // and the message span is empty.
    log_set_tag_prefix(big.c_str());
    log_write_src("fn", "file.cpp", 3, log_level_error, "tag", "tail");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), static_cast<size_t>(log_line_capacity));
    EXPECT_EQ(lines[0].message, "");
}

TEST_F(LogTest, StderrOutputWritesOneLineWithLineFeed) {
    int fds[2];
    // Points descriptor 2 at a pipe so the stderr output can be read back. The old descriptor is
    // saved with dup and restored before reading.
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[1], 2), 2);
    log_set_output(log_mask_message, nullptr, log_output_stderr);
    std::string big(1000, 'y');
    int64_t short_result = log_write(log_level_info, nullptr, "hello");
    int64_t long_result = log_write(log_level_info, nullptr, "%s", big.c_str());
    dup2(saved, 2);
    close(saved);
    // Once fd 2 is restored and the write end is closed, no writer is left, so the read loop ends
    // at end of file instead of blocking.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Stderr output returns the bytes written including the added line feed: 5 for "hello" plus 1.
    EXPECT_EQ(short_result, 6);
    // The long message is cut to log_line_capacity first and then gets its line feed, so the count
    // is one more.
    EXPECT_EQ(long_result, log_line_capacity + 1);
    EXPECT_EQ(out, "hello\n" + std::string(log_line_capacity, 'y') + "\n");
}

TEST_F(LogTest, HexDump) {
    unsigned char data[40];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<unsigned char>('A' + i % 26);
    // Two bytes outside the printable range come before printable edge characters, to show which
    // bytes the character column replaces with '?'.
    const unsigned char tail[8] = {0x1F, 0x7F, ' ', '~', '$', '%', '&', '\''};
    std::memcpy(data + 32, tail, sizeof tail);
    mask(log_mask_tag | log_mask_message);
    // With the default width of 32, the 40 bytes give the message line and two dump lines, of 32
    // and 8 bytes.
    EXPECT_EQ(log_write_mem(log_level_debug, "t", data, sizeof data, "dump %d", 40), 77);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "t dump 40");
    std::string first_hex;
    for (int i = 0; i < 32; ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", data[i]);
        first_hex += h;
    }
    // Each dump line is the tag, two lowercase hex digits per byte, two spaces, and the bytes as
    // characters.
    EXPECT_EQ(lines[1].text, "t " + first_hex + "  " + "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
    // Second chunk: 8 bytes, 16 hex digits, spaces up to column 2*32+2, 8 characters.
    const std::string& second = lines[2].message;
    EXPECT_EQ(second.substr(0, 16), "1f7f207e24252627");
    // The 8-byte line pads its hex column with 2*(32-8)=48 spaces plus the usual 2, 50 in all, so
    // the character column starts at 16+50=66 as on a full line.
    EXPECT_EQ(second.substr(16, 50), std::string(50, ' '));
    EXPECT_EQ(second.substr(66), "?? ~$%&'");
    EXPECT_EQ(lines[2].text.substr(0, 2), "t ");
}

TEST_F(LogTest, HexDumpNeedsRoomAndData) {
    unsigned char data[4] = {1, 2, 3, 4};
    mask(log_mask_message);
    // Width 170 is accepted, since a later width of 0 is refused and 169 then stays. But a dump
    // line that wide does not fit, so only the message line is written; 169 needs 3*169+2=509 and
    // fits.
    log_set_dump_width(170);  // 3*170+2 = 512 > 510
    log_write_mem(log_level_debug, nullptr, data, sizeof data, "m");
    EXPECT_EQ(lines.size(), 1u);

    lines.clear();
    log_set_dump_width(169);
    log_write_mem(log_level_debug, nullptr, data, sizeof data, "m");
    EXPECT_EQ(lines.size(), 2u);

    lines.clear();
    log_set_dump_width(0);  // ignored, stays 169
    EXPECT_EQ(log_dump_width, 169);
    // Zero bytes of data give no dump line, only the message.
    log_write_mem(log_level_debug, nullptr, data, 0, "m");
    EXPECT_EQ(lines.size(), 1u);

    // Without the message bit there is exactly one line and no dump.
    lines.clear();
    mask(log_mask_tag);
    log_write_mem(log_level_debug, "tag", data, sizeof data, "m");
    ASSERT_EQ(lines.size(), 1u);
    // The tag keeps its trailing separator space even though no message follows.
    EXPECT_EQ(lines[0].text, "tag ");
}

TEST_F(LogTest, GivenLoggerUsesItsOwnSettings) {
    std::vector<captured> mine;
    int32_t width = 2;
    log_output_settings settings = {log_mask_source | log_mask_message, &mine, capture};
    // The _to variants take the dump width and output settings through this logger instead of the
    // global ones; width is read through a pointer, so changing it below affects the next call.
    logger to = {&width, &settings};
    unsigned char data[3] = {0xAB, 'x', 0};
    log_write_src_mem_to("fn", "a/b.c", 9, &to, log_level_info, nullptr, data, 3, "m");
    log_write_to(&to, log_level_info, nullptr, "plain");
    log_write_mem_to(&to, log_level_info, nullptr, data, 1, "one");
    log_write_src_to("g", "h.c", 1, &to, log_level_info, nullptr, "src");
    // Nothing reached the fixture's global output.
    EXPECT_TRUE(lines.empty());
    std::vector<std::string> texts;
    for (const auto& c : mine)
        texts.push_back(c.text);
    // Width 2 splits the 3 bytes into dump lines of 2 and 1, each repeating the source part when
    // it is present. The 1-byte line pads its hex column with 2*(2-1)+2=4 spaces; 0xAB and 0 print
    // as '?'.
    EXPECT_EQ(texts, (std::vector<std::string>{"fn@b.c:9 m", "fn@b.c:9 ab78  ?x", "fn@b.c:9 00    ?", "plain", "one",
                                               "ab    ?", "g@h.c:1 src"}));

    // A logger whose dump width is not positive writes no dump lines (and does not hang).
    mine.clear();
    width = 0;
    log_write_mem_to(&to, log_level_info, nullptr, data, 3, "w0");
    width = -5;
    log_write_mem_to(&to, log_level_info, nullptr, data, 3, "neg");
    // Both calls still write their message line, just no dump lines.
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[1].text, "neg");
}

TEST_F(LogTest, ConcurrentMessagesKeepTheirLayout) {
    // Static so the thread lambdas can reach it without capturing it; each thread writes only to
    // its own element.
    static std::vector<std::string> shared[4];
    for (auto& v : shared)
        v.clear();
    // Captureless, so it converts to the plain function pointer the settings hold. Each thread
    // passes its own vector as user data, so the callback needs no lock.
    auto out = [](log_line* line, void* user) -> int64_t {
        static_cast<std::vector<std::string>*>(user)->emplace_back(line->start, line->end);
        return 0;
    };
    const int month_before = local_month();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, out] {
            int32_t width = 32;
            // Each thread has its own settings, logger and width, so the only state the threads
            // share is inside the logger itself.
            log_output_settings settings = {0xFFFF, &shared[t], out};
            logger to = {&width, &settings};
            for (int i = 0; i < 2000; ++i)
                log_write_to(&to, log_level_info, "th", "n%d", i);
        });
    for (auto& th : threads)
        th.join();
    const int month_after = local_month();
    // The ids match " +\d+" because they are padded to five columns but may be wider.
    std::regex layout(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d +\d+ +\d+ I th n\d+)");
    for (auto& v : shared) {
        ASSERT_EQ(v.size(), 2000u);
        for (const auto& s : v) {
            ASSERT_TRUE(std::regex_match(s, layout)) << s;
            const int month = std::stoi(s.substr(0, 2));
            ASSERT_TRUE(month == month_before || month == month_after) << s;
        }
    }
}

}  // namespace
