/*
 * Follows a log message from the logging call to its outputs: the cleaned and stamped line, the
 * line filter, the listeners, the log file, the TCP sink and the console. The KaDebugSinks fixture
 * puts the shared logger into a quiet state and records finished lines through a listener, and
 * takeLines hands over what has arrived since the last call. Console streams, signals, possible
 * deadlocks and many threads are tested in a separate process: a KaDebugSinksChild test does the
 * logging, and a KaDebugConsole test starts it and judges its output or its end. The logger is one
 * object per process, so the fixture's guard has to restore it before the recording members are
 * destroyed.
 */
#include "core/types/KaDebug.h"
#include "core/types/KaDebugMessage.h"

#include "support/KaChildProcess.h"
#include "support/KaDebugTestAccess.h"
#include "support/KaLoopbackListener.h"
#include "support/KaTestPrivateFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_debug_sinks_test {

namespace {

namespace fs = std::filesystem;
using kalyx::test::ChildProcessOptions;
using kalyx::test::runTestInChild;

constexpr KaDebugLevel kDebug = KaDebugLevel::Debug;
constexpr KaDebugLevel kWarning = KaDebugLevel::Warning;
constexpr KaDebugLevel kError = KaDebugLevel::Error;
constexpr KaDebugLevel kBeyondError = static_cast<KaDebugLevel>(3);
constexpr int kTimeoutMs = 10000;

// Calls logMessage directly, without the check the logging macros make first, so the tests can
// hand it messages whose category is switched off.
void logText(KaDebugLevel level, const char* category, const std::string& text) {
    KaDebug::instance().logMessage(KaDebugContext{__FILE__, __LINE__, "logText", level, category}, text);
}

// Matches a stamp such as "[101010.123456] " with its closing space. The three groups are hours,
// minutes and seconds, which the local time check reads. The pattern is static so that it is
// compiled once.
const std::regex& stampPrefix() {
    static const std::regex prefix(R"(^\[(\d{2})(\d{2})(\d{2})\.\d{6}\] )");
    return prefix;
}

// The part of a line after its "[HHMMSS.uuuuuu] " stamp; a line without a well-formed stamp is returned marked.
std::string afterStamp(const std::string& line) {
    // The match refers into the line rather than copying it, so the line must outlive it; str()
    // makes the copy that is returned.
    std::smatch match;
    if (!std::regex_search(line, match, stampPrefix())) {
        return "<no stamp> " + line;
    }
    return match.suffix().str();
}

// Lines (without their line feed) of a text that carry a log stamp; anything else in the stream is ignored.
std::vector<std::string> stampedLines(const std::string& text) {
    // getline removes the line feed, so these lines compare without one, whereas listeners receive
    // theirs with it.
    std::vector<std::string> lines;
    std::istringstream input(text);
    std::string line;
    while (std::getline(input, line)) {
        if (std::regex_search(line, stampPrefix())) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison. Binary mode keeps the bytes as they are.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Owns a scratch folder and deletes it with its contents at the end of the scope. An empty path
// means that no folder was made.
class TempDir {
public:
    TempDir() { path_ = kalyx::test::TestPrivateFolders::makeScratch("kalyx-debug"); }
    ~TempDir() {
        // The error_code overload reports a failed removal here instead of throwing, since an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        if (!path_.empty()) {
            fs::remove_all(path_, ignored);
        }
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Changes the working directory for the whole process, so no other thread may rely on relative
// paths meanwhile. Declare it after the TempDir it enters: it is then destroyed first, and the
// process has left the folder before that is deleted.
class WorkingDirectoryGuard {
public:
    // The initialiser runs before the body, so the old directory is stored before it is changed.
    explicit WorkingDirectoryGuard(const fs::path& directory) : previous_(fs::current_path()) {
        fs::current_path(directory);
    }
    ~WorkingDirectoryGuard() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }

private:
    fs::path previous_;
};

// In-process sink tests: the logger is set to a known state (no rules, console
// and file off, no filter, no TCP sink) and one listener records every line.
// The guard puts the previous configuration back afterwards.
class KaDebugSinks : public testing::Test {
protected:
    void SetUp() override {
        KaDebug& logger = KaDebug::instance();
        KaDebugTestAccess::setRules(nullptr);
        logger.setConsoleLoggingEnabled(false);
        logger.setFileLoggingEnabled(false);
        logger.setLogFilePath("");
        logger.setLineFilter("");
        logger.setRemoteSink("", 0, false);
        logger.addLineListener([this](const std::string& line) {
            // The lock lets lines arrive from another thread while the test takes the list.
            std::lock_guard<std::mutex> lock(linesMutex_);
            lines_.push_back(line);
        });
    }

    // Swaps in an empty list under the lock, so each call returns just the lines logged since the
    // one before. A test has to call it between steps to keep the counts apart.
    std::vector<std::string> takeLines() {
        std::lock_guard<std::mutex> lock(linesMutex_);
        return std::exchange(lines_, {});
    }

    std::mutex linesMutex_;
    std::vector<std::string> lines_;
    KaDebugStateGuard guard_; // last, so the configuration is restored before the members above go
};

struct CleaningCase {
    KaDebugLevel level;
    const char* category;
    std::string message;
    std::string expected; // the line after its stamp
};

TEST_F(KaDebugSinks, PlainLineCleansOldStampAndTagAndAddsCurrentOnes) {
    // At most one leading stamp and then one leading level tag are cut, along with the blanks
    // around them; the current tag and category go in front. "[WARNING][ERROR] x" loses the first
    // tag and keeps "[ERROR] x" as text. The stamp counts with or without brackets, but needs its
    // exact shape: "12345.123456 x" has five digits in front and stays. A tag in lower case stays
    // too. The level past Error gets no tag of its own, though an old one is still removed.
    const CleaningCase cases[] = {
        {kError, nullptr, "  [101010.123456]  [WARNING] disk full", "[ERROR] disk full\n"},
        {kWarning, "ka.core.object.kaobject", "Property not found: color",
         "[WARNING] [ka.core.object.kaobject] Property not found: color\n"},
        {kDebug, nullptr, "[12:00] x", "[DEBUG] [12:00] x\n"},
        {kDebug, nullptr, "[DEBUG] [ERROR] x", "[DEBUG] [ERROR] x\n"},
        {kWarning, nullptr, "[WARNING][ERROR] x", "[WARNING] [ERROR] x\n"},
        {kError, nullptr, "\n\r\t 101010.123456\t [ERROR] \t x", "[ERROR] x\n"},
        {kError, nullptr, "[101010.123456]x", "[ERROR] x\n"},
        {kError, nullptr, "101010.123456", "[ERROR] \n"},
        {kError, nullptr, "[101010.12345a] x", "[ERROR] [101010.12345a] x\n"},
        {kError, nullptr, "[101010.123456 x", "[ERROR] [101010.123456 x\n"},
        {kError, nullptr, "12345.123456 x", "[ERROR] 12345.123456 x\n"},
        {kError, nullptr, "[101010.123456] 101010.123456 x", "[ERROR] 101010.123456 x\n"},
        {kError, nullptr, "[debug] x [ERROR]  ", "[ERROR] [debug] x [ERROR]  \n"},
        {kError, nullptr, "\vx", "[ERROR] \vx\n"},
        {kWarning, "", "empty category", "[WARNING] empty category\n"},
        {kBeyondError, "y", "level three", "[y] level three\n"},
        {kBeyondError, nullptr, "[ERROR] bare", "bare\n"},
    };
    for (const CleaningCase& c : cases) {
        logText(c.level, c.category, c.message);
        const auto lines = takeLines();
        ASSERT_EQ(lines.size(), 1u) << "message '" << c.message << "'";
        EXPECT_EQ(afterStamp(lines[0]), c.expected) << "message '" << c.message << "'";
    }
}

// For "x", the first rule drops the warning and the level past Error, which follows the error
// rules. The null category is not subject to rules, and "y" has debug on through the second rule.
// Two of the four messages remain.
TEST_F(KaDebugSinks, LogMessageChecksTheRulesAgain) {
    KaDebugTestAccess::setRules("x.all=off;*.debug=on");
    logText(kWarning, "x", "dropped");
    logText(kBeyondError, "x", "dropped too");
    logText(kDebug, nullptr, "uncategorised");
    logText(kDebug, "y", "enabled debug");
    const auto lines = takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(afterStamp(lines[0]), "[DEBUG] uncategorised\n");
    EXPECT_EQ(afterStamp(lines[1]), "[DEBUG] [y] enabled debug\n");
}

// The counter shows whether the streamed operands ran at all: for a disabled category they must
// not be evaluated, so costly arguments cost nothing there.
TEST_F(KaDebugSinks, MacroFormatsOnlyEnabledMessages) {
    KaDebugTestAccess::setRules("on.debug=on");
    int evaluated = 0;
    auto value = [&] {
        ++evaluated;
        return "v";
    };
    KA_LOG_DEBUG("off") << value();
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(takeLines().empty());

    KA_LOG_DEBUG("on") << value() << ' ' << 42 << ' ' << 1.5 << ' ' << std::string("s") << ' ' << -7LL;
    EXPECT_EQ(evaluated, 1);
    const auto lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(afterStamp(lines[0]), "[DEBUG] [on] v 42 1.5 s -7\n");
}

TEST_F(KaDebugSinks, ListenersGetTheFinishedLineUntilRemoved) {
    KaDebug& logger = KaDebug::instance();
    std::vector<std::string> second;
    // The listener writes to a local vector by reference, so it has to be removed before that
    // vector is gone.
    const std::uint64_t id = logger.addLineListener([&](const std::string& line) { second.push_back(line); });
    // Calling an empty std::function throws, so the logging calls below also show that registering
    // one does no harm.
    const std::uint64_t empty = logger.addLineListener(std::function<void(const std::string&)>());
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, empty);

    logText(kWarning, "c", "to both");
    auto lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // The comparison includes the stamp, so both listeners must have received the very same line,
    // not two lines formatted at different moments.
    EXPECT_EQ(second[0], lines[0]);
    EXPECT_EQ(afterStamp(lines[0]), "[WARNING] [c] to both\n");

    logger.removeLineListener(id);
    logger.removeLineListener(987654321); // unknown ids are ignored
    logText(kWarning, "c", "to one");
    EXPECT_EQ(takeLines().size(), 1u);
    EXPECT_EQ(second.size(), 1u);
}

TEST_F(KaDebugSinks, LineFilterDropsNonMatchingMessagesForEverySink) {
    KaDebug& logger = KaDebug::instance();
    TempDir dir;
    const fs::path file = dir.path() / "filtered.log";
    logger.setLogFilePath(file.string());
    logger.setFileLoggingEnabled(true);

    // The search runs over the finished line, level tag included, and respects case. "[WARNING]
    // [x] warning" matches through its tag, while the debug and error lines do not contain the
    // word in capitals.
    logger.setLineFilter("WARNING");
    logText(kDebug, nullptr, "debug");
    logText(kWarning, "x", "warning");
    logText(kError, "x", "error");
    auto lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(afterStamp(lines[0]), "[WARNING] [x] warning\n");
    EXPECT_EQ(readFile(file), lines[0]);

    // The search covers the plain part only: an anchor sits right after the stamp.
    logger.setLineFilter(R"(^\[ERROR\] \[x\])");
    logText(kError, "x", "kept");
    logText(kError, "y", "dropped");
    // An unclosed group is not a valid pattern. The failed call must leave the previous filter in
    // force, which the dropped "y" line after it proves.
    EXPECT_THROW(logger.setLineFilter("("), std::regex_error);
    logText(kError, "y", "still dropped");
    lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(afterStamp(lines[0]), "[ERROR] [x] kept\n");

    logger.setLineFilter("");
    logText(kError, "y", "unfiltered");
    EXPECT_EQ(takeLines().size(), 1u);
}

TEST_F(KaDebugSinks, FileSinkCreatesMissingFoldersAndAppendsLineByLine) {
    KaDebug& logger = KaDebug::instance();
    TempDir dir;
    const fs::path file = dir.path() / "a" / "b" / "c" / "run.log";
    logger.setLogFilePath(file.string());

    logText(kWarning, "x", "while off");
    EXPECT_FALSE(fs::exists(dir.path() / "a"));

    logger.setFileLoggingEnabled(true);
    logText(kWarning, "x", "first");
    logText(kError, nullptr, "second");
    auto lines = takeLines();
    // The listener also heard "while off", so the file's content corresponds to the second and
    // third line. The first never reached the disk, and not even its folder was made.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(readFile(file), lines[1] + lines[2]);
    EXPECT_EQ(afterStamp(lines[1]), "[WARNING] [x] first\n");

    // Opened per line: a file removed between lines comes back with the next one.
    fs::remove(file);
    logText(kError, nullptr, "third");
    lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(readFile(file), lines[0]);
}

// A flood of lines keeps the file and one older copy under the limit each: a line that
// would pass it moves the file to ".1" first.
TEST_F(KaDebugSinks, FileSinkMovesAFullFileAsideAndKeepsOneOlderCopy) {
    KaDebug& logger = KaDebug::instance();
    TempDir dir;
    const fs::path file = dir.path() / "run.log";
    const fs::path older = dir.path() / "run.log.1";
    logger.setLogFilePath(file.string());
    logger.setFileLoggingEnabled(true);

    // The default limit: a file just short of it takes no further line.
    std::ofstream(file) << "start\n";
    // Enlarging the file on disk avoids logging megabytes. Ten bytes remain, and the stamp alone
    // takes sixteen, so the next line cannot fit.
    fs::resize_file(file, KaDebug::kDefaultLogFileLimit - 10);
    logText(kError, "x", "past the default limit");
    auto lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(fs::file_size(older), KaDebug::kDefaultLogFileLimit - 10);
    EXPECT_EQ(readFile(file), lines[0]);

    constexpr std::uint64_t kLimit = 400;
    logger.setLogFileLimit(kLimit);
    for (int i = 0; i < 200; ++i)
        logText(kError, "x", "line " + std::to_string(i));
    lines = takeLines();
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_LE(fs::file_size(file), kLimit);
    EXPECT_LE(fs::file_size(older), kLimit);
    EXPECT_FALSE(fs::exists(dir.path() / "run.log.2"));
    // Nothing of the newest lines is lost: the older copy ends where the file starts.
    const std::string both = readFile(older) + readFile(file);
    EXPECT_TRUE(both.ends_with(lines.back()));
    // The line before the last may be in either file, because the move can fall between the two.
    // That is why the search covers both texts joined, older copy first.
    EXPECT_NE(both.find(lines[lines.size() - 2]), std::string::npos);

    // No limit: the file only grows.
    logger.setLogFileLimit(0);
    const auto sizeBefore = fs::file_size(file);
    for (int i = 0; i < 20; ++i)
        logText(kError, "x", "unlimited " + std::to_string(i));
    // Twenty lines of at least 40 bytes each make 800 or more, well past the former limit, so a
    // limit still in force would show.
    EXPECT_GT(fs::file_size(file), kLimit);
    EXPECT_GT(fs::file_size(file), sizeBefore);
}

// The log is its owner's alone: a new file, the file begun after a full one moved aside, and
// a file an earlier version left open to others (its other bits taken away, its lines kept).
TEST_F(KaDebugSinks, FileSinkKeepsTheLogToItsOwner) {
    KaDebug& logger = KaDebug::instance();
    TempDir dir;
    const fs::path file = dir.path() / "run.log";
    // Strips the file type and keeps the permission bits, so the result compares directly with an
    // octal mode.
    const auto modeOf = [](const fs::path& path) {
        return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
    };
    logger.setLogFilePath(file.string());
    logger.setFileLoggingEnabled(true);
    logText(kError, "x", "new");
    EXPECT_EQ(modeOf(file), 0600u);

    // With a limit of one byte, any line is too long for the file that already has content, so the
    // next call has to move it aside. The line is still written to the new file although it
    // exceeds the limit by itself.
    logger.setLogFileLimit(1);
    logText(kError, "x", "moved aside");
    ASSERT_TRUE(fs::exists(dir.path() / "run.log.1"));
    EXPECT_EQ(modeOf(file), 0600u);

    // The limit is lifted first, so that the next line is appended to the widened file. With the
    // limit of one byte it would go to a new file, and the change of mode would not be tested.
    logger.setLogFileLimit(0);
    fs::permissions(file, static_cast<fs::perms>(0664), fs::perm_options::replace);
    const std::string before = readFile(file);
    logText(kError, "x", "narrowed");
    EXPECT_EQ(modeOf(file), 0600u);
    // rfind with position 0 tests for a prefix: the old content must still stand at the start,
    // with the new line after it.
    EXPECT_EQ(readFile(file).rfind(before, 0), 0u) << "lines were lost";
    EXPECT_EQ(takeLines().size(), 3u);
}

TEST_F(KaDebugSinks, BackslashPathCreatesItsFolderRelativeToTheWorkingDirectory) {
    KaDebug& logger = KaDebug::instance();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The log path below is relative, so the working directory decides where it lands; this keeps
    // it inside the scratch folder.
    WorkingDirectoryGuard cwd(dir.path());
    logger.setLogFilePath("logs\\run.log");
    logger.setFileLoggingEnabled(true);
    logText(kError, "x", "relative");
    logText(kError, "x", "appended");
    const auto lines = takeLines();
    ASSERT_EQ(lines.size(), 2u);
    // Only the folder part has its separators turned; the file is opened under the path as given.
    EXPECT_TRUE(fs::is_directory(dir.path() / "logs"));
    // On Linux a backslash is an ordinary character in a file name, so the log is one file called
    // "logs\run.log" beside the folder "logs", not inside it.
    EXPECT_EQ(readFile(dir.path() / "logs\\run.log"), lines[0] + lines[1]);
}

TEST_F(KaDebugSinks, UnwritableLogPathLosesOnlyTheFileLine) {
    KaDebug& logger = KaDebug::instance();
    TempDir dir;
    const fs::path blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "not a folder";
    const std::string paths[] = {
        (blocker / "sub" / "run.log").string(), // a folder cannot be made under a file
        (blocker / "run.log").string(),         // a file used as folder
        dir.path().string(),                    // the path is a folder
        (dir.path() / "newdir/").string(),      // no file name
    };
    logger.setFileLoggingEnabled(true);
    for (const std::string& path : paths) {
        // Each path fails in its own way, yet the logging call must not throw and the listener
        // must still get its line.
        logger.setLogFilePath(path);
        EXPECT_NO_THROW(logText(kError, "x", "kept elsewhere")) << path;
        const auto lines = takeLines();
        ASSERT_EQ(lines.size(), 1u) << path;
        EXPECT_EQ(afterStamp(lines[0]), "[ERROR] [x] kept elsewhere\n");
    }
    EXPECT_EQ(readFile(blocker), "not a folder");
    // For a path that ends in a slash, the folder is created before the file fails to open, so it
    // is there afterwards.
    EXPECT_TRUE(fs::is_directory(dir.path() / "newdir"));
}

struct JsonCase {
    KaDebugLevel level;
    const char* category;
    std::string message;
    std::string expected;
};

TEST_F(KaDebugSinks, JsonLinesReachTheTcpSinkByteForByte) {
    KaDebug& logger = KaDebug::instance();
    KaLoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    // One case logs at debug level with a category, which is off by default and would never reach
    // the sink without this rule.
    KaDebugTestAccess::setRules("*.debug=on");
    logger.setAppName("NeritVpnConsole");
    logger.setRemoteSink("127.0.0.1", listener.port(), true);

    // The two constant pieces are kept apart because the category goes between them. For a null or
    // empty category the key is left out altogether, so the pieces then join directly.
    const std::string head = R"({"type":"log","level":)";
    const std::string app = R"("appName":"NeritVpnConsole","version":"0.0.1",)";
    // The message is cleaned as for the plain line, then escaped: quotes, backslashes and control
    // bytes below 0x20 are, while 0x7f, the slash and bytes that are not valid UTF-8 pass
    // unchanged. The length 5 in the third case keeps the zero byte inside the string, where a
    // plain literal would end. The level past Error is sent as "UNKNOWN".
    const JsonCase cases[] = {
        {kError, "ka.core.types.kaany", "text",
         R"({"type":"log","level":"ERROR","category":"ka.core.types.kaany","appName":"NeritVpnConsole","version":"0.0.1","message":"text"})"
         "\n"},
        {kDebug, nullptr, "a\"b\t", head + R"("DEBUG",)" + app + R"("message":"a\"b\t"})" + "\n"},
        {kWarning, "", std::string("\x01\x1f\x7f\0z", 5),
         head + R"("WARNING",)" + app + R"("message":"\u0001\u001f)" + "\x7f" + R"(\u0000z"})" + "\n"},
        {kWarning, "q\"c\\", "\b\f\n\r\\/",
         head + R"("WARNING","category":"q\"c\\",)" + app + R"("message":"\b\f\n\r\\/"})" + "\n"},
        {kError, "x", "\xff\xfe\xc3(", head + R"("ERROR","category":"x",)" + app + "\"message\":\"\xff\xfe\xc3(\"}\n"},
        {kDebug, "ka.core.runtime.linux_fiber", "caf\xc3\xa9 ok",
         head + R"("DEBUG","category":"ka.core.runtime.linux_fiber",)" + app + "\"message\":\"caf\xc3\xa9 ok\"}\n"},
        {kBeyondError, nullptr, "  [101010.123456] [DEBUG] old",
         head + R"("UNKNOWN",)" + app + R"("message":"old"})" + "\n"},
        {kError, nullptr, "", head + R"("ERROR",)" + app + R"("message":""})" + "\n"},
    };
    bool accepted = false;
    for (const JsonCase& c : cases) {
        logText(c.level, c.category, c.message);
        // The sink connects when it has a line to send, so accepting comes after the first call;
        // until then the connection waits in the listener's queue. The later lines arrive over
        // that same connection, so a second accept would find nothing.
        if (!accepted) {
            ASSERT_TRUE(listener.accept(kTimeoutMs));
            accepted = true;
        }
        EXPECT_EQ(listener.readLine(kTimeoutMs), c.expected);
    }

