/*
 * Tests PreferencesStore, a JSON-object file of text and boolean values held in memory and
 * replaced whole through a temporary file on each write. StoreFixture provides the folder, the
 * store path, reopen() for what a later run reads, and store() with an optional hook. The hook is
 * called with the changed keys once the new content is complete, and the tests use it to fail,
 * observe or kill a write at that point. Cases cover persistence, type separation, unreadable
 * files, write failures, crash safety, batches and file modes.
 */
#include "app/utils/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/unit/app/account/account_test_support.h"

namespace quorv::app::testing {
namespace {

using PreferencesStoreTest = StoreFixture;

TEST_F(PreferencesStoreTest, KeepsTextsAndBooleansAcrossRuns) {
    // Each setter and remove resolves to true when the file was written.
    auto prefs = store();
    EXPECT_TRUE(run(prefs->setString(QStringLiteral("username"), QStringLiteral("张三"))));
    EXPECT_TRUE(run(prefs->setBool(QStringLiteral("enable_ipv6"), true)));
    EXPECT_TRUE(run(prefs->setString(QStringLiteral("gone"), QStringLiteral("x"))));
    EXPECT_TRUE(run(prefs->remove(QStringLiteral("gone"))));

    const PreferencesStore next = reopen();
    EXPECT_EQ(next.getString(QStringLiteral("username")), QStringLiteral("张三"));
    EXPECT_EQ(next.getBool(QStringLiteral("enable_ipv6")), true);
    // A removed key must be absent on disk, not stored as empty.
    EXPECT_FALSE(next.contains(QStringLiteral("gone")));
    // A value read as the other type is absent, not converted.
    EXPECT_FALSE(next.getBool(QStringLiteral("username")).has_value());
    EXPECT_FALSE(next.getString(QStringLiteral("enable_ipv6")).has_value());
    // Only the user can read it, also after further replacements.
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // No group or other read or write bit may be set on the file.
    EXPECT_EQ(QFile::permissions(storePath()) & others, QFile::Permissions());
    EXPECT_TRUE(QFile::permissions(storePath()) & QFile::ReadOwner);
}

TEST_F(PreferencesStoreTest, AFileThatIsNotAJsonObjectReadsAsEmpty) {
    // A truncated object, an array and bytes that are not UTF-8 all read as an empty store instead
    // of failing.
    for (const QByteArray& content :
         {QByteArray("{\"username\":"), QByteArray("[1,2]"), QByteArray("\xff\xfe garbage")}) {
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_TRUE(reopen().keys().isEmpty()) << content.constData();
    }
}

TEST_F(PreferencesStoreTest, IgnoresStoredValuesOfOtherTypes) {
    QFile file(storePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Numbers, null and nested objects are dropped on load, so only the text key a and the boolean
    // key b remain.
    file.write(R"({"a":"text","b":false,"c":12,"d":null,"e":{"x":1}})");
    file.close();
    EXPECT_EQ(reopen().keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(PreferencesStoreTest, AFailedDiskWriteReportsFalseAndKeepsTheNewValueInMemory) {
    // The store's folder is a regular file, so nothing can be written below it.
    const QString blocker = folder() + QStringLiteral("/blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    PreferencesStore prefs(blocker + QStringLiteral("/preferences.json"));
    // The single setter reports false instead of throwing, unlike commit further down, and the new
    // value stays readable in memory.
    EXPECT_FALSE(run(prefs.setString(QStringLiteral("userId"), QStringLiteral("u1"))));
    EXPECT_EQ(prefs.getString(QStringLiteral("userId")), QStringLiteral("u1"));
}

TEST_F(PreferencesStoreTest, TheInMemoryCopyChangesWhenTheWriteStarts) {
    bool sawNewValue = false;
    std::shared_ptr<PreferencesStore> prefs;
    // The hook runs during the write, so reading the store from it shows whether memory was
    // already updated.
    prefs = store([&](const QStringList&) {
        sawNewValue = prefs->getString(QStringLiteral("k")) == QStringLiteral("new");
    });
    run(prefs->setString(QStringLiteral("k"), QStringLiteral("new")));
    EXPECT_TRUE(sawNewValue);
}

TEST_F(PreferencesStoreTest, ACrashBeforeTheRenameLeavesThePreviousFileReadable) {
    run(store()->setString(QStringLiteral("username"), QStringLiteral("before")));

    // The child's hook calls _exit(0) once the temporary file is complete but before the rename,
    // and the parent checks that exit code to prove that point was reached.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new content is complete under the temporary name; the process dies here.
        PreferencesStore dying(storePath(), [](const QStringList&) { ::_exit(0); });
        // Reaching the _exit(1) below means the write finished without the hook running.
        QCoro::waitFor(dying.setString(QStringLiteral("username"), QStringLiteral("after")));
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the write did not reach the point before the rename";

    // The file still holds the old value, so a replacement that never finished does not show
    // through.
    EXPECT_EQ(reopen().getString(QStringLiteral("username")), QStringLiteral("before"));
}

TEST_F(PreferencesStoreTest, AFailingWriteLeavesThePreviousFileAndPassesTheErrorOn) {
    bool fail = false;
    auto prefs = store([&](const QStringList&) {
        if (fail) {
            throw std::runtime_error("disk full");
        }
    });
    run(prefs->setString(QStringLiteral("username"), QStringLiteral("before")));
    fail = true;
    // The hook's exception is passed on with its message.
    EXPECT_EQ(failureOf(prefs->setString(QStringLiteral("username"), QStringLiteral("after"))),
              QStringLiteral("disk full"));
    EXPECT_EQ(reopen().getString(QStringLiteral("username")), QStringLiteral("before"));
    // No temporary file is left behind by a write that failed inside the process.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files),
              QStringList{QStringLiteral("preferences.json")});
}

TEST_F(PreferencesStoreTest, ABatchChangesSeveralKeysWithOneReplacementOfTheFile) {
    QList<QStringList> writes;
    // Records the key list of each file write; the setup writes are cleared so that only the batch
    // counts.
    auto prefs = store([&writes](const QStringList& keys) { writes.append(keys); });
    run(prefs->setString(QStringLiteral("gone"), QStringLiteral("x")));
    run(prefs->setString(QStringLiteral("kept"), QStringLiteral("k")));
    writes.clear();

    PreferencesStore::Batch batch;
    batch.setString(QStringLiteral("username"), QStringLiteral("张三"));
    batch.setBool(QStringLiteral("enable_ipv6"), true);
    batch.remove(QStringLiteral("gone"));
    batch.remove(QStringLiteral("servers"));  // removed, then set: the later change wins
    batch.setString(QStringLiteral("servers"), QStringLiteral("[]"));
    run(prefs->commit(std::move(batch)));

    // One write carries the batch's keys in first-change order, with servers listed once although
    // it was both removed and set.
    EXPECT_EQ(writes,
              (QList<QStringList>{{QStringLiteral("username"), QStringLiteral("enable_ipv6"),
                                   QStringLiteral("gone"), QStringLiteral("servers")}}));
    const PreferencesStore next = reopen();
    // The live store and a fresh read from disk must agree, and the untouched kept key survives.
    for (const PreferencesStore* view :
         {static_cast<const PreferencesStore*>(prefs.get()), &next}) {
        EXPECT_EQ(view->getString(QStringLiteral("username")), QStringLiteral("张三"));
        EXPECT_EQ(view->getBool(QStringLiteral("enable_ipv6")), true);
        EXPECT_FALSE(view->contains(QStringLiteral("gone")));
        EXPECT_EQ(view->getString(QStringLiteral("servers")), QStringLiteral("[]"));
        EXPECT_EQ(view->getString(QStringLiteral("kept")), QStringLiteral("k"));
    }
}

TEST_F(PreferencesStoreTest, AFailedBatchPutsTheValuesInUseBackAndPassesTheErrorOn) {
    bool fail = false;
    auto prefs = store([&fail](const QStringList&) {
        if (fail) {
            throw std::runtime_error("disk full");
        }
    });
    run(prefs->setString(QStringLiteral("username"), QStringLiteral("before")));
    fail = true;
    PreferencesStore::Batch batch;
    batch.setString(QStringLiteral("username"), QStringLiteral("after"));
    batch.setString(QStringLiteral("password"), QStringLiteral("secret"));
    // A failed commit undoes the batch in memory: password, which did not exist before, is gone
    // again, username is back to before, and no temporary file remains.
    EXPECT_EQ(failureOf(prefs->commit(std::move(batch))), QStringLiteral("disk full"));
    EXPECT_EQ(prefs->keys(), QStringList{QStringLiteral("username")});
    EXPECT_EQ(prefs->getString(QStringLiteral("username")), QStringLiteral("before"));
    EXPECT_EQ(reopen().getString(QStringLiteral("username")), QStringLiteral("before"));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files),
              QStringList{QStringLiteral("preferences.json")});

    // A write the file system refuses: its folder is a regular file.
    const QString blocker = folder() + QStringLiteral("/blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    PreferencesStore blocked(blocker + QStringLiteral("/preferences.json"));
    PreferencesStore::Batch refused;
    refused.setString(QStringLiteral("userId"), QStringLiteral("u1"));
    // Unlike setString, commit throws PreferencesWriteError when the file system refuses the
    // write, with a message starting with the fixed prefix, and the key does not stay in memory.
    try {
        run(blocked.commit(std::move(refused)));
        ADD_FAILURE() << "no error";
    } catch (const PreferencesWriteError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("偏好设置写入失败: ")))
            << error.what();
    }
    EXPECT_FALSE(blocked.contains(QStringLiteral("userId")));
}

TEST_F(PreferencesStoreTest, TheFileAndTheFoldersItCreatesAreTheUsersOnlyFromTheStart) {
    // A zero umask makes sure the modes checked below come from the store's own choices, not from
    // a restrictive process mask.
    const mode_t previousUmask = ::umask(0);
    const QString path = folder() + QStringLiteral("/appdata/quorv_vasko/preferences.json");
    QList<mode_t> besideModes;
    // The hook runs while only the temporary file exists beside the target, and it records the
    // permission bits of every file in that folder.
    PreferencesStore prefs(path, [&](const QStringList&) {
        // The new content is complete here, under its temporary name.
        const QDir parent = QFileInfo(path).dir();
        for (const QFileInfo& entry : parent.entryInfoList(QDir::Files | QDir::Hidden)) {
            struct stat info {};
            ::stat(QFile::encodeName(entry.filePath()).constData(), &info);
            besideModes.append(info.st_mode & 07777);
        }
    });
    run(prefs.setString(QStringLiteral("password"), QStringLiteral("protected form")));
    ::umask(previousUmask);

    const auto modeOf = [](const QString& file) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
        return info.st_mode & 07777;
    };
    // Exactly one file existed at that moment, already at 0600, and each folder the store created
    // is 0700.
    EXPECT_EQ(besideModes, QList<mode_t>{0600});
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder() + QStringLiteral("/appdata/quorv_vasko")), 0700u);
    EXPECT_EQ(modeOf(folder() + QStringLiteral("/appdata")), 0700u);
}

}  // namespace
}  // namespace quorv::app::testing
