// What a save keeps of what was set on the file: owner, group, bits, ACL,
// attributes, and the marks that forbid any write.
#include "file_replacement_fixture.h"

#include <acl/libacl.h>
#include <cctype>
#include <ostream>
#include <sys/acl.h>
#include <tuple>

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
  const char* acl;          // in setfacl's words, or nullptr
  const char* attribute;    // an extended attribute's name, or nullptr
  std::vector<User> savers; // who saves, one after the other; uid 0 is root
  bool attribute_kept;
  const char* folder_acl = nullptr; // the folder's default ACL, in setfacl's words
  mode_t folder_mode = 0775;
};

// Who of the users the cases name may read and who may write the file.
std::string who_may_use(const std::string& path)
{
  const User users[] = {{0, {}},
                        {nobody, {nobody}},
                        {member_a, {member_a, shared_group}},
                        {member_b, {member_b, shared_group}},
                        {outsider, {outsider}}};
  std::string rights;
  for (const User& user : users)
    for (const int flags : {O_RDONLY, O_WRONLY})
      rights += as_user(user,
                        [&] {
                          const int fd = ::open(path.c_str(), flags | O_NOFOLLOW);
                          if (fd >= 0)
                            ::close(fd);
                          return fd >= 0 ? 0 : 1;
                        }) == 0
                    ? (flags == O_RDONLY ? "r" : "w")
                    : "-";
  return rights;
}

void PrintTo(const Setting& s, std::ostream* out) { *out << s.what; }

class KeepsWhatWasSet : public FileReplacementAsRoot, public ::testing::WithParamInterface<Setting>
{
};