    // These values go into the JSON text as well, so they need the same escaping as the message,
    // and a change applies from the next line on.
    logger.setAppName("My \"App\"\\");
    logger.setVersion("1.0\t");
    logText(kWarning, nullptr, "m");
    EXPECT_EQ(listener.readLine(kTimeoutMs),
              R"({"type":"log","level":"WARNING","appName":"My \"App\"\\","version":"1.0\t","message":"m"})"
              "\n");
    EXPECT_EQ(takeLines().size(), std::size(cases) + 1) << "the plain lines still reach the listeners";
}

TEST_F(KaDebugSinks, TcpSinkStaysOffWithoutFlagHostAndPort) {
    KaDebug& logger = KaDebug::instance();
    KaLoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    struct Setting {
        std::string host;
        std::uint16_t port;
        bool enabled;
    };
    // Each setting lacks exactly one of the three conditions: the flag, the host, the port.
    const Setting inert[] = {
        {"127.0.0.1", listener.port(), false}, {"", listener.port(), true}, {"127.0.0.1", 0, true}};
    for (const Setting& setting : inert) {
        logger.setRemoteSink(setting.host, setting.port, setting.enabled);
        logText(kError, nullptr, "not sent");
        // Connecting happens inside the logging call, so a wrong connection would already be waiting.
        EXPECT_FALSE(listener.hasPendingConnection(100)) << setting.host << ":" << setting.port;
    }
    // The counterpart with the three conditions met proves that the listener would have noticed a
    // connection, so the silence above means something.
    logger.setRemoteSink("127.0.0.1", listener.port(), true);
    logText(kError, nullptr, "sent");
    EXPECT_TRUE(listener.hasPendingConnection(kTimeoutMs));
}

