// What a save keeps of what was set on the file: owner, group, bits, ACL,
// attributes, and the marks that forbid any write.
#include "file_replacement_fixture.h"

#include <sys/acl.h>
#include <cctype>
#include <ostream>

namespace
{
using namespace file_replacement_fixture;

// What an administrator set on the file, and who saves it: after each save
// in turn the file holds the new bytes and exactly what is expected of its
// owner, group, bits, ACL and attributes.
struct Setting
{
  const char* what;
  uid_t owner;
  gid_t group;
  mode_t mode;
  const char* acl;         // in setfacl's words, or nullptr
  const char* attribute;   // an extended attribute's name, or nullptr
  std::vector<User> savers; // who saves, one after the other; uid 0 is root
  bool attribute_kept;
};

void PrintTo(const Setting& s, std::ostream* out) { *out << s.what; }

class KeepsWhatWasSet : public FileReplacementAsRoot, public ::testing::WithParamInterface<Setting>
{
};

TEST_P(KeepsWhatWasSet, SaveAfterSave)
{
  const Setting& s = GetParam();
  // The group folder a README reader makes: root's, writable by the group.
  ASSERT_EQ(::chown(folder.c_str(), 0, shared_group), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  write(file, "old", s.mode);
  ASSERT_EQ(::chown(file.c_str(), s.owner, s.group), 0);
  ASSERT_EQ(::chmod(file.c_str(), s.mode), 0);
  if (s.acl != nullptr)
  {
    acl_t acl = acl_from_text(s.acl);
    ASSERT_NE(acl, nullptr) << s.acl;
    const int set = acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    if (set != 0 && errno == ENOTSUP)
    {
      GTEST_SKIP() << "this file system has no ACLs";
    }
    ASSERT_EQ(set, 0);
  }
  if (s.attribute != nullptr)
  {
    if (::setxattr(file.c_str(), s.attribute, "kept", 4, 0) != 0 && errno == ENOTSUP)
    {
      GTEST_SKIP() << "this file system has no extended attributes";
    }
    ASSERT_EQ(attribute(file, s.attribute), "kept");
  }
  const struct stat set = lstat_of(file);
  const std::string acl_bytes = attribute(file, acl_name);

  uid_t owner = s.owner; // root's saves keep it; anybody else becomes it
  for (const User& saver : s.savers)
  {
    if (saver.uid != 0)
      owner = saver.uid;
    SCOPED_TRACE("saved by " + std::to_string(saver.uid));
    const int error = saver.uid == 0 ? file_replacement::replace(file.c_str(), new_bytes)
                                     : as_user(saver, [&] {
                                         return file_replacement::replace(file.c_str(), new_bytes);
                                       });
    ASSERT_EQ(error, 0) << file_replacement::reason(error);
    EXPECT_EQ(read(file), new_bytes);
    const struct stat now = lstat_of(file);
    EXPECT_EQ(now.st_uid, owner);
    EXPECT_EQ(now.st_gid, s.group);
    EXPECT_EQ(now.st_mode & 07777, set.st_mode & 07777) << std::oct << (now.st_mode & 07777);
    EXPECT_EQ(attribute(file, acl_name), acl_bytes) << "the ACL changed";
    if (s.attribute != nullptr)
    {
      EXPECT_EQ(attribute(file, s.attribute), s.attribute_kept ? "kept" : "(none)");
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
}

const User root{0, {}};
const User a{member_a, {member_a, shared_group}};
const User b{member_b, {member_b, shared_group}};
const User c{outsider, {outsider, shared_group}};

INSTANTIATE_TEST_SUITE_P(
    Settings, KeepsWhatWasSet,
    ::testing::Values(
        Setting{"group folder", 0, shared_group, 0664, nullptr, nullptr, {a, b, a}, false},
        Setting{"root keeps another owner", nobody, shared_group, 0640, nullptr, nullptr, {root, root},
                false},
        Setting{"an ACL lets one user write", 0, shared_group, 0644,
                "u::rw-,u:60012:rw-,g::r--,m::rw-,o::r--", nullptr, {c, root, c}, false},
        Setting{"an ACL keeps one user out", 0, shared_group, 0664,
                "u::rw-,u:65534:---,g::rw-,m::rw-,o::r--", nullptr, {root, a, b}, false},
        Setting{"a user attribute", 0, shared_group, 0664, nullptr, "user.origin", {root, a}, true},
        // Only root may set these: a member's save goes on without them.
        Setting{"a trusted attribute for root", 0, shared_group, 0664, nullptr, "trusted.origin",
                {root}, true},
        Setting{"a trusted attribute for a member", 0, shared_group, 0664, nullptr,
                "trusted.origin", {a}, false}),
    [](const ::testing::TestParamInfo<Setting>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });


TEST_F(FileReplacement, SavingKeepsThePermissionBitsWhateverTheUmask)
{
  const mode_t old_umask = ::umask(077); // a tight umask must not narrow the file
  for (const mode_t mode : {0600, 0640, 0664, 0644, 0400})
  {
    SCOPED_TRACE(mode);
    if (mode == 0400 && ::geteuid() != 0)
      continue; // only root may replace a file it may not write
    write(file, "1\r\n", mode);
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
    EXPECT_EQ(lstat_of(file).st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(read(file), new_bytes);
  }
  ::umask(old_umask);
}

TEST_F(FileReplacementAsRoot, ImmutableOrAppendOnlyFilesAreToldAsSuch)
{
  for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL})
  {
    SCOPED_TRACE(flag);
    write(file, "old", 0666);
    if (!set_flags(file, flag))
    {
      GTEST_SKIP() << "this file system has no such flags";
    }
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), file_replacement::immutable_file);
    EXPECT_EQ(as_user(nobody,
                      [&] {
                        return file_replacement::replace(file.c_str(), new_bytes) ==
                                       file_replacement::immutable_file
                                   ? 0
                                   : 1;
                      }),
              0);
    ASSERT_TRUE(set_flags(file, 0));
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
}
} // namespace
