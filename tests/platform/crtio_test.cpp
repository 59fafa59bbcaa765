/*
 * Tests the _open, _read, _write and _lseek calls on files in a temporary folder. They cover how
 * names split into folders, with both slash kinds accepted and drive prefixes refused. They also
 * cover the results and errno for bad arguments and wrong access modes. Last, a file created
 * without write permission must refuse later opens for writing.
 */
#include <errno.h>
#include <io.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

TEST(CrtIo, BackslashesSeparateFoldersAndDrivesNameNothing) {
    TempFolder root;
    root.put("a/b.txt", "xyz");
    root.enter("");
    struct Row {
        const char* name;
        bool opens;
        int error;
    };
    // A doubled backslash still opens the file, and a drive prefix fails with ENOENT like a
    // missing file. A folder fails with EACCES and an empty name with ENOENT. Each file that opens
    // must be the 3-byte "xyz".
    const Row rows[] = {
        {"a\\b.txt", true, 0},      {"a/b.txt", true, 0},       {".\\\\a\\b.txt", true, 0},
        {"c:\\a\\b.txt", false, ENOENT}, {"c:a\\b.txt", false, ENOENT}, {"", false, ENOENT},
        {"a", false, EACCES},       {".\\", false, EACCES},     {"a\\none.txt", false, ENOENT},
    };
    for (const Row& row : rows) {
        // Cleared so that an errno left by an earlier row cannot pass the check.
        errno = 0;
        int fd = _open(row.name, _O_RDONLY | _O_BINARY);
        EXPECT_EQ(fd >= 0, row.opens) << row.name;
        if (fd >= 0) {
            EXPECT_EQ(_filelength(fd), 3) << row.name;
            _close(fd);
        } else {
            EXPECT_EQ(errno, row.error) << row.name;
        }
    }
}

TEST(CrtIo, ReadWriteSeekAndTheirArgumentChecks) {
    TempFolder root;
    root.enter("");
    int fd = _open("out.bin", _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_write(fd, "hello", 5), 5);
    EXPECT_EQ(_tell(fd), 5);
    char one = 0;
    EXPECT_EQ(_read(fd, &one, 1), -1);  // opened for writing only
    errno = 0;
    EXPECT_EQ(_write(fd, nullptr, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    // A count above INT_MAX, which the int result could not report, is refused.
    EXPECT_EQ(_write(fd, "x", 0x80000000u), -1);
    EXPECT_EQ(_lseek(fd, -1, SEEK_SET), -1);
    EXPECT_EQ(_lseek(fd, 0, 7), -1);
    // Seeking past the end succeeds.
    EXPECT_EQ(_lseek(fd, 10, SEEK_SET), 10);  // past the end is allowed
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(_close(-1), -1);

    fd = _open("out.bin", _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    char buffer[8] = {};
    EXPECT_EQ(_write(fd, "x", 1), -1);  // opened for reading only
    EXPECT_EQ(_read(fd, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // At end of file a read answers 0, not -1, and the same holds after seeking to 100, past the 5
    // bytes.
    EXPECT_EQ(_read(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(_lseek(fd, 100, SEEK_SET), 100);
    EXPECT_EQ(_read(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(_read(fd, nullptr, 4), -1);
    _close(fd);
    EXPECT_EQ(_read(-1, buffer, 1), -1);
    EXPECT_EQ(_filelength(-1), -1);
}

TEST(CrtIo, CreatingWithoutWritePermissionMakesAReadOnlyFile) {
    TempFolder root;
    root.enter("");
    int fd = _open("ro.bin", _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_write(fd, "a", 1), 1);  // the descriptor that created it may write
    _close(fd);
    // Skipped as root, whose opens are not held to the file's permissions.
    if (geteuid() != 0) {
        EXPECT_LT(_open("ro.bin", _O_WRONLY | _O_BINARY), 0);
    }
    EXPECT_GE(fd = _open("ro.bin", _O_RDONLY), 0);
    _close(fd);
}