TEST_F(KaDebugSinks, UnreachableTcpSinkLosesOnlyItsOwnCopy) {
    KaDebug& logger = KaDebug::instance();
    std::uint16_t closedPort = 0;
    {
        // The listener provides a port number and closes at the end of this block, so connection
        // attempts to that port find nobody there.
        KaLoopbackListener gone;
        ASSERT_TRUE(gone.ok());
        closedPort = gone.port();
    }
    logger.setRemoteSink("127.0.0.1", closedPort, true);
    EXPECT_NO_THROW(logText(kError, nullptr, "one"));
    // The second call shows that a failed attempt leaves the logger usable, and the check for -1
    // below that no half-open socket is kept.
    EXPECT_NO_THROW(logText(kError, nullptr, "two"));
    EXPECT_EQ(takeLines().size(), 2u);
    EXPECT_EQ(KaDebugTestAccess::remoteSocket(), -1);
}

// ---- Behaviour that needs a process of its own ----

TEST(KaDebugSinksChild, WriteToConsole) {
    if (!kalyx::test::isTestChild()) {
        GTEST_SKIP() << "runs only as another test's child: KaDebugConsole tests";
    }
    KA_LOG_DEBUG("ka.core.types.kastring") << "debug line " << 1;
    KA_LOG_WARNING("ka.core.object.kaobject") << "Property not found: "
                                              << "color";
    KA_LOG_DEBUG("ka.core.io.kafile") << "hidden debug";
    KA_LOG_ERROR("ka.core.types.kaany") << "error " << 42;
    KA_LOG(kBeyondError, "ka.core.io.kafile") << "level three";
    KA_LOG_DEBUG(nullptr) << "no category";
}