TEST_P(KeepsWhatWasSet, SaveAfterSave)
{
  const Setting& s = GetParam();
  // The group folder a README reader makes: root's, writable by the group.
  ASSERT_EQ(::chown(folder.c_str(), 0, shared_group), 0);
  ASSERT_EQ(::chmod(folder.c_str(), s.folder_mode), 0);
  write(file, "old", s.mode);
  ASSERT_EQ(::chown(file.c_str(), s.owner, s.group), 0);
  ASSERT_EQ(::chmod(file.c_str(), s.mode), 0);
  if (s.attribute != nullptr)
  {
    if (::setxattr(file.c_str(), s.attribute, "kept", 4, 0) != 0 && errno == ENOTSUP)
    {
      GTEST_SKIP() << "this file system has no extended attributes";
    }
    ASSERT_EQ(attribute(file, s.attribute), "kept");
  }
  // The folder's default ACL once the file is there: the file has only
  // what it was given.
  const std::tuple<std::string, acl_type_t, const char*> acls[] = {
      {file, ACL_TYPE_ACCESS, s.acl}, {folder, ACL_TYPE_DEFAULT, s.folder_acl}};
  for (const auto& [path, type, text] : acls)
  {
    if (text == nullptr)
      continue;
    acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr) << text;
    const int set = acl_set_file(path.c_str(), type, acl);
    acl_free(acl);
    if (set != 0 && errno == ENOTSUP)
    {
      GTEST_SKIP() << "this file system has no ACLs";
    }
    ASSERT_EQ(set, 0);
  }
  const struct stat set = lstat_of(file);
  const std::string acl_bytes = attribute(file, acl_name);

  // Every save keeps the owner, and so who may use the file: root's gives
  // the new file the old one's owner, anybody else's rewrites another
  // user's file in place. As another user writes it, the system takes its
  // set-user-ID bit away, and set-group-ID where the group may run it.
  const uid_t owner = s.owner;
  mode_t mode = set.st_mode & 07777;
  const std::string rights = who_may_use(file);
  for (const User& saver : s.savers)
  {
    if (saver.uid != 0 && saver.uid != owner)
      mode &= (mode & S_IXGRP) ? ~static_cast<mode_t>(06000) : ~static_cast<mode_t>(S_ISUID);
    SCOPED_TRACE("saved by " + std::to_string(saver.uid));
    const int error =
        saver.uid == 0
            ? file_replacement::replace(file.c_str(), new_bytes)
            : as_user(saver, [&] { return file_replacement::replace(file.c_str(), new_bytes); });
    ASSERT_EQ(error, 0) << file_replacement::system_reason(error);
    EXPECT_EQ(read(file), new_bytes);
    const struct stat now = lstat_of(file);
    EXPECT_EQ(now.st_uid, owner);
    EXPECT_EQ(now.st_gid, s.group);
    EXPECT_EQ(now.st_mode & 07777, mode) << std::oct << (now.st_mode & 07777);
    EXPECT_EQ(attribute(file, acl_name), acl_bytes) << "the ACL changed";
    EXPECT_EQ(who_may_use(file), rights) << "root, nobody, a, b, outsider: read, write";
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
        Setting{"root keeps another owner",
                nobody,
                shared_group,
                0640,
                nullptr,
                nullptr,
                {root, root},
                false},
        Setting{"an ACL lets one user write",
                0,
                shared_group,
                0644,
                "u::rw-,u:60012:rw-,g::r--,m::rw-,o::r--",
                nullptr,
                {c, root, c},
                false},
        Setting{"an ACL keeps one user out",
                0,
                shared_group,
                0664,
                "u::rw-,u:65534:---,g::rw-,m::rw-,o::r--",
                nullptr,
                {root, a, b},
                false},
        Setting{"a user attribute", 0, shared_group, 0664, nullptr, "user.origin", {root, a}, true},
        // Only root may set these: a member's save keeps them on root's
        // file, which it rewrites in place, and goes on without them on
        // the member's own file.
        Setting{"a trusted attribute for root",
                0,
                shared_group,
                0664,
                nullptr,
                "trusted.origin",
                {root},
                true},
        Setting{"a trusted attribute for a member",
                0,
                shared_group,
                0664,
                nullptr,
                "trusted.origin",
                {a},
                true},
        // The member's own file: the rename, which only root may give it.
        Setting{"a trusted attribute on a member's own file",
                member_a,
                shared_group,
                0664,
                nullptr,
                "trusted.origin",
                {a},
                false},
        // A user of the folder's group outside the file's: the group stays
        // the file's.
        Setting{"an ACL lets one user outside the group write",
                nobody,
                nobody,
                0660,
                "u::rw-,u:60012:rw-,g::rw-,m::rw-,o::---",
                nullptr,
                {c, root, c},
                false},
        Setting{"the folder's default ACL, the file none",
                0,
                shared_group,
                0660,
                nullptr,
                nullptr,
                {root, a},
                false,
                "u::rwx,u:daemon:rwx,g::rwx,m::rwx,o::r-x"},
        Setting{"the folder's default ACL, the file its own",
                0,
                shared_group,
                0664,
                "u::rw-,u:60012:rw-,g::rw-,m::rw-,o::r--",
                nullptr,
                {root, a},
                false,
                "u::rwx,u:daemon:rwx,g::rwx,m::rwx,o::r-x"},
        // A saver outside the file's group, where the folder would give a
        // new file that group all the same.
        Setting{"a set-group-ID folder anybody may write",
                0,
                shared_group,
                0666,
                nullptr,
                nullptr,
                {User{nobody, {nobody}}, c},
                false,
                nullptr,
                02777},
        // The member may write another user's file by an ACL entry; the
        // owner keeps it.
        Setting{"an ACL lets a member write another user's file",
                nobody,
                nobody,
                0600,
                "u::rw-,u:60010:rw-,g::---,m::rw-,o::---",
                nullptr,
                {a, a},
                false},
        Setting{"set-user-ID and set-group-ID bits",
                0,
                shared_group,
                06664,
                nullptr,
                nullptr,
                {root, a, b},
                false}),
    [](const ::testing::TestParamInfo<Setting>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A file made where none was: 0644, or 0664 in a set-group-ID folder that
// its group may write, whatever the saver's umask.
TEST_F(FileReplacement, ANewFilesModeIsNeverTheUmasks)
{
  struct Case
  {
    const char* what;
    mode_t folder_mode;
    mode_t file_mode;
  };
  const Case cases[] = {
      {"a folder of its owner's", 0755, 0644},
      {"a set-group-ID folder the group may write", 02775, 0664},
      {"a set-group-ID folder only its owner may write", 02755, 0644},
  };
  for (const Case& c : cases)
    for (const mode_t umask : {000, 022, 077})
    {
      SCOPED_TRACE(std::string(c.what) + ", umask 0" + std::to_string(umask));
      ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
      const mode_t old_umask = ::umask(umask);
      const int error = file_replacement::replace(file.c_str(), new_bytes);
      ::umask(old_umask);
      EXPECT_EQ(error, 0) << file_replacement::system_reason(error);
      EXPECT_EQ(lstat_of(file).st_mode & 07777, c.file_mode)
          << std::oct << (lstat_of(file).st_mode & 07777);
      EXPECT_EQ(read(file), new_bytes);
      ::unlink(file.c_str());
    }
}

// In a folder whose default ACL says what new files get, a file made where
// none was gets that, as any program's new file would, whatever the umask.
TEST_F(FileReplacement, ANewFileTakesTheFoldersDefaultACL)
{
  acl_t acl = acl_from_text("u::rwx,u:60012:rw-,g::r-x,m::rwx,o::r-x");
  ASSERT_NE(acl, nullptr);
  const int set = acl_set_file(folder.c_str(), ACL_TYPE_DEFAULT, acl);
  acl_free(acl);
  if (set != 0 && errno == ENOTSUP)
  {
    GTEST_SKIP() << "this file system has no ACLs";
  }
  ASSERT_EQ(set, 0);
  for (const mode_t umask : {022, 077})
  {
    SCOPED_TRACE("umask 0" + std::to_string(umask));
    const mode_t old_umask = ::umask(umask);
    const int error = file_replacement::replace(file.c_str(), new_bytes);
    ::umask(old_umask);
    ASSERT_EQ(error, 0) << file_replacement::system_reason(error);
    EXPECT_EQ(read(file), new_bytes);
    acl_t made = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(made, nullptr);
    char* text = acl_to_any_text(made, nullptr, ',', 0);
    EXPECT_STREQ(text, "user::rw-,user:60012:rw-,group::r-x,mask::rw-,other::r--");
    acl_free(text);
    acl_free(made);
    EXPECT_EQ(lstat_of(file).st_mode & 07777, 0664u) << std::oct << lstat_of(file).st_mode;
    ::unlink(file.c_str());
  }
}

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
