/*
 * Exercises AppendFile, RotateIfLarger, CreateOwnerOnlyDirectories and KindOf against real files
 * in throwaway temp folders. The tests model one log shared by several writers, each AppendFile
 * holding its own handle. RotateIfLarger renames the current file aside once it passes a byte
 * limit, and the writers must then carry on in a new file under the original name, losing and
 * tearing no line. Every function under test returns a std::error_code that is false on success,
 * so ASSERT_FALSE means "worked" throughout. Platform branches cover POSIX modes, FIFOs and links
 * on one side and Windows symbolic links on the other.
 */
#include "host/platform/append_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/platform/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorv::host::platform {
namespace {

namespace fs = std::filesystem;

// Windows keeps each append through FILE_APPEND_DATA whole; Wine emulates it with a seek and a
// write, so two handles can interleave there (seen under Wine 8).
bool RunningUnderWine() {
#ifdef _WIN32
    // The probe is an export that only the emulated ntdll has; the tests that need whole appends
    // from two handles skip when it is found.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    // Off Windows there is no emulation to detect, so nothing is skipped.
    return false;
#endif
}

// Owns a uniquely named folder for one test or loop pass; the random suffix keeps cases and
// parallel runs from sharing files.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("quorv_append_test_" + std::to_string(random()));
        // create_directories throws on failure, so a test never runs against a folder that is not
        // there.
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps a cleanup failure from throwing out of a destructor.
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Plain concatenation through append: GCC 12 at -O3 warns falsely (-Wrestrict) on
// "text" + std::string.
template <typename... Parts>
std::string Join(const Parts&... parts) {
    // The fold appends the parts left to right, so Join("r", "3") gives "r3"; each part must be
    // something std::string::append accepts.
    std::string text;
    (text.append(parts), ...);
    return text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode compares bytes exactly as written; a missing file makes the stream fail at once,
    // so the result is an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller reads it back.
    std::ofstream(path, std::ios::binary) << content;
}

// ---------------------------------------------------------------------------------------------
// Following the path

TEST(AppendFile, WritesFollowThePathWhenItsFileIsMovedOrRemoved) {
    // Each case is one way the path can stop naming the file both writers have open.
    struct Case {
        const char* name;
        // Makes the path stop naming the file the writer has open.
        void (*move_away)(const fs::path& path, const fs::path& aside);
    };
    const Case cases[] = {
        {"rotated by another writer",
         [](const fs::path& path, const fs::path& aside) {
             bool renamed = false;
             // A limit of 0 makes any file with content qualify, here the 7 bytes of "before\n".
             ASSERT_FALSE(RotateIfLarger(path, 0, aside, renamed));
             ASSERT_TRUE(renamed);
         }},
        {"renamed by someone else",
         [](const fs::path& path, const fs::path& aside) { fs::rename(path, aside); }},
#ifndef _WIN32
        // Windows (and Wine) may keep the name of an open file until its last handle closes.
        {"removed", [](const fs::path& path, const fs::path&) { fs::remove(path); }},
#endif
    };
    // Per case: two writers open the same path, one line goes in, the path is moved away, and both
    // write again; both later lines must land in a new file at the original path, in write order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path path = temp.path() / "quorv_20250302.log";
        const fs::path aside = temp.path() / "aside.log";
        AppendFile writer;
        AppendFile other;
        // Both handles must be open before the move, so that each has to notice on its own that
        // its file no longer sits at the path.
        ASSERT_FALSE(writer.Open(path));
        ASSERT_FALSE(other.Open(path));
        ASSERT_FALSE(writer.Write("before\n"));
        c.move_away(path, aside);
        ASSERT_FALSE(writer.Write("after\n"));
        ASSERT_FALSE(other.Write("other after\n"));
        EXPECT_EQ(ReadFile(path), "after\nother after\n");
        // The "removed" case leaves nothing at aside, so its old content is only checked when the
        // file is there.
        if (fs::exists(aside)) {
            EXPECT_EQ(ReadFile(aside), "before\n");
        }
    }
}

TEST(AppendFile, WriteBeforeOpenFails) {
    AppendFile writer;
    EXPECT_FALSE(writer.IsOpen());
    // A write with no file open reports an error instead of creating one.
    EXPECT_TRUE(writer.Write("x\n"));
}