TEST(KaDebugConsole, LinesGoToTheRightStreamInLocalTime) {
    ChildProcessOptions options;
    // In a POSIX TZ value the sign is reversed: "-05:30" means five and a half hours ahead of UTC.
    // An offset with half an hour also reveals a stamp that got just the hours right.
    options.environment = {
        {"KA_LOGGING_RULES", std::string("ka.core.types.*.debug=on")},
        {"KA_DEBUG_RULES", std::nullopt},
        {"TZ", std::string("KLX-05:30")}, // local time is UTC + 5:30
    };
    // Taken on both sides of the child's run, these two times enclose the moments at which its
    // lines were stamped.
    const std::time_t before = std::time(nullptr);
    const auto child = runTestInChild("KaDebugSinksChild.WriteToConsole", options);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(child.succeeded()) << child.describe();

    // The child's test framework prints to its output as well; keeping just the stamped lines
    // makes the counts below reliable.
    const std::vector<std::string> out = stampedLines(child.out);
    const std::vector<std::string> err = stampedLines(child.err);
    ASSERT_EQ(out.size(), 2u) << child.describe();
    ASSERT_EQ(err.size(), 3u) << child.describe();
    EXPECT_EQ(afterStamp(out[0]), "[DEBUG] [ka.core.types.kastring] debug line 1");
    EXPECT_EQ(afterStamp(out[1]), "[DEBUG] no category");
    EXPECT_EQ(afterStamp(err[0]), "[WARNING] [ka.core.object.kaobject] Property not found: color");
    EXPECT_EQ(afterStamp(err[1]), "[ERROR] [ka.core.types.kaany] error 42");
    EXPECT_EQ(afterStamp(err[2]), "[ka.core.io.kafile] level three");
    EXPECT_EQ(child.out.find("hidden debug"), std::string::npos);
    EXPECT_EQ(child.err.find("hidden debug"), std::string::npos);

    const long offset = 5 * 3600 + 30 * 60;
    // Allows one second either way. If the child ran within a single second, span is 2 and first
    // lies one second earlier, so three stamps are accepted.
    const long span = static_cast<long>(after - before) + 2;
    const long first = (static_cast<long>(before) + offset - 1) % 86400;
    std::vector<std::string> all = out;
    all.insert(all.end(), err.begin(), err.end());
    for (const std::string& line : all) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, stampPrefix()));
        const long stamped = std::stol(match[1]) * 3600 + std::stol(match[2]) * 60 + std::stol(match[3]);
        // The remainder handles midnight: with first at 86399 and a stamp of 000000, (0 - 86399 +
        // 86400) % 86400 is 1, which is within the span. A stamp earlier than first turns into a
        // number close to a whole day and fails.
        EXPECT_LE((stamped - first + 86400) % 86400, span) << "stamp of '" << line << "' is not the local time";
    }
}

