// Replacing an output file as a whole or not at all.
#include "matfile/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "matfile/mat_file.h"
#include "matfile/temporary_names.h"
#include "tests/support/mat_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using matfile_test::bytes_of;
using matfile_test::read_file;
using test_support::TempDir;
using matfile_test::write_file;
using Names = std::vector<std::string>;

const std::string kOld = "what the user had before\n";
constexpr size_t kSmallFileBytes = 128 + 8 + 16 + 16 + 16 + 16;  // header and a 1 x 1 double

// Writes one small variable; the array is released either way.
int put_small(MATFile *f) {
  mxArray *a = mxCreateDoubleMatrix(1, 1, mxREAL);
  *mxGetPr(a) = 2.5;
  int r = matPutVariable(f, "v", a);
  mxDestroyArray(a);
  return r;
}

int write_small(const std::string &path) {
  MATFile *f = matOpen(path.c_str(), "w");
  if (f == nullptr) return -2;
  int r = put_small(f);
  return matClose(f) | r;
}

bool is_mat_file(const std::string &path) {
  std::vector<uint8_t> b = read_file(path);
  return b.size() == kSmallFileBytes && b[126] == 'I' && b[127] == 'M';
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
  ~UmaskScope() { umask(old_); }

 private:
  mode_t old_;
};

class OutputFileTest : public testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.file("out.mat");
};

constexpr char kNamedSwitch[] = "QAV_TEST_NAMED_TEMPORARY";

// The two kinds of temporary file: unnamed until the commit, where the file
// system allows it, and the hidden file beside the path (forced by the test
// switch) elsewhere.
enum class Temporary { kUnnamed, kNamed };

class ReplacingTest : public OutputFileTest, public testing::WithParamInterface<Temporary> {
 protected:
  void SetUp() override {
    if (named()) {
      setenv(kNamedSwitch, "1", 1);
      return;
    }
    unsetenv(kNamedSwitch);
    int fd = open(dir_.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) GTEST_SKIP() << "the file system of " << dir_.path() << " keeps no unnamed files";
    close(fd);
  }
  void TearDown() override { unsetenv(kNamedSwitch); }

  bool named() const { return GetParam() == Temporary::kNamed; }

  // The temporary files being written, as paths to look at: the hidden
  // entries of the folder, or the /proc entries of this process's unnamed
  // files in it (whose links read "<folder>/#<inode> (deleted)").
  Names temporaries() const {
    Names paths;
    if (named()) {
      for (const std::string &e : dir_.entries())
        if (e[0] == '.') paths.push_back(dir_.file(e));
      return paths;
    }
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string link = std::filesystem::read_symlink(fd.path(), ec).string();
      if (!ec && link.rfind(dir_.path() + "/#", 0) == 0) paths.push_back(fd.path().string());
    }
    return paths;
  }
  // Entries of the folder while one temporary file is written besides them.
  size_t entries_while_writing(size_t others) const { return others + (named() ? 1 : 0); }
};

INSTANTIATE_TEST_SUITE_P(Ways, ReplacingTest,
                         testing::Values(Temporary::kUnnamed, Temporary::kNamed),
                         [](const testing::TestParamInfo<Temporary> &info) {
                           return info.param == Temporary::kNamed ? "Named" : "Unnamed";
                         });

TEST_P(ReplacingTest, NewFileGetsTheModeOfAnOrdinaryCreation) {
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
    UmaskScope scope(mask);
    unlink(path_.c_str());
    MATFile *f = matOpen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The temporary file has its final mode from the start.
    EXPECT_EQ(dir_.entries().size(), entries_while_writing(0));
    Names during = temporaries();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(mode_of(during[0]), 0666 & ~mask) << std::oct << mask;
    ASSERT_EQ(put_small(f), 0);
    ASSERT_EQ(matClose(f), 0);
    EXPECT_EQ(mode_of(path_), 0666 & ~mask) << std::oct << mask;
  }
}

// A replaced file keeps its permissions (not the set-id bits) and, for root,
// its owner and group, whatever the umask; the temporary file has them from
// the start. Root may write a write-protected file, and replaces it too.
TEST_P(ReplacingTest, ReplacedFileKeepsItsPermissionsAndOwner) {
  UmaskScope scope(022);
  const bool root = geteuid() == 0;
  struct Case {
    mode_t before;
    mode_t after;
  };
  std::vector<Case> cases = {Case{0640, 0640}, Case{0600, 0600}, Case{0606, 0606},
                             Case{04755, 0755}};
  if (root) cases.push_back(Case{0444, 0444});
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.before));
    write_file(path_, kOld);
    ASSERT_EQ(chmod(path_.c_str(), c.before), 0);
    if (root) {
      ASSERT_EQ(chown(path_.c_str(), 1234, 5678), 0);
    }
    MATFile *f = matOpen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dir_.entries().size(), entries_while_writing(1));
    const Names during = temporaries();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(mode_of(during[0]), c.after) << during[0];
    ASSERT_EQ(put_small(f), 0);
    ASSERT_EQ(matClose(f), 0);
    EXPECT_TRUE(is_mat_file(path_));
    EXPECT_EQ(mode_of(path_), c.after);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
  }
}