// ---------------------------------------------------------------------------------------------
// Rotation

TEST(RotateIfLarger, RenamesOnlyAboveTheLimit) {
    // The sizes straddle the limit to show the test is strictly greater: 999 and 1000 bytes stay,
    // 1001 is renamed.
    struct Case {
        std::uintmax_t size;
        bool renamed;
    };
    constexpr std::uintmax_t kLimit = 1000;
    for (const Case c : {Case{kLimit - 1, false}, Case{kLimit, false}, Case{kLimit + 1, true}}) {
        SCOPED_TRACE(c.size);
        TempDir temp;
        const fs::path path = temp.path() / "current.log";
        const fs::path rotated = temp.path() / "rotated.log";
        const std::string content(c.size, 'x');
        WriteFile(path, content);
        // renamed starts at the opposite of the expected outcome, so the check proves
        // RotateIfLarger sets it both ways.
        bool renamed = !c.renamed;
        EXPECT_FALSE(RotateIfLarger(path, kLimit, rotated, renamed));
        EXPECT_EQ(renamed, c.renamed);
        EXPECT_EQ(fs::exists(path), !c.renamed);
        // Whichever name the file ends up under must hold the original bytes unchanged.
        EXPECT_EQ(ReadFile(c.renamed ? rotated : path), content);
    }
}

TEST(RotateIfLarger, MissingFileIsLeftAlone) {
    TempDir temp;
    // Starting at true shows the call clears it; a missing file is no error and no target appears.
    bool renamed = true;
    EXPECT_FALSE(RotateIfLarger(temp.path() / "none.log", 0, temp.path() / "r.log", renamed));
    EXPECT_FALSE(renamed);
    EXPECT_FALSE(fs::exists(temp.path() / "r.log"));
}

// Four threads race to rotate one 5000-byte file past a 1000-byte limit, each to its own target r0
// to r3; exactly one rename may win, and the others must find nothing to do and still report no
// error.
TEST(RotateIfLarger, OfRotatorsStartingTogetherOnlyOneRenames) {
    TempDir temp;
    const fs::path path = temp.path() / "current.log";
    const std::string content(5000, 'x');
    WriteFile(path, content);
    // Each rotator has its own writer handle open, as each log side does.
    constexpr int kRotators = 4;
    std::vector<AppendFile> writers(kRotators);
    for (AppendFile& writer : writers) {
        ASSERT_FALSE(writer.Open(path));
    }
    // The latch releases every thread together so the rotations really overlap.
    std::latch start(kRotators);
    // vector<char> rather than vector<bool>, so each thread writes its own byte instead of a
    // shared packed word.
    std::vector<char> renamed(kRotators, 0);
    std::vector<std::error_code> errors(kRotators);
    {
        // The jthreads join when this block ends, so the results below are read only after every
        // rotator is done.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kRotators; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                bool done = false;
                errors[i] =
                    RotateIfLarger(path, 1000, temp.path() / Join("r", std::to_string(i)), done);
                renamed[i] = done;
            });
        }
    }
    int renames = 0;
    for (int i = 0; i < kRotators; ++i) {
        EXPECT_FALSE(errors[i]) << errors[i].message();
        if (renamed[i]) {
            ++renames;
            // The winner's target holds the whole original file; a loser must leave no file
            // behind.
            EXPECT_EQ(ReadFile(temp.path() / Join("r", std::to_string(i))), content);
        } else {
            EXPECT_FALSE(fs::exists(temp.path() / Join("r", std::to_string(i))));
        }
    }
    EXPECT_EQ(renames, 1);
    // Every writer goes on in one new file.
    for (AppendFile& writer : writers) {
        // After the one rename each of the four handles has to follow the path, which gives
        // exactly four lines in a fresh file.
        ASSERT_FALSE(writer.Write("line\n"));
    }
    EXPECT_EQ(ReadFile(path), "line\nline\nline\nline\n");
}