TEST(KaDebugSinksChild, BrokenTcpConnection) {
    if (!kalyx::test::isTestChild()) {
        GTEST_SKIP() << "runs only as another test's child: KaDebugConsole tests";
    }
    std::signal(SIGPIPE, SIG_DFL); // a send that raised SIGPIPE would end this process
    KaDebug& logger = KaDebug::instance();
    logger.setConsoleLoggingEnabled(false);
    KaLoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    logger.setRemoteSink("127.0.0.1", listener.port(), true);

    logText(kError, nullptr, "first");
    ASSERT_TRUE(listener.accept(kTimeoutMs));
    EXPECT_NE(listener.readLine(kTimeoutMs).find("\"first\""), std::string::npos);

    // This side can no longer send: the next send fails with EPIPE.
    const int socket = KaDebugTestAccess::remoteSocket();
    ASSERT_GE(socket, 0);
    ASSERT_EQ(::shutdown(socket, SHUT_WR), 0);
    // This message is given up, not sent again later: the next one read from the new connection is
    // "reconnected".
    logText(kError, nullptr, "lost");
    EXPECT_EQ(KaDebugTestAccess::remoteSocket(), -1) << "a failed send drops the connection";

    logText(kError, nullptr, "reconnected");
    // The sink opened a new connection, so it has to be accepted anew before its line can be read.
    ASSERT_TRUE(listener.accept(kTimeoutMs));
    EXPECT_NE(listener.readLine(kTimeoutMs).find("\"reconnected\""), std::string::npos);

    // The peer goes away: messages are lost until a send fails, then the sink connects again.
    listener.closeConnection();
    int sent = 0;
    bool pending = false;
    // After the peer has closed, a send can still succeed locally, so the number of messages lost
    // is not fixed. Each round logs one line and waits up to 50 ms for a new connection; 200
    // rounds bound the wait to about ten seconds.
    while (!pending && sent < 200) {
        logText(kError, nullptr, "after close " + std::to_string(sent++));
        pending = listener.hasPendingConnection(50);
    }
    ASSERT_TRUE(pending);
    ASSERT_TRUE(listener.accept(kTimeoutMs));
    // The counter was raised after its use, so sent - 1 is the number of the last message. If
    // "after close 3" brought the new connection, sent is 4, and that very message must be the
    // first one on it.
    EXPECT_NE(listener.readLine(kTimeoutMs).find("\"after close " + std::to_string(sent - 1) + "\""),
              std::string::npos);
}