// Which paths would put the output in place of another file: the same
// entry by any path or symbolic link, or the same device; not a hard link,
// whose entry the rename leaves alone.
TEST_F(OutputFileTest, WouldReplaceTheSameEntryNotAHardLink) {
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0777), 0);
  write_file(dir_.file("in.fif"), kOld);
  ASSERT_EQ(symlink("in.fif", dir_.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("link").c_str(), dir_.file("sub/link2").c_str()), 0);
  ASSERT_EQ(symlink(dir_.path().c_str(), dir_.file("dirlink").c_str()), 0);
  ASSERT_EQ(link(dir_.file("in.fif").c_str(), dir_.file("hard").c_str()), 0);
  write_file(dir_.file("other"), kOld);
  struct Case {
    std::string path;
    std::string other;
    bool replaces;
  };
  const std::string in = dir_.file("in.fif");
  const std::vector<Case> cases = {
      {in, in, true},
      {dir_.file("sub/../in.fif"), in, true},
      {dir_.file("link"), in, true},
      {in, dir_.file("link"), true},
      {dir_.file("sub/link2"), dir_.file("link"), true},
      {dir_.file("dirlink/in.fif"), in, true},
      {"/dev/null", "/dev/null", true},
      {dir_.file("hard"), in, false},
      {in, dir_.file("hard"), false},
      {dir_.file("other"), in, false},
      {dir_.file("missing"), in, false},
      {in, dir_.file("missing"), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(matfile::would_replace(c.path.c_str(), c.other.c_str()), c.replaces)
        << c.path << " over " << c.other;
}

TEST_P(ReplacingTest, ExistingFileIsUntouchedUntilCloseThenReplaced) {
  write_file(path_, kOld);
  MATFile *f = matOpen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(put_small(f), 0);
  EXPECT_EQ(read_file(path_), bytes_of(kOld));
  Names during = dir_.entries();
  ASSERT_EQ(during.size(), entries_while_writing(1));
  if (named()) {
    EXPECT_EQ(during[0].rfind(".out.mat.", 0), 0u) << during[0];
  }
  EXPECT_EQ(temporaries().size(), 1u);
  ASSERT_EQ(matClose(f), 0);
  EXPECT_TRUE(is_mat_file(path_));
  EXPECT_EQ(dir_.entries(), Names{"out.mat"});
  EXPECT_TRUE(temporaries().empty());
}

// A process that dies while writing leaves no unnamed file behind (the
// kernel drops it); a hidden one is left only until the signal handlers'
// removal has run.
TEST_P(ReplacingTest, DeathWhileWritingLeavesWhatThePathHeld) {
  write_file(path_, kOld);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    MATFile *f = matOpen(path_.c_str(), "w");
    if (f == nullptr || put_small(f) != 0) _exit(1);
    matfile::remove_temporary_files();
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(read_file(path_), bytes_of(kOld));
  EXPECT_EQ(dir_.entries(), Names{"out.mat"});
}

// An existing file that the user may not write is refused as a shell
// redirection refuses it, even where the folder would allow the rename.
TEST_F(OutputFileTest, WriteProtectedFileIsRefused) {
  write_file(path_, kOld);
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  const bool root = geteuid() == 0;
  if (root) {  // root writes anything: the check is made as nobody
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(seteuid(65534), 0);
  }
  errno = 0;
  MATFile *f = matOpen(path_.c_str(), "w");
  const int e = errno;
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(e, EACCES);
  if (f != nullptr) matDiscard(f);
  EXPECT_EQ(read_file(path_), bytes_of(kOld));
  EXPECT_EQ(dir_.entries(), Names{"out.mat"});
}

TEST_F(OutputFileTest, DiscardKeepsWhatThePathHeld) {
  write_file(path_, kOld);
  MATFile *f = matOpen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(put_small(f), 0);
  matDiscard(f);
  EXPECT_EQ(read_file(path_), bytes_of(kOld));
  EXPECT_EQ(dir_.entries(), Names{"out.mat"});

  // With nothing there before, nothing is there after.
  const std::string fresh = dir_.file("fresh.mat");
  f = matOpen(fresh.c_str(), "w");
  ASSERT_NE(f, nullptr);
  matDiscard(f);
  EXPECT_EQ(dir_.entries(), Names{"out.mat"});
}

TEST_F(OutputFileTest, RefusedVariableThenDiscardKeepsWhatThePathHeld) {
  write_file(path_, kOld);
  MATFile *f = matOpen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  mxArray *a = mxCreateDoubleMatrix(1, 1, mxREAL);
  EXPECT_NE(matPutVariable(f, "not a name", a), 0);
  mxDestroyArray(a);
  matDiscard(f);
  EXPECT_EQ(read_file(path_), bytes_of(kOld));
  EXPECT_EQ(dir_.entries(), Names{"out.mat"});
}

// The file size limit makes the kernel refuse the write, as a full disk would.
TEST_F(OutputFileTest, FailedWriteFailsCloseAndKeepsWhatThePathHeld) {
  write_file(path_, kOld);
  MATFile *f = matOpen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  mxArray *a = mxCreateDoubleMatrix(100, 1000, mxREAL);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int put = matPutVariable(f, "big", a);
  int later = put_small(f);
  const int write_error = matWriteError(f);
  errno = 0;
  int closed = matClose(f);
  int close_errno = errno;
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  mxDestroyArray(a);

  EXPECT_NE(put, 0);
  EXPECT_NE(later, 0);  // the file has failed: nothing more goes in
  EXPECT_NE(closed, 0);
  EXPECT_EQ(close_errno, EFBIG);
  EXPECT_EQ(write_error, EFBIG);
  EXPECT_EQ(read_file(path_), bytes_of(kOld));
  EXPECT_EQ(dir_.entries(), Names{"out.mat"});
}

TEST_F(OutputFileTest, SymbolicLinksSurviveAndTheirTargetIsReplaced) {
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0777), 0);
  const std::string target = dir_.file("sub/target.mat");
  write_file(target, kOld);
  ASSERT_EQ(symlink("sub/target.mat", dir_.file("link1").c_str()), 0);  // relative
  ASSERT_EQ(symlink(dir_.file("link1").c_str(), dir_.file("link2").c_str()), 0);

  ASSERT_EQ(write_small(dir_.file("link2")), 0);
  EXPECT_TRUE(is_mat_file(target));
  char text[4096];
  ssize_t n = readlink(dir_.file("link1").c_str(), text, sizeof text);
  EXPECT_EQ(std::string(text, n > 0 ? n : 0), "sub/target.mat");
  EXPECT_EQ(dir_.entries(), (Names{"link1", "link2", "sub"}));
  EXPECT_EQ(test_support::TempDir::entries_of(dir_.file("sub")), Names{"target.mat"});

  // A link to nothing yet: its target is created.
  ASSERT_EQ(symlink("sub/new.mat", dir_.file("dangling").c_str()), 0);
  ASSERT_EQ(write_small(dir_.file("dangling")), 0);
  EXPECT_TRUE(is_mat_file(dir_.file("sub/new.mat")));
}

