/*
 * Table test for ArchiveExtraction::refusal, which judges an archive entry from its path, file
 * type and link target. Each row states whether the entry must be refused; the test compares only
 * whether a refusal is present, not what it says. No archive is opened and nothing is written to
 * disk.
 */
#include "platform/ArchiveExtraction.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

struct EntryCase
{
    // Becomes part of the GoogleTest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    const char *path;
    unsigned type;
    // A symbolic link's target counts from the folder of the link: "../../share/readme" in lib/x
    // stays inside, while "../../etc" in lib climbs one level above the root. A hard link's target
    // counts from the archive root, so "../a" is refused even for bin/b.
    const char *target;
    bool hardLink;
    bool refused;
};

class ArchiveEntryRefusal : public ::testing::TestWithParam<EntryCase>
{
};

TEST_P(ArchiveEntryRefusal, FollowsTheRules)
{
    const EntryCase &c = GetParam();
    EXPECT_EQ(ArchiveExtraction::refusal(c.path, c.type, c.target, c.hardLink).has_value(), c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveExtraction, ArchiveEntryRefusal,
    ::testing::Values(EntryCase{"plain_file", "bin/ostrani", S_IFREG, "", false, false},
                      EntryCase{"folder", "share/", S_IFDIR, "", false, false},
                      EntryCase{"dot_prefix", "./bin/ostrani", S_IFREG, "", false, false},
                      EntryCase{"climbing_name", "../x", S_IFREG, "", false, true},
                      EntryCase{"climbing_inside_a_name", "a/../../x", S_IFREG, "", false, true},
                      EntryCase{"absolute_name", "/etc/passwd", S_IFREG, "", false, true},
                      EntryCase{"empty_name", "./", S_IFDIR, "", false, true},
                      EntryCase{"link_beside", "lib/a.so", S_IFLNK, "a.so.1", false, false},
                      EntryCase{"link_up_and_down", "lib/x/a", S_IFLNK, "../../share/readme", false, false},
                      EntryCase{"link_above_the_root", "lib/a", S_IFLNK, "../../etc", false, true},
                      EntryCase{"absolute_link", "lib/a", S_IFLNK, "/etc/passwd", false, true},
                      EntryCase{"link_down_then_up", "a", S_IFLNK, "b/../..", false, true},
                      EntryCase{"hard_link_inside", "bin/b", S_IFREG, "bin/a", true, false},
                      EntryCase{"hard_link_outside", "bin/b", S_IFREG, "../a", true, true},
                      EntryCase{"hard_link_absolute", "bin/b", S_IFREG, "/etc/passwd", true, true},
                      EntryCase{"character_device", "dev/null", S_IFCHR, "", false, true},
                      EntryCase{"block_device", "dev/sda", S_IFBLK, "", false, true},
                      EntryCase{"fifo", "pipe", S_IFIFO, "", false, true},
                      EntryCase{"socket", "socket", S_IFSOCK, "", false, true}),
    [](const ::testing::TestParamInfo<EntryCase> &info) { return std::string(info.param.name); });

} // namespace