TEST(KaDebugConsole, BrokenTcpConnectionNeverEndsTheProcess) {
    // The proof is the child's normal end: a SIGPIPE with its default action would kill it, and
    // succeeded() would be false.
    const auto child = runTestInChild("KaDebugSinksChild.BrokenTcpConnection", {});
    EXPECT_TRUE(child.succeeded()) << child.describe();
}

TEST(KaDebugSinksChild, ListenerThatLogs) {
    if (!kalyx::test::isTestChild()) {
        GTEST_SKIP() << "runs only as another test's child: KaDebugConsole tests";
    }
    KaDebug& logger = KaDebug::instance();
    std::vector<std::string> seen;
    const std::uint64_t id = logger.addLineListener([&](const std::string& line) {
        seen.push_back(afterStamp(line));
        // The inner message does not contain "outer", which stops the recursion at one level. The
        // line is stored before the nested call, so the order in seen is outer, then inner.
        if (line.find("outer") != std::string::npos) {
            // Everything here takes the logger's lock again.
            KA_LOG_WARNING("ka.core.types.kastring") << "inner";
            logger.setAppName("changed in listener");
            logger.removeLineListener(logger.addLineListener([](const std::string&) {}));
        }
    });
    KA_LOG_WARNING("ka.core.types.kastring") << "outer";
    logger.removeLineListener(id);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "[WARNING] [ka.core.types.kastring] outer\n");
    EXPECT_EQ(seen[1], "[WARNING] [ka.core.types.kastring] inner\n");
}