// getline drops the trailing newline without adding an empty element, so "a\nb\n" gives {"a",
// "b"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Two threads each write 2000 lines through their own handle and try to rotate at 8 KiB after
// every tenth line; every line must then appear exactly once across all files, and no file may
// grow far past the limit.
TEST(RotateIfLarger, WritersThatRotateEachOtherLoseNoLine) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not keep appends from two handles apart";
    }
    TempDir temp;
    const fs::path path = temp.path() / "current.log";
    constexpr int kWriters = 2;
    constexpr int kLines = 2000;
    constexpr int kCheckEvery = 10;
    constexpr std::uintmax_t kLimit = 8 * 1024;
    // The fill runs from 50 to 753 characters as n % 20 goes from 0 to 19, with 'a' for writer 0
    // and 'b' for writer 1, so no two lines are equal.
    const auto line = [](int writer, int n) {
        return Join("W", std::to_string(writer), "-", std::to_string(n), " ",
                    std::string(50 + 37 * (n % 20), static_cast<char>('a' + writer)));
    };
    std::vector<std::error_code> errors(kWriters);
    {
        std::latch start(kWriters);
        std::vector<std::jthread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                AppendFile writer;
                errors[w] = writer.Open(path);
                start.arrive_and_wait();
                // The loop stops at the first error, and that error stays in errors[w] for the
                // check after the join.
                for (int n = 0; n < kLines && !errors[w]; ++n) {
                    errors[w] = writer.Write(line(w, n) + "\n");
                    if (!errors[w] && n % kCheckEvery == kCheckEvery - 1) {
                        bool renamed = false;
                        // Writer and line number go into the target name, so two rotations never
                        // aim at the same file.
                        const fs::path rotated = temp.path() / Join("rotated_", std::to_string(w),
                                                                    "_", std::to_string(n), ".log");
                        errors[w] = RotateIfLarger(path, kLimit, rotated, renamed);
                    }
                }
            });
        }
    }
    for (const std::error_code& error : errors) {
        ASSERT_FALSE(error) << error.message();
    }
    std::map<std::string, int> seen;
    int files = 0;
    // A file grows past the limit by at most the lines both writers add before the next check.
    const std::uintmax_t bound = kLimit + 2 * kWriters * kCheckEvery * line(0, 19).size();
    for (const fs::directory_entry& entry : fs::directory_iterator(temp.path())) {
        ++files;
        EXPECT_LE(entry.file_size(), bound) << entry.path();
        for (const std::string& text : Lines(ReadFile(entry.path()))) {
            ++seen[text];
        }
    }
    // About 4000 lines averaging roughly 400 bytes cannot fit in a few 8 KiB files, so more than
    // ten files shows that rotation happened again and again.
    EXPECT_GT(files, 10);
    std::map<std::string, int> expected;
    for (int w = 0; w < kWriters; ++w) {
        for (int n = 0; n < kLines; ++n) {
            expected[line(w, n)] = 1;
        }
    }
    // The map holds counts, so a lost, duplicated or torn line shows up as a mismatch.
    EXPECT_EQ(seen, expected);
}

// ---------------------------------------------------------------------------------------------
// Folders, modes and entry kinds

TEST(FileSystem, CreateOwnerOnlyDirectoriesMakesEveryMissingLevel) {
    TempDir temp;
    const fs::path existing = temp.path() / "existing";
    fs::create_directories(existing);
    const fs::path leaf = existing / "quorv_vasko" / "logs";
    // Two levels are missing below a folder that already exists, and both must be made.
    ASSERT_FALSE(CreateOwnerOnlyDirectories(leaf));
    EXPECT_TRUE(fs::is_directory(leaf));
    // Again: nothing to do.
    EXPECT_FALSE(CreateOwnerOnlyDirectories(leaf));

    WriteFile(temp.path() / "plain", "x");
    // A regular file at the path, or on the way to it, is an error rather than something to
    // replace.
    EXPECT_TRUE(CreateOwnerOnlyDirectories(temp.path() / "plain"));
    EXPECT_TRUE(CreateOwnerOnlyDirectories(temp.path() / "plain" / "sub"));
}

