// The morvane-server Debian package on this machine: made by CPack from the
// build's configuration, installed with dpkg, its systemd unit verified, the
// installed programs publishing and serving the demo content to an update
// run as the service's own user, then removed (configuration kept) and
// purged. It changes the machine's package database, so it runs as root
// only, one run at a time, and leaves an installation it did not make alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "tests/server_process.h"
#include "tests/server_test_support.h"
#include "tests/support/command_posix.h"

namespace {

namespace fs = std::filesystem;
using mvtest::RunCommand;

constexpr const char* kPackage = "morvane-server";
constexpr const char* kHost = "127.0.0.177";
// Present while this test has the package installed: a run that was killed
// left its installation behind, which the next run purges.
constexpr const char* kMarker = "/run/lock/morvane-package-test.installed";

const std::set<std::string> kFiles = {
    "/etc/default/mvserver",
    "/etc/logrotate.d/mvserver",
    "/lib/systemd/system/mvserver.service",
    "/usr/bin/mvclient",
    "/usr/bin/mvdb",
    "/usr/bin/mvpublish",
    "/usr/bin/mvserver",
    "/usr/sbin/mvserver-upstreams",
    "/usr/share/doc/morvane-server/examples/nginx-stream.conf",
    "/usr/share/man/man1/mvclient.1.gz",
    "/usr/share/man/man1/mvdb.1.gz",
    "/usr/share/man/man1/mvpublish.1.gz",
    "/usr/share/man/man1/mvserver.1.gz",
};
const std::set<std::string> kConffiles = {"/etc/default/mvserver", "/etc/logrotate.d/mvserver"};

std::string Status() {
  return RunCommand(std::string("dpkg-query -W -f='${db:Status-Abbrev}' ") + kPackage +
                    " 2>/dev/null")
      .output;
}

// dpkg, waiting out another package run's lock (deps.sh may be installing).
mvtest::CommandResult Dpkg(const std::string& args) {
  mvtest::CommandResult r;
  for (int i = 0; i < 600; ++i) {
    r = RunCommand("DEBIAN_FRONTEND=noninteractive dpkg " + args + " 2>&1");
    if (r.exitCode == 0 || r.output.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return r;
}

// Regular files and links of the package's data, as absolute paths.
std::set<std::string> FilesOf(const std::string& deb) {
  std::set<std::string> files;
  std::istringstream in(RunCommand("dpkg-deb --fsys-tarfile '" + deb + "' | tar -t").output);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.back() == '/') continue;
    files.insert(line.substr(line.find('/')));
  }
  return files;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "skipped: installing a package needs root";
    lock_ = open("/run/lock/morvane-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(flock(lock_, LOCK_EX), 0);
    std::string status = Status();
    if (!status.empty() && status.rfind("un", 0) != 0) {
      if (!fs::exists(kMarker))
        GTEST_SKIP() << "skipped: " << kPackage << " is installed here (" << status
                     << "); the test leaves it alone";
      ASSERT_EQ(Dpkg(std::string("--purge ") + kPackage).exitCode, 0);
    }
  }
  void TearDown() override {
    if (lock_ < 0) return;
    if (fs::exists(kMarker)) {
      Dpkg(std::string("--purge ") + kPackage);
      fs::remove(kMarker);
    }
    close(lock_);
  }
  int lock_ = -1;
};

TEST_F(Package, InstallsVerifiesServesAndRemovesWithoutATrace) {
  mvtest::TempDir work;
  // What `cmake --build BUILD --target package` runs, into a directory of our own.
  mvtest::CommandResult made = RunCommand(std::string(MV_CPACK_PROGRAM) + " --config '" +
                                          MV_CPACK_CONFIG + "' -B '" + work.file("out") + "' 2>&1");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::vector<fs::path> debs;
  for (const auto& e : fs::directory_iterator(work.file("out")))
    if (e.path().extension() == ".deb") debs.push_back(e.path());
  ASSERT_EQ(debs.size(), 1u) << made.output;
  std::string deb = debs[0].string();
  std::string version = RunCommand("dpkg-deb -f '" + deb + "' Version").output;
  while (!version.empty() && version.back() == '\n') version.pop_back();
  EXPECT_EQ(debs[0].filename().string(), std::string(kPackage) + "_" + version + "_amd64.deb");
  EXPECT_EQ(FilesOf(deb), kFiles);
  std::string depends = RunCommand("dpkg-deb -f '" + deb + "' Depends").output;
  for (const char* library :
       {"libc6", "libstdc++6", "libcrypto++8", "libmicrohttpd12", "adduser", "curl"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  EXPECT_EQ(depends.find("asan"), std::string::npos) << "built with sanitizers: " << depends;

  ASSERT_TRUE(mvtest::WriteWholeFile(kMarker, "installed by the package test\n"));
  mvtest::CommandResult installed = Dpkg("-i '" + deb + "'");
  ASSERT_EQ(installed.exitCode, 0) << installed.output;
  EXPECT_EQ(Status(), "ii ");
  EXPECT_EQ(RunCommand("getent passwd mvserver").exitCode, 0);
  EXPECT_TRUE(fs::is_directory("/var/log/mvserver"));
  mvtest::CommandResult verified =
      RunCommand("systemd-analyze verify /lib/systemd/system/mvserver.service 2>&1");
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_EQ(verified.output, "");
  std::string help = RunCommand("/usr/bin/mvserver --help").output;
  EXPECT_NE(help.find("[--metrics ADDRESS:PORT] [--drain MS]"), std::string::npos) << help;
  EXPECT_NE(RunCommand("zcat /usr/share/man/man1/mvpublish.1.gz").output.find("prune ROOT"),
            std::string::npos);

  // The demo content published with the installed mvpublish into a root the
  // service's user can read, then served by the installed mvserver as the
  // unit starts it: that user, the options of /etc/default/mvserver, with
  // this test's addresses in place of the machine's.
  servertest::Content edit;
  fs::path root = work.file("root");
  fs::create_directories(root);
  fs::permissions(work.path(), fs::perms(0755));
  mvtest::CommandResult published =
      RunCommand("/usr/bin/mvpublish '" + edit.Path("") + "' '" + root.string() + "' --apply 2>&1");
  ASSERT_EQ(published.exitCode, 0) << published.output;
  std::string log = "/var/log/mvserver/mvserver.log";  // as /etc/default/mvserver says
  std::string command =
      std::string(
          ". /etc/default/mvserver && exec setpriv --reuid=mvserver --regid=mvserver "
          "--clear-groups --no-new-privs /usr/bin/mvserver $MVSERVER_OPTIONS") +
      " --content '" + (root / "current").string() + "' --bind " + kHost + " --metrics " + kHost +
      ":9666";
  {
    servertest::Process server("/bin/sh", {"-c", command}, work.file("server.err"));
    ASSERT_EQ(server.ReadLine(), std::string("listening on ") + kHost + ":5666")
        << mvtest::ReadWholeFile(work.file("server.err"));
    mvtest::CommandResult update = RunCommand("/usr/bin/mvclient update '" + work.file("game") +
                                              "' --host " + kHost + " --timeout 10000 2>&1");
    EXPECT_EQ(update.exitCode, 0) << update.output;
    std::string main = mvtest::ReadWholeFile(edit.Path("files/MVMain.dll"));
    EXPECT_GT(main.size(), 0u);
    EXPECT_TRUE(mvtest::ReadWholeFile(work.file("game/files/MVMain.dll")) == main);
    std::string health = std::string("curl -s http://") + kHost + ":9666/healthz";
    EXPECT_EQ(RunCommand(health).output, "ok\n");
    EXPECT_EQ(RunCommand("stat -c %U " + log).output, "mvserver\n");

    // The package's logrotate snippet moves the log away; the signal that
    // its postrotate sends through systemctl (not running here) reopens it.
    mvtest::CommandResult rotated = RunCommand("logrotate -f -s '" + work.file("logrotate.state") +
                                               "' /etc/logrotate.d/mvserver 2>&1");
    EXPECT_EQ(rotated.exitCode, 0) << rotated.output;
    EXPECT_NE(mvtest::ReadWholeFile(log + ".1").find("handshake\tok"), std::string::npos);
    server.Signal(SIGUSR1);
    bool reopened = false;
    for (int i = 0; i < 200 && !reopened; ++i) {
      RunCommand(std::string("/usr/bin/mvclient handshake --host ") + kHost);
      reopened = mvtest::ReadWholeFile(log).find("handshake\tok") != std::string::npos;
      if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(reopened);

    // The default drain, cut short by a second stop signal: after the first
    // the server still answers, /healthz says it drains and new sessions are
    // still served; the second (SIGINT, so that the log names it) ends it.
    server.Signal(SIGTERM);
    std::string draining = RunCommand(health).output;
    for (int i = 0; i < 200 && draining == "ok\n"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      draining = RunCommand(health).output;
    }
    EXPECT_EQ(draining, "draining\n");
    mvtest::CommandResult during =
        RunCommand(std::string("/usr/bin/mvclient handshake --host ") + kHost + " 2>&1");
    EXPECT_EQ(during.exitCode, 0) << during.output;
    EXPECT_EQ(server.Stop(SIGINT), 0);
    std::string notes = mvtest::ReadWholeFile(log);
    EXPECT_NE(notes.find("draining for 5000 ms (signal 15)"), std::string::npos) << notes;
    EXPECT_NE(notes.find("stopped by signal 2\n"), std::string::npos) << notes;
  }

  // Removed: every file of the package is gone but its configuration.
  mvtest::CommandResult removed = Dpkg(std::string("-r ") + kPackage);
  ASSERT_EQ(removed.exitCode, 0) << removed.output;
  EXPECT_EQ(Status(), "rc ");
  for (const std::string& file : kFiles)
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), kConffiles.count(file) == 1) << file;
  EXPECT_FALSE(fs::exists("/usr/share/doc/morvane-server"));
  // Purged: the configuration and the log directory go too.
  mvtest::CommandResult purged = Dpkg(std::string("--purge ") + kPackage);
  ASSERT_EQ(purged.exitCode, 0) << purged.output;
  EXPECT_EQ(Status(), "");
  for (const std::string& file : kConffiles) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists("/var/log/mvserver"));
  fs::remove(kMarker);
}

}  // namespace