TEST(KaDebugConsole, ListenerThatLogsDoesNotDeadlock) {
    ChildProcessOptions options;
    // If the logger held its lock while calling listeners, the child would hang. The time limit
    // turns that into a failed test instead of a test run that never ends.
    options.timeout = std::chrono::seconds(30);
    const auto child = runTestInChild("KaDebugSinksChild.ListenerThatLogs", options);
    EXPECT_FALSE(child.timedOut) << "deadlock";
    EXPECT_TRUE(child.succeeded()) << child.describe();
}

// The line pattern in checkThreadLines reads a single digit for the thread, so this must not
// exceed 10.
constexpr int kThreads = 8;
constexpr int kLinesPerThread = 250;

// The filler differs per thread in letter and length: thread 0 adds 100 times 'a', thread 7 adds
// 170 times 'h'. A line with a piece of another thread's line in it can therefore not equal the
// expected text.
std::string threadMessage(int thread, int line) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
           std::string(100 + 10 * thread, static_cast<char>('a' + thread));
}

// Empty when every thread's lines arrived whole, once each and in their own order.
std::string checkThreadLines(const std::vector<std::string>& lines) {
    // Expects 8 * 250 = 2000 lines, with the line feeds already removed. Counting first catches
    // lines missing from the end of a thread's sequence, which the loop would not notice.
    if (lines.size() != static_cast<std::size_t>(kThreads * kLinesPerThread)) {
        return "expected " + std::to_string(kThreads * kLinesPerThread) + " lines, got " + std::to_string(lines.size());
    }
    static const std::regex shape(R"(^\[WARNING\] \[ka\.core\.test\.threads\] thread (\d) line (\d+) )");
    int next[kThreads] = {};
    for (const std::string& line : lines) {
        const std::string rest = afterStamp(line);
        std::smatch match;
        if (!std::regex_search(rest, match, shape)) {
            return "malformed line: " + line;
        }
        const int thread = std::stoi(match[1]);
        const int number = std::stoi(match[2]);
        // The range check has to stand first, as it keeps a thread digit of 8 or 9 from indexing
        // past the array. Requiring exactly the next number finds lost, doubled and swapped lines,
        // and the full comparison finds damaged ones.
        const bool expected = thread < kThreads && number == next[thread] &&
                              rest == "[WARNING] [ka.core.test.threads] " + threadMessage(thread, number);
        if (!expected) {
            return "unexpected line: " + line;
        }
        ++next[thread];
    }
    return {};
}