#ifndef _WIN32
// Sets the process's umask for the lifetime of the object.
class ScopedUmask {
public:
    // umask returns the previous mask, which is kept for the destructor; the mask is process-wide,
    // so it applies to every thread while the object lives.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// lstat reports a link's own mode; 07777 keeps the permission, setuid, setgid and sticky bits and
// drops the file-type bits.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Under mask 022 a plain mkdir would give 0755 and a new file 0644, so the 0700 and 0600 expected
// here are stricter than the mask alone would leave.
TEST(FileSystem, NewLogFilesAndFoldersAreOwnerOnly) {
    // The usual mask, which leaves group and others able to read.
    ScopedUmask mask(022);
    TempDir temp;
    ::chmod(temp.path().c_str(), 0755);
    // base and logs both start out missing, so both levels are created by the call under test.
    const fs::path base = temp.path() / "quorv_vasko";
    const fs::path logs = base / "logs";
    ASSERT_FALSE(CreateOwnerOnlyDirectories(logs));
    EXPECT_EQ(ModeOf(base), 0700u);
    EXPECT_EQ(ModeOf(logs), 0700u);
    // A folder that was there keeps its mode.
    EXPECT_EQ(ModeOf(temp.path()), 0755u);

    const fs::path path = logs / "quorv_20250302.log";
    AppendFile writer;
    ASSERT_FALSE(writer.Open(path));
    ASSERT_FALSE(writer.Write("x\n"));
    EXPECT_EQ(ModeOf(path), 0600u);

    // The file that takes the name after a rotation too.
    bool renamed = false;
    // A limit of 0 forces the rotation; the next Write creates a new file under the old name,
    // which must be 0600 too, and the renamed file keeps its own 0600.
    ASSERT_FALSE(RotateIfLarger(path, 0, logs / "rotated.log", renamed));
    ASSERT_TRUE(renamed);
    ASSERT_FALSE(writer.Write("y\n"));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(logs / "rotated.log"), 0600u);
}

// Builds every kind of entry: a regular file, a folder, a link to each, a dangling link and a
// FIFO. Only the plain file and folder get their own kinds; links and special files are kOther,
// and a name that is absent is kMissing without an error.
TEST(FileSystem, KindOfNeverFollowsALink) {
    TempDir temp;
    const fs::path file = temp.path() / "file";
    const fs::path folder = temp.path() / "folder";
    WriteFile(file, "x");
    fs::create_directories(folder);
    fs::create_symlink(file, temp.path() / "file_link");
    fs::create_directory_symlink(folder, temp.path() / "folder_link");
    fs::create_symlink(temp.path() / "nothing", temp.path() / "dangling");
    ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        EntryKind kind;
    };
    const Case cases[] = {
        {"file", EntryKind::kPlainFile},  {"folder", EntryKind::kPlainFolder},
        {"file_link", EntryKind::kOther}, {"folder_link", EntryKind::kOther},
        {"dangling", EntryKind::kOther},  {"fifo", EntryKind::kOther},
        {"nothing", EntryKind::kMissing},
    };
    for (const Case& c : cases) {
        EntryKind kind = EntryKind::kMissing;
        EXPECT_FALSE(KindOf(temp.path() / c.name, kind)) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}
#else
// Without links or FIFOs, this only covers the plain kinds and the absent name.
TEST(FileSystem, KindOfPlainEntries) {
    TempDir temp;
    WriteFile(temp.path() / "file", "x");
    fs::create_directories(temp.path() / "folder");
    struct Case {
        const char* name;
        EntryKind kind;
    };
    const Case cases[] = {
        {"file", EntryKind::kPlainFile},
        {"folder", EntryKind::kPlainFolder},
        {"nothing", EntryKind::kMissing},
    };
    for (const Case& c : cases) {
        // kOther is preset because no case here expects it, so each result must have been written
        // by KindOf.
        EntryKind kind = EntryKind::kOther;
        EXPECT_FALSE(KindOf(temp.path() / c.name, kind)) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

TEST(FileSystem, KindOfNeverFollowsALink) {
    TempDir temp;
    fs::create_directories(temp.path() / "folder");
    const fs::path link = temp.path() / "folder_link";
    // Creating a directory link may need privileges; the test skips where creation fails or the
    // link does not resolve.
    if (!::CreateSymbolicLinkW(
            link.c_str(), (temp.path() / "folder").c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !fs::exists(link)) {
        GTEST_SKIP() << "no symbolic links here";
    }
    EntryKind kind = EntryKind::kMissing;
    EXPECT_FALSE(KindOf(link, kind));
    EXPECT_EQ(kind, EntryKind::kOther);
}
#endif

}  // namespace
}  // namespace quorv::host::platform
