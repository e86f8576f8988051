// The replacement of a file in a folder that others may write in. Runs with
// the write failure shim preloaded, which stays idle until a case sets its
// mode.
#include "file_replacement.h"

#include <gtest/gtest.h>

#include <sys/acl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <linux/fs.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The links owned by this id are the ones root's saves must refuse, and the same id is the
// ordinary saver in most cases that drop root.
constexpr uid_t nobody = 65534;
// Users and a group that need not exist: the kernel only sees numbers.
constexpr uid_t member_a = 60010;
constexpr uid_t member_b = 60011;
constexpr uid_t outsider = 60012;
// In SaveAfterSave this group owns the folder, so members can write in it through the group bits
// alone.
constexpr gid_t shared_group = 60001;
// These 23 bytes hold CRLF line ends, so read and write below open files in binary mode and
// compare them byte for byte.
const std::string new_bytes = "1\r\n2\r\n0\r\n1\r\n0\r\n150\r\n1\r\n";
// Linux exposes the access ACL under this attribute name, so comparing its raw bytes compares the
// whole ACL.
const char* const acl_name = "system.posix_acl_access";

std::string read(const std::string& path)
{
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed assertion in here records the failure but returns only from this helper, so the calling
// test runs on.
void write(const std::string& path, const std::string& bytes, mode_t mode)
{
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // anything else looks at it. An existing file is truncated and keeps its inode and owner.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  // The umask cuts the mode of a newly made file, and an existing file keeps its old one; chmod
  // gives exactly the bits asked for.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Describes a link itself, not its target. For a missing path the zeroed struct comes back, so
// st_ino is 0.
struct stat lstat_of(const std::string& path)
{
  struct stat info = {};
  ::lstat(path.c_str(), &info);
  return info;
}

// Hidden names are listed too, so a leftover temporary file shows up whatever it is called. The
// sort is needed because directory order is unspecified.
std::vector<std::string> names_in(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An extended attribute's bytes, or "(none)".
std::string attribute(const std::string& path, const char* name)
{
  // A value longer than this buffer makes lgetxattr fail and so reads as "(none)" as well.
  char value[4096];
  const ssize_t length = ::lgetxattr(path.c_str(), name, value, sizeof value);
  // The length is passed on because attribute values, ACLs above all, may hold zero bytes and have
  // no terminator.
  return length < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(length));
}

struct User
{
  uid_t uid;
  std::vector<gid_t> groups; // the first is the primary group
};

// Runs what in a child with the given user's ids, and returns its result.
int as_user(const User& user, const std::function<int()>& what)
{
  // Ids are dropped in a child because the test process must stay root for the next step. The
  // child works on a copy of memory: what it changes through captured references is lost, and only
  // its exit status comes back.
  const pid_t child = ::fork();
  if (child == 0)
  {
    // Without a group list the group number equals the user number, so nobody runs with group
    // 65534.
    const gid_t primary = user.groups.empty() ? user.uid : user.groups.front();
    // The user id goes last: once root is given up, the groups can no longer be changed. Setting
    // the real, effective and saved ids together leaves no way back to root.
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 ||
        ::setresgid(primary, primary, primary) != 0 || ::setresuid(user.uid, user.uid, user.uid) != 0)
      ::_exit(255);
    ::_exit(what());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 255 means the ids could not be taken, 254 that the child did not exit by itself, for instance
  // because a signal ended it. Results must fit in 8 bits; EACCES, which is 13, does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

// The empty list also drops root's supplementary groups, so the user has no group but the one
// numbered like the uid.
int as_user(uid_t uid, const std::function<int()>& what) { return as_user(User{uid, {}}, what); }

class FileReplacement : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/file-replacement-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    top = name;
    // mkdtemp makes the folder 0700; without this the users of as_user could not pass through it.
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    // The folder of the settings file, which anybody may write in, and a
    // root-only file elsewhere, which no save may ever touch.
    folder = top + "/shared";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // The umask applies to mkdir, so 022 would have left 0755 and shut other users out.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    secret = top + "/secret";
    write(secret, "secret", 0600);
    // Only the path is set. Each test makes the file, a link or nothing at all there.
    file = folder + "/Mirtavelonquis.ini";
  }

  void TearDown() override
  {
    ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
    ::unsetenv("MIRTAVELONQUIS_SHIM_FOLDER");
    ::unsetenv("MIRTAVELONQUIS_SHIM_LOG");
    // SetUp may have stopped before making a folder, as it does when a root-only case is skipped;
    // TearDown runs even then.
    if (top.empty())
      return;
    // An immutable or append-only file cannot be removed, so a test that stopped early would leave
    // the tree behind. The result is ignored because the file may be missing.
    set_flags(file, 0);
    fs::remove_all(top);
  }

  // Checks content, bits and owner, since a save through a link could alter one without the
  // others.
  void expect_secret_untouched()
  {
    EXPECT_EQ(read(secret), "secret");
    const struct stat info = lstat_of(secret);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }

  // The file's inode flags (chattr's), where the file system has them.
  static bool set_flags(const std::string& path, int flags)
  {
    // O_NOFOLLOW refuses a link, so its target's flags are not changed, and O_NONBLOCK keeps the
    // open from waiting on a FIFO without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
      return false;
    // The call sets the whole flag word, so passing 0 clears the flags a test has set.
    const bool done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  // The mode travels in the environment, so it stays on for later saves and is inherited by forked
  // children until it is unset. Call it after preparing the files.
  void shim(const char* mode)
  {
    ::setenv("MIRTAVELONQUIS_SHIM_FOLDER", folder.c_str(), 1);
    ::setenv("MIRTAVELONQUIS_SHIM_MODE", mode, 1);
  }

public:
  void link(const std::string& target, const std::string& at, uid_t owner)
  {
    // The target is stored as given: a relative one is resolved from the link's own folder, and it
    // need not exist.
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
    // lchown changes the link, where chown would change the file it leads to. Group -1 leaves the
    // group as it is.
    ASSERT_EQ(::lchown(at.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }

public:
  // Public because the case tables' lambdas reach the paths through a FileReplacement&, which
  // protected access would refuse even inside a derived test.
  std::string top, folder, secret, file;
};

// Cases that need other users' files and ids; skipped for everybody else.
class FileReplacementAsRoot : public FileReplacement
{
protected:
  void SetUp() override
  {
    if (::geteuid() != 0)
    {
      GTEST_SKIP() << "only root can make files and links of other users";
    }
    // Reached by root only. The skip above returns first, so top stays empty and TearDown has
    // nothing to remove.
    FileReplacement::SetUp();
  }
};

// Runs as root, for whom the kernel's file permissions would stop nothing, so each refusal has to
// come from the link checks themselves.
TEST_F(FileReplacementAsRoot, LinksThatMayNotBeFollowed)
{
  struct Case
  {
    const char* what;
    // Makes the links; returns the path to save to.
    std::function<std::string(FileReplacement&)> make;
    int error;
  };
  const Case cases[] = {
      {"the file is another user's link",
       [](FileReplacement& t) {
         t.link(t.secret, t.file, nobody);
         return t.file;
       },
       file_replacement::foreign_link},
      {"a relative link of that user",
       [](FileReplacement& t) {
         // Resolved from the shared folder, so it leads to top/secret, the same file as in the
         // case above.
         t.link("../secret", t.file, nobody);
         return t.file;
       },
       file_replacement::foreign_link},
      {"a folder on the way is that user's link",
       [](FileReplacement& t) {
         // The last name on this path is a regular file; only the link in the middle is foreign,
         // so checking the final name alone would miss it.
         t.link(t.top, t.folder + "/up", nobody);
         return t.folder + "/up/secret";
       },
       file_replacement::foreign_link},
      {"an own link leads to that user's link",
       [](FileReplacement& t) {
         // The first link belongs to the saver and passes; the second does not. The owner check
         // must be repeated for each link of a chain.
         t.link(t.secret, t.folder + "/theirs", nobody);
         t.link("theirs", t.file, ::geteuid());
         return t.file;
       },
       file_replacement::foreign_link},
      // What a user of the folder can make of any link of root's where the
      // kernel does not protect hard links.
      {"a hard link to root's own link",
       [](FileReplacement& t) {
         // The link made here belongs to root, so its owner gives no ground for refusal. linkat
         // with flags 0 gives the link itself a second name in the folder, and that is what the
         // different error stands for.
         const std::string roots = t.top + "/roots-link";
         t.link(t.secret, roots, 0);
         EXPECT_EQ(::linkat(AT_FDCWD, roots.c_str(), AT_FDCWD, t.file.c_str(), 0), 0);
         return t.file;
       },
       file_replacement::shared_link},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path = c.make(*this);
    // Taken after the links are made, so the comparison below shows only what the save added or
    // removed. The list also drives the cleanup, without which the next symlink at the same path
    // would fail.
    const std::vector<std::string> before = names_in(folder);
    EXPECT_EQ(file_replacement::replace(path.c_str(), new_bytes), c.error);
    int error = 0;
    EXPECT_EQ(file_replacement::open_for_reading(path.c_str(), error), -1) << "read through the link";
    EXPECT_EQ(error, c.error);
    expect_secret_untouched();
    EXPECT_EQ(names_in(folder), before) << "something was written in the folder";
    // The messages are in French; this one must tell the user that a symbolic link is the cause.
    EXPECT_NE(file_replacement::reason(c.error).find("lien symbolique"), std::string::npos);
    for (const std::string& name : before)
      ::unlink((folder + "/" + name).c_str());
  }
}

TEST_F(FileReplacementAsRoot, LinksOfRootOrOfTheUserAreFollowedAndStay)
{
  // The saves run as an ordinary user who owns the folder; root's link and
  // the user's own are followed, relative or absolute, to the file or to a
  // folder on the way.
  ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  const std::string target = folder + "/real.ini";
  struct Case
  {
    const char* what;
    std::string link_target, link_at, save_to;
    uid_t owner;
  };
  const Case cases[] = {
      {"root's absolute link", target, file, file, 0},
      {"root's relative link", "real.ini", file, file, 0},
      {"the user's own link", "real.ini", file, file, nobody},
      {"root's link to the folder", folder, top + "/via", top + "/via/real.ini", 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    write(target, "old", 0640);
    // write ran as root, so a file it has just made is root's; the saver has to own it to write it
    // under mode 0640.
    ASSERT_EQ(::chown(target.c_str(), nobody, nobody), 0);
    link(c.link_target, c.link_at, c.owner);
    const std::string save_to = c.save_to;
    // A 0 also rules out the helper's own 254 and 255.
    EXPECT_EQ(as_user(nobody, [&] { return file_replacement::replace(save_to.c_str(), new_bytes); }),
              0);
    EXPECT_TRUE(S_ISLNK(lstat_of(c.link_at).st_mode)) << "the link was replaced";
    EXPECT_EQ(read(target), new_bytes);
    EXPECT_EQ(lstat_of(target).st_mode & 07777, 0640u);
    // A link inside the folder counts beside real.ini, which makes 2. The link "via" lies in top,
    // so there only real.ini is left, which makes 1.
    EXPECT_EQ(names_in(folder).size(), c.link_at == file ? 2u : 1u) << "a stray file";
    ::unlink(c.link_at.c_str());
    ::unlink(target.c_str());
  }
}

// The user owns the folder, so the kernel would let them rename a new file over root's. The
// refusal must come from the permissions of the file itself.
TEST_F(FileReplacementAsRoot, AnOrdinaryUserMayNotReplaceAFileTheyMayNotWrite)
{
  ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  for (const mode_t mode : {0444, 0644})
  {
    SCOPED_TRACE(mode);
    write(file, "old", mode); // root's, so 0644 is read-only for the user as well
    EXPECT_EQ(as_user(nobody, [&] { return file_replacement::replace(file.c_str(), new_bytes); }),
              EACCES);
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
}

// What an administrator set on the file, and who saves it: after each save
// in turn the file holds the new bytes and exactly what is expected of its
// owner, group, bits, ACL and attributes.
struct Setting
{
  // Also becomes the test's name, so two settings must still differ once their punctuation and
  // spaces are underscores.
  const char* what;
  uid_t owner;
  gid_t group;
  mode_t mode;
  const char* acl;         // in setfacl's words, or nullptr
  const char* attribute;   // an extended attribute's name, or nullptr
  // Each saver starts from the file the one before left, so a loss that builds up over several
  // saves is caught.
  std::vector<User> savers; // who saves, one after the other; uid 0 is root
  // Looked at only when attribute is set.
  bool attribute_kept;
};

// Without this, GoogleTest would print a failing parameter as raw bytes. It is found by argument
// lookup, so it must stay in Setting's namespace.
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
  // chown can clear the set-id bits, so the mode is set again after it. The ACL follows later
  // because a chmod on a file with an ACL rewrites the ACL's mask.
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
  // Read back instead of taken from s.mode, because an ACL changes the group bits: with mode 0644
  // and mask rw- the file shows 0664, and that is what each save must keep.
  const struct stat set = lstat_of(file);
  // Without an ACL this is "(none)", so a save that adds one fails too.
  const std::string acl_bytes = attribute(file, acl_name);

  uid_t owner = s.owner; // root's saves keep it; anybody else becomes it
  // For the savers a, b, a the expected owner goes from 0 to 60010, 60011 and back to 60010, while
  // the group stays 60001.
  for (const User& saver : s.savers)
  {
    if (saver.uid != 0)
      owner = saver.uid;
    SCOPED_TRACE("saved by " + std::to_string(saver.uid));
    // Root saves in this process and returns the full error code; the others return theirs through
    // a child's exit status.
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
// The primary group is the member's own, so a new file would not get shared_group by default; the
// save has to hand it over, which belonging to the group permits.
const User a{member_a, {member_a, shared_group}};
const User b{member_b, {member_b, shared_group}};
// Has the group only to write in the folder. In the ACL case the file's group entry is r--, and
// the entry for user 60012 is what grants writing.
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
      // GoogleTest allows no spaces in these names: "a user attribute" becomes a_user_attribute.
      std::string name;
      // The cast matters because isalnum is undefined for negative char values.
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(FileReplacementAsRoot, FoldersTheSaverMayNotListOrNotWrite)
{
  struct Case
  {
    const char* what;
    mode_t folder_mode;
    uid_t file_owner;
    mode_t file_mode;
    uid_t saver;
    bool in_place; // the file itself rewritten, for want of a new name
  };
  // In the first folder nobody can make and rename files, so a new inode appears. In the second no
  // file can be made, and in the third the sticky bit forbids replacing another user's name; the
  // file's 0666 still allows writing into it.
  const Case cases[] = {
      {"a folder that may be written but not listed", 0733, nobody, 0644, nobody, false},
      {"a file users may write in root's folder", 0755, 0, 0666, nobody, true},
      {"another user's file in a sticky folder", 01777, member_a, 0666, nobody, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // These 28 bytes are longer than the 23 new ones, so a rewrite in place that did not shorten
    // the file would leave 5 old bytes at the end.
    write(file, "old bytes of a longer file\r\n", c.file_mode);
    ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_owner), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "kept", 4, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const ino_t inode = lstat_of(file).st_ino;
    const int error =
        as_user(c.saver, [&] { return file_replacement::replace(file.c_str(), new_bytes); });
    EXPECT_EQ(error, 0) << file_replacement::reason(error);
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(read(file), new_bytes);
    // A renamed new file has another inode, since both exist at once before the rename. An equal
    // number therefore means the file itself was rewritten.
    EXPECT_EQ(lstat_of(file).st_ino == inode, c.in_place);
    EXPECT_EQ(lstat_of(file).st_mode & 07777, c.file_mode);
    EXPECT_EQ(attribute(file, "user.origin"), "kept");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
    ::unlink(file.c_str());
  }
}

TEST_F(FileReplacementAsRoot, ImmutableOrAppendOnlyFilesAreToldAsSuch)
{
  for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL})
  {
    SCOPED_TRACE(flag);
    // Anybody may write under 0666, so only the flag can be the reason for the refusal.
    write(file, "old", 0666);
    if (!set_flags(file, flag))
    {
      GTEST_SKIP() << "this file system has no such flags";
    }
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), file_replacement::immutable_file);
    // The child compares the code itself and answers 0 or 1, because an exit status keeps only 8
    // bits and could cut the code short.
    EXPECT_EQ(as_user(nobody,
                      [&] {
                        return file_replacement::replace(file.c_str(), new_bytes) ==
                                       file_replacement::immutable_file
                                   ? 0
                                   : 1;
                      }),
              0);
    // Cleared before the next round, whose write would otherwise fail on the same file.
    ASSERT_TRUE(set_flags(file, 0));
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
}

TEST_F(FileReplacement, FailuresOnTheWayLeaveTheOldBytesAndNoStrayFile)
{
  struct Case
  {
    const char* mode;
    int error;
  };
  const Case cases[] = {{"fsync-eio", EIO}, {"rename-eio", EIO}, {"enospc", ENOSPC}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.mode);
    write(file, "old bytes", 0644);
    // Switched on only after the old file is written, so that the test's own writes are not the
    // ones that fail.
    shim(c.mode);
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), c.error)
        << "the preloaded shim did not make the save fail";
    ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
    EXPECT_EQ(read(file), "old bytes");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
  // And with the shim idle, the same save goes through.
  EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
  EXPECT_EQ(read(file), new_bytes);
}

TEST_F(FileReplacement, AKillAtAnyStepBeforeTheRenameLeavesNothing)
{
  // The shim kills the saving process as it enters the step.
  const char* const steps[] = {"write", "fsetxattr", "fchown", "fchmod", "fsync", "linkat"};
  for (const char* step : steps)
  {
    SCOPED_TRACE(step);
    write(file, "old bytes", 0640);
    if (::geteuid() == 0)
    {
      ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0); // so that root's save calls fchown
    }
    // Gives the save an attribute to copy; without one it would have no cause to reach the
    // fsetxattr step.
    if (::setxattr(file.c_str(), "user.origin", "kept", 4, 0) != 0)
    {
      GTEST_SKIP() << "this file system has no extended attributes";
    }
    if (std::string(step) == "fchown" && ::geteuid() != 0)
      continue; // an ordinary user's save needs no fchown in a folder of the user's group
    const std::string mode = std::string("kill-at-") + step;
    // The kill must hit a child, not the test. The mode is set in the child alone, so the parent's
    // environment stays idle.
    const pid_t child = ::fork();
    if (child == 0)
    {
      shim(mode.c_str());
      ::_exit(file_replacement::replace(file.c_str(), new_bytes) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit with 0 or 1 means the save ran to its end without meeting the step, so only death by
    // SIGKILL counts.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached";
    EXPECT_EQ(read(file), "old bytes");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
  }
}

TEST_F(FileReplacement, NamedFilesWhereNoUnnamedOneCanBeMadeNeverRepeatANameInOneSave)
{
  // The file system makes no unnamed file, and the first five names are
  // taken: the save goes on under a sixth, with getrandom and without.
  for (const char* mode : {"named-taken", "named-taken-no-random"})
  {
    SCOPED_TRACE(mode);
    write(file, "old bytes", 0644);
    // Kept in top, outside the folder whose names are compared. It is removed after each round so
    // that the second mode does not count the names of the first.
    const std::string log = top + "/names";
    ::setenv("MIRTAVELONQUIS_SHIM_LOG", log.c_str(), 1);
    shim(mode);
    EXPECT_EQ(file_replacement::replace(file.c_str(), new_bytes), 0);
    ::unsetenv("MIRTAVELONQUIS_SHIM_MODE");
    EXPECT_EQ(read(file), new_bytes);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Mirtavelonquis.ini"});
    std::ifstream in(log);
    std::vector<std::string> tried;
    for (std::string name; std::getline(in, name);)
      tried.push_back(name);
    // Five taken names and the one that succeeds make six lines.
    EXPECT_EQ(tried.size(), 6u) << "the shim saw no named file";
    // A set drops duplicates, so equal sizes mean that all the names differ.
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), tried.size())
        << "a name was tried twice";
    ::unlink(log.c_str());
  }
}

TEST_F(FileReplacement, WhatIsNoRegularFileIsNeitherReadNorReplaced)
{
  struct Case
  {
    const char* what;
    std::function<void(const std::string&)> make;
    int error;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, EISDIR},
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); },
       file_replacement::not_regular_file},
      {"a missing folder on the way", [](const std::string&) {}, ENOENT},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The expected error picks the path: only the ENOENT case uses one whose parent folder does
    // not exist.
    const std::string path =
        c.error == ENOENT ? folder + "/missing/Mirtavelonquis.ini" : file;
    c.make(path);
    // In the missing case this is the zeroed struct, so the inode check below compares 0 with 0
    // and holds as long as nothing was made there.
    const struct stat before = lstat_of(path);
    EXPECT_EQ(file_replacement::replace(path.c_str(), new_bytes), c.error);
    int error = 0;
    EXPECT_EQ(file_replacement::open_for_reading(path.c_str(), error), -1);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(file_replacement::reason(error).empty());
    EXPECT_EQ(lstat_of(path).st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists(folder + "/missing")) << "a folder was created";
    // Does nothing for a path that does not exist, so one cleanup serves the folder, the FIFO and
    // the missing case.
    fs::remove_all(path);
    EXPECT_TRUE(names_in(folder).empty()) << "a stray file";
  }
}
} // namespace