// Works on its own copy, so the caller's lines stay as heard. The check for an empty line comes
// first because back() on an empty string is undefined.
std::vector<std::string> withoutLineFeeds(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
    }
    return lines;
}

TEST(KaDebugSinksChild, ConcurrentLines) {
    if (!kalyx::test::isTestChild()) {
        GTEST_SKIP() << "runs only as another test's child: KaDebugConsole tests";
    }
    KaDebug& logger = KaDebug::instance();
    TempDir dir;
    const fs::path file = dir.path() / "threads" / "run.log";
    logger.setLogFilePath(file.string());
    logger.setFileLoggingEnabled(true);
    std::mutex listenerMutex;
    std::vector<std::string> heard;
    const std::uint64_t id = logger.addLineListener([&](const std::string& line) {
        // The logging calls come from eight threads, so the shared vector gets a lock of its own
        // and does not depend on how the logger calls its listeners.
        std::lock_guard<std::mutex> lock(listenerMutex);
        heard.push_back(line);
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads are running.
        threads.emplace_back([t] {
            for (int n = 0; n < kLinesPerThread; ++n) {
                KA_LOG_WARNING("ka.core.test.threads") << threadMessage(t, n);
            }
        });
    }
    // Joining first ensures that the threads' logging calls have returned before the listener is
    // removed and the results are read without a lock.
    for (auto& thread : threads) {
        thread.join();
    }
    logger.removeLineListener(id);
    EXPECT_EQ(checkThreadLines(stampedLines(readFile(file))), "");
    EXPECT_EQ(checkThreadLines(withoutLineFeeds(heard)), "");
}

TEST(KaDebugConsole, LinesFromEightThreadsNeverInterleave) {
    ChildProcessOptions options;
    // Rule variables inherited from the surrounding environment could switch the warnings off, so
    // both are removed for the child.
    options.environment = {{"KA_LOGGING_RULES", std::nullopt}, {"KA_DEBUG_RULES", std::nullopt}};
    const auto child = runTestInChild("KaDebugSinksChild.ConcurrentLines", options);
    ASSERT_TRUE(child.succeeded()) << child.describe();
    // Warnings belong on the error stream, so the 2000 lines must be there unbroken and the output
    // stream must carry no log line.
    EXPECT_EQ(checkThreadLines(stampedLines(child.err)), "");
    EXPECT_TRUE(stampedLines(child.out).empty());
}

} // namespace

} // namespace ka_debug_sinks_test