TEST_F(OutputFileTest, DevNullIsWrittenDirectly) {
  ASSERT_EQ(write_small("/dev/null"), 0);
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  for (const std::string &name : test_support::TempDir::entries_of("/dev")) {
    EXPECT_NE(name.rfind(".null.", 0), 0u) << name;
  }
  MATFile *f = matOpen("/dev/null", "w");
  ASSERT_NE(f, nullptr);
  matDiscard(f);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFileTest, FailureOnADeviceIsReportedAndTheDeviceKept) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  errno = 0;
  EXPECT_NE(write_small("/dev/full"), 0);
  EXPECT_EQ(errno, ENOSPC);
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFileTest, PipeIsWrittenDirectly) {
  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> received;
  std::thread reader([&] { received = read_file(fifo); });
  int result = write_small(fifo);
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received.size(), kSmallFileBytes);
  EXPECT_EQ(dir_.entries(), Names{"pipe"});
}

// The link of a descriptor's /proc entry names a pipe as pipe:[N], which is
// no path: the descriptor's path itself is opened (as for /dev/stdout).
TEST_F(OutputFileTest, PipeBehindADescriptorPathIsWrittenDirectly) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  for (const std::string &path :
       {"/proc/self/fd/" + std::to_string(p[1]), "/dev/fd/" + std::to_string(p[1])}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(write_small(path), 0);  // fits the pipe's buffer
    std::vector<uint8_t> received(kSmallFileBytes + 1);
    EXPECT_EQ(read(p[0], received.data(), received.size()),
              static_cast<ssize_t>(kSmallFileBytes));
  }
  close(p[0]);
  close(p[1]);
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(OutputFileTest, OpenFailuresTellWhyThroughErrno) {
  struct Case {
    std::string path;
    int error;
  };
  ASSERT_EQ(symlink("loop_b", dir_.file("loop_a").c_str()), 0);
  ASSERT_EQ(symlink("loop_a", dir_.file("loop_b").c_str()), 0);
  write_file(dir_.file("plain"), kOld);
  const std::vector<Case> cases = {{dir_.file("missing/out.mat"), ENOENT},
                                   {dir_.path(), EISDIR},
                                   {dir_.file("loop_a"), ELOOP},
                                   {dir_.file("plain/out.mat"), ENOTDIR}};
  for (const Case &c : cases) {
    errno = 0;
    EXPECT_EQ(matOpen(c.path.c_str(), "w"), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  EXPECT_EQ(dir_.entries(), (Names{"loop_a", "loop_b", "plain"}));
}

}  // namespace
